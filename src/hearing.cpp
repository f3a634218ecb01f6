// SPDX-License-Identifier: MIT
#include "hearing.hpp"

#include <cerrno>

#include <unistd.h>

#include "event_source.hpp"
#include "monotonic_clock.hpp"
#include "tick.hpp"
#include "tty_session.hpp"

namespace roomgrid {

Loop loop;

namespace {

using signal_safe::session;

void readWakeUps() noexcept {
  char buf[64];
  for (ssize_t n; (n = read(session.wakeReadFd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) (buf[i] == 'c' ? loop.continued : loop.resized) = true;
  }
}

// Reads what the terminal has sent, until it has no more or the quit key
// is read: what follows that is the shell's. Events go to the queue in
// order.
void readTty(long long heardLateByNs) noexcept {
  unsigned char buf[1024];
  while (!loop.queue.quitRead()) {
    const ssize_t n = read(session.ttyFd, buf, sizeof buf);
    if (n > 0) {
      loop.queue.takeBytes(buf, static_cast<std::size_t>(n), monotonicNs(), heardLateByNs);
      if (static_cast<std::size_t>(n) < sizeof buf) return;
    } else if (n == 0 || errno == EIO) {
      loop.queue.takeHangup();
      return;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      loop.queue.takeReadError();
      return;
    }
  }
}

WaitMoment momentFor(const Listening& l, long long now) noexcept {
  WaitMoment m;
  m.nowNs = now;
  m.roomFd = l.roomFd;
  m.untilNs = l.untilNs;
  if (!l.everything) return m;
  const bool ours = session.holding != 0 || loop.takingBack;
  m.ttyFd = session.ttyFd;
  m.ttyKeys = ours && !loop.queue.quitRead();
  m.wakeFd = session.wakeReadFd;
  m.queueDeadlineNs = loop.queue.nextDeadlineNs();
  if (loop.running && !ours) m.foregroundCheckNs = loop.nextForegroundCheckNs;
  return m;
}

}  // namespace

Heard hear(const Listening& l) noexcept {
  WaitPlan plan = planWait(momentFor(l, monotonicNs()));
  const Heard h = signal_safe::awaitPlan(plan);
  if (!l.everything) return h;
  if (h.failed) loop.queue.takeReadError();
  if (h.wakeUps) readWakeUps();
  if (h.keys) readTty(l.look ? tick::periodNs : 0);
  if (h.hangup) loop.queue.takeHangup();
  // The Escape rule's silence is timed only where the program waits for
  // the next byte, after what came is read: a look leaves an unfinished
  // sequence for the bytes that may follow.
  if (!h.keys && !l.look) loop.queue.advance(monotonicNs());
  return h;
}

void forgetWakeUps() noexcept {
  readWakeUps();
  loop.continued = loop.resized = false;
}

void lookAround() noexcept {
  session.attention = 0;
  Listening l;
  l.untilNs = monotonicNs();
  l.look = true;
  hear(l);
}

long long endBy(long long nowNs) noexcept {
  if (loop.endByNs == 0) {
    long long by = nowNs + signal_safe::leaveWaitNs;
    if (const long long quit = loop.queue.quitReadAtNs(); quit != 0) by = earlierOf(by, quit + quitLeaveByNs);
    loop.endByNs = by;
  }
  return loop.endByNs;
}

}  // namespace roomgrid
