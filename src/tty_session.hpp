// SPDX-License-Identifier: MIT
// The terminal as the signal handlers share it with the program: the tty
// and its saved settings, what of it the program changed (raw input, the
// enter strings and the leave strings owed), who holds the terminal, where
// frames go, attention and the wake pipe; the one restore; the handlers.
// The state is private to this file and changes only through the pairs
// below, each beside its undo. Everything in signal_safe may run in a
// handler.
#pragma once

#include <csignal>
#include <string>

#include "signal_dispositions.hpp"
#include "write_all.hpp"

namespace roomgrid::signal_safe {

// ---- Set up on entry, before the handlers; undone after them -------------

// /dev/tty, non-blocking, above the standard three: false (errno says why)
// when it cannot be opened.
bool openTty() noexcept;
void closeTty() noexcept;
// Saves the settings found and makes the raw ones from them.
bool saveSettings() noexcept;
// The enter strings are never empty: they end with the clear that entry
// requires, and their last byte is what holds the terminal.
void keepStrings(std::string enter, std::string leave) noexcept;
// The pipe through which the handlers wake the program.
bool openWakePipe() noexcept;
void closeWakePipe() noexcept;
// When standard output is the terminal, frames go to a copy of it, which
// `release` points at the wake pipe's read end while the terminal is not
// ours: a glyph written then fails at once, and waits to be written again,
// instead of reaching the shell's screen.
bool copyStdoutIfTheTerminal() noexcept;
void dropStdoutCopy() noexcept;

int ttyFd() noexcept;
int wakeFd() noexcept;
int framesFd() noexcept;
bool framesOnTty() noexcept;

// ---- Raw input on, and the one restore -----------------------------------

// With the handled signals held back but SIGTTOU: in the background the
// kernel answers the switch with it, and its handler stops us until we are
// in the foreground.
bool switchToRaw() noexcept;
// Sets the settings found, as they are: in the background the kernel answers
// it as it would the switch, while there is nothing yet to undo.
bool setSettingsAsFound() noexcept;
bool rawOn() noexcept;
// The terminal's settings are still the raw ones the program set (or cannot
// be read, which is no reason to take it back).
bool stillAsSet() noexcept;
// Puts the terminal back as it was found: the rest of the leave strings
// first, while the program's output settings still hold, then the settings
// found. A full terminal is waited for until `untilNs`; on the way out
// (`forGood`), one that takes none of the strings at once has the output it
// has not taken dropped, so that they fit. Safe to run twice, and from a
// handler in the middle of another run: what is out already is not sent
// again. False when it gave up on the strings.
bool restore(long long untilNs, bool forGood = true) noexcept;

// ---- The enter strings, and the leave strings they make owed -------------

// Sends the enter strings: from their first byte on, the leave strings are
// owed. A full terminal is waited for through `waits`; a stop that undoes
// the raw switch meanwhile ends the sending. True when all went out, and
// the terminal is then held.
bool sendEnterStrings(const WriteSeam& waits) noexcept;

// ---- Holding the terminal, and letting it go -----------------------------

// The terminal is ours: in the foreground, raw, the enter strings sent.
// Only then is it read, and only then do frames go to it when standard
// output is the terminal (both ends of the copy are pointed back).
bool holding() noexcept;
void release() noexcept;

// ---- Attention -----------------------------------------------------------

// Raised when the program must look before its next glyph or event: a
// tick, a stop, a continue; lowered by the look.
const volatile std::sig_atomic_t* attentionFlag() noexcept;
bool attentionRaised() noexcept;
void raiseAttention() noexcept;
void lowerAttention() noexcept;

// ---- The handlers' news --------------------------------------------------

// What the handlers said since last asked, through the wake pipe: a
// continue (or a stop's end), a resize. Empties the pipe; the program only.
struct WakeNews {
  bool continued = false;
  bool resized = false;
};
WakeNews takeWakeNews() noexcept;
// Some news is waiting. Until it is first taken, none means an empty pipe:
// a handler sets its news before it writes.
bool handlersSpoke() noexcept;

// The handlers, for installSignalHandlers.
SignalHandlers handlers() noexcept;

// A stop hands the shell its screen back, and may wait a little longer than
// the leave wait for a busy terminal.
constexpr long long handBackWaitNs = 250'000'000;

}  // namespace roomgrid::signal_safe
