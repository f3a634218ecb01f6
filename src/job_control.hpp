// SPDX-License-Identifier: MIT
// The program's side of job control and of the frames: where it stands
// (running, taking the terminal back, the next foreground check), every
// wait it makes between its own glyphs and events, acting on what those
// heard, and the frame hook's answers. What it decides is job_decisions'.
#pragma once

#include "frame_hook.hpp"
#include "job_decisions.hpp"

namespace roomgrid::job_control {

// Not holding the terminal, the program looks this often whether it has
// been made the foreground without a continue (bash's `fg` of a running
// job sends none).
constexpr long long foregroundCheckNs = 100'000'000;

// From entry to leaving the program runs: take-backs may happen.
void begin() noexcept;
void end() noexcept;

// Waits as `need` says, hearing what the moment calls for; what it hears
// goes to the event source, and settle acts on it.
Heard wait(const WaitNeed& need) noexcept;

// A look without waiting at what came, attention lowered first; the caller
// arms the next tick once it has acted on what was heard.
void lookAround() noexcept;

// Sends the enter strings, waiting for a full terminal while hearing
// everything, the tick off. True when the terminal is ours.
bool sendEnterStrings() noexcept;

// Acts on what the waits heard: a continue, or the time to look at the
// foreground, may take the terminal back; either that or a resize is
// followed by a frame while the terminal is ours.
void settle() noexcept;

// Valid once full-screen mode is on: see terminal.hpp.
FrameHook frameHook() noexcept;

// The time the end shares (see EventQueue::endBy).
long long endBy(long long nowNs) noexcept;

}  // namespace roomgrid::job_control
