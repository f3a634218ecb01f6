// SPDX-License-Identifier: MIT
#include "room_model.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using roomgrid::currPos;
using roomgrid::digestCount;
using roomgrid::doorIsOpen;

struct PathCase {
  const char* path;
  std::int32_t x;
  std::int32_t y;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class Position : public testing::TestWithParam<PathCase> {};

TEST_P(Position, FollowsUpperCaseMovesOnly) {
  const auto pos = currPos(GetParam().path);
  EXPECT_EQ(pos.x, GetParam().x);
  EXPECT_EQ(pos.y, GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(Table, Position,
                         testing::Values(PathCase{"", 0, 0}, PathCase{"DDRRRD", 3, 3}, PathCase{"UL", -1, -1},
                                         PathCase{"RdxR", 2, 0}, PathCase{"udlr 9\xc3\x9c", 0, 0},
                                         PathCase{"LLLLLUUUUU", -5, -5}, PathCase{"RLUD", 0, 0}));

// Keys whose digests start with known digits (checked with md5sum):
//   "p83425"   -> abf9...  N=a closed, S=b open,   W=f open,   E=9 closed
//   "p245454"  -> fba0...  N=f open,   S=b open,   W=a closed, E=0 closed
//   "p67154"   -> 0abc...  N=0 closed, S=a closed, W=b open,   E=c open
//   "kqdrzbte" -> cdfb...  all four open
struct DoorCase {
  const char* passcode;
  const char* path;
  bool n, s, w, e;
};

void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.passcode << '+' << c.path; }

class Doors : public testing::TestWithParam<DoorCase> {};

TEST_P(Doors, DigitsBToFOpenAndEverythingElseCloses) {
  const DoorCase& c = GetParam();
  EXPECT_EQ(doorIsOpen(c.path, c.passcode, 'N'), c.n);
  EXPECT_EQ(doorIsOpen(c.path, c.passcode, 'S'), c.s);
  EXPECT_EQ(doorIsOpen(c.path, c.passcode, 'W'), c.w);
  EXPECT_EQ(doorIsOpen(c.path, c.passcode, 'E'), c.e);
}

INSTANTIATE_TEST_SUITE_P(Table, Doors,
                         testing::Values(DoorCase{"p83425", "", false, true, true, false},
                                         DoorCase{"p245454", "", true, true, false, false},
                                         DoorCase{"p67154", "", false, false, true, true},
                                         DoorCase{"kqdrzbte", "", true, true, true, true},
                                         // The key is passcode + path, joined.
                                         DoorCase{"p8", "3425", false, true, true, false}));

TEST(Doors, OtherLettersAreClosedButStillRefreshTheCache) {
  const auto before = digestCount();
  EXPECT_FALSE(doorIsOpen("", "kqdrzbte-unknown-door", 'n'));
  EXPECT_EQ(digestCount(), before + 1);
  for (const std::int32_t dir : {0, int{'n'}, int{'s'}, int{'X'}, 78 + 256, -78}) {
    EXPECT_FALSE(doorIsOpen("", "kqdrzbte-unknown-door", dir)) << dir;
  }
  EXPECT_EQ(digestCount(), before + 1);
  // The refreshed entry serves the next real query without a new digest.
  doorIsOpen("", "kqdrzbte-unknown-door", 'N');
  EXPECT_EQ(digestCount(), before + 1);
}

TEST(DigestCache, SameKeyDifferentDoorsComputesOnce) {
  doorIsOpen("warm", "other", 'N');
  const auto before = digestCount();
  for (const char dir : {'N', 'S', 'W', 'E', 'N'}) doorIsOpen("DR", "kqdrzbte", dir);
  EXPECT_EQ(digestCount(), before + 1);
}

TEST(DigestCache, OnlyTheLastKeyIsKept) {
  doorIsOpen("D", "kqdrzbte", 'N');
  const auto before = digestCount();
  doorIsOpen("R", "kqdrzbte", 'N');  // another path replaces the entry
  EXPECT_EQ(digestCount(), before + 1);
  doorIsOpen("D", "kqdrzbte", 'N');  // going back computes it again
  EXPECT_EQ(digestCount(), before + 2);
  doorIsOpen("D", "kqdrzbte", 'S');
  EXPECT_EQ(digestCount(), before + 2);
}

TEST(DigestCache, KeyedByTheJoinedBytesAlone) {
  doorIsOpen("bc", "a", 'N');
  const auto before = digestCount();
  doorIsOpen("c", "ab", 'S');
  doorIsOpen("", "abc", 'W');
  EXPECT_EQ(digestCount(), before);
  doorIsOpen("", "abcd", 'W');
  EXPECT_EQ(digestCount(), before + 1);
}

// The start room after the room below it: its key is a prefix of the
// cached one, and its doors are its own (all four open).
TEST(DigestCache, AKeyThatIsAPrefixOfTheCachedOneIsNoHit) {
  EXPECT_FALSE(doorIsOpen("D", "kqdrzbte", 'N'));
  for (const char dir : {'N', 'S', 'W', 'E'}) EXPECT_TRUE(doorIsOpen("", "kqdrzbte", dir)) << dir;
}

TEST(DigestCache, BytesAfterANulArePartOfTheKey) {
  const std::string a("pass\0A", 6);
  const std::string b("pass\0B", 6);
  doorIsOpen("", a, 'N');
  const auto before = digestCount();
  doorIsOpen("", b, 'N');
  EXPECT_EQ(digestCount(), before + 1);
}

}  // namespace
