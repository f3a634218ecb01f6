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

TEST(MakeRaw, KeyAtATimeWithOutputProcessingLeftAsItWas) {
  const termios raw = roomgrid::makeRaw(cooked());
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | BRKINT), 0u);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN | ECHONL), 0u);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_oflag, cooked().c_oflag) << "frames form boxes only with output processing as it was";
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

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
