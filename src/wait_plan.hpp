// SPDX-License-Identifier: MIT
// Every wait of the program, decided as data: from what the program is
// doing to what to poll and for how long, and from what poll returned to
// what was heard. Pure: no I/O and no clock of its own, so tests drive it
// moment by moment.
#pragma once

#include <array>

#include <poll.h>

namespace roomgrid {

// What the program is doing as it is about to wait. A descriptor of -1 is
// not heard; a time of 0 is none.
struct WaitMoment {
  long long nowNs = 0;
  // The terminal: its keys while they are ours (held or being taken back,
  // and the quit key not read yet: after it, what is typed is the shell's);
  // otherwise only its hang-up.
  int ttyFd = -1;
  bool ttyKeys = false;
  int wakeFd = -1;  // the handlers' wake-ups
  // Waiting for room to write on this descriptor.
  int roomFd = -1;
  // The caller's own time: a wait for room's give-up, or now for a look.
  long long untilNs = 0;
  long long queueDeadlineNs = 0;    // the event queue's next deadline
  long long foregroundCheckNs = 0;  // not holding: the next look at the foreground
};

struct WaitPlan {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  int ttySlot = -1;
  int wakeSlot = -1;
  int roomSlot = -1;
  int timeoutMs = -1;  // -1: until something is heard
  long long untilNs = 0;
};

// What one wait heard.
struct Heard {
  bool keys = false;     // the terminal has bytes for us (read them: a hang-up then shows)
  bool hangup = false;   // the terminal is gone, with nothing left to read
  bool wakeUps = false;  // a handler wrote to the wake pipe
  bool room = false;     // the descriptor waited for takes bytes, or failed (its write tells)
  bool timeUp = false;   // the caller's own time is up
  bool failed = false;   // poll itself failed, not by a signal
};

// The earlier of two times, where 0 is none.
constexpr long long earlierOf(long long a, long long b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// Whole milliseconds until `deadlineNs`, rounded up so that a wait never
// ends before its time; 0 once it has passed, -1 for no deadline.
int timeoutMsUntil(long long deadlineNs, long long nowNs) noexcept;

WaitPlan planWait(const WaitMoment& m) noexcept;

// `ready` and `cause` are what poll returned and its errno.
Heard takeIn(const WaitPlan& plan, int ready, int cause, long long nowNs) noexcept;

}  // namespace roomgrid
