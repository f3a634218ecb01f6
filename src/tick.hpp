// SPDX-License-Identifier: MIT
// The tick: while the program is busy (a frame, a backlog of events), the
// real-time timer raises attention every period, so that
// the terminal is looked at between any two glyphs and any two events, and
// a write that waits is cut. The timer is the one a parent may have set
// (alarm, setitimer): its due time is kept, and the tick never moves it.
// It needs no queued-signal allowance.
#pragma once

#include "tty_session.hpp"

namespace roomgrid::tick {

constexpr long long periodNs = signal_safe::tickPeriodNs;

// Before the handlers are installed: notes when the timer inherited from the
// parent falls due, if one runs.
void keepParentTimer() noexcept;

// Ticks every period from now on (the first sooner, when the parent's timer
// falls due first). Called whenever the program has just looked.
void arm() noexcept;

// No tick (before a wait that hears everything itself, and on the way
// out); the parent's timer alone stays.
void disarm() noexcept;

// The tick runs (armed and not cut since).
bool armed() noexcept;

}  // namespace roomgrid::tick
