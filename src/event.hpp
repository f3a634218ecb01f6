// SPDX-License-Identifier: MIT
// Input events handed from the terminal layer to the event loop.
#pragma once

#include <cstdint>

namespace roomgrid {

enum class EventKind : std::uint8_t {
  None,
  Key,     // one key press
  Resize,  // the terminal's size changed (several may merge into one)
  Mouse,   // one mouse report
  Error,   // reading the terminal failed for a reason that may pass
  Hangup,  // the terminal is gone; no further input will come
};

// Key codes of keys that are not characters. Control keys use the code of
// their control character (Ctrl+C is 3, Escape 27, Backspace 127), and a
// character key has key code 0 and its code point in `ch`.
enum Key : std::uint16_t {
  KeyCtrlC = 3,
  KeyEscape = 27,
  KeyBackspace = 127,
  KeyF1 = 0xFFFF,
  KeyF2 = KeyF1 - 1,
  KeyF3 = KeyF1 - 2,
  KeyF4 = KeyF1 - 3,
  KeyF5 = KeyF1 - 4,
  KeyF6 = KeyF1 - 5,
  KeyF7 = KeyF1 - 6,
  KeyF8 = KeyF1 - 7,
  KeyF9 = KeyF1 - 8,
  KeyF10 = KeyF1 - 9,
  KeyF11 = KeyF1 - 10,
  KeyF12 = KeyF1 - 11,
  KeyInsert = KeyF1 - 12,
  KeyDelete = KeyF1 - 13,
  KeyHome = KeyF1 - 14,
  KeyEnd = KeyF1 - 15,
  KeyPageUp = KeyF1 - 16,
  KeyPageDown = KeyF1 - 17,
  KeyUp = KeyF1 - 18,
  KeyDown = KeyF1 - 19,
  KeyLeft = KeyF1 - 20,
  KeyRight = KeyF1 - 21,
  KeyBackTab = KeyF1 - 22,
  KeyUnknown = KeyF1 - 23,  // a well-formed sequence with no name here, or a cut-off one
  KeyInvalid = KeyF1 - 24,  // bytes that are not valid UTF-8
};

inline constexpr std::uint8_t ModAlt = 1;

struct Event {
  EventKind kind = EventKind::None;
  std::uint16_t key = 0;
  std::uint8_t mod = 0;
  std::uint32_t ch = 0;
};

}  // namespace roomgrid
