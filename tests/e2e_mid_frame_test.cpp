// SPDX-License-Identifier: MIT
// What lands while a frame is being drawn: Ctrl+C ends the program soon
// whatever is owed and wherever standard output goes, and a stop hands the
// terminal back with no glyph reaching the shell's screen.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

enum class Place { Tty, StalledTty, File, Pipe, UnreadPipe };

struct MidFrameCase {
  const char* name;
  Place place;
};

void PrintTo(const MidFrameCase& c, std::ostream* os) { *os << c.name; }

class CtrlCMidFrame : public testing::TestWithParam<MidFrameCase> {};

// A 2000 by 2000 frame takes a minute or more: Ctrl+C, typed once it is well
// on its way, ends the program within the deadline, with status 0 and the
// settings as they were, the frame cut between two glyphs.
TEST_P(CtrlCMidFrame, EndsTheProgramSoonWithTheFrameCutBetweenTwoGlyphs) {
  const Place place = GetParam().place;
  const TempFile file;
  Launch l;
  l.args = {"2000", "2000"};
  if (place == Place::Tty || place == Place::StalledTty) l.stdoutTo = StdoutTo::Tty;
  if (place == Place::File) {
    l.stdoutTo = StdoutTo::File;
    l.stdoutPath = file.path();
  }
  Child c(l);
  const auto underWay = [&] {
    switch (place) {
      case Place::Tty:
      case Place::StalledTty: return c.tty.size() > 65536;
      case Place::File: return fileSize(file.path()) > 65536;
      default: return c.out.size() > 65536;
    }
  };
  ASSERT_TRUE(c.waitFor(underWay));
  if (place == Place::StalledTty) c.stallTty(true);
  if (place == Place::UnreadPipe) c.stallStdout(true);
  if (place == Place::StalledTty || place == Place::UnreadPipe) {
    // The output queue fills up; the program waits for room.
    ASSERT_TRUE(c.waitFor([&] { return waitingForRoom(c.pid()); }));
  }
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "still drawing";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));

  // A stalled terminal, once it reads again, is told to leave: the frame
  // bytes it never took were dropped on the way out so that the leave
  // strings fit, wherever in a glyph its own queue ended.
  if (place == Place::StalledTty) {
    c.stallTty(false);
    EXPECT_TRUE(c.waitFor([&] { return c.tty.ends_with(leaveXterm); })) << "never told to leave";
  }
  const std::string frame = place == Place::Tty || place == Place::StalledTty ? frameOnTty(c.tty)
                            : place == Place::File                            ? file.contents()
                                                                              : c.out;
  ASSERT_GT(frame.size(), 65536u) << frame.substr(0, 100);
  if (place == Place::StalledTty) {
    EXPECT_TRUE(expectedFrameStart(2000, frame.size()).starts_with(frame)) << "not the frame's start";
  } else {
    EXPECT_TRUE(isGlyphPrefix(frame, expectedFrameStart(2000, frame.size())))
        << "not the frame's start, cut between glyphs";
  }
  if (place == Place::Tty) {
    EXPECT_TRUE(c.tty.ends_with(leaveXterm));
  }
}

INSTANTIATE_TEST_SUITE_P(Places, CtrlCMidFrame,
                         testing::Values(MidFrameCase{"Tty", Place::Tty},
                                         MidFrameCase{"StalledTty", Place::StalledTty},
                                         MidFrameCase{"File", Place::File}, MidFrameCase{"Pipe", Place::Pipe},
                                         MidFrameCase{"UnreadPipe", Place::UnreadPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C mid-frame gives the frame under way its tenth of a second: the
// program does not end sooner (it would, were the deadline counted from a
// late look at the terminal).
TEST(CtrlCMidFrame, GivesTheFrameUnderWayItsTenthOfASecond) {
  Launch l;
  l.args = {"2000", "2000"};
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 65536; }));
  const auto typed = std::chrono::steady_clock::now();
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs()));
  const auto took = std::chrono::steady_clock::now() - typed;
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  EXPECT_GE(took, std::chrono::milliseconds(85)) << "the frame under way was cut before its time";
}

