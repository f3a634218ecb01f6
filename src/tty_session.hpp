// SPDX-License-Identifier: MIT
// Exactly what a signal handler reads or writes, and nothing else: the tty
// and its saved settings, what of it the program changed (raw input, the
// counted leave strings), who holds the terminal, where frames go, the wake
// pipe, the parent's timer;
// the one restore; the handlers. Everything in signal_safe may run in a
// handler.
#pragma once

#include <csignal>
#include <string>

#include <termios.h>

#include "signal_dispositions.hpp"

namespace roomgrid::signal_safe {

struct Session {
  // Set before the handlers are installed, and not changed afterwards.
  int ttyFd = -1;  // /dev/tty, non-blocking
  termios saved{};
  termios raw{};
  std::string enterStrings;
  std::string leaveStrings;
  // When the timer inherited from the parent falls due (0: none): a
  // SIGALRM from then on is the parent's, not a tick.
  long long parentAlarmNs = 0;

  // The tty as the program set it. Each moves together with what it
  // stands for, with the handled signals held back.
  volatile std::sig_atomic_t rawInput;   // the raw settings are on
  volatile std::sig_atomic_t leaveOwed;  // some of the enter strings went out
  volatile std::sig_atomic_t leaveSent;  // how much of the leave strings is out

  // The terminal is ours: in the foreground, raw, the enter strings sent.
  // Only then is it read, and only then do frames go to it when standard
  // output is the terminal. The stop and continue handlers clear it.
  volatile std::sig_atomic_t holding;
  // Raised when the program must look before its next glyph or event: a
  // tick, a stop, a continue, a wait that heard something.
  volatile std::sig_atomic_t attention;

  // The handlers write a byte ('c' continued, 'w' resized); the program
  // reads them. Non-blocking both ends.
  int wakeReadFd = -1;
  int wakeWriteFd = -1;

  // When standard output is the terminal, frames go to a copy of it, which
  // `release` points at the wake pipe's read end while the terminal is not
  // ours: a glyph written then fails at once, and waits to be written
  // again, instead of reaching the shell's screen.
  int framesFd = 1;
  bool framesOnTty = false;
};
extern Session session;

// The leave strings are owed, or the settings: there is something to undo.
inline bool rawOn() { return session.rawInput != 0; }
inline bool leaveOwed() { return session.leaveOwed != 0; }

// The terminal is not ours until it is taken back in the foreground.
void release() noexcept;

// Puts the terminal back as it was found: the settings first, which matter
// most and cannot block, then the rest of the leave strings, each write held
// together with its count; a full terminal is waited for until `untilNs`.
// Safe to run twice, and from a handler in the middle of another run: what
// is out already is not sent again. False when it gave up on the strings.
bool restore(long long untilNs) noexcept;

// The handlers, for installSignalHandlers.
SignalHandlers handlers() noexcept;

// The tick's period (see tick.hpp).
constexpr long long tickPeriodNs = 10'000'000;

// A terminal that takes no byte for this long is not waited for when the
// program dies by a signal; a stop hands the shell its screen back, and may
// wait a little longer for a busy terminal.
constexpr long long leaveWaitNs = 90'000'000;
constexpr long long handBackWaitNs = 250'000'000;

}  // namespace roomgrid::signal_safe
