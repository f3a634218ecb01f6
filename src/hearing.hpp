// SPDX-License-Identifier: MIT
// The program's side of waiting (never a handler's): what the loop and the
// frames know between waits, and the one call through which every waiting
// point runs its plan and takes in what was heard.
#pragma once

#include "event_queue.hpp"
#include "wait_plan.hpp"

namespace roomgrid {

struct Loop {
  EventQueue queue{0};
  bool running = false;     // entered, not yet left: take-backs may happen
  bool takingBack = false;  // raw again, enter strings going out: what is typed is ours already
  bool continued = false;   // heard from the wake pipe, not yet acted on
  bool resized = false;
  bool hangupReported = false;
  bool left = false;  // leaveFullScreen has run
  long long nextForegroundCheckNs = 0;
  // Once the frame or the program must end, the rest of a glyph cut in two
  // and the leave strings share this time.
  long long endByNs = 0;
};
extern Loop loop;

// Not holding the terminal, the program looks this often whether it has
// been made the foreground without a continue (bash's `fg` of a running
// job sends none).
constexpr long long foregroundCheckNs = 100'000'000;
// Ctrl+C is answered within a fifth of a second of its coming: the frames
// owed before it have their tenth, and the program is out by this long
// after it came, leaving room for the exit itself on a loaded machine.
constexpr long long quitLeaveByNs = 180'000'000;

struct Listening {
  int roomFd = -1;        // waiting for room to write here
  long long untilNs = 0;  // the wait's own time; 0: none
  // False: only the descriptor and the time (the way out, where what is
  // typed is the shell's).
  bool everything = true;
  // A look between glyphs or events: bytes read may have waited up to a
  // tick, and an unfinished key sequence keeps waiting for its rest.
  bool look = false;
};

// Runs one wait's plan. What it hears goes into the queue and the wake-up
// flags; the caller acts on it (settle).
Heard hear(const Listening& l) noexcept;

// Reads the wake pipe and drops what it said.
void forgetWakeUps() noexcept;

// A look without waiting at what came, attention lowered first; the caller
// arms the next tick once it has acted on what was heard.
void lookAround() noexcept;

// The time the end shares, fixed once asked: the leave wait from now, and
// no later than Ctrl+C's answer allows.
long long endBy(long long nowNs) noexcept;

}  // namespace roomgrid
