// SPDX-License-Identifier: MIT
// How the program ends when it cannot start, and when it is stopped from
// outside: statuses, messages, and the terminal left as it was found.
#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

struct PanicCase {
  const char* name;
  bool withTty;
  std::optional<std::string> term;
  std::string message;
  rlim_t maxDescriptors = 0;  // RLIMIT_NOFILE when not 0
  bool stdinClosed = false;
};

void PrintTo(const PanicCase& c, std::ostream* os) { *os << c.name; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // the program is built as this test is
#else
constexpr bool sanitized = false;
#endif

class CannotEnterFullScreen : public testing::TestWithParam<PanicCase> {};

TEST_P(CannotEnterFullScreen, PanicsWithStatusTwoAndTouchesNothing) {
  const PanicCase& p = GetParam();
  if (p.maxDescriptors != 0 && (!wrapperCommand().empty() || sanitized)) {
    GTEST_SKIP() << "the wrapper or the sanitizer runtime needs descriptors of its own";
  }
  Launch l;
  l.withTty = p.withTty;
  l.env["TERM"] = p.term;
  l.stdinClosed = p.stdinClosed;
  if (p.maxDescriptors != 0) l.limits = {{RLIMIT_NOFILE, p.maxDescriptors}};
  Child c(l);
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.tty, "");
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  const std::string head = "panic: " + p.message + "\n\n";
  ASSERT_GT(c.err.size(), head.size()) << c.err;  // a trace follows the empty line
  EXPECT_EQ(c.err.substr(0, head.size()), head);
  EXPECT_EQ(c.err.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Table, CannotEnterFullScreen,
    testing::Values(
        PanicCase{"NoControllingTerminal", false, "xterm", "open /dev/tty: No such device or address"},
        PanicCase{"TermUnset", true, std::nullopt, "TERM is not set"},
        PanicCase{"TermEmpty", true, "", "TERM is not set"},
        PanicCase{"TermUnknown", true, "no-such-terminal",
                  "terminal type \"no-such-terminal\" is not in the terminfo database"},
        PanicCase{"TermDumb", true, "dumb", "terminal type \"dumb\" cannot clear the screen"},
        PanicCase{"TermTooLong", true, std::string(600, 'x'),
                  "terminal type \"" + std::string(32, 'x') +
                      "...\" is too long (600 bytes; the terminfo database takes at most 512)"},
        PanicCase{"TermLongestAcceptedIsLookedUp", true, std::string(512, 'x'),
                  "terminal type \"" + std::string(512, 'x') + "\" is not in the terminfo database"},
        // Out of descriptors: the cause is named, not the terminal type.
        PanicCase{"NoDescriptorForTerminfo", true, "xterm",
                  "cannot read the terminfo entry for \"xterm\": Too many open files", 4},
        PanicCase{"NoDescriptorForTheWakePipe", true, "xterm", "pipe: Too many open files", 5},
        PanicCase{"StdinClosedAndNoDescriptorAboveTwo", true, "xterm", "open /dev/tty: Too many open files",
                  3, true}),
    [](const auto& info) { return std::string(info.param.name); });

class BadSize : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadSize, LogsTheLineAndExitsOneBeforeTouchingTheTerminal) {
  Launch l;
  l.args = GetParam();
  Child c(l);
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.tty, "");
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  static const std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Invalid Atoi\n$)");
  EXPECT_TRUE(std::regex_match(c.err, line)) << c.err;
}

INSTANTIATE_TEST_SUITE_P(Table, BadSize,
                         testing::Values(std::vector<std::string>{"x", "2"},
                                         std::vector<std::string>{"3", "y"},
                                         std::vector<std::string>{"", "2"},
                                         std::vector<std::string>{"2147483648", "1"},
                                         std::vector<std::string>{"4", " 4"},
                                         // The width fails before the height is looked at.
                                         std::vector<std::string>{"x", "y", "z"}));

// Every catchable signal whose default action ends the process puts the
// terminal back as Ctrl+C does, then still ends the program by that signal.
std::vector<int> fatalSignals() {
  std::vector<int> all = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                          SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                          SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
  return all;
}

std::string signalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "RTMIN_" + std::to_string(sig - SIGRTMIN);
  return sigabbrev_np(sig);
}

void expectRestoredAndDeadBy(Child& c, int sig) {
  const int status = c.waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << c.err;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  EXPECT_TRUE(c.tty.ends_with("\x1b[?1006l")) << "leave strings were not sent";
}

