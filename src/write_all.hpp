// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace roomgrid {

// How a write that did not take the whole buffer goes on. The defaults
// wait as long as it takes and retry every interruption.
struct WritePolicy {
  // A full non-blocking descriptor is given up at this CLOCK_MONOTONIC
  // time, in nanoseconds; 0 waits for it as long as it takes.
  long long giveUpAtNs = 0;
  // While `*raised` is set, the owner judges: `ask(owner)` is called after
  // an interruption or a wait, as long as nothing of the buffer is out, and
  // after a failure; true writes again (the descriptor may work again),
  // false gives up.
  const volatile std::sig_atomic_t* raised = nullptr;
  bool (*ask)(const void* owner) = nullptr;
  const void* owner = nullptr;
};

// The slow path of writeAll, after a first write that did not take it all.
// `n` is what that write returned, `p` and `size` what it was given.
bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WritePolicy& how = {}) noexcept;

// Writes all `size` bytes unless the descriptor fails for good. A write that
// a signal interrupts (EINTR) or cuts short is continued where it stopped,
// and a non-blocking descriptor that is full (EAGAIN) is waited on with
// poll, so no byte is lost, split or repeated. Returns false on any other
// error, or as `how` decides. Async-signal-safe: only write, poll and
// clock_gettime are called. Inline: almost every call is one write.
inline bool writeAll(int fd, const void* data, std::size_t size, const WritePolicy& how = {}) noexcept {
  const ssize_t n = ::write(fd, data, size);
  if (n == static_cast<ssize_t>(size)) return true;
  return finishWrite(fd, static_cast<const char*>(data), size, n, how);
}

}  // namespace roomgrid
