// How the program ends when it cannot start, and when it is stopped from
// outside: statuses, messages, and the terminal left as it was found.
#include <algorithm>
#include <fstream>
#include <csignal>
#include <regex>
#include <string>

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
};

void PrintTo(const PanicCase& c, std::ostream* os) { *os << c.name; }

class CannotEnterFullScreen : public testing::TestWithParam<PanicCase> {};

TEST_P(CannotEnterFullScreen, PanicsWithStatusTwoAndTouchesNothing) {
  const PanicCase& p = GetParam();
  Launch l;
  l.withTty = p.withTty;
  l.env["TERM"] = p.term;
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
        PanicCase{"TermDumb", true, "dumb", "terminal type \"dumb\" cannot clear the screen"}),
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

// A fatal signal puts the terminal back as Ctrl+C does, then still ends the
// program by that signal.
class FatalSignal : public testing::TestWithParam<int> {};

TEST_P(FatalSignal, RestoresTheTerminalAndDiesByIt) {
  Launch l;
  l.args = {"2", "2"};
  Child c(l);
  const std::string frame = expectedFrame(2, 2);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  kill(c.pid(), GetParam());
  const int status = c.waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  EXPECT_TRUE(c.tty.ends_with("\x1b[?1006l")) << "leave strings were not sent";
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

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

TEST(FatalSignal, ASignalIgnoredAtStartStaysIgnored) {
  Launch l;
  l.ignoreSignals = {SIGTERM};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  kill(c->pid(), SIGTERM);
  c->type("a");
  ASSERT_TRUE(c->waitFrames(frame, 2));
  c->type("\x03");
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
}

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
  c->type("\x03");
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
  EXPECT_EQ(c->out, frame + frame);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(Suspension, AsAShellJobTheTerminalIsRestoredWhileStoppedAndTakenBackOnContinue) {
  // valgrind does not carry out the default stop of a raised SIGTSTP.
  if (!wrapperCommand().empty()) GTEST_SKIP() << "not under a wrapper";
  Launch l;
  l.asShellJob = true;
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t job = c->jobPid();
  ASSERT_GT(job, 0);
  const termios raw = c->ttySettings();
  ASSERT_FALSE(sameSettings(raw, c->initialSettings()));

  kill(job, SIGTSTP);
  ASSERT_TRUE(c->waitFor([&] { return processState(job) == 'T'; }));
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  EXPECT_TRUE(c->waitFor([&] { return c->tty.ends_with("\x1b[?1006l"); })) << "leave strings were not sent";

  kill(job, SIGCONT);
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(sameSettings(c->ttySettings(), raw));
  c->type("\x03");
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
  EXPECT_EQ(c->out, oneRoomFrame() + oneRoomFrame());
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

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
  EXPECT_LE(c->out.size(), 2 * frame.size());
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

TEST(Hangup, WithSighupNotIgnoredDiesBySighup) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->hangUp();
  const int status = c->waitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

// Resizes arriving while large frames are being written: every frame whole,
// none lost, split or repeated.
TEST(ResizeStorm, LeavesAWholeNumberOfIdenticalFrames) {
  const TempFile file;
  Launch l;
  l.args = {"120", "60"};
  l.stdoutTo = StdoutTo::File;
  l.stdoutPath = file.path();
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 0; }));
  for (int i = 0; i < 300; ++i) {
    c.resize(static_cast<unsigned short>(20 + i % 30), static_cast<unsigned short>(60 + i % 50));
    kill(c.pid(), SIGWINCH);
  }
  c.type("\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));

  const std::string written = file.contents();
  const std::string frame = expectedFrame(120, 60);
  ASSERT_FALSE(frame.empty());
  ASSERT_GE(written.size(), frame.size());
  EXPECT_EQ(written.size() % frame.size(), 0u);
  for (std::size_t at = 0; at + frame.size() <= written.size(); at += frame.size()) {
    ASSERT_EQ(written.compare(at, frame.size(), frame), 0) << "frame " << at / frame.size();
  }
}

}  // namespace
