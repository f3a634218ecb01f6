// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor, and the one seam through
// which a write that cannot go whole at once asks whoever owns it.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace roomgrid {

// The owner's side of a write: the renderer's frames and the terminal
// layer's strings go through the same questions. Every function gets
// `context` back. The loop has no wait of its own: without waitForRoom, a
// full non-blocking descriptor is given up.
struct WriteSeam {
  void* context = nullptr;
  // While `*attention` is raised, after an interruption, a wait or a failure,
  // the owner is asked whether to write again.
  const volatile std::sig_atomic_t* attention = nullptr;
  // Nothing of the buffer is out (for a frame: between two glyphs): may
  // wait; false ends it here.
  bool (*mayGoOn)(void* context) = nullptr;
  // Part is out and the rest could not follow at once: may wait; false
  // gives up the rest.
  bool (*mayFinish)(void* context) = nullptr;
  // Waits for room on the full descriptor `fd` until `untilNs` (0: no time
  // of its own); false once the time is up or the descriptor is gone.
  bool (*waitForRoom)(void* context, int fd, long long untilNs) = nullptr;
  // The give-up time handed to waitForRoom, on CLOCK_MONOTONIC; 0: none.
  long long giveUpAtNs = 0;
};

enum class Written {
  All,
  Failed,   // the descriptor failed, or its time ran out
  Refused,  // the owner said no
};

// The slow path of writeAll, after a first write that did not take it all.
// `n` is what that write returned, `p` and `size` what it was given.
Written finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WriteSeam& seam) noexcept;

// Writes all `size` bytes unless the descriptor fails for good. A write that
// a signal interrupts (EINTR) or cuts short is continued where it stopped,
// and a full non-blocking descriptor (EAGAIN) is waited for through the
// seam, so no byte is lost, split or repeated. Async-signal-safe when the
// seam's functions are. Inline: almost every call is one write.
inline Written writeThrough(int fd, const void* data, std::size_t size, const WriteSeam& seam) noexcept {
  const ssize_t n = ::write(fd, data, size);
  if (n == static_cast<ssize_t>(size)) return Written::All;
  return finishWrite(fd, static_cast<const char*>(data), size, n, seam);
}

inline bool writeAll(int fd, const void* data, std::size_t size, const WriteSeam& seam = {}) noexcept {
  return writeThrough(fd, data, size, seam) == Written::All;
}

}  // namespace roomgrid
