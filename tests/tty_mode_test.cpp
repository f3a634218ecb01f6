// SPDX-License-Identifier: MIT
// The raw settings made from those found, and whether the terminal is still
// as the program set them: a change in any flag word (a shell setting IXON
// while the program was stopped, say) means it must be taken back.
#include "tty_mode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

termios cooked() {
  termios t{};
  t.c_iflag = ICRNL | IXON | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CREAD;
  t.c_lflag = ECHO | ICANON | ISIG | IEXTEN | ECHONL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  return t;
}

TEST(MakeRaw, KeyAtATime) {
  const termios raw = roomgrid::makeRaw(cooked());
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | BRKINT), 0u);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN | ECHONL), 0u);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

// Whatever output settings were found, a bare line feed returns to column 0
// and no other byte is changed on its way: the frames form boxes.
struct OutputCase {
  const char* name;
  tcflag_t found;
  tcflag_t raw;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class MakeRawOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(MakeRawOutput, FramesFormBoxes) {
  termios found = cooked();
  found.c_oflag = GetParam().found;
  EXPECT_EQ(roomgrid::makeRaw(found).c_oflag, GetParam().raw);
}

constexpr tcflag_t boxes = OPOST | ONLCR;

INSTANTIATE_TEST_SUITE_P(
    Found, MakeRawOutput,
    testing::Values(OutputCase{"AsAShellHasIt", boxes, boxes},
                    // As a program that died in raw mode leaves it.
                    OutputCase{"ProcessingOff", 0, boxes}, OutputCase{"NoNewlineTranslation", OPOST, boxes},
                    OutputCase{"LineFeedTranslationWithoutProcessing", ONLCR, boxes},
                    OutputCase{"UpperCase", boxes | OLCUC, boxes},
                    OutputCase{"CarriageReturnToLineFeed", boxes | OCRNL, boxes},
                    OutputCase{"NoCarriageReturnInColumnZero", boxes | ONOCR, boxes},
                    OutputCase{"LineFeedDoesCarriageReturn", boxes | ONLRET, boxes},
                    OutputCase{"EveryByteChanger", OLCUC | OCRNL | ONOCR | ONLRET, boxes},
                    // Tabs are never written; what changes nothing the frames send stays.
                    OutputCase{"TabsExpanded", boxes | TAB3, boxes | TAB3}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  void (*change)(termios&);
  bool stillRaw;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class StillRaw : public testing::TestWithParam<ChangeCase> {};

TEST_P(StillRaw, SeesEveryChangeThatMatters) {
  const termios raw = roomgrid::makeRaw(cooked());
  termios now = raw;
  GetParam().change(now);
  EXPECT_EQ(roomgrid::stillRaw(now, raw), GetParam().stillRaw);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StillRaw,
    testing::Values(ChangeCase{"Nothing", [](termios&) {}, true},
                    ChangeCase{"InputFlowControlOn", [](termios& t) { t.c_iflag |= IXON; }, false},
                    ChangeCase{"OutputProcessingChanged", [](termios& t) { t.c_oflag ^= OPOST; }, false},
                    ChangeCase{"CharacterSizeChanged", [](termios& t) { t.c_cflag ^= CS8 ^ CS7; }, false},
                    ChangeCase{"EchoOn", [](termios& t) { t.c_lflag |= ECHO; }, false},
                    ChangeCase{"ReadWaitsForTwoBytes", [](termios& t) { t.c_cc[VMIN] = 2; }, false},
                    ChangeCase{"ReadTimesOut", [](termios& t) { t.c_cc[VTIME] = 1; }, false},
                    // Control characters do nothing in raw mode.
                    ChangeCase{"InterruptCharacterChanged", [](termios& t) { t.c_cc[VINTR] = 7; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
