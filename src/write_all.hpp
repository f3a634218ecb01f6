// SPDX-License-Identifier: MIT
// The one write loop: a whole buffer to a file descriptor, through short
// writes, interruptions and a full non-blocking descriptor, and the one seam
// through which a write that cannot go whole at once asks whoever owns it.
// The frames' glyphs, the terminal's enter and leave strings and the error
// lines all go through it. It has no wait of its own: the seam's owner
// waits.
#pragma once

#include <csignal>
#include <cstddef>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

namespace roomgrid {

// The owner's side of a write. Every function gets `context` back.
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
  // Without it, a full non-blocking descriptor is given up.
  bool (*waitForRoom)(void* context, int fd, long long untilNs) = nullptr;
  // The give-up time handed to waitForRoom, on CLOCK_MONOTONIC; 0: none.
  long long giveUpAtNs = 0;
};

enum class Written {
  All,
  Failed,   // the descriptor failed, or its time ran out
  Refused,  // the owner said no
};

// The slow path of writeThrough, after a first write that did not take it
// all. `n` is what that write returned, `p` and `size` what it was given.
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

// A write whose progress another run shares: a handler's, in the middle of
// this one, or a later one. `*sent` is how much of the text is out; each
// write is held together with its count, with `held` signals held back, so
// that no run sends a byte twice or skips one.
struct Counted {
  volatile std::sig_atomic_t* sent = nullptr;
  const sigset_t* held = nullptr;
  // Asked with those signals held before each write: false ends the write
  // (Refused) before anything more goes out.
  bool (*mayWrite)(void* context) = nullptr;
  // Told with them held after each write that took bytes, and what was out
  // before it.
  void (*wrote)(void* context, std::size_t sentBefore) = nullptr;
};

// Writes the rest of `text` from `*counted.sent` on, as writeThrough does.
// Async-signal-safe when the seam's and the count's functions are.
Written writeCounted(int fd, std::string_view text, const Counted& counted, const WriteSeam& seam) noexcept;

}  // namespace roomgrid
