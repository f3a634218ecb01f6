// SPDX-License-Identifier: MIT
// Which process is the program under test, among those its launcher (strace,
// a shell, the little shell) started: found by what it runs, not by its
// place among the launcher's children, since strace forks a short-lived
// child of its own before the program.
#pragma once

#include <sys/types.h>

#include "child.hpp"

namespace roomgrid::test {

// The process has executed the program: it runs the program's file or,
// under a wrapper, the wrapper with the program's path after the wrapper's
// own words. False for one that has gone, or not yet executed it.
bool isTheProgram(pid_t pid);

// The program among `root` and its descendants, or -1 while none is (yet).
pid_t programAmong(pid_t root);

// Waits until the program is among the child's processes: its pid, or -1
// (the test failed, saying why) once the child has ended or the deadline
// passed.
pid_t waitForTheProgram(Child& c);

}  // namespace roomgrid::test
