// SPDX-License-Identifier: MIT
// The program's side of job control and of the frames: acting on what a
// wait heard, taking the terminal back in the foreground, and the frame
// hook's answers.
#pragma once

#include "frame_hook.hpp"

namespace roomgrid {

// The switch to raw input and its flag. False when the settings could not
// be set.
bool switchToRaw() noexcept;

// Sends the enter strings, waiting for a full terminal while hearing
// everything. True when the terminal is ours.
bool sendEnterStrings() noexcept;

// Acts on what the waits heard: a continue, or the time to look at the
// foreground, may take the terminal back; either that or a resize is
// followed by a frame while the terminal is ours.
void settle() noexcept;

// Valid once full-screen mode is on: see terminal.hpp.
FrameHook heldFrameHook() noexcept;

}  // namespace roomgrid
