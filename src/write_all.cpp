// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace roomgrid {

Written finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WriteSeam& seam) noexcept {
  bool started = false;
  // The owner is asked only while its flag is raised.
  const auto ownerAsked = [&] { return seam.attention != nullptr && *seam.attention != 0; };
  const auto ownerSaysGoOn = [&] {
    return !ownerAsked() || (started ? seam.mayFinish : seam.mayGoOn)(seam.context);
  };
  for (;;) {
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      if (size == 0) return Written::All;
      started = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (seam.waitForRoom == nullptr) return Written::Failed;
      const bool room = seam.waitForRoom(seam.context, fd, seam.giveUpAtNs);
      if (!ownerSaysGoOn()) return Written::Refused;
      // A time that is up ends the write; a descriptor gone is left to the
      // owner, who hears of it from the next write.
      if (!room && (seam.giveUpAtNs != 0 || seam.mayGoOn == nullptr)) return Written::Failed;
    } else if (n < 0 && errno == EINTR) {
      if (!ownerSaysGoOn()) return Written::Refused;
    } else {
      // A failure: only the owner may know it passes (a descriptor swapped
      // while the terminal is not ours works again once it is taken back).
      if (!ownerAsked()) return Written::Failed;
      if (!ownerSaysGoOn()) return Written::Refused;
    }
    n = ::write(fd, p, size);
  }
}

}  // namespace roomgrid