// One column and the most rows there can be: once cut, the frame's loops
// stop too, rather than running on through two billion rows of nothing.
TEST(CtrlCMidFrame, EndsATallNarrowFrameSoon) {
  Launch l;
  l.args = {"1", "2147483647"};
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 65536; }));
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, promptlyMs())) << "still going through the rows";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
}

// Ten keys and Ctrl+C in one write, each key owing a frame of some hundred
// milliseconds: the frame under way is cut and the others are never drawn.
TEST(CtrlCMidFrame, AfterABacklogOfKeysDropsTheFramesOwed) {
  Launch l;
  l.args = {"300", "150"};
  Child c(l);
  const std::string frame = expectedFrame(300, 150);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  c.type("abcdefghij\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "drawing the backlog";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  ASSERT_TRUE(c.out.starts_with(frame));
  EXPECT_LT(c.out.size(), 2 * frame.size());
  EXPECT_TRUE(isGlyphPrefix(c.out.substr(frame.size()), frame));
}

// A backlog of keys and Ctrl+C in one write, mid-frame, with strace making
// each glyph's write last 200 ms (many ticks): one look between two glyphs
// reads all that came, so Ctrl+C is heard at the next glyph and ends the
// frame one glyph later. Read a buffer at a time, it would take four looks.
TEST(CtrlCMidFrame, AfterABacklogInTheSameWriteIsHeardAtTheNextGlyph) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.args = {"2000", "2000"};
  underStrace(l, straceInjecting("write", "delay_exit=200000:when=1+"));
  Child c(l);
  // The first glyphs are out; the write of the latest has just begun.
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() >= 6; }));
  const std::size_t seen = c.out.size();
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > seen; }));
  const std::size_t before = c.out.size();
  c.type(std::string(4000, 'a') + "\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  ASSERT_TRUE(isGlyphPrefix(c.out, expectedFrameStart(2000, c.out.size())));
  // Every glyph of the frame's first line is three bytes long.
  EXPECT_LE((c.out.size() - before) / 3, 2u) << "glyphs drawn after Ctrl+C came";
}

// Quick owed work is all done: every frame whole, then the end.
struct QuickCase {
  const char* name;
  std::vector<std::string> writes;
  std::size_t frames;
};

void PrintTo(const QuickCase& c, std::ostream* os) { *os << c.name; }

class CtrlCAfterQuickWork : public testing::TestWithParam<QuickCase> {};

TEST_P(CtrlCAfterQuickWork, DrawsEveryFrameOwed) {
  Child c(Launch{});
  const std::string frame = expectedFrame(4, 4);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  ASSERT_TRUE(c.typeInPieces(GetParam().writes));
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  EXPECT_EQ(c.out.size(), GetParam().frames * frame.size());
  EXPECT_EQ(countOccurrences(c.out, frame), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Writes, CtrlCAfterQuickWork,
                         testing::Values(QuickCase{"ThreeKeysAndCtrlCInOneWrite", {"abc\x03"}, 4},
                                         QuickCase{"AKeyThenCtrlCInASecondWrite", {"a", "\x03"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program as a shell's job, drawing a large frame onto the terminal,
// stopped from outside mid-frame.
class StopMidFrame : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
    Launch l;
    l.asShellJob = true;
    l.stdoutTo = StdoutTo::Tty;
    l.args = {"120", "60"};
    c_ = std::make_unique<Child>(l);
    job_ = c_->jobPid();
    ASSERT_GT(job_, 0);
    ASSERT_TRUE(c_->waitFor([&] { return c_->tty.size() > 65536; }));
    // The stop lands while a glyph waits for room on the terminal: that
    // glyph goes out once the program goes on.
    c_->stallTty(true);
    ASSERT_TRUE(c_->waitFor([&] { return waitingForRoom(job_); }));
    kill(job_, SIGTSTP);
    c_->stallTty(false);
    ASSERT_TRUE(c_->waitFor([&] { return processState(job_) == 'T'; }));
    ASSERT_TRUE(c_->waitFor([&] { return c_->tty.ends_with(leaveXterm); })) << "no leave strings";
    EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));
    atStop_ = c_->tty.size();
  }

  // Continued in the foreground: the cut frame is completed after the enter
  // strings, glyph for glyph, and a fresh frame follows.
  void expectFrameCompletedInTheForeground() {
    c_->jobToForeground();
    const std::string frame = expectedFrame(120, 60);
    // Two frames and the strings around them, each line feed sent as CR LF.
    const std::size_t onTty = frame.size() + countOccurrences(frame, "\n");
    const std::size_t expected = 2 * enterXterm.size() + leaveXterm.size() + 2 * onTty;
    ASSERT_TRUE(c_->waitFor([&] { return c_->tty.size() >= expected; }))
        << "the frame was not completed and drawn afresh";
    EXPECT_TRUE(exitedWith(c_->endWithCtrlC(), 0));
    EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));

    const std::string& tty = c_->tty;
    const std::size_t leave = tty.rfind(leaveXterm, atStop_ - leaveXterm.size());
    ASSERT_NE(leave, std::string::npos);
    ASSERT_EQ(tty.compare(leave + leaveXterm.size(), enterXterm.size(), enterXterm), 0)
        << "something between the leave and the enter strings";
    ASSERT_TRUE(tty.starts_with(enterXterm));
    ASSERT_TRUE(tty.ends_with(leaveXterm));
    const std::size_t resumed = leave + leaveXterm.size() + enterXterm.size();
    const std::string before = tty.substr(enterXterm.size(), leave - enterXterm.size());
    const std::string after = tty.substr(resumed, tty.size() - resumed - leaveXterm.size());
    EXPECT_EQ(withoutCarriageReturns(before + after), frame + frame) << "a glyph lost, split or repeated";
  }

  std::unique_ptr<Child> c_;
  pid_t job_ = -1;
  std::size_t atStop_ = 0;
};

