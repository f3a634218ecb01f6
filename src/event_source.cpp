// SPDX-License-Identifier: MIT
#include "event_source.hpp"

#include <cerrno>

#include <unistd.h>

#include "monotonic_clock.hpp"
#include "one_poll.hpp"
#include "tick.hpp"
#include "tty_session.hpp"

namespace roomgrid {

namespace {

EventQueue queue{0};
signal_safe::WakeNews news;

void readWakeUps() noexcept {
  const signal_safe::WakeNews heard = signal_safe::takeWakeNews();
  news.continued = news.continued || heard.continued;
  news.resized = news.resized || heard.resized;
}

// Reads what the terminal has sent, until it has no more or the quit key
// is read: what follows that is the shell's. Events go to the queue in
// order.
void readTty(long long heardLateByNs) noexcept {
  unsigned char buf[1024];
  while (!queue.quitRead()) {
    const ssize_t n = read(signal_safe::ttyFd(), buf, sizeof buf);
    if (n > 0) {
      queue.takeBytes(buf, static_cast<std::size_t>(n), monotonicNs(), heardLateByNs);
      if (static_cast<std::size_t>(n) < sizeof buf) return;
    } else if (n == 0 || errno == EIO) {
      queue.takeHangup();
      return;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      queue.takeReadError();
      return;
    }
  }
}

}  // namespace

EventQueue& events() noexcept { return queue; }

Heard hear(const WaitMoment& moment, bool look) noexcept {
  WaitPlan plan = planWait(moment);
  const bool held = signal_safe::holding();
  const Heard h = signal_safe::awaitPlan(plan);
  if (moment.ttyFd < 0) return h;  // a wait of its own: nothing else to take in
  if (h.failed) queue.takeReadError();
  if (h.wakeUps) readWakeUps();
  // A stop and a continue in the background may have come since the poll
  // said there are keys: read from the background, the terminal would stop
  // the program (SIGTTIN). The keys wait until it is taken back.
  const bool stillOurs = held ? signal_safe::holding() : signal_safe::rawOn();
  if (h.keys && stillOurs) readTty(look ? tick::periodNs : 0);
  if (h.hangup) queue.takeHangup();
  // The Escape rule's silence is timed only where the program waits for
  // the next byte, after what came is read: a look leaves an unfinished
  // sequence for the bytes that may follow.
  if (!h.keys && !look) queue.advance(monotonicNs());
  return h;
}

signal_safe::WakeNews takeWakeNews() noexcept {
  const signal_safe::WakeNews taken = news;
  news = {};
  return taken;
}

void forgetWakeUps() noexcept {
  if (signal_safe::handlersSpoke()) readWakeUps();
  news = {};
}

}  // namespace roomgrid
