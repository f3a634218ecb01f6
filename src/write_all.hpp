// SPDX-License-Identifier: MIT
// Writing a whole buffer to a file descriptor.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace roomgrid {

// How a write that did not take the whole buffer goes on. The defaults
// wait as long as it takes and write again after every interruption.
struct WritePolicy {
  // A full descriptor is waited for until this CLOCK_MONOTONIC time, in
  // nanoseconds; 0 waits as long as it takes.
  long long waitUntilNs = 0;
  // The wait for room on a full descriptor; false when the time is up or
  // the descriptor is gone. Null: a poll of the descriptor alone.
  bool (*waitForRoom)(int fd, long long untilNs) = nullptr;
  // While `*attention` is raised, after an interruption, a wait or a
  // failure, the owner says whether to write again: `started` tells that
  // part of the buffer is out already. Without an owner, an interruption
  // or a wait is followed by another write and a failure gives up.
  const volatile std::sig_atomic_t* attention = nullptr;
  bool (*writeAgain)(void* owner, bool started) = nullptr;
  void* owner = nullptr;
};

// The slow path of writeAll, after a first write that did not take it all.
// `n` is what that write returned, `p` and `size` what it was given.
bool finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WritePolicy& how = {}) noexcept;

// Writes all `size` bytes unless the descriptor fails for good. A write that
// a signal interrupts (EINTR) or cuts short is continued where it stopped,
// and a non-blocking descriptor that is full (EAGAIN) is waited on, so no
// byte is lost, split or repeated. Returns false on any other error, or as
// `how` decides. Async-signal-safe with the default wait: only write, poll
// and clock_gettime are called. Inline: almost every call is one write.
inline bool writeAll(int fd, const void* data, std::size_t size, const WritePolicy& how = {}) noexcept {
  const ssize_t n = ::write(fd, data, size);
  if (n == static_cast<ssize_t>(size)) return true;
  return finishWrite(fd, static_cast<const char*>(data), size, n, how);
}

// The default wait for room: a poll of `fd` alone, until `untilNs` (0: no
// limit). False when the time is up or the descriptor is gone.
bool pollForRoom(int fd, long long untilNs) noexcept;

}  // namespace roomgrid
