// SPDX-License-Identifier: MIT
#include "descriptors.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace roomgrid::test {

// Small wrappers for time, descriptor flags, reading and exec preparation. The clock is monotonic,
// so a change of the system time does not move a deadline.
long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setCloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void setNonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Needs a nonblocking descriptor, since it reads until nothing is left. A terminal master whose
// slaves are all closed gives EIO, which ends in false.
bool drainInto(int fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void mustSucceed(bool ok, const char* what) {
  if (ok) return;
  const std::string line = std::string("harness: ") + what + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  // _exit keeps the forked copy from running the test process's exit handlers.
  _exit(125);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  // exec finds the end of the list by this null.
  out.push_back(nullptr);
  return out;
}

}  // namespace roomgrid::test
