// SPDX-License-Identifier: MIT
// Narrow moments: a resize during entry or during the frame drawn for the
// previous one, a stop in an orphaned process group (which the kernel does
// not carry out) idle and mid-frame, and where the hang-up line lands.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// A resize as the enter strings go out (strace raises SIGWINCH as their
// write returns): the first frame is coming anyway, so none more is owed.
// The marker is a key: after it, exactly two frames.
TEST(ResizeDuringEntry, OwesNoFrameOfItsOwn) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.args = {"1", "1"};
  underStrace(l, straceInjecting("write", "signal=SIGWINCH:when=1", false));
  Child c(l);
  ASSERT_TRUE(c.waitFrames(oneRoomFrame(), 1));
  ASSERT_TRUE(c.tty.starts_with(enterXterm));
  c.type("a");
  ASSERT_TRUE(c.waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  EXPECT_EQ(c.out.size(), 2 * oneRoomFrame().size()) << "a frame for the resize during entry";
}

// A resize while the frame for the previous resize is drawn is a change of
// its own: it gets a frame of its own.
TEST(ResizeDuringItsFrame, GetsAFrameOfItsOwn) {
  Launch l;
  l.args = {"120", "80"};
  Child c(l);
  const std::string frame = expectedFrame(120, 80);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  c.resize(40, 100);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > frame.size() + 4096; }));
  ASSERT_LT(c.out.size(), 2 * frame.size()) << "the machine drew the frame before the test could resize";
  c.resize(50, 160);
  EXPECT_TRUE(c.waitFrames(frame, 3)) << "the second resize was merged into the first";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  EXPECT_EQ(countOccurrences(c.out, frame), 3u);
}

// In an orphaned process group (here the program leads a session of its
// own) the kernel does not carry out a stop: the handler hands the terminal
// back, and the program takes it again at once, told by the handler, not a
// foreground check later. Read from strace's record: no wait times out
// between the stop and the fresh frame.
TEST(StopInAnOrphanedGroup, IsTakenBackAtOnce) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  underStrace(l, {"strace", "-f", "-qq", "-ttt", "-o", record.path(), "-e", "trace=poll,read"});
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(program); }));
  kill(program, SIGTSTP);
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2)) << "not drawn afresh";
  EXPECT_EQ(countOccurrences(c->tty, enterXterm), 2u) << "not taken back";
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  bool stopped = false;
  for (const TracedCall& call : straceRecord(record.path())) {
    stopped = stopped || call.line.starts_with("--- SIGTSTP");
    if (!stopped) continue;
    if (call.line.starts_with("read(")) break;  // Ctrl+C
    EXPECT_FALSE(call.line.starts_with("poll(") && call.line.find("(Timeout)") != std::string::npos &&
                 call.line.find(", 0) ") == std::string::npos)
        << "waited for a foreground check: " << call.line;
  }
  EXPECT_TRUE(stopped) << "the stop is not in the record";
}

// A key heard by the idle wait, and before it is read, the job is stopped
// and sent on with `bg` (strace holds every poll as it returns): the keys are
// the shell's now, and a read from the background would stop the job by
// SIGTTIN. They wait, unread, until `fg` takes the terminal back.
TEST(BgBetweenThePollAndTheRead, LeavesTheKeysUnreadUntilFg) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    Launch l;
    l.asShellJob = true;
    underStrace(l, straceInjecting("poll", "delay_exit=500000"));
    const auto c = startOneRoom(l);
    ASSERT_TRUE(c);
    const pid_t program = waitForTheProgram(*c);
    c->type("a");
    ASSERT_TRUE(
        c->waitFor([&] { return stoppedUnderStrace(*c, program) || c->out.size() > oneRoomFrame().size(); }));
    if (!stoppedUnderStrace(*c, program)) {
      couldNotTell = "the machine was too slow to catch the hold";
      return;
    }
    kill(program, SIGSTOP);
    c->jobToBackground();
    // The marker: past the hold, idle in the foreground check's wait.
    ASSERT_TRUE(c->waitFor([&] { return idleInPoll(program) || processState(program) == 'T'; }))
        << "neither idle nor stopped (a stop under strace shows as t): " << processState(program);
    EXPECT_NE(processState(program), 'T') << "stopped by a read from the background";
    EXPECT_EQ(c->inputQueued(), 1) << "the key was read from the background";
    kill(program, SIGCONT);  // should it have stopped, so that it can end
    c->jobToForeground();
    EXPECT_TRUE(c->waitFrames(oneRoomFrame(), 3)) << "the key not read once taken back";
    EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// The same stop in the middle of a frame drawn to a file: the look between
// two glyphs hears it, and the terminal is taken back while the frame goes
// on, not when it ends.
TEST(StopInAnOrphanedGroup, MidFrameIsTakenBackBeforeTheFrameEnds) {
  const TempFile file;
  const auto c = startLargeFrameToAFile(file);
  ASSERT_TRUE(c);
  kill(c->pid(), SIGTSTP);
  ASSERT_TRUE(c->waitFor([&] { return countOccurrences(c->tty, enterXterm) == 2 || c->exited(); }))
      << "not taken back";
  // The marker: the frame was not half drawn when the terminal came back.
  const long long halfAFrame = 1000 * static_cast<long long>(expectedFrame(2000, 1).size());
  EXPECT_LT(fileSize(file.path()), halfAFrame) << "taken back only once the frame was done";
  EXPECT_FALSE(c->exited());
  EXPECT_FALSE(sameSettings(c->ttySettings(), c->initialSettings())) << "the terminal stayed cooked";
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

// A hang-up with SIGHUP ignored: the line on standard error comes after
// the leave strings (tried, at least), or a real terminal's main screen,
// which they bring back, would hide it. Read from strace's record of the
// writes.
TEST(HangUpLine, ComesAfterTheLeaveStrings) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.ignoreSignals = {SIGHUP};
  underStrace(l, {"strace", "-f", "-qq", "-ttt", "-o", record.path(), "-e", "trace=write"});
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->hangUp();
  EXPECT_TRUE(exitedWith(c->waitExit(), 1)) << c->err;
  EXPECT_EQ(c->err, "roomgrid: the terminal hung up\n");
  const std::vector<TracedCall> calls = straceRecord(record.path());
  std::size_t leave = calls.size();
  std::size_t line = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (leave == calls.size() && calls[i].line.find("\"\\33[?12l") != std::string::npos) leave = i;
    if (calls[i].line.starts_with("write(2, \"roomgrid: the terminal hung up")) line = i;
  }
  ASSERT_LT(leave, calls.size()) << "the leave strings were not tried";
  ASSERT_LT(line, calls.size()) << "the line is not in the record";
  EXPECT_LT(leave, line) << "the line went out before the leave strings";
  EXPECT_EQ(std::count_if(
                calls.begin(), calls.end(),
                [](const TracedCall& call) { return call.line.find("\"\\33[?12l") != std::string::npos; }),
            1)
      << "the leave strings tried again after the line";
}

}  // namespace
