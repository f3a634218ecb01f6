// SPDX-License-Identifier: MIT
// What /proc tells of a process the test runs: its state, the system call
// it is in (by the numbers of the machine its executable is built for),
// how often it woke and how much processor time it used.
#pragma once

#include <string>

#include <sys/types.h>

namespace roomgrid::test {

// The process's state letter from /proc (R, S, T, t, Z...), or '?' once gone.
char processState(pid_t pid);

// The system call the process is in, from /proc: its number (the
// machine's own: on x86_64 "1 0x5 ..." is write(5, ...)), then its
// arguments; "running" when it is in none.
std::string currentSyscall(pid_t pid);

// Asleep in poll: waiting for the terminal, with nothing else to do.
bool idleInPoll(pid_t pid);

// Asleep in poll with no time of its own: nothing is due (no unfinished
// key sequence, no deadline) until something is heard.
bool idleWithNothingDue(pid_t pid);

// In write, as when the output it writes to is full.
bool inWrite(pid_t pid);

// How often the process (all its threads) has gone to sleep of its own
// accord so far: each wake-up from a wait counts one.
long voluntaryWakeUps(pid_t pid);

// Processor time the process has used so far, in clock ticks.
long cpuTicks(pid_t pid);

// The first child of a process, or -1 (for a process with one child, such
// as strace or an interactive shell running one job).
pid_t firstChild(pid_t parent);

}  // namespace roomgrid::test
