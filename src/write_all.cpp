// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "monotonic_clock.hpp"

namespace roomgrid {

bool pollForRoom(int fd, long long untilNs) noexcept {
  int timeoutMs = -1;
  if (untilNs != 0) {
    const long long rest = untilNs - monotonicNs();
    if (rest <= 0) return false;
    timeoutMs = static_cast<int>(rest / 1'000'000) + 1;
  }
  pollfd pfd{fd, POLLOUT, 0};
  const int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready < 0 && errno != EINTR) return false;
  return ready <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WritePolicy& how) noexcept {
  const auto ownerSaysGoOn = [&](bool started) {
    return how.attention == nullptr || *how.attention == 0 || how.writeAgain(how.owner, started);
  };
  bool started = false;
  for (;;) {
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      if (size == 0) return true;
      started = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool room = how.waitForRoom != nullptr ? how.waitForRoom(fd, how.waitUntilNs)
                                                   : pollForRoom(fd, how.waitUntilNs);
      if (!ownerSaysGoOn(started)) return false;
      // A time that is up ends the write; a descriptor gone is left to the
      // owner, who hears of it from the next write.
      if (!room && (how.waitUntilNs != 0 || how.writeAgain == nullptr)) return false;
    } else if (n < 0 && errno == EINTR) {
      if (!ownerSaysGoOn(started)) return false;
    } else {
      // A failure: only the owner may know it passes (a descriptor swapped
      // while the terminal is not ours works again once it is taken back).
      if (how.attention == nullptr || *how.attention == 0 || !how.writeAgain(how.owner, started))
        return false;
    }
    n = ::write(fd, p, size);
  }
}

}  // namespace roomgrid