class FatalSignal : public testing::TestWithParam<int> {};

TEST_P(FatalSignal, FromOutsideWhileWaitingRestoresTheTerminalAndDiesByIt) {
  // valgrind keeps SIGSTKFLT and SIGRTMAX for itself, and asserts on the
  // fault signals when they come from outside.
  const int sig = GetParam();
  const int notUnderValgrind[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGSTKFLT, SIGRTMAX};
  if (!wrapperCommand().empty() && std::find(std::begin(notUnderValgrind), std::end(notUnderValgrind), sig) !=
                                       std::end(notUnderValgrind)) {
    GTEST_SKIP() << "not under valgrind";
  }
  // qemu-user keeps the last real-time signals for itself and maps the
  // rest: these never reach the program.
  if (underQemu() && sig >= SIGRTMAX - 1) GTEST_SKIP() << "qemu-user does not pass this signal on";
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  kill(c->pid(), GetParam());
  expectRestoredAndDeadBy(*c, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, testing::ValuesIn(fatalSignals()),
                         [](const auto& info) { return signalName(info.param); });

// The tick is the kernel's timer signal: a SIGALRM queued from outside,
// whatever value it carries, is fatal as any other.
TEST(FatalSignal, AQueuedAlarmFromOutsideIsNoTick) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  sigval v{};
  v.sival_int = 0x52474d54;  // what an earlier tick carried
  ASSERT_EQ(sigqueue(c->pid(), SIGALRM, v), 0);
  expectRestoredAndDeadBy(*c, SIGALRM);
}

TEST(FatalSignal, TheFileSizeLimitReachedWhileDrawingDiesBySigxfsz) {
  const TempFile file;
  Launch l;
  l.args = {"300", "150"};
  l.stdoutTo = StdoutTo::File;
  l.stdoutPath = file.path();
  l.limits = {{RLIMIT_FSIZE, 1024}};
  Child c(l);
  expectRestoredAndDeadBy(c, SIGXFSZ);
  EXPECT_EQ(file.contents().size(), 1024u);
}

// A launcher may start the program with signals blocked; they are unblocked
// for the run.
TEST(FatalSignal, BlockedByTheParentStillRestoresAndEnds) {
  Launch l;
  l.blockSignals = {SIGTERM, SIGUSR1};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  kill(c->pid(), SIGUSR1);
  expectRestoredAndDeadBy(*c, SIGUSR1);
}

// The program as a shell's job on a terminal nobody reads, sent `sig`, and
// caught in the wait for room that follows (`wait` names it). `l` may put
// strace in front. Null when the test failed, or with `couldNotTell` said
// when a slow machine went past it.
std::unique_ptr<Child> caughtWaitingForRoomAfter(int sig, const std::string& wait, std::string& couldNotTell,
                                                 Launch l = {}) {
  l.asShellJob = true;
  auto c = startOneRoom(l);
  if (!c) return nullptr;
  const pid_t program = waitForTheProgram(*c);
  c->fillTtyOutput();
  kill(program, sig);
  const auto waits = [&] { return idleInPoll(program); };
  if (!c->waitFor([&] { return waits() || c->exited() || processState(program) == 'T'; })) {
    ADD_FAILURE() << "neither in " << wait << " nor past it";
    return nullptr;
  }
  if (waits()) return c;
  couldNotTell = "the machine was too slow to catch " + wait;
  return nullptr;
}

// A stop that comes while a fatal signal's restore waits for a terminal
// that took part of the leave strings (strace has their first write return
// 10, and the terminal is full) does not stop the program: it dies by the
// first signal.
TEST(FatalSignal, AStopWhileItsRestoreWaitsDoesNotStopIt) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int writes = callsUpToFirstFrame("write");
  ASSERT_GT(writes, 0);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    Launch l;
    underStrace(l, straceInjecting("write", "retval=10:when=" + std::to_string(writes + 1), false));
    // In the leave strings' wait for room, which lasts 90 ms.
    const auto c = caughtWaitingForRoomAfter(SIGTERM, "the restore's wait", couldNotTell, l);
    if (!c) return;
    const pid_t program = waitForTheProgram(*c);
    kill(program, SIGTSTP);
    EXPECT_TRUE(c->waitFor([&] { return c->exited() || processState(program) == 'T'; }));
    EXPECT_NE(processState(program), 'T') << "stopped in the middle of dying";
    kill(program, SIGKILL);
    const int status = c->waitExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// A continue that comes while a stop's hand-back still waits for a full
