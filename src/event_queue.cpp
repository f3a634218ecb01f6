// SPDX-License-Identifier: MIT
#include "event_queue.hpp"

namespace roomgrid {

void EventQueue::addKeySequence(const std::string& bytes, std::uint16_t key) {
  decoder_.addKeySequence(bytes, key);
}

void EventQueue::takeBytes(const unsigned char* data, std::size_t size, long long nowNs,
                           long long heardLateByNs) {
  // An empty read leaves the error streak and the silence clock as they were.
  if (size == 0) return;
  consecutiveErrors_ = 0;
  lastInputNs_ = nowNs;
  decoded_.clear();
  decoder_.feed(data, size, decoded_);
  for (const Event& e : decoded_) {
    // Only the first quit key sets the deadline: a second one must not
    // put it off.
    if (!quitSeen_ && isQuit(e)) {
      quitSeen_ = true;
      quit_ = e;
      // Read at 500 ms after waiting up to 10 ms, the key's deadline is 590 ms, not 600.
      quitDeadlineNs_ = nowNs - heardLateByNs + owedWorkNs;
    }
    events_.push_back(e);
  }
}

void EventQueue::takeReadError() {
  // The first 63 failures in a row each queue an Error; the 64th hangs up instead.
  if (++consecutiveErrors_ >= maxConsecutiveErrors) {
    hungUp_ = true;
  } else {
    events_.push_back({EventKind::Error, 0, 0, 0});
  }
}

void EventQueue::takeHangup() { hungUp_ = true; }

void EventQueue::takeResize() {
  // Events already handed out stay in the vector until next clears it, so back() may be a spent
  // Resize; the head_ test keeps a new one from merging into it.
  if (head_ < events_.size() && events_.back().kind == EventKind::Resize) return;
  events_.push_back({EventKind::Resize, 0, 0, 0});
}

void EventQueue::advance(long long nowNs) {
  if (!decoder_.pending() || nowNs < lastInputNs_ + pendingTimeoutNs) return;
  decoded_.clear();
  decoder_.flush(decoded_);
  for (const Event& e : decoded_) events_.push_back(e);
}

long long EventQueue::nextDeadlineNs() const {
  long long deadline = 0;
  if (decoder_.pending()) deadline = lastInputNs_ + pendingTimeoutNs;
  if (quitSeen_ && (deadline == 0 || quitDeadlineNs_ < deadline)) deadline = quitDeadlineNs_;
  return deadline;
}

Event EventQueue::next(long long nowNs) {
  // Hang-up outranks the quit key, and both drop what is still queued. As quitSeen_ is never
  // reset, each call past the deadline returns quit_ again.
  if (hungUp_ || (quitSeen_ && nowNs >= quitDeadlineNs_) || head_ == events_.size()) {
    events_.clear();
    head_ = 0;
    if (hungUp_) return {EventKind::Hangup, 0, 0, 0};
    if (quitSeen_ && nowNs >= quitDeadlineNs_) return quit_;
    return {};
  }
  return events_[head_++];
}

long long EventQueue::endBy(long long nowNs) {
  if (endByNs_ == 0) {
    endByNs_ = nowNs + leaveWaitNs;
    // With Ctrl+C at 1000 ms and the first call at 1100 ms, the leave wait would give 1190 ms, so
    // 1180 ms is kept.
    if (quitSeen_ && quitReadAtNs() + quitLeaveByNs < endByNs_) endByNs_ = quitReadAtNs() + quitLeaveByNs;
  }
  return endByNs_;
}

bool EventQueue::frameMustEnd(long long nowNs) const {
  return hungUp_ || (quitSeen_ && nowNs >= quitDeadlineNs_);
}

}  // namespace roomgrid
