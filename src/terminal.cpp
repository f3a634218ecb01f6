// SPDX-License-Identifier: MIT
// The terminal layer's face: entering full-screen mode as a chain of steps,
// each beside its undo; the loop's wait for the next event; leaving; and the
// error lines.
#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "event_source.hpp"
#include "job_control.hpp"
#include "monotonic_clock.hpp"
#include "one_poll.hpp"
#include "signal_dispositions.hpp"
#include "terminfo_strings.hpp"
#include "tick.hpp"
#include "tty_session.hpp"

namespace roomgrid {

namespace {

// The kernel sends SIGHUP along with a hangup (to the session leader, and to
// the foreground when the leader goes), but may wake us with the hangup
// first. Unless SIGHUP is ignored, it gets this long to arrive and end the
// program as decided for it.
constexpr long long sighupWaitNs = 100'000'000;

// The face's own facts.
bool hangupReported = false;
bool left = false;  // leaveFullScreen has run

TerminalError systemError(const char* what, int cause = errno) {
  return {std::string(what) + ": " + std::strerror(cause)};
}

// ---- The steps of entering, each beside its undo -------------------------

std::optional<TerminalError> openTty() {
  if (!signal_safe::openTty()) return systemError("open /dev/tty");
  return std::nullopt;
}

void closeTty() { signal_safe::closeTty(); }

// The entry's strings and key sequences are plain data: nothing to undo.
std::optional<TerminalError> readTerminfo() {
  TerminfoLookup found = lookUpTerminfoOnRoomyStack();
  if (!found.error.empty()) return TerminalError{found.error};
  signal_safe::keepStrings(std::move(found.strings.enter), std::move(found.strings.leave));
  for (const KeySequence& k : found.strings.keys) events().addKeySequence(k.bytes, k.key);
  return std::nullopt;
}

// A terminal that hung up before the program could take it (started in the
// background, the link dropped before `fg`) is a hang-up, not a failure to
// enter: the first frame hears it and the loop ends as for any hang-up.
// Nothing of the terminal was changed.
bool hungUpMeanwhile() {
  if (errno != EIO) return false;
  events().takeHangup();
  return true;
}

// Only read, nothing to undo: restore puts back what was changed.
std::optional<TerminalError> saveSettings() {
  if (!signal_safe::saveSettings() && !hungUpMeanwhile()) return systemError("tcgetattr /dev/tty");
  return std::nullopt;
}

std::optional<TerminalError> openWakePipe() {
  if (!signal_safe::openWakePipe()) return systemError("pipe");
  return std::nullopt;
}

void closeWakePipe() { signal_safe::closeWakePipe(); }

std::optional<TerminalError> copyStdout() {
  if (!signal_safe::copyStdoutIfTheTerminal()) return systemError("dup standard output");
  return std::nullopt;
}

void dropStdoutCopy() { signal_safe::dropStdoutCopy(); }

// The parent's timer is read before any handler can take its SIGALRM.
std::optional<TerminalError> installHandlers() {
  tick::keepParentTimer();
  installSignalHandlers(signal_safe::handlers());
  return std::nullopt;
}

// What the next two steps changed, the one restore puts back.
void restoreTheTerminal() { signal_safe::restore(monotonicNs() + EventQueue::leaveWaitNs); }

// Not in the foreground, nothing of the terminal is changed. With SIGTTOU
// ours, a tcsetattr of the settings as they are makes the kernel stop us
// until the shell brings us to the foreground, as for any program that sets
// the modes, while there is nothing yet to undo. With SIGTTOU ignored the
// kernel would let the change through: the terminal is then taken, as after
// a stop, once a foreground check finds it ours.
std::optional<TerminalError> setRawInput() {
  if (events().hungUp()) return std::nullopt;
  if (tcgetpgrp(signal_safe::ttyFd()) != getpgrp()) {
    if (!hasHandler(SIGTTOU)) return std::nullopt;
    if (!signal_safe::setSettingsAsFound()) {
      if (hungUpMeanwhile()) return std::nullopt;
      return systemError("tcsetattr /dev/tty");
    }
  }
  if (!signal_safe::switchToRaw() && !hungUpMeanwhile()) return systemError("tcsetattr /dev/tty");
  return std::nullopt;
}

std::optional<TerminalError> enterScreen() {
  if (signal_safe::rawOn()) job_control::sendEnterStrings();
  return std::nullopt;
}

struct EntryStep {
  std::optional<TerminalError> (*take)();
  void (*undo)();
};

constexpr EntryStep entrySteps[] = {
    {openTty, closeTty},
    {readTerminfo, nullptr},
    {saveSettings, nullptr},
    {openWakePipe, closeWakePipe},
    {copyStdout, dropStdoutCopy},
    {installHandlers, uninstallSignalHandlers},
    {setRawInput, restoreTheTerminal},
    {enterScreen, restoreTheTerminal},
};

// How many steps entry has taken; a failed entry undoes those.
int stepsTaken = 0;

// A failed entry: the steps taken undone in reverse, the terminal first.
void unwindEntry() {
  for (int step = stepsTaken - 1; step >= 0; --step) {
    stepsTaken = step;
    if (entrySteps[step].undo != nullptr) entrySteps[step].undo();
  }
}

}  // namespace

// Between events as between glyphs, the terminal is looked at once a tick,
// so that Ctrl+C or a hang-up behind a backlog is heard. With nothing to
// hand out, the wait hears everything itself, the tick off.
Event waitEvent() {
  for (bool waited = false;; waited = true) {
    if (signal_safe::attentionRaised()) {
      job_control::lookAround();
      tick::arm();
    }
    job_control::settle();
    // The queue's clock moves on only in a wait, after what came meanwhile
    // is read: a sequence whose rest waits unread stays whole.
    const long long now = monotonicNs();
    const Event e = events().next(now);
    if (e.kind == EventKind::Hangup && !hangupReported) {
      hangupReported = true;
      if (hasHandler(SIGHUP)) {
        tick::disarm();  // nothing to look at any more
        WaitNeed sighup;
        sighup.untilNs = now + sighupWaitNs;
        sighup.onlyItsOwn = true;
        while (!job_control::wait(sighup).timeUp) {
        }
      }
    }
    if (e.kind != EventKind::None) {
      const bool last = e.kind == EventKind::Hangup || events().isQuit(e);
      if (waited && !last) tick::arm();
      return e;
    }
    tick::disarm();
    job_control::wait({});
  }
}

std::optional<TerminalError> enterFullScreen(std::uint16_t quitKey) {
  events() = EventQueue(quitKey);
  for (int step = 0; step < static_cast<int>(std::size(entrySteps)); ++step) {
    if (auto err = entrySteps[step].take()) {
      unwindEntry();
      return err;
    }
    stepsTaken = step + 1;
  }
  // A continue or a resize during entry needs nothing more once the
  // terminal was taken in the foreground: the first frame is coming.
  job_control::begin();
  if (signal_safe::holding()) {
    forgetWakeUps();
    tick::arm();
  } else {
    signal_safe::raiseAttention();  // the first glyph asks: the terminal is not ours yet
  }
  return std::nullopt;
}

void leaveFullScreen() noexcept {
  // Once is enough: strings given up on a terminal that takes nothing are not
  // tried again after what the caller writes next.
  if (left) return;
  left = true;
  tick::disarm();
  job_control::end();
  const long long now = monotonicNs();
  const long long by = job_control::endBy(now);
  signal_safe::restore(by > now ? by : now);
}

FrameHook frameHook() { return job_control::frameHook(); }

namespace {

// The tick cut the write: it goes on until its time is up.
bool errorLineMayGoOn(void* giveUpAtNs) {
  signal_safe::lowerAttention();
  return monotonicNs() < *static_cast<const long long*>(giveUpAtNs);
}

}  // namespace

bool writeErrorLine(std::string_view line) noexcept {
  WriteSeam seam;
  seam.waitForRoom = signal_safe::awaitRoom;
  // Before entry, and after it failed, no handler takes the tick's SIGALRM.
  if (!left) return writeAll(STDERR_FILENO, line.data(), line.size(), seam);
  long long giveUpAtNs = monotonicNs() + EventQueue::leaveWaitNs;
  seam.context = &giveUpAtNs;
  seam.attention = signal_safe::attentionFlag();
  seam.mayGoOn = seam.mayFinish = errorLineMayGoOn;
  seam.giveUpAtNs = giveUpAtNs;
  tick::arm();
  const bool written = writeAll(STDERR_FILENO, line.data(), line.size(), seam);
  tick::disarm();
  return written;
}

}  // namespace roomgrid