// terminal has done its work once the hand-back ends: the program goes on
// (and takes the terminal back) instead of stopping for good.
TEST(StopSignal, AContinueDuringItsHandBackIsNotLost) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    // In the hand-back's wait for room, which lasts 250 ms.
    const auto c = caughtWaitingForRoomAfter(SIGTSTP, "the hand-back's wait", couldNotTell);
    if (!c) return;
    kill(c->jobPid(), SIGCONT);
    c->stallTty(false);
    // Taken back in the foreground: its enter strings come a second time.
    EXPECT_TRUE(c->waitFor([&] { return countOccurrences(c->tty, enterXterm) == 2; }, generousMs()))
        << "stopped for good, state " << processState(c->jobPid());
    kill(c->jobPid(), SIGCONT);  // should it have stopped, so that it can end
    EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(FatalSignal, BrokenStdoutPipeRestoresTheTerminalAndDiesBySigpipe) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->closeStdoutReader();
  c->type("a");
  const int status = c->waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

// Ignored at start, a signal stays without effect: no hand-back, no end.
class IgnoredAtStart : public testing::TestWithParam<int> {};

TEST_P(IgnoredAtStart, StaysIgnored) {
  Launch l;
  l.ignoreSignals = {GetParam()};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  kill(c->pid(), GetParam());
  c->type("a");
  ASSERT_TRUE(c->waitFrames(frame, 2));
  EXPECT_EQ(c->tty.find(leaveXterm), std::string::npos) << "the terminal was handed back";
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out, frame + frame);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         testing::Values(SIGTERM, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A stop from outside hands the terminal back and takes it again on
// continuing, with a fresh frame. (Here the process group is orphaned, so the
// kernel does not actually stop it; the hand-back and re-entry still run.)
TEST(Suspension, FromOutsideGivesTheTerminalBackAndRedraws) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  const termios raw = c->ttySettings();
  kill(c->pid(), SIGTSTP);
  ASSERT_TRUE(c->waitFrames(frame, 2));
  EXPECT_TRUE(c->waitFor([&] { return c->tty.find("\x1b[?1006l\x1b[?1049h") != std::string::npos; }))
      << "no leave then enter";
  EXPECT_TRUE(sameSettings(c->ttySettings(), raw));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out, frame + frame);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

// The one-room program as a shell's job, so that a stop really stops.
class ShellJob : public testing::Test {
 protected:
  void SetUp() override {
    // valgrind does not carry out the default stop of a raised stop signal.
    if (!wrapperCommand().empty()) GTEST_SKIP() << "not under a wrapper";
    Launch l;
    l.asShellJob = true;
    c_ = startOneRoom(l);
    ASSERT_TRUE(c_);
    job_ = c_->jobPid();
    ASSERT_GT(job_, 0);
    raw_ = c_->ttySettings();
    ASSERT_FALSE(sameSettings(raw_, c_->initialSettings()));
  }
  void stopAndWait(int sig) {
    kill(job_, sig);
    ASSERT_TRUE(c_->waitFor([&] { return processState(job_) == 'T'; }));
  }
  // Ctrl+C: status 0, `frames` frames in all, the settings as found.
  void endWithCtrlC(std::size_t frames) {
    EXPECT_TRUE(exitedWith(c_->endWithCtrlC(), 0));
    EXPECT_EQ(c_->out.size(), frames * oneRoomFrame().size());
    EXPECT_EQ(countOccurrences(c_->out, oneRoomFrame()), frames);
    EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));
  }
  std::unique_ptr<Child> c_;
  pid_t job_ = -1;
  termios raw_{};
};

// Each stop signal from outside hands the terminal back while stopped and
// takes it again on continuing; two rounds, as the handler must be armed
// again after the first.
class StopFromOutside : public ShellJob, public testing::WithParamInterface<int> {};

TEST_P(StopFromOutside, GivesTheTerminalBackWhileStoppedAndTakesItAgainOnContinue) {
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t sent = c_->tty.size();
    stopAndWait(GetParam());
    EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));
    EXPECT_TRUE(c_->waitFor([&] { return c_->tty.size() > sent && c_->tty.ends_with("\x1b[?1006l"); }))
        << "leave strings were not sent";

    kill(job_, SIGCONT);
    ASSERT_TRUE(c_->waitFrames(oneRoomFrame(), round + 1));
    EXPECT_TRUE(sameSettings(c_->ttySettings(), raw_));
  }
  endWithCtrlC(3);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopFromOutside, testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Stopped, the terminal is the shell's, which sets its own modes (a line