TEST_F(StopMidFrame, ThenFgCompletesTheFrameAfterTheEnterStrings) { expectFrameCompletedInTheForeground(); }

TEST_F(StopMidFrame, ThenBgWritesNothingUntilFg) {
  c_->jobToBackground();
  // Running in the background, idle in poll.
  ASSERT_TRUE(c_->waitFor([&] { return idleInPoll(c_->jobPid()); }));
  EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));
  // The marker: once in the foreground, the take-back's enter strings follow
  // the stop's leave strings with nothing between them.
  expectFrameCompletedInTheForeground();
}

// `kill -STOP` mid-frame, then `bg`: no handler sees SIGSTOP, so the
// continue in the background lets the terminal go. Nothing more of the frame
// reaches the shell's screen, and keys typed for the shell are left for it
// (read from the background, they would stop the job); `fg` lets the frame
// go on.
TEST(SigstopMidFrame, ThenBgLetsTheTerminalGo) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.asShellJob = true;
  l.stdoutTo = StdoutTo::Tty;
  l.args = {"2000", "2000"};
  Child c(l);
  const pid_t job = c.jobPid();
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 65536; }));
  kill(job, SIGSTOP);
  ASSERT_TRUE(c.waitFor([&] { return processState(job) == 'T'; }));
  c.jobToBackground();
  ASSERT_TRUE(c.waitFor([&] { return idleInPoll(job); })) << "still drawing in the background";
  c.type("ls\r");
  ASSERT_TRUE(c.waitFor([&] { return c.allTyped(); }));
  // Two markers, each two foreground checks: by the first, what was sent
  // before the stop has been read; between them, nothing more comes.
  const auto twoChecksPass = [&] {
    const long woke = voluntaryWakeUps(job);
    return c.waitFor([&] { return voluntaryWakeUps(job) >= woke + 2 || processState(job) != 'S'; });
  };
  ASSERT_TRUE(twoChecksPass());
  ASSERT_TRUE(c.waitFor([&] { return c.outputQueued() == 0; }));
  const std::size_t shown = c.tty.size();
  ASSERT_TRUE(twoChecksPass());
  EXPECT_NE(processState(job), 'T') << "stopped by reading the shell's keys";
  EXPECT_EQ(c.inputQueued(), 3) << "the shell's keys were read";
  EXPECT_EQ(c.tty.size(), shown) << "drew on the shell's screen";
  kill(job, SIGCONT);  // should it have stopped, so that it can end
  c.jobToForeground();
  EXPECT_TRUE(c.waitFor([&] { return c.tty.size() > shown + 65536; })) << "the frame does not go on after fg";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
}

}  // namespace
