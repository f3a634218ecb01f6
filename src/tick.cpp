// SPDX-License-Identifier: MIT
#include "tick.hpp"

#include <sys/time.h>

#include "monotonic_clock.hpp"
#include "signal_dispositions.hpp"

namespace roomgrid::tick {

namespace {

// A tick that would land within the grain before the parent's due time
// would be taken for the parent's, ending the program that much sooner: the
// period the due time falls in, or just after, ends at it.
bool endsThePeriod(long long rest) noexcept { return rest <= periodNs + grainNs; }

}  // namespace

Setting ticking(long long nowNs, long long parentDueNs) noexcept {
  Setting s{periodNs, periodNs};
  if (parentDueNs != 0) {
    const long long rest = parentDueNs - nowNs;
    if (endsThePeriod(rest)) s.inNs = rest > 0 ? rest : 1;
  }
  return s;
}

Setting cut(long long nowNs, long long parentDueNs) noexcept {
  if (parentDueNs == 0) return {};
  const long long rest = parentDueNs - nowNs;
  return {rest > 0 ? rest : 1, 0};
}

bool isTick(long long nowNs, long long parentDueNs) noexcept {
  return parentDueNs == 0 || nowNs + grainNs < parentDueNs;
}

Setting afterTick(long long nowNs, long long parentDueNs) noexcept {
  if (parentDueNs == 0) return {};
  const long long rest = parentDueNs - nowNs;
  if (!endsThePeriod(rest)) return {};
  return {rest > 0 ? rest : 1, periodNs};
}

namespace {

// Written before the handlers are installed, read by them afterwards.
long long parentAlarmNs = 0;
bool ticking_ = false;

// The parent's due time as the rules take it: one that cannot act (SIGALRM
// ignored at start) is not kept.
long long parentDue() noexcept { return signal_safe::ignoredAtStart(SIGALRM) ? 0 : parentAlarmNs; }

long long toNs(const timeval& t) noexcept {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + static_cast<long long>(t.tv_usec) * 1000;
}

// Rounded up to the timer's microseconds: it never fires before its time.
timeval toTimeval(long long ns) noexcept {
  const long long us = (ns + 999) / 1000;
  return {static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
}

void apply(const Setting& s) noexcept {
  itimerval t{};
  t.it_value = toTimeval(s.inNs);
  t.it_interval = toTimeval(s.everyNs);
  setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

// The clock is read after the timer, and a microsecond (the timer's grain
// as it is told) is added: the due time kept is never sooner than the
// kernel's, so the parent's timer is never moved sooner, even when the
// program is preempted between the two.
void keepParentTimer() noexcept {
  itimerval t{};
  if (getitimer(ITIMER_REAL, &t) == 0 && (t.it_value.tv_sec != 0 || t.it_value.tv_usec != 0)) {
    parentAlarmNs = monotonicNs() + toNs(t.it_value) + 1000;
  }
}

// Periodic, so that a tick that lands just before a blocking write is
// followed by another that cuts it.
void arm() noexcept {
  apply(ticking(monotonicNs(), parentDue()));
  ticking_ = true;
}

void disarm() noexcept {
  if (!ticking_) return;
  ticking_ = false;
  apply(cut(monotonicNs(), parentDue()));
}

bool armed() noexcept { return ticking_; }

bool tookTick(const siginfo_t& info) noexcept {
  const long long now = monotonicNs();
  const long long due = parentDue();
  if (info.si_code != SI_KERNEL || !isTick(now, due)) return false;
  if (const Setting s = afterTick(now, due); s.inNs != 0) apply(s);
  return true;
}

}  // namespace roomgrid::tick
