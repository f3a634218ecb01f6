// SPDX-License-Identifier: MIT
// Ways out that no key press takes: a terminal nobody reads, a signal at
// any point of start-up, a launcher's signal mask, closed standard
// descriptors. The terminal is given back at once, and nothing spins.
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

const std::string smcup = "\x1b[?1049h";
const std::string rmcup = "\x1b[?1049l";
const std::string civis = "\x1b[?25l";
const std::string cnorm = "\x1b[?25h";

class StalledTerminal : public testing::TestWithParam<int> {};

TEST_P(StalledTerminal, ASignalEndsTheProgramPromptlyAndRestoresTheSettings) {
  Launch l;
  l.args = {"300", "150"};
  l.stdoutTo = StdoutTo::Tty;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 4096; }));
  c.stallTty(true);
  // The frame fills the terminal's output queue; the program waits for room.
  ASSERT_TRUE(c.waitFor([&] { return waitingForRoom(c.pid()); })) << currentSyscall(c.pid());
  kill(c.pid(), GetParam());
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, promptlyMs())) << "still running with the tty stalled";
  const int status = c.waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  // The frame bytes it never took were dropped, so that the leave strings
  // fit: once it reads again, it leaves the alternate screen.
  c.stallTty(false);
  EXPECT_TRUE(c.waitFor([&] { return c.tty.ends_with(leaveXterm); })) << "never told to leave";
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminal, testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Standard output a non-blocking pipe that nobody reads: the program waits
// for room, asleep, and Ctrl+C still ends it.
TEST(FullNonblockingStdout, IsWaitedForWithoutSpinning) {
  Launch l;
  l.args = {"300", "150"};
  l.stdoutPipeSize = 4096;
  l.stdoutNonblocking = true;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 4096; }));
  c.stallStdout(true);
  // Once the pipe is full it waits in poll (system call 7); a program that
  // spins is seldom seen there, and the measure below tells.
  c.waitFor([&] { return idleInPoll(c.pid()); }, 2000);
  const long before = cpuTicks(c.pid());
  const long wokeBefore = voluntaryWakeUps(c.pid());
  c.waitFor([] { return false; }, 500);
  EXPECT_LT(cpuTicks(c.pid()) - before, 10) << "busy while waiting";
  // The wait for room hears everything itself: no tick wakes it.
  if (wrapperCommand().empty()) {
    EXPECT_EQ(voluntaryWakeUps(c.pid()) - wokeBefore, 0) << "woke while waiting";
  }
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
}

// Start-up under strace, which holds the program just after the n-th call
// of one system call (as the call returns); SIGTERM is sent during the hold.
// For every n up to the first frame, the program leaves the terminal as it
// found it: not raw, not on the alternate screen, the cursor not hidden,
// and no leave strings where no enter strings went out.
class SignalDuringStartup : public testing::TestWithParam<const char*> {};

// True when `on` was sent and no `off` after it.
bool leftOn(const std::string& tty, const std::string& on, const std::string& off) {
  const auto lastOn = tty.rfind(on);
  if (lastOn == std::string::npos) return false;
  const auto lastOff = tty.rfind(off);
  return lastOff == std::string::npos || lastOff < lastOn;
}

