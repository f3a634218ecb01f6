// SPDX-License-Identifier: MIT
// strace in front of the program: to hold or fail one system call at an
// exact moment, and to read back, with time stamps, what it asked of the
// kernel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child.hpp"

namespace roomgrid::test {

// strace in front of the program, doing `inject` (strace's inject= syntax,
// when= included) to one system call. With --seccomp-bpf the program stops
// only at that call, but strace cannot raise a signal then.
std::vector<std::string> straceInjecting(const std::string& call, const std::string& inject,
                                         bool seccomp = true);

// Why strace cannot watch the program here, or "" when it can.
std::string whyNoStrace();

// The program under strace, as `prefix` says: the leak checker cannot work
// under ptrace, so a sanitizer build leaves it off.
void underStrace(Launch& l, std::vector<std::string> prefix);

// How many times the program calls `call` up to its first frame (1 by 1,
// as a shell's job), counted under strace: so that a hold or a failure can
// be aimed at the first such call after it.
int callsUpToFirstFrame(const std::string& call);

// How many writes go before the first glyph of the first frame (the enter
// strings'), from the count up to the first frame: a hold is aimed at a
// glyph as this plus its place in the frame.
int writesBeforeTheFirstGlyph();

// strace's inject= (without the call) for the write of the 999th glyph of
// the first frame, on its first line: held two seconds, it returns 1, as a
// terminal that took one byte of the glyph. `firstGlyph` is the write of the
// frame's first glyph (writesBeforeTheFirstGlyph() + 1).
std::string halfAGlyphOut(int firstGlyph);

// Starts the program as `l` says (strace in front, holding with
// halfAGlyphOut), drawing a 2000 by 2000 frame to the terminal, and waits
// until it is held there with part of a glyph out. Null, with
// `couldNotTell` saying why, when a machine too slow to see the hold went
// past it.
std::unique_ptr<Child> heldWithPartOfAGlyphOut(Launch l, std::string& couldNotTell);

// Stopped for good, not just passing one of strace's stops: stopped while
// strace itself sleeps, with nothing of ours to handle; and what it sent
// before has arrived. (strace is the child's first process: `c.jobPid()`
// for a shell's job, else `c.pid()`.)
bool stoppedUnderStrace(Child& c, pid_t pid);

// One call of strace's record (-ttt): when it began, and the call as
// strace shows it.
struct TracedCall {
  double at;  // seconds
  std::string line;
};

// The record strace wrote with -ttt -o PATH (with or without -f).
std::vector<TracedCall> straceRecord(const std::string& path);

// strace in front of the program, writing `calls` (strace's trace= list)
// with time stamps to `record`, and the opens with them, so that the
// terminal's descriptor can be read back; `inject`, when given, is strace's
// inject= for one of them (e.g. "poll:delay_exit=150000").
std::vector<std::string> straceRecording(const std::string& record, const std::string& calls,
                                         const std::string& inject = "");

// The descriptor the program reads the terminal on, from the record's open
// of /dev/tty (and the move above the standard three, if it was one of
// those); -1 when the record has none.
int ttyDescriptor(const std::vector<TracedCall>& calls);

// The start of the record's line for the read of Ctrl+C from the terminal.
std::string ctrlCRead(const std::vector<TracedCall>& calls);

}  // namespace roomgrid::test
