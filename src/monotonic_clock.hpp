// SPDX-License-Identifier: MIT
// The one clock every deadline is measured on: it never jumps with the
// wall clock. Async-signal-safe.
#pragma once

#include <ctime>

namespace roomgrid {

inline long long monotonicNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace roomgrid
