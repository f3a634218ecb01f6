// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace roomgrid {

namespace {

long long monotonicNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Waits for room; false when the descriptor is gone or the time is up.
bool waitForRoom(int fd, long long giveUpAtNs) noexcept {
  int timeoutMs = -1;
  if (giveUpAtNs != 0) {
    const long long rest = giveUpAtNs - monotonicNs();
    if (rest <= 0) return false;
    timeoutMs = static_cast<int>(rest / 1'000'000) + 1;
  }
  pollfd pfd{fd, POLLOUT, 0};
  const int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready < 0 && errno != EINTR) return false;
  return ready <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WritePolicy& how) noexcept {
  const auto raised = [&] { return how.raised != nullptr && *how.raised != 0; };
  bool partWritten = false;
  for (;;) {
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      if (size == 0) return true;
      partWritten = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitForRoom(fd, how.giveUpAtNs)) return false;
      if (!partWritten && raised() && !how.ask(how.owner)) return false;
    } else if (n < 0 && errno == EINTR) {
      if (!partWritten && raised() && !how.ask(how.owner)) return false;
    } else if (!raised() || !how.ask(how.owner)) {
      return false;
    }
    n = ::write(fd, p, size);
  }
}

}  // namespace roomgrid