TEST_P(SignalDuringStartup, HeldAfterEachCallLeavesTheTerminalAsItWas) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string call = GetParam();
  bool startedUp = false;
  for (int n = 1; n <= 400 && !startedUp; ++n) {
    SCOPED_TRACE(call + " #" + std::to_string(n));
    Launch l;
    l.args = {"1", "1"};
    // With --seccomp-bpf the program stops only at the traced call, so a
    // stop that lasts is the hold.
    underStrace(l, straceInjecting(call, "delay_exit=200000:when=" + std::to_string(n)));
    Child c(l);
    // Start-up is over at the first byte of a frame.
    const auto over = [&] { return c.exited() || !c.out.empty(); };
    pid_t program = -1;
    const auto held = [&] {
      if ((program = programAmong(c.pid())) < 0 || processState(program) != 't') return false;
      c.waitFor([] { return false; }, 20);
      return processState(program) == 't';
    };
    ASSERT_TRUE(c.waitFor([&] { return over() || held(); }));
    if (!over()) kill(program, SIGTERM);
    ASSERT_TRUE(c.waitFor([&] { return c.exited() || c.out.size() >= oneRoomFrame().size(); }));
    startedUp = !c.out.empty();
    if (!c.exited()) c.type("\x03");
    const int status = c.waitExit();
    EXPECT_TRUE(exitedWith(status, 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << status << " " << c.err;
    EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings())) << "settings not restored";
    EXPECT_FALSE(leftOn(c.tty, smcup, rmcup)) << "left on the alternate screen";
    EXPECT_FALSE(leftOn(c.tty, civis, cnorm)) << "cursor left hidden";
    if (c.tty.find(smcup) == std::string::npos) {
      EXPECT_EQ(c.tty, "") << "leave strings sent where nothing was entered";
    }
    if (HasFailure()) return;
  }
  EXPECT_TRUE(startedUp);
}

// Every call that entry makes through the first frame's first glyph (fcntl
// is called only when a standard descriptor is closed).
INSTANTIATE_TEST_SUITE_P(Calls, SignalDuringStartup,
                         testing::Values("openat", "pipe2", "rt_sigprocmask", "sigaltstack", "rt_sigaction",
                                         "ioctl", "write"),
                         [](const auto& info) { return std::string(info.param); });

// Taking the terminal back after `fg` is whole or not at all: strace raises
// SIGTSTP as the n-th call of one system call returns, for every such call
// from the continue until the fresh frame; then `bg`. The terminal stays as
// the shell has it and nothing is written from the background.
class StopDuringTakeBack : public testing::TestWithParam<const char*> {};

TEST_P(StopDuringTakeBack, ThenBgLeavesTheTerminalAsTheShellHasIt) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string call = GetParam();
  const int before = callsUpToFirstFrame(call);
  ASSERT_GT(before, 0);
  bool pastTakeBack = false;
  for (int n = before + 1; n <= before + 60 && !pastTakeBack; ++n) {
    SCOPED_TRACE(call + " #" + std::to_string(n));
    Launch l;
    l.asShellJob = true;
    underStrace(l, straceInjecting(call, "signal=SIGTSTP:when=" + std::to_string(n), false));
    const auto c = startOneRoom(l);
    ASSERT_TRUE(c);
    const pid_t program = waitForTheProgram(*c);
    ASSERT_GT(program, 0);
    kill(program, SIGTSTP);
    ASSERT_TRUE(c->waitFor([&] { return stoppedUnderStrace(*c, program); }));
    c->jobToForeground();
    const auto redrawn = [&] { return c->out.size() >= 2 * oneRoomFrame().size(); };
    ASSERT_TRUE(c->waitFor([&] { return redrawn() || stoppedUnderStrace(*c, program); }));
    pastTakeBack = redrawn();
    const std::size_t sent = c->tty.size();
    if (!pastTakeBack) {
      c->jobToBackground();
      // In the background: idle in poll, or stopped again
      // by the kernel's SIGTTOU for a raw switch it refused.
      ASSERT_TRUE(c->waitFor([&] { return idleInPoll(program) || stoppedUnderStrace(*c, program); }));
      EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings())) << "the shell's settings changed";
    }
    // The marker: SIGKILL changes nothing, and once the program is gone
    // everything it sent has been read.
    kill(program, SIGKILL);
    c->waitExit();
    if (!pastTakeBack) {
      EXPECT_EQ(c->tty.substr(sent), "") << "written from the background";
    }
    if (HasFailure()) return;
  }
  EXPECT_TRUE(pastTakeBack);
}

INSTANTIATE_TEST_SUITE_P(Calls, StopDuringTakeBack, testing::Values("ioctl", "rt_sigprocmask", "write"),
                         [](const auto& info) { return std::string(info.param); });

