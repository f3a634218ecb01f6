// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace roomgrid {

// The slow path of writeAll, after a first write that did not take it all.
// `n` is what that write returned, `p` and `size` what it was given.
bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n) noexcept;

// Writes all `size` bytes unless the descriptor fails for good. A write that
// a signal interrupts (EINTR) or cuts short is continued where it stopped,
// and a non-blocking descriptor that is full (EAGAIN) is waited on with
// poll, so no byte is lost, split or repeated. Returns false on any other
// error. Async-signal-safe: only write and poll are called. Inline: the
// renderer calls it once per glyph, and almost every call is one write.
inline bool writeAll(int fd, const void* data, std::size_t size) noexcept {
  const ssize_t n = ::write(fd, data, size);
  if (n == static_cast<ssize_t>(size)) return true;
  return finishWrite(fd, static_cast<const char*>(data), size, n);
}

}  // namespace roomgrid
