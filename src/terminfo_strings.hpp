// SPDX-License-Identifier: MIT
// What the terminal's terminfo entry says, as plain data: the strings that
// enter and leave full-screen mode, and the key sequences the terminal sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace roomgrid {

struct KeySequence {
  std::string bytes;
  std::uint16_t key;  // a key code of event.hpp
};

struct TerminalStrings {
  std::string enter;  // alternate screen, keypad mode, hidden cursor, clear
  std::string leave;  // visible cursor, plain attributes, clear, main screen, keypad and mouse off
  std::vector<KeySequence> keys;  // only the keys the entry names
};

struct TerminfoLookup {
  std::string error;  // empty when the entry was found and can be used
  TerminalStrings strings;
};

// Looks up the entry named by TERM. Fails when TERM is unset or empty,
// unknown, a hardcopy terminal, or names an entry that cannot clear the
// screen; when the database could not be read for want of descriptors or
// memory, the error says so rather than blaming the name. Capabilities the
// entry lacks are left out of the strings.
TerminfoLookup lookUpTerminfo();

// The same, under a small stack limit (ulimit -s 64) on a thread with a
// roomy stack of its own, joined at once: the reader keeps large buffers on
// the stack. The program's own logic stays on one thread.
TerminfoLookup lookUpTerminfoOnRoomyStack();

// Removes terminfo padding marks ("$<5>", "$<2*/>"): modern terminals need
// no delays, and the marks must not reach the screen. A mark is what the
// terminal library takes for one: "$<", a delay (digits, a fraction, or
// both), any of '*' and '/', then '>'. Everything else goes out as it is,
// "$$<5>", "$<*>" and "$</>" included.
std::string stripPadding(const char* capability);

}  // namespace roomgrid
