// SPDX-License-Identifier: MIT
#include "tick.hpp"

#include <csignal>

#include <sys/time.h>

#include "monotonic_clock.hpp"
#include "signal_dispositions.hpp"
#include "tty_session.hpp"

namespace roomgrid::tick {

namespace {

bool ticking = false;

long long toNs(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000;
}

// Rounded up: the timer never fires before the parent's time.
timeval fromNs(long long ns) {
  const long long us = (ns + 999) / 1000;
  return {static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
}

// When the parent's timer falls due, or 0: one that cannot act (SIGALRM
// ignored at start) is not kept.
long long parentDue() {
  return signal_safe::ignoredAtStart(SIGALRM) ? 0 : signal_safe::session.parentAlarmNs;
}

void setTimer(long long inNs, long long everyNs) {
  itimerval t{};
  if (inNs > 0) t.it_value = fromNs(inNs);
  if (everyNs > 0) t.it_interval = fromNs(everyNs);
  setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

void keepParentTimer() noexcept {
  const long long before = monotonicNs();  // the due time is never later than the kernel's
  itimerval t{};
  if (getitimer(ITIMER_REAL, &t) == 0 && (t.it_value.tv_sec != 0 || t.it_value.tv_usec != 0)) {
    signal_safe::session.parentAlarmNs = before + toNs(t.it_value);
  }
}

// Periodic, so that a tick that lands just before a blocking write is
// followed by another that cuts it; the alarm handler shortens the period
// that the parent's timer falls inside.
void arm() noexcept {
  long long in = periodNs;
  if (const long long due = parentDue(); due != 0) {
    const long long rest = due - monotonicNs();
    in = rest < in ? (rest > 0 ? rest : 1) : in;
  }
  setTimer(in, periodNs);
  ticking = true;
}

void disarm() noexcept {
  if (!ticking) return;
  ticking = false;
  const long long due = parentDue();
  if (due == 0) {
    setTimer(0, 0);
    return;
  }
  const long long rest = due - monotonicNs();
  setTimer(rest > 0 ? rest : 1, 0);
}

bool armed() noexcept { return ticking; }

}  // namespace roomgrid::tick
