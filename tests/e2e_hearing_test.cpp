// SPDX-License-Identifier: MIT
// What the program hears at moments a hostile user or environment picks:
// Ctrl+C and a hang-up behind a paste, keys typed for the shell after
// Ctrl+C, a timer inherited from the parent, and a start in the background
// with SIGTTOU ignored.
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// A paste: more keys in one write than the program draws in a second.
const std::string paste(4000, 'p');

// The program on a 12 by 12 grid drawing to a file, its first frames out
// and a paste read: it owes four thousand frames of a few milliseconds each.
struct BehindAPaste {
  explicit BehindAPaste(Launch l) {
    l.args = {"12", "12"};
    stdoutToFile(l, file);
    c = std::make_unique<Child>(l);
    EXPECT_TRUE(c->waitFor([&] { return fileSize(file.path()) >= static_cast<long long>(frame.size()); }));
    c->type(paste);
    EXPECT_TRUE(c->waitFor([&] { return c->inputQueued() == 0; })) << "the paste was not read";
    // A few of the owed frames are out: the program is busy with the rest.
    EXPECT_TRUE(c->waitFor([&] { return fileSize(file.path()) > 3 * static_cast<long long>(frame.size()); }));
  }
  std::size_t framesDrawn() const { return file.contents().size() / frame.size(); }

  const std::string frame = expectedFrame(12, 12);
  TempFile file;
  std::unique_ptr<Child> c;
};

// Ctrl+C typed while the paste's frames are drawn, each shorter than a
// tick: it is heard between two events, and ends the program long before
// the owed frames are done.
TEST(BehindAPaste, CtrlCEndsTheProgramWithoutTheOwedFrames) {
  BehindAPaste p{Launch{}};
  p.c->type("\x03");
  EXPECT_TRUE(exitedWith(p.c->waitExit(), 0)) << p.c->err;
  EXPECT_LT(p.framesDrawn(), paste.size()) << "every owed frame was drawn";
  EXPECT_TRUE(isGlyphPrefix(p.file.contents().substr(p.framesDrawn() * p.frame.size()), p.frame));
  EXPECT_TRUE(sameSettings(p.c->ttySettings(), p.c->initialSettings()));
}

// SIGHUP ignored, the program a shell's job (so the kernel signals only the
// shell): the terminal hangs up while the paste's frames are drawn. The
// program ends with status 1 and its one line, at most one frame later.
TEST(BehindAPaste, AHangUpEndsTheProgramWithoutTheOwedFrames) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper is the shell's job, not the program";
  Launch l;
  l.asShellJob = true;
  l.ignoreSignals = {SIGHUP};
  BehindAPaste p{l};
  p.c->hangUp();
  EXPECT_TRUE(exitedWith(p.c->waitExit(), 1)) << p.c->err;
  EXPECT_EQ(p.c->err, "roomgrid: the terminal hung up\n");
  EXPECT_LT(p.framesDrawn(), paste.size()) << "every owed frame was drawn";
}

// Once Ctrl+C is read, what is typed is the shell's: keys typed while the
// frame under way has its tenth of a second are left on the terminal.
// strace holds the program just after the read of Ctrl+C (the first read
// of the terminal), so the keys are surely typed after it and within its
// tenth of a second.
// An Up key whose rest comes 100 ms after its Escape, during a long frame:
// the Escape rule's silence is timed only where the program waits for the
// next byte, not at a look between glyphs, so it is still one key, one
// more frame.
TEST(DuringAFrame, AnEscapeAndTheRestOfItsSequenceLaterAreOneKey) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "two large frames take too long under a wrapper";
  const TempFile file;
  Launch l;
  l.args = {"300", "300"};
  stdoutToFile(l, file);
  Child c(l);
  const long long frame = static_cast<long long>(expectedFrame(300, 300).size());
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) > 65536; }));
  c.type("\x1b");
  c.waitFor([] { return false; }, 100);
  c.type("[A");
  ASSERT_LT(fileSize(file.path()), frame) << "the first frame ended before the key's rest came";
  // The marker: both frames out and the program idle, nothing due.
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) >= 2 * frame && idleWithNothingDue(c.pid()); }));
  EXPECT_EQ(fileSize(file.path()), 2 * frame) << "the key became more than one event";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
}

