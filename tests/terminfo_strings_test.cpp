// SPDX-License-Identifier: MIT
// Padding marks as the terminal library reads them: the library's own
// tputs, its delays made harmless by small marks, is the oracle wherever a
// string is well formed.
#include "terminfo_strings.hpp"

#include <string>

#include <curses.h>
#include <term.h>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* capability;
  const char* sent;
  // The library drops the bytes of a broken mark in ways of its own; only
  // well-formed strings are compared with it.
  bool wellFormed = true;
};

// The std::string is printed quoted with ESC escaped, so a failing case shows its bytes instead of
// sending them to the terminal as control sequences.
void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.capability)); }

std::string* collected = nullptr;

int collect(int c) {
  collected->push_back(static_cast<char>(c));
  return c;
}

// What tputs sends of `capability`, padding characters aside (none: no
// speed is set).
std::string libraryReading(const char* capability) {
  static const bool ready = [] {
    int status = 0;
    return setupterm("xterm", -1, &status) == OK;
  }();
  if (!ready) return "<no xterm entry>";
  std::string out;
  collected = &out;
  tputs(capability, 1, collect);
  return out;
}

class Padding : public testing::TestWithParam<Case> {};

TEST_P(Padding, MarksAreRemovedAndEverythingElseKept) {
  const std::string sent = roomgrid::stripPadding(GetParam().capability);
  EXPECT_EQ(sent, GetParam().sent);
  if (GetParam().wellFormed) {
    EXPECT_EQ(sent, libraryReading(GetParam().capability)) << "not as the library reads it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Padding,
    testing::Values(Case{"\x1b[H\x1b[J$<5>", "\x1b[H\x1b[J"}, Case{"$<2*/>\x1b[K", "\x1b[K"},
                    Case{"\x1b[?5h$<1/>\x1b[?5l", "\x1b[?5h\x1b[?5l"}, Case{"a$<1.5*>b", "ab"},
                    Case{"a$<.5>b", "ab"}, Case{"$<1.25>", ""},
                    // A '$' not followed by '<' goes out with the byte after it.
                    Case{"$$<5>", "$$<5>"}, Case{"$x$<1>", "$x"},
                    // No delay: no mark.
                    Case{"$<*>", "$<*>"}, Case{"$</>", "$</>"}, Case{"$<>", "$<>"}, Case{"$<5", "$<5"},
                    Case{"$<$<1>>", "$<>"}, Case{"cost $<x> stays", "cost $<x> stays"}, Case{"$", "$"},
                    Case{"", ""}, Case{"$<5x>", "$<5x>", false}, Case{"$<.>", "$<.>", false}));

}  // namespace
