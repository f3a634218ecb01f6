// SPDX-License-Identifier: MIT
// A fault of the program's own, in the worst place: a stack overflow. The
// handler runs on its own stack, gives the terminal back, and the fault
// still ends the process.
#include <csignal>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal.hpp"

namespace {

int overflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: keeps the recursion from being a loop
  return overflow(depth + 1) + pad[0];
}

// What is waiting on the master side; the writes are small enough to wait
// in the terminal's buffer until then.
std::string readWhatIsThere(int fd) {
  std::string all;
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

TEST(Fault, AStackOverflowRestoresTheTerminalAndStillKillsBySigsegv) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    setenv("TERM", "xterm", 1);
    setenv("HOME", "/nonexistent", 1);
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (roomgrid::enterFullScreen(roomgrid::KeyCtrlC)) _exit(3);
    _exit(overflow(0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string tty = readWhatIsThere(master);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(tty.ends_with("\x1b[?1006l")) << "leave strings were not sent";
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(slave);
  close(master);
}

}  // namespace
