// SPDX-License-Identifier: MIT
// The frame as a real terminal emulator shows it: tmux runs the program in
// a pane of its own server, and the pane's text must form the boxes.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (const char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

struct CommandResult {
  int status;
  std::string out;
};

CommandResult run(const std::string& command) {
  CommandResult r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

class Tmux : public testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux >/dev/null 2>&1").status != 0) GTEST_SKIP() << "tmux is not installed";
    static int sessions = 0;
    socket_ = "roomgrid-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux("kill-server") + " 2>/dev/null");
  }
  std::string tmux(const std::string& args) const {
    return "tmux -L " + shellQuote(socket_) + " -f /dev/null " + args;
  }
  // Polls the pane until `done` holds; tmux offers no event to wait on.
  bool waitForPane(const std::function<bool(const std::string&)>& done, std::string& pane) {
    for (int i = 0; i < 600; ++i) {
      pane = run(tmux("capture-pane -p -t rg 2>/dev/null")).out;
      if (done(pane)) return true;
      poll(nullptr, 0, 100);
    }
    return false;
  }
  std::string display(const std::string& format) {
    std::string out = run(tmux("display-message -p -t rg " + shellQuote(format))).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The job ends promptly: gone, or a zombie that bash has yet to reap
  // (under load it may take its time reporting the job).
  static bool endsPromptly(pid_t job) {
    return waitUntil(
        [&] {
          const char state = roomgrid::test::processState(job);
          return state == 'Z' || state == '?';
        },
        roomgrid::test::promptlyMs());
  }
  // Polls until `done` holds, for at most `deadlineMs`; fails at once when
  // it does not hold and asked about a process that has gone (the shell
  // stays, so nothing else is to come).
  static bool waitUntil(const std::function<bool()>& done, int deadlineMs = 60000) {
    roomgrid::test::takeGoneProcessNote();
    for (int waited = 0; waited < deadlineMs; waited += 20) {
      if (done()) return true;
      if (const std::optional<pid_t> gone = roomgrid::test::takeGoneProcessNote()) {
        ADD_FAILURE() << "process " << *gone << ", which the test waits on, is gone";
        return false;
      }
      poll(nullptr, 0, 20);
    }
    return done();
  }
  // An interactive bash with job control in a new pane: its pid.
  pid_t startBash() {
    EXPECT_EQ(run(tmux("new-session -d -s rg -x 80 -y 24 -e TERM=tmux-256color 'bash --norc --noprofile -i'"))
                  .status,
              0);
    return std::stoi(display("#{pane_pid}"));
  }
  // Types a command line into the pane, then Enter.
  void enterLine(const std::string& line) {
    run(tmux("send-keys -t rg -l " + shellQuote(line)));
    run(tmux("send-keys -t rg Enter"));
  }
  std::string socket_;
};

std::string programCommand(const std::string& args) {
  std::string wrapper;
  for (const auto& w : roomgrid::test::wrapperCommand()) wrapper += shellQuote(w) + " ";
  return wrapper + shellQuote(roomgrid::test::programPath()) + " " + args;
}

// An interactive bash with job control in a tmux pane, running the program
// as its foreground job with standard output to a file.
class TmuxShellJob : public Tmux {
 protected:
  void SetUp() override {
    Tmux::SetUp();
    if (IsSkipped()) return;
    shell_ = startBash();
    enterLine(programCommand("1 1") + " > " + shellQuote(out_.path()));
    ASSERT_TRUE(waitForFrames(1)) << "no first frame";
    ASSERT_TRUE(waitUntil([&] { return (job_ = roomgrid::test::programAmong(shell_)) > 0; }))
        << "the program is not among the shell's processes";
  }
  bool waitForFrames(std::size_t n) {
    return waitUntil([&] { return out_.contents().size() >= n * roomgrid::test::oneRoomFrame().size(); });
  }
  void type(const std::string& keys) { run(tmux("send-keys -t rg " + keys)); }
  // Stops the job from outside and waits until bash reports it stopped.
  void stopFromOutside(int sig) {
    kill(job_, sig);
    ASSERT_TRUE(waitUntil([&] { return roomgrid::test::processState(job_) == 'T'; }));
    std::string pane;
    ASSERT_TRUE(
        waitForPane([](const std::string& p) { return p.find("Stopped") != std::string::npos; }, pane))
        << pane;
  }
  // fg: the program takes the terminal again and draws afresh; a key gives a
  // frame, and Ctrl+C ends it with status 0, the shell's screen back.
  void fgThenAKeyThenCtrlC() {
    type("'fg; echo status=$?' Enter");
    ASSERT_TRUE(waitForFrames(2)) << "no fresh frame after fg";
    EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "1 0");
    type("x");
    ASSERT_TRUE(waitForFrames(3)) << "a key after fg gave no frame";
    type("C-c");
    std::string pane;
    ASSERT_TRUE(
        waitForPane([](const std::string& p) { return p.find("status=0") != std::string::npos; }, pane))
        << pane;
    EXPECT_EQ(out_.contents().size(), 3 * roomgrid::test::oneRoomFrame().size());
    EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1");
  }
  roomgrid::test::TempFile out_;
  pid_t shell_ = -1;
  pid_t job_ = -1;
};