// The leave strings under strace, which acts on the first write after the
// first frame: the one Ctrl+C makes.
class LeavingUnderStrace : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    writes_ = callsUpToFirstFrame("write");
    ASSERT_GT(writes_, 0);
  }
  std::unique_ptr<Child> start(const std::string& inject) {
    Launch l;
    underStrace(l, straceInjecting("write", inject + ":when=" + std::to_string(writes_ + 1)));
    return startOneRoom(l);
  }
  // Ctrl+C, then the program held by strace just after the leave strings'
  // write: its pid, or -1 (the test failed) when it never got there.
  static pid_t ctrlCThenHeldAfterTheLeaveStrings(Child& c) {
    c.type("\x03");
    const pid_t program = waitForTheProgram(c);
    if (!c.waitFor([&] { return c.exited() || stoppedUnderStrace(c, program); }) || c.exited()) {
      ADD_FAILURE() << "not held after the leave strings";
      return -1;
    }
    return program;
  }
  int writes_ = 0;
};

// Keys typed for the shell while the leave strings go out are still there
// for it: the settings are restored without flushing the input.
TEST_F(LeavingUnderStrace, KeepsKeysTypedMeanwhile) {
  const auto c = start("delay_exit=300000");
  ASSERT_TRUE(c);
  const pid_t program = ctrlCThenHeldAfterTheLeaveStrings(*c);
  ASSERT_GT(program, 0);
  c->type("ls\r");
  ASSERT_TRUE(c->waitFor([&] { return c->exited(); }));
  EXPECT_EQ(c->inputQueued(), 3) << "the keys typed meanwhile were thrown away";
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
}

// A signal that lands as the leave strings' write returns, before anything
// else is done: the count of what went out moved with that write, so its
// handler sends no second copy (which would clear the shell's screen).
class SignalAsTheLeaveStringsGo : public LeavingUnderStrace, public testing::WithParamInterface<int> {};

