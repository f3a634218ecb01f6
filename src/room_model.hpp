// SPDX-License-Identifier: MIT
// Where a path of moves leads, and which doors of that room are open.
#pragma once

#include <cstdint>
#include <string_view>

namespace roomgrid {

struct Position {
  std::int32_t x;  // column, 0 is the leftmost, growing to the right
  std::int32_t y;  // row, 0 is the top, growing downwards
};

// Follows the moves U, D, L and R from (0, 0); every other byte is ignored.
// Unbounded: the position may leave the grid on any side.
Position currPos(std::string_view path);

// True when door `dir` ('N', 'S', 'W' or 'E') of the room reached by `path`
// is open: its digit in the MD5 of passcode + path is one of b..f. Any other
// `dir` is false. The last digest is cached, keyed by the joined bytes.
bool doorIsOpen(std::string_view path, std::string_view passcode, std::int32_t dir);

// How many digests have been computed since the process started (for tests
// and benchmarks; the cache is never cleared).
std::uint64_t digestCount();

}  // namespace roomgrid