TEST(AfterCtrlC, KeysTypedForTheShellAreLeftForIt) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int reads = callsUpToFirstFrame("read");
  ASSERT_GT(reads, 0);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    Launch l;
    underStrace(l, straceInjecting("read", "delay_exit=1000000:when=" + std::to_string(reads + 1)));
    const TempFile file;
    const auto c = startLargeFrameToAFile(file, l);
    ASSERT_TRUE(c);
    const pid_t program = waitForTheProgram(*c);
    c->type("\x03");
    ASSERT_TRUE(c->waitFor([&] { return stoppedUnderStrace(*c, program) || c->exited(); }));
    if (!stoppedUnderStrace(*c, program)) {
      couldNotTell = "the machine was too slow to catch the hold";
      return;
    }
    const std::string forTheShell = "echo TYPED-AHEAD\r";
    c->type(forTheShell);
    // Whether the program is still drawing or has ended, the keys stay queued.
    const int expected = static_cast<int>(forTheShell.size());
    EXPECT_TRUE(c->waitFor([&] { return c->inputQueued() == expected; })) << "keys for the shell were read";
    EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
    EXPECT_EQ(c->inputQueued(), expected);
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// Whether a tracer is attached to the process (/proc's TracerPid).
bool traced(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("TracerPid:")) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

// Started with SIGALRM ignored and a timer of the parent's pending (a
// wrapper that sets an alarm and ignores it), the parent's timer cannot act
// and counts for nothing: once its time has passed, a frame still looks at
// the terminal once a tick, not once a glyph. strace is attached once the
// program runs (through a fork the timer would not be handed on), and its
// record compares the looks (polls) with the glyphs (writes).
TEST(ParentTimerIgnored, OnceItsTimeHasPassedTheFrameLooksOnceATick) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper keeps the parent's timer for itself";
  const TempFile file;
  const TempFile record;
  Launch l;
  l.ignoreSignals = {SIGALRM};
  l.parentTimerMs = 200;
  l.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot work under ptrace
  const auto c = startLargeFrameToAFile(file, l);
  ASSERT_TRUE(c);
  // Past the parent's time: a pause that may be as long as it likes.
  c->waitFor([] { return false; }, 300);
  const std::string pid = std::to_string(c->pid());
  std::vector<std::string> words = {"strace",           "-qq", "-o", record.path(), "-e",
                                    "trace=poll,write", "-p",  pid};
  const pid_t strace = fork();
  ASSERT_GE(strace, 0);
  if (strace == 0) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_TRUE(c->waitFor([&] { return traced(c->pid()); })) << "strace never attached";
  const long long attached = fileSize(file.path());
  // A good many ticks' worth of glyphs under strace.
  ASSERT_TRUE(c->waitFor([&] { return fileSize(file.path()) > attached + 90000; }));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  ASSERT_EQ(waitpid(strace, nullptr, 0), strace);
  std::size_t polls = 0;
  std::size_t writes = 0;
  std::ifstream in(record.path());
  for (std::string line; std::getline(in, line);) {
    polls += line.starts_with("poll(") ? 1 : 0;
    writes += line.starts_with("write(1,") ? 1 : 0;
  }
  ASSERT_GT(writes, 3000u);
  EXPECT_LT(polls * 20, writes) << polls << " looks for " << writes << " glyphs: a look per glyph";
}

