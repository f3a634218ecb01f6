// SPDX-License-Identifier: MIT
// While the program does not hold the terminal (stopped from outside, then
// sent on in the background): it draws nothing for a resize, frames to a
// file go on, the terminal is not polled for the shell's keys, and once
// taken back the tick hears Ctrl+C again.
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// Stops the job from outside, waits until it is stopped and has handed the
// terminal back, then sends it on in the background.
void stopThenBg(Child& c) {
  kill(c.jobPid(), SIGTSTP);
  ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) == 'T'; }));
  c.jobToBackground();
  ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) != 'T'; })) << "not running after bg";
}

class NotHolding : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  }
};

// A one-room job, its first frame out, stopped from outside and then sent on
// in the background.
std::unique_ptr<Child> oneRoomStoppedThenBg() {
  auto c = startOneRoomJobStopped();
  if (!c) return c;
  c->jobToBackground();
  EXPECT_TRUE(c->waitFor([&] { return processState(c->jobPid()) != 'T'; })) << "not running after bg";
  return c;
}

// Stopped, bg, then a resize or another continue: the terminal is not
// ours, so no frame is drawn for either.
class NotHoldingSignal : public NotHolding, public testing::WithParamInterface<int> {};

TEST_P(NotHoldingSignal, DrawsNothing) {
  const auto c = oneRoomStoppedThenBg();
  ASSERT_TRUE(c);
  if (HasFatalFailure()) return;
  c->resize(40, 100);  // the kernel tells only the foreground: the shell
  kill(c->jobPid(), GetParam());
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(c->jobPid()); }));
  // The marker: brought to the foreground, it draws exactly one frame afresh.
  c->jobToForeground();
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out.size(), 2 * oneRoomFrame().size()) << "drew a frame in the background";
}

INSTANTIATE_TEST_SUITE_P(Signals, NotHoldingSignal, testing::Values(SIGWINCH, SIGCONT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Stopped, bg, while a foreground command of the shell gets keys: the
// program does not poll the terminal for them, so it spends no processor
// time.
TEST_F(NotHolding, KeysForTheShellCostNothing) {
  const auto c = oneRoomStoppedThenBg();
  ASSERT_TRUE(c);
  if (HasFatalFailure()) return;
  c->type("x\r");
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(c->jobPid()); }));
  const long before = cpuTicks(c->jobPid());
  c->waitFor([] { return false; }, 500);
  EXPECT_LT(cpuTicks(c->jobPid()) - before, 10) << "busy while the keys are the shell's";
  EXPECT_EQ(c->inputQueued(), 2) << "read the shell's keys";
}

// A frame to the terminal held while the terminal is not the program's
// (stop, bg), stopped again and brought back with fg: the frame goes on,
// and Ctrl+C is heard in the middle of it, as before.
TEST_F(NotHolding, AfterAHeldFrameCtrlCIsHeardAgain) {
  Launch l;
  l.asShellJob = true;
  l.args = {"2000", "2000"};
  l.stdoutTo = StdoutTo::Tty;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 65536; }));
  stopThenBg(c);
  ASSERT_TRUE(c.waitFor([&] { return idleInPoll(c.jobPid()); })) << "the frame does not wait";
  kill(c.jobPid(), SIGTSTP);
  ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) == 'T'; }));
  c.jobToForeground();
  const std::size_t atFg = c.tty.size();
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > atFg + 65536; })) << "the frame does not go on";
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, wrapperCommand().empty() ? 10000 : 60000))
      << "Ctrl+C not heard mid-frame";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
}

// Stopped mid-frame, then bg: a frame going to a file, or to a second
// terminal that is not the one the program holds (`roomgrid > /dev/pts/N`),
// goes on in the background. Only the controlling terminal waits.
class NotHoldingElsewhere : public NotHolding, public testing::WithParamInterface<StdoutTo> {};

TEST_P(NotHoldingElsewhere, TheFrameGoesOn) {
  const TempFile file;
  Launch l;
  l.asShellJob = true;
  l.args = {"2000", "2000"};
  l.stdoutTo = GetParam();
  l.stdoutPath = file.path();
  Child c(l);
  const auto written = [&] {
    return GetParam() == StdoutTo::File ? fileSize(file.path()) : static_cast<long long>(c.out.size());
  };
  ASSERT_TRUE(c.waitFor([&] { return written() > 65536; }));
  stopThenBg(c);
  const long long atBg = written();
  EXPECT_TRUE(c.waitFor([&] { return written() > atBg + 65536; })) << "the frame waits";
  kill(c.jobPid(), SIGKILL);
  c.waitExit();
}

INSTANTIATE_TEST_SUITE_P(Outputs, NotHoldingElsewhere, testing::Values(StdoutTo::File, StdoutTo::OtherTty),
                         [](const auto& info) { return info.param == StdoutTo::File ? "File" : "OtherTty"; });

}  // namespace
