// SPDX-License-Identifier: MIT
// The tick, on the real-time timer, and the only file that sets that timer:
// while the program is busy (a frame, a backlog of events), a SIGALRM every
// period raises attention, so that the terminal is looked at between any two
// glyphs and any two events, and a write that waits is cut. The timer is
// also the one a parent may have set (alarm, setitimer): its due time is
// kept, and the tick never moves it. The rules are pure functions of the
// time, so that a table tests them; the rest is safe in a handler.
#pragma once

#include <csignal>

namespace roomgrid::tick {

constexpr long long periodNs = 10'000'000;
// A SIGALRM from the timer this close to the parent's due time is the
// parent's: the kernel's timer is no finer.
constexpr long long grainNs = 1'000'000;

// What the timer is set to: the first expiry from now, and the period after
// it (0: none; both 0: the timer is off).
struct Setting {
  long long inNs = 0;
  long long everyNs = 0;
  bool operator==(const Setting&) const = default;
};

// The rules, at `nowNs`, with the parent's timer due at `parentDueNs` (0:
// none, or one that cannot act, SIGALRM having been ignored at start).
// Ticking: every period, the first ending at the parent's due time when that
// falls within it or within the grain after it.
Setting ticking(long long nowNs, long long parentDueNs) noexcept;
// Cut: the parent's timer alone, at its time, or nothing.
Setting cut(long long nowNs, long long parentDueNs) noexcept;
// A SIGALRM from the timer is a tick until the parent's timer falls due.
bool isTick(long long nowNs, long long parentDueNs) noexcept;
// After a tick: the period the parent's timer falls inside ends at its
// time; {} when the timer stays as it is.
Setting afterTick(long long nowNs, long long parentDueNs) noexcept;

// Before the handlers are installed: notes when the timer inherited from the
// parent falls due, if one runs.
void keepParentTimer() noexcept;

// Ticks every period from now on. Called whenever the program has just
// looked, and before it gets busy.
void arm() noexcept;
// No tick (before a wait that hears everything itself, and on the way
// out); the parent's timer alone stays.
void disarm() noexcept;
// The tick runs (armed and not cut since).
bool armed() noexcept;

// For the alarm handler: whether this SIGALRM is a tick (only the kernel
// sends SI_KERNEL, for the timer), in which case its own case is handled
// here (the last period before the parent's timer shortened). Otherwise it
// is the parent's, or one from outside.
bool tookTick(const siginfo_t& info) noexcept;

}  // namespace roomgrid::tick
