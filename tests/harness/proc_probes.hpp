// SPDX-License-Identifier: MIT
// What /proc tells of a process the test runs: its state, the system call
// it is in (by the numbers of the machine its executable is built for),
// how often it woke and how much processor time it used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace roomgrid::test {

// The process's state letter from /proc (R, S, T, t, Z...), or '?' once gone.
char processState(pid_t pid);

// The probes here note a process they were asked about that had gone (or
// never was): a wait that asks of it again has nothing more to wait for.
// Its pid, once (the note is cleared), or nullopt when none was noted since.
std::optional<pid_t> takeGoneProcessNote();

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

// Waiting for a full output to take more: in the write that found it full,
// or asleep in the poll that waits for room once the tick has cut it.
bool waitingForRoom(pid_t pid);

// Stopped in a call that strace skipped to make up its result (inject=
// with retval= or error=): /proc gives its number as -1.
bool inACallStraceSkipped(pid_t pid);

// How often the process (all its threads) has gone to sleep of its own
// accord so far: each wake-up from a wait counts one.
long voluntaryWakeUps(pid_t pid);

// Processor time the process has used so far, in clock ticks.
long cpuTicks(pid_t pid);

// The process and its descendants, the process first, parents before
// their children; empty once it is gone.
std::vector<pid_t> processTree(pid_t root);

// The executable the process runs is the file at `path` (the same file,
// whichever name it has); false once the process is gone or a zombie.
bool runsExecutable(pid_t pid, const std::string& path);

// The process's command line, a word each; empty once gone or a zombie.
std::vector<std::string> commandLine(pid_t pid);

}  // namespace roomgrid::test
