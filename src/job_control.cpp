// SPDX-License-Identifier: MIT
#include "job_control.hpp"

#include <unistd.h>

#include "event_source.hpp"
#include "monotonic_clock.hpp"
#include "tick.hpp"
#include "tty_session.hpp"

namespace roomgrid::job_control {

namespace {

bool running = false;
bool takingBack = false;
long long nextForegroundCheckNs = 0;

JobMoment now(long long nowNs) noexcept {
  JobMoment j;
  j.running = running;
  j.holding = signal_safe::holding();
  j.takingBack = takingBack;
  j.quitRead = events().quitRead();
  j.hungUp = events().hungUp();
  j.frameMustEnd = events().frameMustEnd(nowNs);
  j.framesOnTty = signal_safe::framesOnTty();
  return j;
}

Sources sources(long long nowNs) noexcept {
  Sources s;
  s.nowNs = nowNs;
  s.ttyFd = signal_safe::ttyFd();
  s.wakeFd = signal_safe::wakeFd();
  s.queueDeadlineNs = events().nextDeadlineNs();
  s.nextForegroundCheckNs = nextForegroundCheckNs;
  return s;
}

Heard waitFor(const WaitNeed& need, bool look) noexcept {
  const long long t = monotonicNs();
  return hear(momentFor(now(t), need, sources(t)), look);
}

}  // namespace

void begin() noexcept {
  running = true;
  nextForegroundCheckNs = monotonicNs() + foregroundCheckNs;
}

void end() noexcept { running = false; }

Heard wait(const WaitNeed& need) noexcept { return waitFor(need, false); }

void lookAround() noexcept {
  signal_safe::lowerAttention();
  WaitNeed look;
  look.untilNs = monotonicNs();
  waitFor(look, true);
}

long long endBy(long long nowNs) noexcept { return events().endBy(nowNs); }

namespace {

// The enter strings' wait hears everything itself: no tick while it lasts.
// Once Ctrl+C's time is up (or the terminal hung up) the sending is given up.
bool enterWaitForRoom(void*, int fd, long long) {
  const bool ticking = tick::armed();
  tick::disarm();
  WaitNeed need;
  need.roomFd = fd;
  wait(need);
  if (ticking) tick::arm();
  return !events().frameMustEnd(monotonicNs());
}

}  // namespace

bool sendEnterStrings() noexcept {
  WriteSeam waits;
  waits.waitForRoom = enterWaitForRoom;
  takingBack = true;
  const bool ours = signal_safe::sendEnterStrings(waits);
  takingBack = false;
  return ours;
}

namespace {

// In the foreground, the terminal is taken back unless it is still as the
// program set it. True when it was taken back.
bool takeBackIfForeground() noexcept {
  const bool inForeground = tcgetpgrp(signal_safe::ttyFd()) == getpgrp();
  const bool stillAsSet = !inForeground || !signal_safe::holding() || signal_safe::stillAsSet();
  switch (takeBack(now(monotonicNs()), inForeground, stillAsSet)) {
    case TakeBack::No: return false;
    case TakeBack::Retake: signal_safe::release(); break;
    case TakeBack::Take: break;
  }
  return signal_safe::switchToRaw() && sendEnterStrings();
}

}  // namespace

void settle() noexcept {
  // During entry, what a continue or a resize would ask for is coming
  // anyway: the first frame.
  if (!running) return;
  const signal_safe::WakeNews heard = takeWakeNews();
  const long long t = monotonicNs();
  bool tookBack = false;
  if (looksAtTheForeground(now(t), heard.continued, t >= nextForegroundCheckNs)) {
    tookBack = takeBackIfForeground();
    if (!signal_safe::holding()) nextForegroundCheckNs = t + foregroundCheckNs;
  }
  if (redraws(signal_safe::holding(), tookBack, heard.resized)) events().takeResize();
}

namespace {

bool frameMayGoOn(void*) {
  lookAround();
  settle();
  // Glyphs for the terminal wait, the tick off, while it is not ours.
  BeforeAGlyph next;
  while ((next = beforeAGlyph(now(monotonicNs()))) == BeforeAGlyph::WaitForTheTerminal) {
    tick::disarm();
    wait({});
    settle();
  }
  tick::arm();
  return next == BeforeAGlyph::GoOn;
}

// Part of a glyph is out: the rest follows, unless the terminal is gone or
// the frame must end and the rest found no room in time.
bool frameMayFinishGlyph(void* context) {
  if (frameMayGoOn(context)) return true;
  const long long t = monotonicNs();
  return finishesTheGlyph(now(t), t < endBy(t));
}

bool frameWaitForRoom(void*, int fd, long long untilNs) {
  tick::disarm();
  const long long t = monotonicNs();
  const JobMoment j = now(t);
  const Heard h = wait(roomForAGlyph(j, fd, untilNs, j.frameMustEnd ? endBy(t) : 0));
  signal_safe::raiseAttention();  // the frame asks after every wait, and the tick comes back
  return h.room && !h.timeUp;
}

}  // namespace

FrameHook frameHook() noexcept {
  WriteSeam seam;
  seam.attention = signal_safe::attentionFlag();
  seam.mayGoOn = frameMayGoOn;
  seam.mayFinish = frameMayFinishGlyph;
  seam.waitForRoom = frameWaitForRoom;
  return {signal_safe::framesFd(), seam};
}

}  // namespace roomgrid::job_control
