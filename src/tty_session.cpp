// SPDX-License-Identifier: MIT
#include "tty_session.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include "event_queue.hpp"
#include "monotonic_clock.hpp"
#include "one_poll.hpp"
#include "tick.hpp"
#include "tty_mode.hpp"

namespace roomgrid::signal_safe {

namespace {

struct Tty {
  // Set before the handlers are installed, and not changed afterwards.
  int fd = -1;
  termios saved{};
  termios raw{};
  std::string enter;
  std::string leave;
  int wakeRead = -1;
  int wakeWrite = -1;
  int framesFd = STDOUT_FILENO;
  bool framesOnTty = false;

  // Each moves together with what it stands for, the handled signals held
  // back.
  volatile std::sig_atomic_t rawInput = 0;   // the raw settings are on
  volatile std::sig_atomic_t enterSent = 0;  // how much of the enter strings is out
  volatile std::sig_atomic_t leaveOwed = 0;  // some of the enter strings went out
  volatile std::sig_atomic_t leaveSent = 0;  // how much of the leave strings is out
  volatile std::sig_atomic_t holding = 0;
  volatile std::sig_atomic_t attention = 0;
  // The handlers' news, until the program takes it (see takeWakeNews).
  volatile std::sig_atomic_t continued = 0;
  volatile std::sig_atomic_t resized = 0;
  volatile std::sig_atomic_t resizesHeld = 0;  // SIGWINCH blocked until the news is taken
};

Tty tty;

// Keeps a descriptor off 0, 1 and 2: with one of those closed at start, a
// new descriptor takes its number and would receive what is meant for it.
bool moveAboveStandard(int& fd) noexcept {
  if (fd > STDERR_FILENO) return true;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // F_DUPFD says EINVAL when the limit on descriptors is 3 or less.
  const int cause = errno == EINVAL ? EMFILE : errno;
  close(fd);
  fd = high;
  errno = cause;
  return fd >= 0;
}

}  // namespace

bool openTty() noexcept {
  tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  return tty.fd >= 0 && moveAboveStandard(tty.fd);
}

void closeTty() noexcept {
  close(tty.fd);
  tty.fd = -1;
}

bool saveSettings() noexcept {
  if (tcgetattr(tty.fd, &tty.saved) != 0) return false;
  tty.raw = makeRaw(tty.saved);
  return true;
}

void keepStrings(std::string enter, std::string leave) noexcept {
  tty.enter = std::move(enter);
  tty.leave = std::move(leave);
}

bool openWakePipe() noexcept {
  std::array<int, 2> fds{-1, -1};
  if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
  for (int& fd : fds) {
    if (!moveAboveStandard(fd)) {
      const int cause = errno;
      for (const int other : fds) {
        if (other >= 0) close(other);
      }
      errno = cause;
      return false;
    }
  }
  tty.wakeRead = fds[0];
  tty.wakeWrite = fds[1];
  return true;
}

void closeWakePipe() noexcept {
  for (int* fd : {&tty.wakeRead, &tty.wakeWrite}) {
    close(*fd);
    *fd = -1;
  }
}

// Only the controlling terminal tells its foreground process group through
// any descriptor.
bool copyStdoutIfTheTerminal() noexcept {
  if (tcgetpgrp(STDOUT_FILENO) < 0) return true;
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return false;
  tty.framesFd = copy;
  tty.framesOnTty = true;
  return true;
}

void dropStdoutCopy() noexcept {
  if (!tty.framesOnTty) return;
  tty.framesOnTty = false;
  close(tty.framesFd);
  tty.framesFd = STDOUT_FILENO;
}

int ttyFd() noexcept { return tty.fd; }
int wakeFd() noexcept { return tty.wakeRead; }
int framesFd() noexcept { return tty.framesFd; }
bool framesOnTty() noexcept { return tty.framesOnTty; }

bool switchToRaw() noexcept {
  sigset_t allButTtou = handledSignals();
  sigdelset(&allButTtou, SIGTTOU);
  const SignalsBlocked blocked(allButTtou);
  if (tcsetattr(tty.fd, TCSANOW, &tty.raw) != 0) return false;
  tty.rawInput = 1;
  return true;
}

bool setSettingsAsFound() noexcept { return tcsetattr(tty.fd, TCSANOW, &tty.saved) == 0; }

bool rawOn() noexcept { return tty.rawInput != 0; }

bool stillAsSet() noexcept {
  termios found{};
  return tcgetattr(tty.fd, &found) != 0 || stillRaw(found, tty.raw);
}

namespace {

bool leaveStillOwed(void*) { return tty.leaveOwed != 0; }

void leaveWrote(void*, std::size_t) {
  if (static_cast<std::size_t>(tty.leaveSent) >= tty.leave.size()) tty.leaveOwed = 0;
}

// On the way out, a terminal that takes none of the leave strings at once
// (a stalled link, a frozen emulator) is full of frame bytes that leaving the
// alternate screen would erase anyway: they are dropped, so that the strings
// fit. A stop's hand-back drops nothing: the frame goes on once it is back.
bool leaveWaitForRoom(void* forGood, int fd, long long untilNs) noexcept {
  if (*static_cast<const bool*>(forGood) && tty.leaveSent == 0) {
    const SignalsBlocked blocked;  // a flush from the background is no reason to stop
    if (tty.leaveSent == 0 && tcflush(fd, TCOFLUSH) == 0) return true;
  }
  return awaitRoom(forGood, fd, untilNs);
}

bool sendLeaveStrings(long long untilNs, bool forGood) noexcept {
  if (tty.leaveOwed == 0) return true;
  Counted counted;
  counted.sent = &tty.leaveSent;
  counted.held = &handledSignals();
  counted.mayWrite = leaveStillOwed;
  counted.wrote = leaveWrote;
  WriteSeam seam;
  seam.context = &forGood;
  seam.waitForRoom = leaveWaitForRoom;
  seam.giveUpAtNs = untilNs;
  // Refused: another run sent the rest meanwhile.
  writeCounted(tty.fd, tty.leave, counted, seam);
  return tty.leaveOwed == 0;
}

}  // namespace

bool restore(long long untilNs, bool forGood) noexcept {
  // The strings first, while the program's own output settings hold: the
  // ones found may change their bytes (olcuc), and echo, once back on,
  // would show keys typed meanwhile on the program's screen.
  const bool sent = sendLeaveStrings(untilNs, forGood);
  // SIGTTOU too: a restore from the background is never stopped. TCSANOW
  // keeps what was typed for the shell meanwhile.
  const SignalsBlocked blocked;
  if (rawOn()) {
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
    tty.rawInput = 0;
  }
  return sent;
}

namespace {

// A stop that undid the raw switch ends the sending: the terminal is the
// shell's again.
bool enterStillWanted(void*) { return rawOn(); }

void oweTheLeaveStrings() noexcept {
  tty.leaveSent = 0;
  tty.leaveOwed = 1;
}

void hold() noexcept {
  tty.holding = 1;
  if (tty.framesOnTty) dup2(STDOUT_FILENO, tty.framesFd);
}

// Owed from the first byte on, so that a signal sends the leave strings
// exactly when some of the enter strings went out; held from the last on,
// under the same mask as the write that sent it (the raw settings on, as the
// write was still wanted).
void enterWrote(void*, std::size_t sentBefore) {
  if (sentBefore == 0) oweTheLeaveStrings();
  if (static_cast<std::size_t>(tty.enterSent) >= tty.enter.size()) hold();
}

}  // namespace

bool sendEnterStrings(const WriteSeam& waits) noexcept {
  tty.enterSent = 0;
  Counted counted;
  counted.sent = &tty.enterSent;
  counted.held = &handledSignals();
  counted.mayWrite = enterStillWanted;
  counted.wrote = enterWrote;
  // A stop after the last write has released the terminal again.
  return writeCounted(tty.fd, tty.enter, counted, waits) == Written::All && holding();
}

bool holding() noexcept { return tty.holding != 0; }

void release() noexcept {
  tty.holding = 0;
  tty.attention = 1;  // before the copy goes: a write that fails then is asked about
  if (tty.framesOnTty) dup2(tty.wakeRead, tty.framesFd);
}

const volatile std::sig_atomic_t* attentionFlag() noexcept { return &tty.attention; }
bool attentionRaised() noexcept { return tty.attention != 0; }
void raiseAttention() noexcept { tty.attention = 1; }
void lowerAttention() noexcept { tty.attention = 0; }

namespace {

// The wake pipe's protocol, both ends: a handler sets its news and writes a
// byte only when that news was not pending yet, so that a storm of signals
// leaves one byte in the pipe, not one each (a full pipe would take the
// program thousands of reads to empty). The bytes only wake the poll; the
// news is the flags, taken after the pipe is emptied.
void wake(volatile std::sig_atomic_t& news) noexcept {
  if (news != 0) return;
  news = 1;
  const int saved = errno;
  // Non-blocking: when the pipe is full a wake-up is pending anyway.
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(tty.wakeWrite, &byte, 1);
  errno = saved;
}

// Taken with the flag read and cleared at once, as far as a handler can tell:
// one that comes between the two finds the flag set, so its news is this.
bool take(volatile std::sig_atomic_t& news) noexcept {
  if (news == 0) return false;
  news = 0;
  return true;
}

}  // namespace

bool handlersSpoke() noexcept { return tty.continued != 0 || tty.resized != 0; }

WakeNews takeWakeNews() noexcept {
  char buf[64];
  while (read(tty.wakeRead, buf, sizeof buf) > 0) {
  }
  // After the pipe is empty: news set from here on writes a byte again.
  WakeNews n;
  n.continued = take(tty.continued);
  n.resized = take(tty.resized);
  if (take(tty.resizesHeld)) {
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_UNBLOCK, &winch, nullptr);
  }
  return n;
}

