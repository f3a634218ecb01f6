// SPDX-License-Identifier: MIT
#include "tty_session.hpp"

#include <cerrno>

#include <sys/time.h>
#include <unistd.h>

#include "event_source.hpp"
#include "monotonic_clock.hpp"
#include "write_all.hpp"

namespace roomgrid::signal_safe {

Session session{};

void release() noexcept {
  session.holding = 0;
  session.attention = 1;  // before the copy goes: a write that fails then is asked about
  if (session.framesOnTty) dup2(session.wakeReadFd, session.framesFd);
}

namespace {

bool sendLeaveStrings(long long untilNs) noexcept {
  const std::string& s = session.leaveStrings;
  for (;;) {
    ssize_t n = 0;
    int cause = 0;
    {
      const SignalsBlocked blocked;
      if (!leaveOwed()) return true;
      const auto sent = static_cast<std::size_t>(session.leaveSent);
      if (sent < s.size()) {
        n = write(session.ttyFd, s.data() + sent, s.size() - sent);
        cause = errno;
        if (n > 0) session.leaveSent = static_cast<std::sig_atomic_t>(sent + static_cast<std::size_t>(n));
      }
      if (static_cast<std::size_t>(session.leaveSent) >= s.size()) {
        session.leaveOwed = 0;
        return true;
      }
    }
    if (n > 0 || cause == EINTR) continue;
    if (cause != EAGAIN && cause != EWOULDBLOCK) return false;
    if (!awaitRoom(nullptr, session.ttyFd, untilNs)) return false;
  }
}

}  // namespace

bool restore(long long untilNs) noexcept {
  {
    // SIGTTOU too: a restore from the background is never stopped. TCSANOW
    // keeps what was typed for the shell meanwhile.
    const SignalsBlocked blocked;
    if (rawOn()) {
      tcsetattr(session.ttyFd, TCSANOW, &session.saved);
      session.rawInput = 0;
    }
  }
  return sendLeaveStrings(untilNs);
}

namespace {

void wake(char why) noexcept {
  const int saved = errno;
  // Non-blocking: when the pipe is full a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(session.wakeWriteFd, &why, 1);
  errno = saved;
}

// Puts the terminal back, then dies by the same signal (with a core dump
// where the signal and the limits give one), so the parent sees what
// happened. A fault raised again here ends the process at once.
void onFatalSignal(int sig) {
  restore(monotonicNs() + leaveWaitNs);
  actAsDefault(sig);
}

// A stop from outside (SIGTSTP; SIGTTIN or SIGTTOU too): give the terminal
// back, then stop. Once continued (or at once, in an orphaned process group,
// where the kernel does not stop) the program is told, and takes the
// terminal again only in the foreground; pending signals are delivered as
// this handler returns.
void onStopSignal(int sig) {
  const int saved = errno;
  release();
  restore(monotonicNs() + handBackWaitNs);
  actAsDefault(sig);
  session.attention = 1;
  wake('c');
  errno = saved;
}

// Continued in the background (after SIGSTOP, which no handler sees), the
// terminal is the shell's until we are brought to the foreground. In the
// foreground the program looks whether anything changed.
void onContinue(int) {
  const int saved = errno;
  if (tcgetpgrp(session.ttyFd) != getpgrp()) release();
  session.attention = 1;
  wake('c');
  errno = saved;
}

// Only the kernel sends SI_KERNEL: a SIGALRM from the timer is the tick,
// until the parent's timer falls due (within a grain of the timer's); then
// it is the parent's. The parent's, or one from outside, is fatal, and
// without effect when SIGALRM was ignored at start.
constexpr long long timerGrainNs = 1'000'000;

// The tick whose period the parent's timer falls inside ends at its time.
void shortenTheLastPeriod(long long now, long long due) noexcept {
  const long long rest = due - now;
  if (rest > tickPeriodNs) return;
  const long long us = rest > 0 ? (rest + 999) / 1000 : 1;
  itimerval t{};
  t.it_value = {static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  t.it_interval = {0, static_cast<suseconds_t>(tickPeriodNs / 1000)};
  setitimer(ITIMER_REAL, &t, nullptr);
}

void onAlarm(int sig, siginfo_t* info, void*) {
  const bool fromTimer = info->si_code == SI_KERNEL;
  const long long due = ignoredAtStart(SIGALRM) ? 0 : session.parentAlarmNs;
  const long long now = monotonicNs();
  if (fromTimer && (due == 0 || now + timerGrainNs < due)) {
    session.attention = 1;
    if (due != 0) shortenTheLastPeriod(now, due);
    return;
  }
  if (!ignoredAtStart(SIGALRM)) onFatalSignal(sig);
}

void onResize(int) { wake('w'); }

}  // namespace

SignalHandlers handlers() noexcept { return {onFatalSignal, onStopSignal, onContinue, onResize, onAlarm}; }

}  // namespace roomgrid::signal_safe