// A timer the parent set (alarm, setitimer) keeps its time through the
// program's own ticks: when it falls due the program restores the terminal
// and dies by SIGALRM, no sooner.
struct ParentTimerCase {
  const char* name;
  std::vector<std::string> args;
  bool keysMeanwhile;  // a paste keeps the program busy as the timer runs
};

void PrintTo(const ParentTimerCase& c, std::ostream* os) { *os << c.name; }

class ParentTimer : public testing::TestWithParam<ParentTimerCase> {};

TEST_P(ParentTimer, FallsDueAndEndsTheProgramBySigalrm) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper keeps the parent's timer for itself";
  constexpr int dueMs = 400;
  Launch l;
  l.args = GetParam().args;
  l.stdoutTo = StdoutTo::Tty;
  l.parentTimerMs = dueMs;
  const auto started = std::chrono::steady_clock::now();
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > enterXterm.size() || c.exited(); }));
  if (GetParam().keysMeanwhile) c.type(paste);
  const int status = c.waitExit(10 * dueMs);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "; " << c.err;
  EXPECT_EQ(WTERMSIG(status), SIGALRM);
  EXPECT_GE(took, std::chrono::milliseconds(dueMs)) << "the parent's timer was moved sooner";
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  EXPECT_TRUE(c.tty.ends_with(leaveXterm)) << "the screen was not given back";
}

INSTANTIATE_TEST_SUITE_P(Moments, ParentTimer,
                         testing::Values(ParentTimerCase{"WhileIdle", {"1", "1"}, false},
                                         ParentTimerCase{"WhileDrawingALargeFrame", {"300", "300"}, false},
                                         ParentTimerCase{"WhileDrawingAPastesFrames", {"12", "12"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// `(trap '' TTOU; exec roomgrid 1 1) &`
Launch startedInTheBackgroundWithSigttouIgnored() {
  Launch l;
  l.args = {"1", "1"};
  l.asShellJob = true;
  l.jobInBackground = true;
  l.ignoreSignals = {SIGTTOU};
  return l;
}

// Started in the background with SIGTTOU ignored, the kernel would let the
// program change the terminal: it changes nothing (no settings, no strings)
// until it is brought to the foreground, and then takes the terminal.
TEST(StartedInTheBackground, WithSigttouIgnoredTouchesNothingUntilFg) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper is the shell's job, not the program";
  Launch l = startedInTheBackgroundWithSigttouIgnored();
  Child c(l);
  const std::string& frame = oneRoomFrame();
  // The first frame goes on to the pipe: entry is over.
  ASSERT_TRUE(c.waitFrames(frame, 1)) << c.err;
  EXPECT_EQ(c.tty, "") << "written to the shell's terminal from the background";
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings())) << "the shell's settings changed";
  c.jobToForeground();
  ASSERT_TRUE(c.waitFrames(frame, 2)) << "not drawn afresh in the foreground";
  EXPECT_EQ(c.tty, enterXterm);
  EXPECT_FALSE(sameSettings(c.ttySettings(), c.initialSettings())) << "not raw in the foreground";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);
}

// The same with standard output the terminal: the first frame waits for
// the foreground too, instead of landing on the shell's screen. Once fg
// brings it there, the enter strings come first: nothing went before them.
TEST(StartedInTheBackground, WithSigttouIgnoredDrawsOnTheTerminalOnlyAfterFg) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper is the shell's job, not the program";
  Launch l = startedInTheBackgroundWithSigttouIgnored();
  l.stdoutTo = StdoutTo::Tty;
  Child c(l);
  // Waiting for the foreground, at the first glyph.
  ASSERT_TRUE(c.waitFor([&] { return idleInPoll(c.jobPid()); })) << c.err;
  c.jobToForeground();
  const std::string onScreen = enterXterm + withCarriageReturns(oneRoomFrame());
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= onScreen.size(); })) << "not drawn in the foreground";
  EXPECT_EQ(c.tty.substr(0, onScreen.size()), onScreen) << "drawn on the shell's screen from the background";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

}  // namespace
