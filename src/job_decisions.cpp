// SPDX-License-Identifier: MIT
#include "job_decisions.hpp"

namespace roomgrid {

WaitMoment momentFor(const JobMoment& j, const WaitNeed& need, const Sources& s) noexcept {
  WaitMoment m;
  m.nowNs = s.nowNs;
  m.roomFd = need.roomFd;
  m.untilNs = need.untilNs;
  if (need.onlyItsOwn) return m;
  const bool ours = j.holding || j.takingBack;
  m.ttyFd = s.ttyFd;
  m.ttyKeys = ours && !j.quitRead;
  m.wakeFd = s.wakeFd;
  m.queueDeadlineNs = s.queueDeadlineNs;
  if (j.running && !ours) m.foregroundCheckNs = s.nextForegroundCheckNs;
  return m;
}

WaitNeed roomForAGlyph(const JobMoment& j, int fd, long long untilNs, long long endByNs) noexcept {
  // The end's time counts for nothing yet: frameWaitForRoom passes 0 for it here.
  if (!j.frameMustEnd) return {fd, untilNs, false};
  return {fd, earlierOf(untilNs, endByNs), true};
}

bool looksAtTheForeground(const JobMoment& j, bool continued, bool checkDue) noexcept {
  // A continue counts even while holding, since the shell may have changed the modes during a
  // stop; takeBack then answers Retake.
  return j.running && (continued || (!j.holding && checkDue));
}

TakeBack takeBack(const JobMoment& j, bool inForeground, bool stillAsSet) noexcept {
  if (!inForeground) return TakeBack::No;
  // Asked before stillAsSet, which takeBackIfForeground passes as true when not holding: the other
  // order would answer No and never take the terminal.
  if (!j.holding) return TakeBack::Take;
  return stillAsSet ? TakeBack::No : TakeBack::Retake;
}

bool redraws(bool holdingNow, bool tookBack, bool resized) noexcept {
  // A resize heard without the terminal asks for nothing; taking it back brings a frame anyway.
  return (tookBack || resized) && holdingNow;
}

BeforeAGlyph beforeAGlyph(const JobMoment& j) noexcept {
  // Tested first, or frameMayGoOn would keep waiting for the terminal with a frame that must end.
  if (j.frameMustEnd) return BeforeAGlyph::End;
  if (j.framesOnTty && !j.holding) return BeforeAGlyph::WaitForTheTerminal;
  return BeforeAGlyph::GoOn;
}

bool finishesTheGlyph(const JobMoment& j, bool beforeTheEnd) noexcept { return !j.hungUp && beforeTheEnd; }

}  // namespace roomgrid
