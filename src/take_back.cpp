// SPDX-License-Identifier: MIT
#include "take_back.hpp"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

#include "hearing.hpp"
#include "monotonic_clock.hpp"
#include "tick.hpp"
#include "tty_mode.hpp"
#include "tty_session.hpp"

namespace roomgrid {

namespace {
using signal_safe::session;
using signal_safe::SignalsBlocked;
}  // namespace

// SIGTTOU stays free: in the background the kernel answers the switch with
// it, and its handler stops us until we are in the foreground, so a stop
// that lands after a foreground check never makes the shell's terminal raw.
bool switchToRaw() noexcept {
  sigset_t allButTtou = handledSignals();
  sigdelset(&allButTtou, SIGTTOU);
  const SignalsBlocked blocked(allButTtou);
  if (tcsetattr(session.ttyFd, TCSANOW, &session.raw) != 0) return false;
  session.rawInput = 1;
  return true;
}

// Counted as owed from the first byte on, so that a signal sends the leave
// strings exactly when some of the enter strings went out. Each write is
// non-blocking and held together with the count; a full terminal is waited
// for with the signals free, so that they can still end the program and
// Ctrl+C is heard: once its time is up (or the terminal hung up) the
// sending is given up. A stop that undid the raw switch meanwhile ends the
// sending: the terminal is the shell's again.
bool sendEnterStrings() noexcept {
  const std::string& s = session.enterStrings;
  std::size_t sent = 0;
  loop.takingBack = true;
  while (sent < s.size()) {
    ssize_t n = 0;
    int cause = 0;
    {
      const SignalsBlocked blocked;
      if (!signal_safe::rawOn()) break;
      n = write(session.ttyFd, s.data() + sent, s.size() - sent);
      cause = errno;
      if (n > 0 && sent == 0) {
        session.leaveSent = 0;
        session.leaveOwed = 1;
      }
    }
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && cause == EINTR) {
      continue;
    } else if (n < 0 && (cause == EAGAIN || cause == EWOULDBLOCK)) {
      // The wait hears everything itself: no tick while it lasts.
      const bool ticking = tick::armed();
      tick::disarm();
      Listening l;
      l.roomFd = session.ttyFd;
      hear(l);
      if (ticking) tick::arm();
      if (loop.queue.frameMustEnd(monotonicNs())) break;
    } else {
      break;  // a terminal gone already shows up as a hangup
    }
  }
  loop.takingBack = false;
  const SignalsBlocked blocked;
  if (s.empty() && signal_safe::rawOn()) {
    session.leaveSent = 0;
    session.leaveOwed = 1;
  }
  if (sent < s.size() || !signal_safe::rawOn() || !signal_safe::leaveOwed()) return false;
  session.holding = 1;
  if (session.framesOnTty) dup2(STDOUT_FILENO, session.framesFd);
  return true;
}

namespace {

// In the foreground, the terminal is taken back unless it is still as the
// program set it. True when it was taken back.
bool takeBackIfForeground() noexcept {
  if (tcgetpgrp(session.ttyFd) != getpgrp()) return false;
  if (session.holding != 0) {
    termios now{};
    if (tcgetattr(session.ttyFd, &now) != 0 || stillRaw(now, session.raw)) return false;
    signal_safe::release();  // stopped by SIGSTOP, and the shell set its own modes
  }
  return switchToRaw() && sendEnterStrings();
}

}  // namespace

void settle() noexcept {
  if (!loop.running) return;
  const bool continued = loop.continued;
  const bool resized = loop.resized;
  loop.continued = loop.resized = false;
  bool tookBack = false;
  const long long now = monotonicNs();
  if (continued || (session.holding == 0 && now >= loop.nextForegroundCheckNs)) {
    tookBack = takeBackIfForeground();
    if (session.holding == 0) loop.nextForegroundCheckNs = now + foregroundCheckNs;
  }
  if ((tookBack || resized) && session.holding != 0) loop.queue.takeResize();
}

namespace {

// Glyphs for the terminal wait, the tick off, while it is not ours.
void waitUntilHeld() noexcept {
  while (session.framesOnTty && session.holding == 0 && !loop.queue.frameMustEnd(monotonicNs())) {
    tick::disarm();
    hear({});
    settle();
  }
}

bool frameMayGoOn(void*) {
  lookAround();
  settle();
  waitUntilHeld();
  tick::arm();
  return !loop.queue.frameMustEnd(monotonicNs());
}

// Part of a glyph is out: the rest follows, unless the terminal is gone or
// the frame must end and the rest found no room in time.
bool frameMayFinishGlyph(void* context) {
  if (frameMayGoOn(context)) return true;
  const long long now = monotonicNs();
  return !loop.queue.hungUp() && now < endBy(now);
}

// Once the frame must end, only the rest of a glyph is waited for, and what
// is typed no longer matters.
bool frameWaitForRoom(void*, int fd, long long untilNs) {
  tick::disarm();
  const long long now = monotonicNs();
  Listening l;
  l.roomFd = fd;
  l.untilNs = untilNs;
  if (loop.queue.frameMustEnd(now)) {
    l.untilNs = earlierOf(untilNs, endBy(now));
    l.everything = false;
  }
  const Heard h = hear(l);
  session.attention = 1;  // the frame asks after every wait, and the tick comes back
  return h.room && !h.timeUp;
}

}  // namespace

FrameHook heldFrameHook() noexcept {
  WriteSeam seam;
  seam.attention = &session.attention;
  seam.mayGoOn = frameMayGoOn;
  seam.mayFinish = frameMayFinishGlyph;
  seam.waitForRoom = frameWaitForRoom;
  return {session.framesFd, seam};
}

}  // namespace roomgrid
