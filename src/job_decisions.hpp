// SPDX-License-Identifier: MIT
// What the program decides about the terminal it shares with the shell, as
// pure functions of a small state value: what a wait hears and until when,
// whether to look at the foreground and take the terminal back, whether to
// draw afresh, and whether a frame goes on, waits or ends. No I/O, so a
// table of moments tests them.
#pragma once

#include "wait_plan.hpp"

namespace roomgrid {

// Where the program stands at a moment.
struct JobMoment {
  bool running = false;       // entered, not yet left: take-backs may happen
  bool holding = false;       // the terminal is ours
  bool takingBack = false;    // raw again, the enter strings going out: what is typed is ours already
  bool quitRead = false;      // what is typed from now on is the shell's
  bool hungUp = false;        // the terminal is gone
  bool frameMustEnd = false;  // the terminal is gone, or Ctrl+C's owed work ran out of time
  bool framesOnTty = false;   // standard output is the terminal
};

// What the program has to listen to, besides the wait's own need.
struct Sources {
  long long nowNs = 0;
  int ttyFd = -1;
  int wakeFd = -1;
  long long queueDeadlineNs = 0;        // the event queue's next deadline
  long long nextForegroundCheckNs = 0;  // when not holding: the next look at the foreground
};

// A wait's own need: room on a descriptor, its time (now for a look).
struct WaitNeed {
  int roomFd = -1;
  long long untilNs = 0;
  // Only the descriptor and the time: once the frame must end, and on the
  // way out, what is typed and what the handlers say no longer matter.
  bool onlyItsOwn = false;
};

// The wait's moment: the terminal's keys while they are ours, else only its
// hang-up; the handlers' wake-ups; the queue's deadline; the foreground
// check while the program runs without the terminal.
WaitMoment momentFor(const JobMoment& j, const WaitNeed& need, const Sources& s) noexcept;

// Room for a glyph (or its rest) until `untilNs`: once the frame must end,
// only the descriptor, and no later than the end's time.
WaitNeed roomForAGlyph(const JobMoment& j, int fd, long long untilNs, long long endByNs) noexcept;

// After a wait: a continue, or the foreground check's time while the
// terminal is not ours, sends the program to look at the foreground.
bool looksAtTheForeground(const JobMoment& j, bool continued, bool checkDue) noexcept;

enum class TakeBack {
  No,      // not in the foreground, or the terminal still as the program set it
  Take,    // in the foreground, not holding: raw again and the enter strings
  Retake,  // holding, but the settings were changed (a SIGSTOP, and the shell set its own modes)
};
TakeBack takeBack(const JobMoment& j, bool inForeground, bool stillAsSet) noexcept;

// A frame afresh: the terminal taken back, or a resize, while it is ours.
bool redraws(bool holdingNow, bool tookBack, bool resized) noexcept;

enum class BeforeAGlyph {
  GoOn,
  WaitForTheTerminal,  // the frames go to the terminal, which is not ours
  End,                 // the frame must end
};
BeforeAGlyph beforeAGlyph(const JobMoment& j) noexcept;

// Part of a glyph is out and the frame must end: the rest is still waited
// for until the end's time, unless the terminal is gone.
bool finishesTheGlyph(const JobMoment& j, bool beforeTheEnd) noexcept;

}  // namespace roomgrid