namespace {

// Puts the terminal back, then dies by the same signal (with a core dump
// where the signal and the limits give one), so the parent sees what
// happened. A fault raised again here ends the process at once.
void onFatalSignal(int sig) {
  restore(monotonicNs() + EventQueue::leaveWaitNs);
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
  restore(monotonicNs() + handBackWaitNs, false);
  // A continue that came while the terminal was handed back (it waits here,
  // held back) has already done its work: stopping now would stop for good.
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) == 0) actAsDefault(sig);
  tty.attention = 1;
  wake(tty.continued);
  errno = saved;
}

// Continued in the background (after SIGSTOP, which no handler sees), the
// terminal is the shell's until we are brought to the foreground. In the
// foreground the program looks whether anything changed.
void onContinue(int) {
  const int saved = errno;
  if (tcgetpgrp(tty.fd) != getpgrp()) release();
  tty.attention = 1;
  wake(tty.continued);
  errno = saved;
}

// The tick, or the parent's timer (or one from outside), which is fatal and
// without effect when SIGALRM was ignored at start.
void onAlarm(int sig, siginfo_t* info, void*) {
  if (tick::tookTick(*info)) {
    tty.attention = 1;
    return;
  }
  if (!ignoredAtStart(SIGALRM)) onFatalSignal(sig);
}

// A resize is news until the program takes it, and more of them add
// nothing: SIGWINCH stays blocked once this returns (its mask comes back from
// the context), so that a flood of them, which the kernel would deliver
// between any two of the program's instructions, cannot starve it.
void onResize(int, siginfo_t*, void* context) {
  wake(tty.resized);
  sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, SIGWINCH);
  tty.resizesHeld = 1;
}

}  // namespace

SignalHandlers handlers() noexcept { return {onFatalSignal, onStopSignal, onContinue, onResize, onAlarm}; }

}  // namespace roomgrid::signal_safe
