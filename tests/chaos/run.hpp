// SPDX-License-Identifier: MIT
// A schedule run against the real program, as a shell's job on a
// pseudo-terminal (the black-box harness), with the decided behaviours as
// the oracle, checked after every step and at the end: every frame whole or
// cut between two glyphs, one frame per event (within the rules for a
// resize, a take-back and Ctrl+C's owed work), no glyph on the terminal
// while the program does not hold it, the leave strings once for each
// enter, no wake-up while idle, Ctrl+C answered in its time, a hang-up's
// status and line, the settings back exactly, death by the signal that
// ended it, and keys typed for the shell left for it.
#pragma once

#include <string>

#include "chaos/schedule.hpp"

namespace roomgrid::chaos {

struct Verdict {
  bool failed = false;
  std::string kind;        // which rule was broken, for the shrinker to keep to
  std::string what;        // what was seen, and after which step
  std::string transcript;  // the last of what the terminal saw, escaped
  int stepsRun = 0;
};

Verdict runSchedule(const Schedule& s);

// A shorter schedule that still fails the same rule: steps dropped, pastes
// and storms shortened, gaps cut, for as long as `seconds` allow.
Schedule shrink(const Schedule& s, const Verdict& failure, int seconds, Verdict& last);

}  // namespace roomgrid::chaos
