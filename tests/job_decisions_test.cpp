// SPDX-License-Identifier: MIT
// What the program decides about the terminal it shares with the shell, as
// tables of moments: what a wait hears and until when, whether it looks at
// the foreground, takes the terminal back and draws afresh, and whether a
// frame goes on, waits for the terminal or ends.
#include "job_decisions.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using roomgrid::BeforeAGlyph;
using roomgrid::JobMoment;
using roomgrid::TakeBack;
using roomgrid::WaitMoment;
using roomgrid::WaitNeed;

constexpr int tty = 5;
constexpr int wake = 6;
constexpr int out = 1;
constexpr long long ms = 1'000'000;
constexpr long long now = 1000 * ms;

JobMoment running() {
  JobMoment j;
  j.running = true;
  return j;
}

JobMoment holding() {
  JobMoment j = running();
  j.holding = true;
  return j;
}

JobMoment with(JobMoment j, void (*change)(JobMoment&)) {
  change(j);
  return j;
}

roomgrid::Sources sources() {
  roomgrid::Sources s;
  s.nowNs = now;
  s.ttyFd = tty;
  s.wakeFd = wake;
  s.queueDeadlineNs = now + 50 * ms;
  s.nextForegroundCheckNs = now + 100 * ms;
  return s;
}

// ---- What a wait hears ---------------------------------------------------

struct HearsCase {
  const char* name;
  JobMoment job;
  WaitNeed need;
  // What the moment says: the terminal (and its keys or only its hang-up),
  // the wake pipe, the queue's deadline, the foreground check, room, time.
  int ttyFd;
  bool ttyKeys;
  int wakeFd;
  long long queueDeadlineNs;
  long long foregroundCheckNs;
  int roomFd;
  long long untilNs;
};

void PrintTo(const HearsCase& c, std::ostream* os) { *os << c.name; }

class Hears : public testing::TestWithParam<HearsCase> {};

TEST_P(Hears, WhatTheMomentCallsFor) {
  const HearsCase& c = GetParam();
  const WaitMoment m = roomgrid::momentFor(c.job, c.need, sources());
  EXPECT_EQ(m.nowNs, now);
  EXPECT_EQ(m.ttyFd, c.ttyFd);
  EXPECT_EQ(m.ttyKeys, c.ttyKeys);
  EXPECT_EQ(m.wakeFd, c.wakeFd);
  EXPECT_EQ(m.queueDeadlineNs, c.queueDeadlineNs);
  EXPECT_EQ(m.foregroundCheckNs, c.foregroundCheckNs);
  EXPECT_EQ(m.roomFd, c.roomFd);
  EXPECT_EQ(m.untilNs, c.untilNs);
}

constexpr long long deadline = now + 50 * ms;
constexpr long long check = now + 100 * ms;