// editor's -icanon -echo); `kill %1` then sends SIGTERM and SIGCONT: the
// program dies by SIGTERM and leaves the shell's modes as they are, for
// the raw ones it set are no longer on.
TEST_F(ShellJob, KilledWhileStoppedLeavesTheShellsModes) {
  stopAndWait(SIGTSTP);
  termios shells = c_->initialSettings();
  shells.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  c_->setTtySettings(shells);
  kill(job_, SIGTERM);
  kill(job_, SIGCONT);
  const int status = c_->waitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(sameSettings(c_->ttySettings(), shells)) << "the found settings put over the shell's";
}

// In an orphaned process group the kernel does not stop for SIGTTIN (or
// SIGTSTP, SIGTTOU): the stop's hand-back is followed at once by a
// take-back, and the program runs on, raw, on its own screen, as for any
// stop; it is no fatal signal.
TEST(StopSignal, InAnOrphanedGroupIsHandedBackAndTakenAgainAtOnce) {
  for (const int sig : {SIGTTIN, SIGTSTP, SIGTTOU}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    const auto c = startOneRoom();
    ASSERT_TRUE(c);
    const termios raw = c->ttySettings();
    kill(c->pid(), sig);
    ASSERT_TRUE(c->waitFor([&] { return countOccurrences(c->tty, enterXterm) == 2 || c->exited(); }))
        << "not taken back";
    ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2)) << "no fresh frame";
    EXPECT_TRUE(sameSettings(c->ttySettings(), raw)) << "running on a cooked terminal";
    c->type("x");
    EXPECT_TRUE(c->waitFrames(oneRoomFrame(), 3));
    EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
    EXPECT_TRUE(c->tty.ends_with(leaveXterm));
  }
}

// SIGSTOP cannot be caught: while stopped, a shell puts its own settings
// back. Continued in the foreground, the program applies raw input again
// and draws afresh.
TEST_F(ShellJob, SigstopThenContinueAppliesRawInputAgain) {
  stopAndWait(SIGSTOP);
  c_->setTtySettings(c_->initialSettings());
  kill(job_, SIGCONT);
  ASSERT_TRUE(c_->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(sameSettings(c_->ttySettings(), raw_));
  c_->type("x");
  ASSERT_TRUE(c_->waitFrames(oneRoomFrame(), 3));
  endWithCtrlC(3);
}

// kill -STOP, bg, kill %1: the restore from the background is not stopped
// by the kernel's SIGTTOU, and the job ends by the signal.
TEST_F(ShellJob, SigstopThenBgThenSigtermEndsTheJob) {
  stopAndWait(SIGSTOP);
  c_->jobToBackground();
  kill(job_, SIGTERM);
  EXPECT_TRUE(c_->waitFor([&] { return c_->exited(); }, promptlyMs())) << "the job did not end";
  const int status = c_->waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(sameSettings(c_->ttySettings(), c_->initialSettings()));
  EXPECT_TRUE(c_->tty.ends_with(leaveXterm));
}

// Stopped, continued in the background, then the terminal goes (SIGHUP
// ignored): the program notices and ends, rather than spinning.
TEST_F(ShellJob, HangupWhileHandedBackInTheBackgroundEndsWithStatusOne) {
  c_.reset();
  Launch l;
  l.asShellJob = true;
  l.ignoreSignals = {SIGHUP};
  c_ = startOneRoom(l);
  ASSERT_TRUE(c_);
  job_ = c_->jobPid();
  stopAndWait(SIGTSTP);
  c_->jobToBackground();
  ASSERT_TRUE(c_->waitFor([&] { return processState(job_) == 'S'; }));
  c_->hangUp();
  EXPECT_TRUE(c_->waitFor([&] { return c_->exited(); }, promptlyMs()))
      << "still running, CPU ticks " << cpuTicks(job_);
  const int status = c_->waitExit();
  EXPECT_TRUE(exitedWith(status, 1)) << status;
  EXPECT_EQ(c_->err, "roomgrid: the terminal hung up\n");
}

// `roomgrid 1 1 > file &`: a shell's job started in the background.
Launch backgroundJobToAFile(const TempFile& file) {
  Launch l;
  l.args = {"1", "1"};
  l.asShellJob = true;
  l.jobInBackground = true;
  stdoutToFile(l, file);
  return l;
}

// Started in the background the program is stopped before it touches the
// terminal, and starts for real on `fg`.
TEST(BackgroundStart, IsStoppedUntilFg) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const TempFile file;
  Child c(backgroundJobToAFile(file));
  ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) == 'T'; }));
  EXPECT_EQ(c.tty, "");
  EXPECT_EQ(file.contents(), "");
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  c.jobToForeground();
  ASSERT_TRUE(c.waitFor([&] { return file.contents() == oneRoomFrame(); }));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);
}

