// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace roomgrid {

bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n) noexcept {
  for (;;) {
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      if (size == 0) return true;
    } else if (n < 0 && errno == EINTR) {
      // interrupted before anything was written: try again
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
      if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    } else {
      return false;
    }
    n = ::write(fd, p, size);
  }
}

}  // namespace roomgrid
