// SPDX-License-Identifier: MIT
#include "terminfo_strings.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* capability;
  const char* sent;
};

// The std::string is printed quoted with ESC escaped, so a failing case shows its bytes instead of
// sending them to the terminal as control sequences.
void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.capability)); }

class Padding : public testing::TestWithParam<Case> {};

TEST_P(Padding, MarksAreRemovedAndEverythingElseKept) {
  EXPECT_EQ(roomgrid::stripPadding(GetParam().capability), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Table, Padding,
                         testing::Values(Case{"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
                                         Case{"$<2*/>\x1b[K", "\x1b[K"},
                                         Case{"\x1b[?5h$<100/>\x1b[?5l", "\x1b[?5h\x1b[?5l"},
                                         Case{"cost $<x> stays", "cost $<x> stays"}, Case{"$<>", "$<>"},
                                         Case{"$", "$"}, Case{"", ""}));

}  // namespace