INSTANTIATE_TEST_SUITE_P(
    Moments, Hears,
    testing::Values(
        HearsCase{"HoldingIdle", holding(), {}, tty, true, wake, deadline, 0, -1, 0},
        HearsCase{"HoldingALook", holding(), {-1, now, false}, tty, true, wake, deadline, 0, -1, now},
        HearsCase{"HoldingRoomForAGlyph", holding(), {out, 0, false}, tty, true, wake, deadline, 0, out, 0},
        // Stopped, then bg: the shell's keys are not ours, only a hang-up is
        // heard, and the foreground is looked at.
        HearsCase{"RunningWithoutTheTerminal", running(), {}, tty, false, wake, deadline, check, -1, 0},
        // Raw again, the enter strings going out: what is typed is ours, and
        // the foreground is ours already.
        HearsCase{"TakingBack",
                  with(running(), [](JobMoment& j) { j.takingBack = true; }),
                  {tty, 0, false},
                  tty,
                  true,
                  wake,
                  deadline,
                  0,
                  tty,
                  0},
        // After Ctrl+C what is typed is the shell's.
        HearsCase{"QuitKeyRead",
                  with(holding(), [](JobMoment& j) { j.quitRead = true; }),
                  {},
                  tty,
                  false,
                  wake,
                  deadline,
                  0,
                  -1,
                  0},
        // During entry there is no foreground check to make.
        HearsCase{"EnteringInTheBackground", JobMoment{}, {}, tty, false, wake, deadline, 0, -1, 0},
        // The rest of a glyph once the frame must end, and the SIGHUP wait:
        // the descriptor and the time alone.
        HearsCase{
            "OnlyItsOwn", holding(), {out, now + 80 * ms, true}, -1, false, -1, 0, 0, out, now + 80 * ms}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Room for a glyph ----------------------------------------------------

TEST(RoomForAGlyph, WhileTheFrameGoesOnHearsEverythingUntilItsOwnTime) {
  const WaitNeed n = roomgrid::roomForAGlyph(holding(), out, now + 500 * ms, now + 80 * ms);
  EXPECT_EQ(n.roomFd, out);
  EXPECT_EQ(n.untilNs, now + 500 * ms);
  EXPECT_FALSE(n.onlyItsOwn);
}

TEST(RoomForAGlyph, OnceTheFrameMustEndOnlyTheDescriptorUntilTheEnd) {
  const JobMoment ending = with(holding(), [](JobMoment& j) { j.frameMustEnd = true; });
  const WaitNeed n = roomgrid::roomForAGlyph(ending, out, 0, now + 80 * ms);
  EXPECT_EQ(n.roomFd, out);
  EXPECT_EQ(n.untilNs, now + 80 * ms);
  EXPECT_TRUE(n.onlyItsOwn);
  EXPECT_EQ(roomgrid::roomForAGlyph(ending, out, now + 20 * ms, now + 80 * ms).untilNs, now + 20 * ms)
      << "the earlier of the two times";
}

// ---- Looking at the foreground, taking back, drawing afresh --------------

struct SettleCase {
  const char* name;
  JobMoment job;
  bool continued;
  bool checkDue;
  bool inForeground;
  bool stillAsSet;
  bool looks;
  TakeBack takeBack;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settles : public testing::TestWithParam<SettleCase> {};

TEST_P(Settles, AsTheMomentSays) {
  const SettleCase& c = GetParam();
  EXPECT_EQ(roomgrid::looksAtTheForeground(c.job, c.continued, c.checkDue), c.looks);
  if (c.looks) {
    EXPECT_EQ(roomgrid::takeBack(c.job, c.inForeground, c.stillAsSet), c.takeBack);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Settles,
    testing::Values(
        SettleCase{"HoldingNothingHeard", holding(), false, true, true, true, false, TakeBack::No},
        // A continue that finds the terminal as the program set it changes
        // nothing.
        SettleCase{"ContinuedStillAsSet", holding(), true, false, true, true, true, TakeBack::No},
        // SIGSTOP, and the shell set its own modes meanwhile.
        SettleCase{"ContinuedAfterTheShellChangedTheModes", holding(), true, false, true, false, true,
                   TakeBack::Retake},
        SettleCase{"ContinuedInTheForegroundAfterAStop", running(), true, false, true, true, true,
                   TakeBack::Take},
        SettleCase{"ContinuedInTheBackground", running(), true, false, false, true, true, TakeBack::No},
        // bash's fg of a running job sends no continue: the check finds it.
        SettleCase{"MadeTheForegroundWithoutAContinue", running(), false, true, true, true, true,
                   TakeBack::Take},
        SettleCase{"CheckDueStillInTheBackground", running(), false, true, false, true, true, TakeBack::No},
        SettleCase{"CheckNotDueYet", running(), false, false, true, true, false, TakeBack::No},
        // During entry and after leaving, nothing is taken back.
        SettleCase{"ContinuedWhileEntering", JobMoment{}, true, true, true, true, false, TakeBack::No}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedrawCase {
  const char* name;
  bool holdingNow;
  bool tookBack;
  bool resized;
  bool redraws;
};

void PrintTo(const RedrawCase& c, std::ostream* os) { *os << c.name; }

class Redraws : public testing::TestWithParam<RedrawCase> {};

TEST_P(Redraws, OnlyWhileTheTerminalIsOurs) {
  const RedrawCase& c = GetParam();
  EXPECT_EQ(roomgrid::redraws(c.holdingNow, c.tookBack, c.resized), c.redraws);
}

INSTANTIATE_TEST_SUITE_P(Moments, Redraws,
                         testing::Values(RedrawCase{"NothingHeard", true, false, false, false},
                                         RedrawCase{"Resized", true, false, true, true},
                                         RedrawCase{"TakenBack", true, true, false, true},
                                         RedrawCase{"ResizedInTheBackground", false, false, true, false},
                                         // The enter strings were given up: not ours after all.
                                         RedrawCase{"TakingBackGivenUp", false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A frame between two glyphs ------------------------------------------

struct GlyphCase {
  const char* name;
  JobMoment job;
  BeforeAGlyph before;
  bool finishesInTime;  // part of a glyph out, before the end's time
};

void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }

class AFrame : public testing::TestWithParam<GlyphCase> {};

TEST_P(AFrame, GoesOnWaitsOrEnds) {
  const GlyphCase& c = GetParam();
  EXPECT_EQ(roomgrid::beforeAGlyph(c.job), c.before);
  EXPECT_EQ(roomgrid::finishesTheGlyph(c.job, true), c.finishesInTime);
  EXPECT_FALSE(roomgrid::finishesTheGlyph(c.job, false)) << "past the end's time";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AFrame,
    testing::Values(GlyphCase{"HoldingTheTerminal",
                              with(holding(), [](JobMoment& j) { j.framesOnTty = true; }), BeforeAGlyph::GoOn,
                              true},
                    // Stopped mid-frame, then bg: the rest waits for the foreground.
                    GlyphCase{"TheTerminalNotOurs",
                              with(running(), [](JobMoment& j) { j.framesOnTty = true; }),
                              BeforeAGlyph::WaitForTheTerminal, true},
                    // To a file or a pipe the frame goes on in the background.
                    GlyphCase{"ToAFileWithoutTheTerminal", running(), BeforeAGlyph::GoOn, true},
                    GlyphCase{"CtrlCsTimeUp", with(holding(), [](JobMoment& j) { j.frameMustEnd = true; }),
                              BeforeAGlyph::End, true},
                    GlyphCase{"CtrlCsTimeUpWithoutTheTerminal",
                              with(running(),
                                   [](JobMoment& j) {
                                     j.framesOnTty = true;
                                     j.frameMustEnd = true;
                                   }),
                              BeforeAGlyph::End, true},
                    // A terminal that hung up takes no rest of a glyph.
                    GlyphCase{"HungUp",
                              with(holding(),
                                   [](JobMoment& j) {
                                     j.hungUp = true;
                                     j.frameMustEnd = true;
                                   }),
                              BeforeAGlyph::End, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
