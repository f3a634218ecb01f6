// SPDX-License-Identifier: MIT
#include "wait_plan.hpp"

#include <cerrno>
#include <climits>

namespace roomgrid {

int timeoutMsUntil(long long deadlineNs, long long nowNs) noexcept {
  if (deadlineNs == 0) return -1;
  if (deadlineNs <= nowNs) return 0;
  const long long ms = (deadlineNs - nowNs + 999'999) / 1'000'000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

WaitPlan planWait(const WaitMoment& m) noexcept {
  WaitPlan p;
  const auto add = [&p](int fd, short events) {
    p.fds[p.count] = {fd, events, 0};
    return static_cast<int>(p.count++);
  };
  if (m.ttyFd >= 0) p.ttySlot = add(m.ttyFd, m.ttyKeys ? POLLIN : 0);
  if (m.wakeFd >= 0) p.wakeSlot = add(m.wakeFd, POLLIN);
  if (m.roomFd >= 0) p.roomSlot = add(m.roomFd, POLLOUT);
  p.untilNs = m.untilNs;
  // The queue's deadline and the foreground check matter only to a wait
  // that hears the terminal: the way out hears neither.
  long long deadline = m.untilNs;
  if (m.ttyFd >= 0) deadline = earlierOf(earlierOf(deadline, m.queueDeadlineNs), m.foregroundCheckNs);
  p.timeoutMs = timeoutMsUntil(deadline, m.nowNs);
  return p;
}

Heard takeIn(const WaitPlan& p, int ready, int cause, long long nowNs) noexcept {
  Heard h;
  h.timeUp = p.untilNs != 0 && nowNs >= p.untilNs;
  if (ready < 0) {
    h.failed = cause != EINTR;
    return h;
  }
  constexpr short gone = POLLERR | POLLHUP | POLLNVAL;
  const auto revents = [&p](int slot) { return slot < 0 ? short{0} : p.fds[slot].revents; };
  // What a terminal sent before it went is read first; the read then tells
  // of the end.
  h.keys = (revents(p.ttySlot) & POLLIN) != 0;
  h.hangup = !h.keys && (revents(p.ttySlot) & gone) != 0;
  h.wakeUps = (revents(p.wakeSlot) & POLLIN) != 0;
  h.room = (revents(p.roomSlot) & (POLLOUT | gone)) != 0;
  return h;
}

}  // namespace roomgrid
