// SPDX-License-Identifier: MIT
// Entering full-screen mode as a chain of steps, each with its undo;
// leaving; and the loop's wait for the next event.
#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "event_source.hpp"
#include "hearing.hpp"
#include "monotonic_clock.hpp"
#include "signal_dispositions.hpp"
#include "take_back.hpp"
#include "terminfo_strings.hpp"
#include "tick.hpp"
#include "tty_mode.hpp"
#include "tty_session.hpp"

namespace roomgrid {

namespace {

using signal_safe::session;

// The kernel sends SIGHUP along with a hangup (to the session leader, and to
// the foreground when the leader goes), but may wake us with the hangup
// first. Unless SIGHUP is ignored, it gets this long to arrive and end the
// program as decided for it.
constexpr long long sighupWaitNs = 100'000'000;

TerminalError systemError(const char* what, int cause = errno) {
  return {std::string(what) + ": " + std::strerror(cause)};
}

// Keeps a descriptor off 0, 1 and 2: with one of those closed at start, a
// new descriptor takes its number and would receive what is meant for it.
bool moveAboveStandard(int& fd) {
  if (fd > STDERR_FILENO) return true;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // F_DUPFD says EINVAL when the limit on descriptors is 3 or less.
  const int cause = errno == EINVAL ? EMFILE : errno;
  close(fd);
  fd = high;
  errno = cause;
  return fd >= 0;
}

// ---- The steps of entering, each with its undo ---------------------------

std::optional<TerminalError> openTty() {
  session.ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (session.ttyFd < 0 || !moveAboveStandard(session.ttyFd)) return systemError("open /dev/tty");
  return std::nullopt;
}

void closeTty() {
  close(session.ttyFd);
  session.ttyFd = -1;
}

std::optional<TerminalError> readTerminfo() {
  TerminfoLookup found = lookUpTerminfoOnRoomyStack();
  if (!found.error.empty()) return TerminalError{found.error};
  session.enterStrings = std::move(found.strings.enter);
  session.leaveStrings = std::move(found.strings.leave);
  for (const KeySequence& k : found.strings.keys) loop.queue.addKeySequence(k.bytes, k.key);
  return std::nullopt;
}

std::optional<TerminalError> saveSettings() {
  if (tcgetattr(session.ttyFd, &session.saved) != 0) return systemError("tcgetattr /dev/tty");
  session.raw = makeRaw(session.saved);
  return std::nullopt;
}

std::optional<TerminalError> openWakePipe() {
  std::array<int, 2> fds{-1, -1};
  if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return systemError("pipe");
  for (int& fd : fds) {
    if (!moveAboveStandard(fd)) {
      const TerminalError err = systemError("pipe");
      for (const int other : fds) {
        if (other >= 0) close(other);
      }
      return err;
    }
  }
  session.wakeReadFd = fds[0];
  session.wakeWriteFd = fds[1];
  return std::nullopt;
}

void closeWakePipe() {
  for (int* fd : {&session.wakeReadFd, &session.wakeWriteFd}) {
    close(*fd);
    *fd = -1;
  }
}

// Standard output is the terminal: only the controlling terminal tells its
// foreground process group through any descriptor.
std::optional<TerminalError> copyStdout() {
  if (tcgetpgrp(STDOUT_FILENO) < 0) return std::nullopt;
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return systemError("dup standard output");
  session.framesFd = copy;
  session.framesOnTty = true;
  return std::nullopt;
}

void closeStdoutCopy() {
  if (!session.framesOnTty) return;
  session.framesOnTty = false;
  close(session.framesFd);
  session.framesFd = STDOUT_FILENO;
}

// The parent's timer is read before any handler can take its SIGALRM.
std::optional<TerminalError> installHandlers() {
  tick::keepParentTimer();
  installSignalHandlers(signal_safe::handlers());
  return std::nullopt;
}

// Not in the foreground, nothing of the terminal is changed. With SIGTTOU
// ours, a tcsetattr of the settings as they are makes the kernel stop us
// until the shell brings us to the foreground, as for any program that sets
// the modes, while there is nothing yet to undo. With SIGTTOU ignored the
// kernel would let the change through: the terminal is then taken, as after
// a stop, once a foreground check finds it ours.
std::optional<TerminalError> setRawInput() {
  if (tcgetpgrp(session.ttyFd) != getpgrp()) {
    if (!hasHandler(SIGTTOU)) return std::nullopt;
    if (tcsetattr(session.ttyFd, TCSANOW, &session.saved) != 0) return systemError("tcsetattr /dev/tty");
  }
  if (!switchToRaw()) return systemError("tcsetattr /dev/tty");
  return std::nullopt;
}

std::optional<TerminalError> enterScreen() {
  if (signal_safe::rawOn()) sendEnterStrings();
  return std::nullopt;
}

struct EntryStep {
  std::optional<TerminalError> (*take)();
  void (*undo)();
};

// How many steps entry has taken; a failed entry undoes those.
int stepsTaken = 0;

void noUndo() {}

// The tty steps have no undo of their own: restore knows what they did.
constexpr EntryStep entrySteps[] = {
    {openTty, closeTty},           {readTerminfo, noUndo},        {saveSettings, noUndo},
    {openWakePipe, closeWakePipe}, {copyStdout, closeStdoutCopy}, {installHandlers, uninstallSignalHandlers},
    {setRawInput, noUndo},         {enterScreen, noUndo},
};

// A failed entry: the tty put back, then the other steps undone in reverse.
void unwindEntry() {
  signal_safe::restore(monotonicNs() + signal_safe::leaveWaitNs);
  for (int step = stepsTaken - 1; step >= 0; --step) {
    stepsTaken = step;
    entrySteps[step].undo();
  }
}

}  // namespace

// Between events as between glyphs, the terminal is looked at once a tick,
// so that Ctrl+C or a hang-up behind a backlog is heard. With nothing to
// hand out, the wait hears everything itself, the tick off.
Event waitEvent() {
  for (bool waited = false;; waited = true) {
    if (session.attention != 0) {
      lookAround();
      tick::arm();
    }
    settle();
    // The queue's clock moves on only in a wait, after what came meanwhile
    // is read: a sequence whose rest waits unread stays whole.
    const long long now = monotonicNs();
    const Event e = loop.queue.next(now);
    if (e.kind == EventKind::Hangup && !loop.hangupReported) {
      loop.hangupReported = true;
      if (hasHandler(SIGHUP)) {
        tick::disarm();  // nothing to look at any more
        Listening l;
        l.untilNs = now + sighupWaitNs;
        l.everything = false;
        while (!hear(l).timeUp) {
        }
      }
    }
    if (e.kind != EventKind::None) {
      const bool last = e.kind == EventKind::Hangup || loop.queue.isQuit(e);
      if (waited && !last) tick::arm();
      return e;
    }
    tick::disarm();
    hear({});
  }
}

std::optional<TerminalError> enterFullScreen(std::uint16_t quitKey) {
  loop.queue = EventQueue(quitKey);
  for (int step = 0; step < static_cast<int>(std::size(entrySteps)); ++step) {
    if (auto err = entrySteps[step].take()) {
      unwindEntry();
      return err;
    }
    stepsTaken = step + 1;
  }
  // A continue or a resize during entry needs nothing more once the
  // terminal was taken in the foreground: the first frame is coming.
  loop.running = true;
  loop.nextForegroundCheckNs = monotonicNs() + foregroundCheckNs;
  if (session.holding != 0) {
    forgetWakeUps();
    tick::arm();
  } else {
    session.attention = 1;  // the first glyph asks: the terminal is not ours yet
  }
  return std::nullopt;
}

void leaveFullScreen() noexcept {
  // Once is enough: strings given up on a terminal that takes nothing are not
  // tried again after what the caller writes next.
  if (loop.left) return;
  loop.left = true;
  tick::disarm();
  loop.running = false;
  const long long now = monotonicNs();
  const long long by = endBy(now);
  signal_safe::restore(by > now ? by : now);
}

FrameHook frameHook() { return heldFrameHook(); }

namespace {

// The tick cut the write: it goes on until its time is up.
bool errorLineMayGoOn(void* giveUpAtNs) {
  session.attention = 0;
  return monotonicNs() < *static_cast<const long long*>(giveUpAtNs);
}

}  // namespace

bool writeErrorLine(std::string_view line) noexcept {
  WriteSeam seam;
  seam.waitForRoom = signal_safe::awaitRoom;
  // Before entry, and after it failed, no handler takes the tick's SIGALRM.
  if (!loop.left) return writeAll(STDERR_FILENO, line.data(), line.size(), seam);
  long long giveUpAtNs = monotonicNs() + signal_safe::leaveWaitNs;
  seam.context = &giveUpAtNs;
  seam.attention = &session.attention;
  seam.mayGoOn = seam.mayFinish = errorLineMayGoOn;
  seam.giveUpAtNs = giveUpAtNs;
  tick::arm();
  const bool written = writeAll(STDERR_FILENO, line.data(), line.size(), seam);
  tick::disarm();
  return written;
}

}  // namespace roomgrid
