// The frame as a real terminal emulator shows it: tmux runs the program in
// a pane of its own server, and the pane's text must form the boxes.
#include <array>
#include <cstdio>
#include <cstdlib>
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
    socket_ = "roomgrid-test-" + std::to_string(getpid());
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
  std::string socket_;
};

TEST_F(Tmux, FrameStandsAlignedAtColumnZeroAndCtrlCRestoresTheShellScreen) {
  std::string wrapper;
  for (const auto& w : roomgrid::test::wrapperCommand()) wrapper += shellQuote(w) + " ";
  const std::string program = wrapper + shellQuote(roomgrid::test::programPath()) + " 3 2";
  const std::string script = "printf 'before\\n'; " + program + "; printf 'status=%s\\n' $?; sleep 600";
  ASSERT_EQ(run(tmux("new-session -d -s rg -x 80 -y 24 -e TERM=tmux-256color " + shellQuote(script))).status, 0);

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