// `nohup roomgrid &`, and the link drops before `fg`: a hang-up before the
// terminal was ever taken ends the program as any hang-up does, status 1
// and its line, whether it waited stopped (its first change of the
// settings stopped it) or, with SIGTTOU ignored, running.
class HangupBeforeTheStart : public testing::TestWithParam<bool> {};

TEST_P(HangupBeforeTheStart, EndsWithStatusOneAndOneLine) {
  const bool sigttouIgnored = GetParam();
  if (!sigttouIgnored) {
    if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  }
  const TempFile file;
  Launch l = backgroundJobToAFile(file);
  l.shellForwardsHangup = true;
  l.ignoreSignals = {SIGHUP};
  if (sigttouIgnored) l.ignoreSignals.push_back(SIGTTOU);
  Child c(l);
  const pid_t job = c.jobPid();
  if (sigttouIgnored) {
    ASSERT_TRUE(c.waitFor([&] { return idleInPoll(job); }));
  } else {
    ASSERT_TRUE(c.waitFor([&] { return processState(job) == 'T'; }));
  }
  c.hangUp();
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, promptlyMs()))
      << "still running, state " << processState(job);
  EXPECT_TRUE(exitedWith(c.waitExit(), 1));
  EXPECT_EQ(c.err, "roomgrid: the terminal hung up\n");
  // Stopped, it had drawn nothing; running, it had drawn its first frame to
  // the file, which is not the terminal.
  EXPECT_EQ(file.contents(), sigttouIgnored ? oneRoomFrame() : "") << "a frame drawn after the hang-up";
}

INSTANTIATE_TEST_SUITE_P(Starts, HangupBeforeTheStart, testing::Values(false, true), [](const auto& info) {
  return info.param ? "SigttouIgnored" : "StoppedByItsFirstChange";
});

TEST(Hangup, WithSighupIgnoredEndsWithStatusOneAndOneLine) {
  Launch l;
  l.ignoreSignals = {SIGHUP};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->hangUp();
  const int status = c->waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(c->err, "roomgrid: the terminal hung up\n");
  EXPECT_EQ(c->out, frame);  // the hangup itself is followed by no frame
}

TEST(Hangup, WhileALargeFrameIsWrittenToTheTtyEndsPromptly) {
  Launch l;
  l.args = {"300", "150"};
  l.stdoutTo = StdoutTo::Tty;
  l.ignoreSignals = {SIGHUP};
  Child c(l);
  // Part of the first frame is on its way; the terminal goes mid-frame.
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= 4096; }));
  c.hangUp();
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(c.err, "roomgrid: the terminal hung up\n");
}

