// SPDX-License-Identifier: MIT
#include "one_poll.hpp"

#include <cerrno>

#include <poll.h>

#include "monotonic_clock.hpp"

namespace roomgrid::signal_safe {

Heard awaitPlan(WaitPlan& plan) noexcept {
  const int ready = ::poll(plan.fds.data(), plan.count, plan.timeoutMs);
  // Copied at once, because the clock read below is a call that may overwrite errno.
  const int cause = errno;
  return takeIn(plan, ready, cause, monotonicNs());
}

bool awaitRoom(void*, int fd, long long untilNs) noexcept {
  WaitMoment m;
  m.nowNs = monotonicNs();
  m.roomFd = fd;
  m.untilNs = untilNs;
  WaitPlan plan = planWait(m);
  const Heard h = awaitPlan(plan);
  // True means only that time is not up, not that room was found: a signal can end the poll early.
  return !h.timeUp;
}

}  // namespace roomgrid::signal_safe
