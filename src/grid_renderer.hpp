// SPDX-License-Identifier: MIT
// One frame of the room grid, drawn with box-drawing glyphs.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame_hook.hpp"

namespace roomgrid {

// The grid size in rooms, set by the entry point before the first frame.
// Zero or less draws no rooms (see PrintState).
extern std::int32_t gridWidth;
extern std::int32_t gridHeight;

// Where frames go, and who may hold or end one between two glyphs (see
// frame_hook.hpp). The renderer reads `*attention` before every glyph, a
// load and no system call; only while it is set, and when a write is
// interrupted, waits or fails, it asks the hook, which may wait, and ends
// the frame when told to. A glyph is never cut: it is written whole or not
// at all. Until the entry point hands one over, frames go to standard
// output, never held or ended.
void useFrameHook(const FrameHook& hook);

// Writes one frame through the hook: 4 * gridHeight lines, each ending in
// a bare line feed, with the room that `path` reaches marked and its open
// doors drawn as gaps. Every glyph and line feed is its own write, handed
// over the moment it is chosen; failed writes do not stop the frame.
void PrintState(std::string_view path, std::string_view passcode);

// The seam under PrintState: the same frame, written to `out` (or to `fd`,
// never held), asking `query` about doors. Lets tests record the door
// queries and capture the writes.
using DoorQuery = bool (*)(std::string_view path, std::string_view passcode, std::int32_t dir);
void renderFrame(std::string_view path, std::string_view passcode, const FrameHook& hook, DoorQuery query);
void renderFrame(std::string_view path, std::string_view passcode, int fd, DoorQuery query);

}  // namespace roomgrid