TEST_P(SignalAsTheLeaveStringsGo, SendsThemOnce) {
  const auto c = start("delay_exit=300000");
  ASSERT_TRUE(c);
  const pid_t program = ctrlCThenHeldAfterTheLeaveStrings(*c);
  ASSERT_GT(program, 0);
  kill(program, GetParam());
  c->waitExit();
  EXPECT_EQ(countOccurrences(c->tty, leaveXterm), 1u) << "the leave strings went out again";
  EXPECT_TRUE(c->tty.ends_with(leaveXterm));
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAsTheLeaveStringsGo, testing::Values(SIGTERM, SIGTSTP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The leave strings' first write takes only part of them (strace has it
// return 10, as a busy terminal would): the rest follows exactly once, from
// where the count says, whether the program goes on by itself or a fatal
// signal lands as that write returns and its handler sends the rest.
struct PartialLeaveCase {
  const char* name;
  const char* alsoInjected;  // added to strace's inject
  bool killedBySigterm;
};

void PrintTo(const PartialLeaveCase& c, std::ostream* os) { *os << c.name; }

class PartOfTheLeaveStrings : public LeavingUnderStrace,
                              public testing::WithParamInterface<PartialLeaveCase> {};

TEST_P(PartOfTheLeaveStrings, TheRestFollowsOnce) {
  Launch l;
  underStrace(l, straceInjecting("write",
                                 std::string("retval=10") + GetParam().alsoInjected +
                                     ":when=" + std::to_string(writes_ + 1),
                                 false));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const int status = c->endWithCtrlC();
  if (GetParam().killedBySigterm) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  } else {
    EXPECT_TRUE(exitedWith(status, 0)) << status;
  }
  // The ten bytes strace said were written never reached the terminal.
  EXPECT_EQ(c->tty, enterXterm + leaveXterm.substr(10))
      << "the rest of the leave strings was not sent exactly once";
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Ways, PartOfTheLeaveStrings,
                         testing::Values(PartialLeaveCase{"ByItself", "", false},
                                         PartialLeaveCase{"ByAHandler", ":signal=SIGTERM", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that is full for a moment: the leave strings wait for it.
TEST_F(LeavingUnderStrace, WaitsForAFullTerminal) {
  const auto c = start("error=EAGAIN");
  ASSERT_TRUE(c);
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_TRUE(c->tty.ends_with(leaveXterm)) << "left on the alternate screen";
}

// What a failed read of the terminal means, each read after start-up
// failing as strace says: an interrupted read is read again (no event), EIO
// is a terminal gone (a hang-up after the first frame), and a failure that
// may pass is an event, up to the limit of 64 in a row.
struct ReadFailureCase {
  const char* name;
  const char* inject;  // for the first read after the first frame
  bool everyRead;      // and for every read after it
  const char* typed;
  std::size_t frames;
  int status;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailures : public testing::TestWithParam<ReadFailureCase> {};

TEST_P(ReadFailures, MeanWhatTheyShould) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int reads = callsUpToFirstFrame("read");
  ASSERT_GT(reads, 0);
  Launch l;
  underStrace(l, straceInjecting("read", std::string(GetParam().inject) + ":when=" +
                                             std::to_string(reads + 1) + (GetParam().everyRead ? "+" : "")));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->type(GetParam().typed);
  EXPECT_TRUE(exitedWith(c->waitExit(), GetParam().status)) << c->err;
  EXPECT_EQ(c->out.size(), GetParam().frames * oneRoomFrame().size());
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadFailures,
                         testing::Values(ReadFailureCase{"OneInterruption", "error=EINTR", false, "a\x03", 2,
                                                         0},
                                         ReadFailureCase{"EveryReadEio", "error=EIO", true, "a", 1, 1},
                                         ReadFailureCase{"EveryReadEperm", "error=EPERM", true, "a", 64, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads that fail now and then are no hangup as long as others succeed:
// with every second read after start-up failing, 200 keys later the program
// still runs.
TEST(ReadErrors, EverySecondReadFailingIsNoHangup) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int reads = callsUpToFirstFrame("read");
  ASSERT_GT(reads, 0);
  Launch l;
  underStrace(l, straceInjecting("read", "error=EPERM:when=" + std::to_string(reads + 1) + "+2"));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  // Idle in poll with the key's frames out: each key is read on its own.
  const auto idle = [&] { return idleInPoll(program); };
  for (int i = 0; i < 200; ++i) {
    const std::size_t before = c->out.size();
    c->type("a");
    ASSERT_TRUE(c->waitFor([&] { return c->exited() || (c->out.size() > before && idle()); }));
    ASSERT_FALSE(c->exited()) << "ended after " << i << " keys: " << c->err;
  }
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  // (A coverage build's own reads at exit fail too, and it says so.)
  EXPECT_EQ(c->err.find("hung up"), std::string::npos) << c->err;
}

// Some launchers start their children with signals blocked: resizes still
// give frames.
TEST(StartedWithSignalsBlocked, EachResizeGivesOneFrame) {
  Launch l;
  l.blockSignals = {SIGWINCH};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  for (std::size_t i = 2; i <= 4; ++i) {
    c->resize(static_cast<unsigned short>(30 + i), 80);
    ASSERT_TRUE(c->waitFrames(oneRoomFrame(), i)) << "no frame for resize " << i - 1;
  }
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out.size(), 4 * oneRoomFrame().size());
}

bool descriptorOpen(pid_t pid, int fd) {
  return access(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
}

// roomgrid <&- >&-: nothing of the program's own takes descriptor 0 or 1,
// so frames written to the closed standard output go nowhere and wake
// nothing, and the program sleeps while it waits.
TEST(ClosedStandardDescriptors, StayClosedAndTheWaitIsIdle) {
  Launch l;
  l.stdinClosed = true;
  l.stdoutTo = StdoutTo::Closed;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.find("\x1b[2J") != std::string::npos; }));
  EXPECT_FALSE(descriptorOpen(c.pid(), 0));
  EXPECT_FALSE(descriptorOpen(c.pid(), 1));
  const long before = cpuTicks(c.pid());
  c.waitFor([] { return false; }, 500);  // half a second of waiting for a key
  EXPECT_LT(cpuTicks(c.pid()) - before, 10) << "busy while waiting";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

}  // namespace
