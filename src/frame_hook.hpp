// SPDX-License-Identifier: MIT
// What a frame needs from whoever owns its descriptor: where the glyphs go,
// when to ask before the next one, and the questions. The terminal layer
// gives one out; the renderer takes it without knowing who answers.
#pragma once

#include <csignal>

namespace roomgrid {

struct FrameHook {
  // Where glyphs go. When it is the terminal, the terminal layer points
  // this very descriptor elsewhere (dup2) while the terminal is not the
  // program's, so that a glyph written then fails at once (EBADF) and is
  // written again, to the same number, once the terminal is taken back.
  int fd;
  // Raised when the owner must be asked before the next glyph. Reading it
  // is a load, no system call.
  const volatile std::sig_atomic_t* attention;
  // Between two glyphs, while attention is raised: may wait; false ends
  // the frame here.
  bool (*mayGoOn)();
  // Part of a glyph is out and the rest could not follow at once: may
  // wait; false gives up the rest (the terminal is gone, or the program
  // must end and the rest found no room in time).
  bool (*mayFinishGlyph)();
  // Waits for room on the full descriptor `fd` until `untilNs` (0: no limit
  // of its own), hearing the keyboard, the wake-ups and the clock
  // meanwhile; false once the time is up or the descriptor is gone.
  bool (*waitForRoom)(int fd, long long untilNs);
};

}  // namespace roomgrid
