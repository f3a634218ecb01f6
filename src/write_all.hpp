// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

namespace roomgrid {

// Writes all `size` bytes unless the descriptor fails for good. A write that
// a signal interrupts (EINTR) or cuts short is continued where it stopped,
// and a non-blocking descriptor that is full (EAGAIN) is waited on with
// poll, so no byte is lost, split or repeated. Returns false on any other
// error. Async-signal-safe: only write and poll are called.
bool writeAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace roomgrid
