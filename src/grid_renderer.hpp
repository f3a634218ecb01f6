// One frame of the room grid, drawn with box-drawing glyphs.
#pragma once

#include <cstdint>
#include <string_view>

namespace roomgrid {

// The grid size in rooms, set by the entry point before the first frame.
// Zero or less draws no rooms (see PrintState).
extern std::int32_t gridWidth;
extern std::int32_t gridHeight;

// Writes one frame to standard output: 4 * gridHeight lines, each ending in
// a bare line feed, with the room that `path` reaches marked and its open
// doors drawn as gaps. Every glyph and line feed is its own write, handed
// over the moment it is chosen; failed writes do not stop the frame.
void PrintState(std::string_view path, std::string_view passcode);

// The seam under PrintState: the same frame, written to `fd`, asking `query`
// about doors. Lets tests record the door queries and capture the writes.
using DoorQuery = bool (*)(std::string_view path, std::string_view passcode, std::int32_t dir);
void renderFrame(std::string_view path, std::string_view passcode, int fd, DoorQuery query);

}  // namespace roomgrid
