// The controlling terminal in full-screen mode: enter, wait for events, leave.
// Only this layer touches the tty; frames go to standard output elsewhere.
#pragma once

#include <optional>
#include <string>

#include "event.hpp"

namespace roomgrid {

struct TerminalError {
  std::string text;
};

// Opens /dev/tty, looks TERM up in terminfo, then saves the tty's settings,
// switches to raw key-at-a-time input (output processing is left as it
// was), installs the signal handlers and sends the alternate-screen,
// keypad, hidden-cursor and clear strings. On failure nothing has been
// changed or written and the error says why.
std::optional<TerminalError> enterFullScreen();

// Blocks until the next event. Never reads standard input. A terminal that
// has gone away yields Hangup, now and on every later call.
Event waitEvent();

// Restores the cursor, attributes, main screen, keypad, mouse reporting and
// the saved settings. Safe to call twice and from a signal handler; does
// nothing unless full-screen mode is on.
void leaveFullScreen() noexcept;

}  // namespace roomgrid