// kill %1 sends SIGTERM, then SIGCONT to the stopped job, which bash keeps in
// the background: the job must end, not take the terminal and stop again.
TEST_F(TmuxShellJob, StoppedFromOutsideThenKillPercentOneEndsTheJob) {
  if (const std::string why = roomgrid::test::whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  stopFromOutside(SIGTSTP);
  if (HasFatalFailure()) return;
  EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1") << "the terminal was not handed back";

  type("'kill %1' Enter");
  EXPECT_TRUE(endsPromptly(job_)) << "the job is still there, state " << roomgrid::test::processState(job_);
  EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1");
}

// SIGSTOP cannot be caught; bash puts its own settings back while the job is
// stopped. After fg, keys must still give frames and Ctrl+C end the program.
TEST_F(TmuxShellJob, SigstopThenFgTakesTheTerminalAgain) {
  stopFromOutside(SIGSTOP);
  if (HasFatalFailure()) return;
  fgThenAKeyThenCtrlC();
}

// Stopped, sent on with bg, then brought back with fg: bash sends no
// continue to a job that is running, so the program must find out by itself
// that it is the foreground again, and take the terminal back.
TEST_F(TmuxShellJob, StoppedThenBgThenFgTakesTheTerminalBackWithoutAContinue) {
  if (const std::string why = roomgrid::test::whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  stopFromOutside(SIGTSTP);
  if (HasFatalFailure()) return;
  type("bg Enter");
  ASSERT_TRUE(waitUntil([&] { return roomgrid::test::processState(job_) == 'S'; })) << "not running after bg";
  EXPECT_EQ(display("#{alternate_on}"), "0") << "took the terminal in the background";
  fgThenAKeyThenCtrlC();
}

// `roomgrid 2 2 > f &` in an interactive bash: setting the terminal's modes
// from the background stops the job (SIGTTOU); `kill %1` then ends it.
TEST_F(Tmux, StartedInTheBackgroundThenKillPercentOneEndsIt) {
  if (const std::string why = roomgrid::test::whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const pid_t shell = startBash();
  const roomgrid::test::TempFile out;
  enterLine(programCommand("2 2") + " > " + shellQuote(out.path()) + " &");
  pid_t job = -1;
  ASSERT_TRUE(waitUntil([&] {
    job = roomgrid::test::programAmong(shell);
    return job > 0 && roomgrid::test::processState(job) == 'T';
  })) << "not stopped in the background";
  run(tmux("send-keys -t rg 'kill %1' Enter"));
  EXPECT_TRUE(endsPromptly(job)) << "the job is still there, state " << roomgrid::test::processState(job);
  EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(out.contents(), "");
}

// `(trap '' TTOU; exec roomgrid 2 2 > f) &`: with SIGTTOU ignored the
// kernel would let the program change the terminal from the background; it
// changes nothing until `fg` brings it to the foreground, then takes it.
TEST_F(Tmux, StartedInTheBackgroundWithSigttouIgnoredWaitsForFg) {
  if (const std::string why = roomgrid::test::whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const pid_t shell = startBash();
  const roomgrid::test::TempFile out;
  enterLine("(trap '' TTOU; exec " + programCommand("2 2") + " > " + shellQuote(out.path()) + ") &");
  pid_t job = -1;
  // Its first frame is in the file: entry is over, and it waits.
  ASSERT_TRUE(waitUntil([&] {
    job = roomgrid::test::programAmong(shell);
    return job > 0 && !out.contents().empty() && roomgrid::test::idleInPoll(job);
  })) << "not waiting in the background";
  EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1")
      << "took the shell's terminal from the background";
  run(tmux("send-keys -t rg fg Enter"));
  EXPECT_TRUE(waitUntil([&] { return display("#{alternate_on}") == "1"; })) << "not taken in the foreground";
  run(tmux("send-keys -t rg C-c"));
  EXPECT_TRUE(endsPromptly(job)) << "the job is still there, state " << roomgrid::test::processState(job);
  EXPECT_EQ(display("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST_F(Tmux, FrameStandsAlignedAtColumnZeroAndCtrlCRestoresTheShellScreen) {
  const std::string program = programCommand("3 2");
  const std::string script = "printf 'before\\n'; " + program + "; printf 'status=%s\\n' $?; sleep 600";
  ASSERT_EQ(run(tmux("new-session -d -s rg -x 80 -y 24 -e TERM=tmux-256color " + shellQuote(script))).status,
            0);

  const std::string expected =
      "┌┘└┐┌──┐┌──┐\n"
      "┘┌┐└│  ││  │\n"
      "┐└┘┌│  ││  │\n"
      "└┐┌┘└──┘└──┘\n"
      "┌┐┌┐┌──┐┌──┐\n"
      "│  ││  ││  │\n"
      "│  ││  ││  │\n"
      "└──┘└──┘└──┘\n";
  std::string pane;
  ASSERT_TRUE(waitForPane([&](const std::string& p) { return p.starts_with(expected); }, pane)) << pane;
  // The alternate screen hides what the shell printed before.
  EXPECT_EQ(pane.find("before"), std::string::npos);

  run(tmux("send-keys -t rg C-c"));
  ASSERT_TRUE(waitForPane([](const std::string& p) { return p.find("status=0") != std::string::npos; }, pane))
      << pane;
  EXPECT_TRUE(pane.starts_with("before\nstatus=0\n")) << pane;
}

}  // namespace