// `roomgrid 200 100 >pipe 2>&1`, the pipe's reader stuck with the frame
// filling it: the hang-up ends the frame's wait for room, and the hang-up
// line is given up after the leave wait, so nothing holds the program.
TEST(Hangup, WithStandardErrorAStuckPipeStillEnds) {
  Launch l;
  l.args = {"200", "100"};
  l.stderrToStdout = true;
  l.ignoreSignals = {SIGHUP};
  Child c(l);
  c.stallStdout(true);
  ASSERT_TRUE(c.waitFor([&] { return waitingForRoom(c.pid()); })) << "the frame never filled the pipe";
  c.hangUp();
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "held by the stuck standard error";
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// No terminal, standard error a full non-blocking pipe: the panic line
// waits for room without spinning, and reaches the reader once it reads.
TEST(PanicLine, WaitsForAFullStandardErrorWithoutSpinning) {
  Launch l;
  l.withTty = false;
  l.stderrFullAtStart = true;
  l.stderrNonblocking = true;
  Child c(l);
  // A program that spins is never found idle: it is measured all the same.
  c.waitFor([&] { return idleInPoll(c.pid()) || c.exited(); }, promptlyMs());
  ASSERT_FALSE(c.exited()) << "the panic line was not waited for";
  const long before = cpuTicks(c.pid());
  c.waitFor([] { return false; }, 500);
  EXPECT_LE(cpuTicks(c.pid()) - before, 5) << "spins while standard error is full";
  c.stallStderr(false);
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(c.err.find("panic: open /dev/tty: No such device or address\n"), std::string::npos)
      << c.err.substr(c.err.find_first_not_of('.'));
}

// A hang-up while part of a glyph is out (strace holds the 999th glyph's write
// and has it return 1, as a terminal that took one byte): the rest fails,
// and the frame ends there instead of writing glyph after failing glyph.
TEST(Hangup, WithPartOfAGlyphOutTheFrameEndsAtOnce) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int firstGlyph = writesBeforeTheFirstGlyph() + 1;
  ASSERT_GT(firstGlyph, 1);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    const TempFile record;
    Launch l;
    l.ignoreSignals = {SIGHUP};
    underStrace(l, straceRecording(record.path(), "write", "write:" + halfAGlyphOut(firstGlyph)));
    const auto c = heldWithPartOfAGlyphOut(l, couldNotTell);
    if (!c) return;
    c->hangUp();
    const int status = c->waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(c->err, "roomgrid: the terminal hung up\n");
    int failed = 0;
    for (const TracedCall& call : straceRecord(record.path()))
      failed += call.line.ends_with("= -1 EIO (Input/output error)");
    EXPECT_LE(failed, 4) << "the frame went on writing to a terminal that hung up";
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(Hangup, WithSighupNotIgnoredDiesBySighup) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->hangUp();
  const int status = c->waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

// As a job, the program sees the hangup before any SIGHUP (the kernel sends
// it only to the session leader); the shell forwards one a moment later, and
// the program dies by it as decided for SIGHUP.
TEST(Hangup, SighupForwardedByTheShellAMomentLaterStillEndsTheProgram) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the moment is too short under a wrapper";
  Launch l;
  l.asShellJob = true;
  l.shellForwardsHangup = true;
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->hangUp();
  const int status = c->waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << c->err;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

// Resizes arriving while large frames are being written into a pipe that
// is full most of the time, so that the signals interrupt writes that wait:
// every frame whole, none split or repeated. Ctrl+C with frames still owed
// may cut the last one, between two glyphs.
TEST(ResizeStorm, LeavesIdenticalWholeFramesAndAtMostALastOneCutBetweenGlyphs) {
  Launch l;
  l.args = {"120", "60"};
  l.stdoutPipeSize = 4096;
  Child c(l);
  const std::string frame = expectedFrame(120, 60);
  ASSERT_FALSE(frame.empty());
  ASSERT_TRUE(c.waitFrames(frame, 1));
  for (int i = 0; i < 300; ++i) {
    c.resize(static_cast<unsigned short>(20 + i % 30), static_cast<unsigned short>(60 + i % 50));
    kill(c.pid(), SIGWINCH);
  }
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));

  ASSERT_GE(c.out.size(), frame.size());
  std::size_t at = 0;
  for (; at + frame.size() <= c.out.size(); at += frame.size()) {
    ASSERT_EQ(c.out.compare(at, frame.size(), frame), 0) << "frame " << at / frame.size();
  }
  EXPECT_TRUE(isGlyphPrefix(c.out.substr(at), frame)) << "the last frame cut inside a glyph";
}

// Another process sends SIGWINCH as fast as it can (a window manager gone
// wild) while Ctrl+C is typed: a flood of signals, which the kernel would
// deliver between any two of the program's instructions, cannot starve it.
// Under strace, which makes each delivery slow, the record shows at most
// one SIGWINCH handled between two waits, and Ctrl+C ends the program while
// the flood goes on.
TEST(ResizeStorm, ASignalFloodIsHandledOnceAWaitAndCtrlCStillEnds) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  underStrace(l, straceRecording(record.path(), "poll"));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  struct Flood {
    pid_t pid = fork();
    ~Flood() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } flood;
  ASSERT_GE(flood.pid, 0);
  if (flood.pid == 0) {
    const time_t until = time(nullptr) + 120;
    while (time(nullptr) < until && kill(program, SIGWINCH) == 0) {
    }
    _exit(0);
  }
  // The flood has been handled a good few times.
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 20)) << "starved by the flood";
  const int status = c->endWithCtrlC();
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  int inARow = 0;
  int most = 0;
  for (const TracedCall& call : straceRecord(record.path())) {
    if (call.line.starts_with("poll(")) inARow = 0;
    if (call.line.starts_with("--- SIGWINCH")) most = std::max(most, ++inARow);
  }
  EXPECT_LE(most, 2) << "SIGWINCH handled again and again with no wait between";
}

}  // namespace
