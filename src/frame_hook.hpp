// SPDX-License-Identifier: MIT
// What a frame needs from whoever owns its descriptor: where the glyphs go,
// and the write seam through which it asks before a glyph (while attention
// is raised) and when a glyph's write does not go whole. The terminal layer
// gives one out; the renderer takes it without knowing who answers.
#pragma once

#include "write_all.hpp"

namespace roomgrid {

struct FrameHook {
  // Where glyphs go. When it is the terminal, the terminal layer points
  // this very descriptor elsewhere (dup2) while the terminal is not the
  // program's, so that a glyph written then fails at once and is written
  // again, to the same number, once the terminal is taken back.
  int fd;
  // Reading `*seam.attention` before a glyph is a load, no system call.
  WriteSeam seam;
};

}  // namespace roomgrid
