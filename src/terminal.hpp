// SPDX-License-Identifier: MIT
// The terminal layer's face to main: the controlling terminal in full-screen
// mode (enter, wait for events, the frame hook, leave) and the error lines.
// Only this layer touches the tty; frames go to standard output elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "event.hpp"
#include "frame_hook.hpp"

namespace roomgrid {

struct TerminalError {
  std::string text;
};

// Opens /dev/tty, looks TERM up in terminfo, saves the tty's settings,
// installs the signal handlers, switches to raw key-at-a-time input (and
// output on which a line feed returns to column 0 and no other byte is
// changed, so that the frames form boxes) and sends the alternate-screen, keypad,
// hidden-cursor and clear strings. `quitKey` is the key that ends the
// program: once it is read, what is owed before it has a short while. Started
// in the background, nothing of the terminal is changed until the program is
// in the foreground: the kernel stops it, as any program that sets the
// terminal's modes, or, with SIGTTOU ignored, the terminal is taken once a
// foreground check finds it ours. On failure nothing has been changed or
// written and the error says why.
//
// From the first change to the tty on, every signal whose default action
// ends the process undoes exactly what was done, then ends the process by
// that signal; one that was ignored at start stays ignored. Stop signals
// hand the terminal back while stopped; once in the foreground again (with
// a continue, or without one, as after `bg` and `fg`) the terminal is taken
// again, by waitEvent or between two glyphs of a frame, and a Resize follows
// so that the caller draws afresh. A continue while the terminal is still as
// the program set it changes nothing.
std::optional<TerminalError> enterFullScreen(std::uint16_t quitKey);

// Blocks until the next event, the tick off while it waits; with events
// queued, it looks at the terminal once a tick between them. Never reads
// standard input, and reads the terminal only while the program holds it
// in the foreground. A terminal that has gone away yields Hangup, now and on
// every later call, unless the SIGHUP that comes with it ends the program
// first. Once the quit key has been read, the terminal is read no more, and
// the events before it are handed out only until a short while after it
// came; then the quit key is next.
Event waitEvent();

// What the frames drawn between the waits need (see frame_hook.hpp): valid
// once full-screen mode is on. Between two glyphs it reads keys that came
// meanwhile (they keep their order), waits while the terminal is not ours
// when the frames go to it, takes the terminal back in the foreground, and
// ends the frame once the terminal hung up, or the quit key came and the
// owed work ran out of time.
FrameHook frameHook();

// Sends the cursor, attributes, main screen, keypad and mouse reporting
// back while the program's own settings hold, then restores the saved
// settings; a slow terminal gets a brief wait to take the bytes (after
// Ctrl+C, no later than its answer allows), and one that takes none of them
// has what it had not taken dropped. Safe to call twice; does nothing
// unless full-screen mode is on.
void leaveFullScreen() noexcept;

// Writes one line to standard error. A full standard error is waited for,
// as long as it takes; after leaving full-screen mode (as with the hang-up
// line), only for the leave wait, so that a reader that takes nothing
// cannot hold the program: a write that blocks is then cut by the tick.
// False when it gave up.
bool writeErrorLine(std::string_view line) noexcept;

}  // namespace roomgrid
