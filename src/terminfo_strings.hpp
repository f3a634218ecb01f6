// What the terminal's terminfo entry says: the strings to enter and leave
// full-screen mode, and the key sequences it sends.
#pragma once

#include <optional>
#include <string>

#include "key_decoder.hpp"
#include "terminal.hpp"

namespace roomgrid {

struct TerminalStrings {
  std::string enter;  // alternate screen, keypad mode, hidden cursor, clear
  std::string leave;  // visible cursor, plain attributes, clear, main screen, keypad and mouse off
};

// Loads the entry named by TERM for the terminal on `fd`. Fails when TERM is
// unset or empty, unknown, or names an entry that cannot clear the screen.
// Capabilities the entry lacks are left out of the strings.
std::optional<TerminalError> loadTerminfo(int fd, TerminalStrings& strings, KeyDecoder& decoder);

// Removes terminfo padding marks ("$<5>", "$<2*/>"): modern terminals need
// no delays, and the marks must not reach the screen.
std::string stripPadding(const char* capability);

}  // namespace roomgrid
