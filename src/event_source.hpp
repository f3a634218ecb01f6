// SPDX-License-Identifier: MIT
// The program's source of events (never a handler's): it owns the event
// queue, runs each wait's moment through the one poll, and takes in what
// was heard: the terminal's bytes, read errors and hang-up into the queue,
// the handlers' wake-ups as news for job control.
#pragma once

#include "event_queue.hpp"
#include "tty_session.hpp"
#include "wait_plan.hpp"

namespace roomgrid {

// The events waiting for the loop, and their rules of time.
EventQueue& events() noexcept;

// Runs one wait's plan. A look (`look`) does not wait: bytes it reads may
// have waited up to a tick, and an unfinished key sequence keeps waiting
// for its rest.
Heard hear(const WaitMoment& moment, bool look) noexcept;

// What the handlers said through the wake pipe since last asked.
signal_safe::WakeNews takeWakeNews() noexcept;

// Drops what the handlers said so far (at entry, before any was taken:
// with nothing said, the pipe is empty and not read).
void forgetWakeUps() noexcept;

}  // namespace roomgrid
