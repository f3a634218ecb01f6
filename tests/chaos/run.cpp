// SPDX-License-Identifier: MIT
#include "chaos/run.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "pty_harness.hpp"

namespace roomgrid::chaos {

namespace {

using namespace roomgrid::test;
using Clock = std::chrono::steady_clock;

// Ctrl+C is answered within 200 ms; a stopwatch, the only witness of an
// end, is bound at three times that.
constexpr auto ctrlCBound = std::chrono::milliseconds(600);
const std::string shellKeys = "echo TYPED-FOR-THE-SHELL\r";

// What the terminal saw, read as it grows: its enter (E) and leave (L)
// strings, whether a glyph came while the program did not hold it, and the
// frames' bytes that came while it did (between its enter and leave
// strings), the carriage returns of the terminal's output processing taken
// out. What came outside is the shell's (an echo), or a glyph out of place.
class TerminalReading {
 public:
  void update(const std::string& tty) {
    while (at_ < tty.size()) {
      if (tty.compare(at_, enterXterm.size(), enterXterm) == 0) {
        tokens += 'E';
        inside_ = true;
        at_ += enterXterm.size();
      } else if (tty.compare(at_, leaveXterm.size(), leaveXterm) == 0) {
        tokens += 'L';
        inside_ = false;
        at_ += leaveXterm.size();
      } else if (unfinished(tty)) {
        return;  // a string still on its way (or given up), or a line feed may follow
      } else {
        const char ch = tty[at_];
        if (!inside_ && glyphOutside.empty() && tty.compare(at_, 2, "\xe2\x94") == 0) {
          glyphOutside =
              "byte " + std::to_string(at_) + " of the terminal's transcript, after \"" + tokens + "\"";
        }
        // Output processing's carriage return before a line feed; or before
        // the leave strings, when the line feed after it was dropped with
        // the rest of what a stalled terminal had not taken.
        const bool processing =
            ch == '\r' && (tty[at_ + 1] == '\n' || tty.compare(at_ + 1, leaveXterm.size(), leaveXterm) == 0);
        if (inside_ && !processing) frames += ch;
        ++at_;
      }
    }
  }
  // What is left could be the start of an enter or leave string, or a
  // carriage return whose line feed is still to come.
  bool unfinished(const std::string& tty) const {
    const std::size_t left = tty.size() - at_;
    if (tty[at_] == '\r') return left == 1;
    return tty[at_] == '\x1b' && (left < leaveXterm.size() || left < enterXterm.size()) &&
           (enterXterm.starts_with(tty.substr(at_)) || leaveXterm.starts_with(tty.substr(at_)));
  }
  long count(char token) const { return static_cast<long>(std::count(tokens.begin(), tokens.end(), token)); }

  std::string tokens;
  std::string glyphOutside;
  std::string frames;

 private:
  std::size_t at_ = 0;
  bool inside_ = false;
};

// A file read as it grows.
class FileReading {
 public:
  explicit FileReading(std::string path) : path_(std::move(path)) {}
  const std::string& update() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(bytes.size()));
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
      bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    return bytes;
  }
  std::string bytes;

 private:
  std::string path_;
};

struct Frames {
  long whole = 0;
  std::size_t cut = 0;  // bytes of a frame under way
  std::string broken;   // what is wrong, if anything
};

// The frames in a stream that only grows, checked once each.
class FrameCount {
 public:
  explicit FrameCount(std::string frame) : frame_(std::move(frame)) {}
  // `atRest`: nothing is being written, so a frame under way must be cut
  // between two glyphs; otherwise a glyph may be on its way.
  Frames update(const std::string& stream, bool atRest) {
    if (frame_.empty()) {
      if (!stream.empty()) f_.broken = "bytes where no frame has any";
      return f_;
    }
    for (; f_.broken.empty() && checked_ + frame_.size() <= stream.size(); checked_ += frame_.size()) {
      if (stream.compare(checked_, frame_.size(), frame_) != 0) {
        std::size_t d = 0;
        while (stream[checked_ + d] == frame_[d]) ++d;
        f_.broken = "frame " + std::to_string(f_.whole + 1) + " differs at its byte " + std::to_string(d) +
                    " (a glyph lost, split or repeated)";
        return f_;
      }
      ++f_.whole;
    }
    const std::string rest = stream.substr(checked_);
    if (f_.broken.empty() && (atRest ? !isGlyphPrefix(rest, frame_) : !frame_.starts_with(rest))) {
      f_.broken = "the frame under way, " + std::to_string(rest.size()) +
                  " bytes, is not the start of one cut between glyphs";
    }
    f_.cut = rest.size();
    return f_;
  }

 private:
  std::string frame_;
  std::size_t checked_ = 0;
  Frames f_;
};

// The enter and leave strings seen against those expected, where '?' is
// an enter that may or may not have come.
bool matches(std::string_view seen, std::string_view expected) {
  if (expected.empty()) return seen.empty();
  if (expected[0] == '?') {
    return matches(seen, expected.substr(1)) ||
           (!seen.empty() && seen[0] == 'E' && matches(seen.substr(1), expected.substr(1)));
  }
  return !seen.empty() && seen[0] == expected[0] && matches(seen.substr(1), expected.substr(1));
}

// `seen` is what `expected` begins with, the rest cut off.
bool startsLike(std::string_view seen, std::string_view expected) {
  for (std::size_t n = 0; n <= expected.size(); ++n) {
    if (matches(seen, expected.substr(0, n))) return true;
  }
  return false;
}

// The last of what the terminal saw, escaped, for a failure's report.
std::string transcriptTail(const std::string& tty, const std::string& tokens) {
  constexpr std::size_t shown = 600;
  const std::size_t from = tty.size() > shown ? tty.size() - shown : 0;
  std::string out = "the terminal saw " + std::to_string(tty.size()) + " bytes, enter and leave strings \"" +
                    tokens + "\"; " + (from > 0 ? "its last " + std::to_string(shown) + ": " : "all: ");
  for (std::size_t i = from; i < tty.size(); ++i) {
    const auto ch = static_cast<unsigned char>(tty[i]);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch >= 0x20 && ch < 0x7f) {
      out += static_cast<char>(ch);
    } else {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

class Run {
 public:
  explicit Run(const Schedule& s)
      : s_(s), frame_(expectedFrame(s.cols, s.rows)), counted_(frame_), fileRead_(file_.path()) {}

  Verdict go() {
    start();
    for (std::size_t i = 0; i < s_.steps.size() && !v_.failed; ++i) {
      const Step& st = s_.steps[i];
      const bool atOnce = i + 1 < s_.steps.size() && s_.steps[i + 1].act == Act::CtrlCAtOnce;
      step(st, atOnce);
      if (!v_.failed) ++v_.stepsRun;
      if (!v_.failed && !ended_) checkSoFar();
      if (ended_) break;
    }
    if (!v_.failed && !ended_) end(Step{Act::CtrlC});
    if (c_ && !c_->exited()) {
      kill(c_->jobPid(), SIGKILL);
      c_->waitExit();
    }
    return v_;
  }

 private:
  bool fail(const char* kind, const std::string& what) {
    if (!v_.failed) {
      v_.failed = true;
      v_.kind = kind;
      v_.what = "after step " + std::to_string(v_.stepsRun) + ": " + what;
      if (c_) v_.transcript = transcriptTail(c_->tty, tty_.tokens);
      // Gone already, the program tells how it ended.
      if (c_ && !ended_ && c_->waitFor([&] { return c_->exited(); }, 50)) {
        const int status = c_->waitExit();
        v_.what += WIFSIGNALED(status) ? " (it had died by signal " + std::to_string(WTERMSIG(status)) + ")"
                                       : " (it had exited with " + std::to_string(WEXITSTATUS(status)) + ")";
      }
    }
    return false;
  }

  bool holding() const { return !stopped_ && foreground_ && !released_; }
  bool stalled() const { return outStalled_ || ttyStalled_; }

  // What the frames' stream holds so far, and what the terminal saw.
  Frames frames(bool atRest = false) {
    tty_.update(c_->tty);
    switch (s_.out) {
      case Out::Pipe: return counted_.update(c_->out, atRest);
      case Out::File: return counted_.update(fileRead_.update(), atRest);
      case Out::Tty: return counted_.update(tty_.frames, atRest);
    }
    return {};
  }

  void start() {
    Launch l;
    l.args = {std::to_string(s_.cols), std::to_string(s_.rows)};
    l.asShellJob = true;
    // As bash does: the shell outlives the terminal's hang-up and passes
    // SIGHUP on to its job.
    l.shellForwardsHangup = true;
    if (s_.sighupIgnored) l.ignoreSignals = {SIGHUP};
    if (s_.intQuitIgnored) l.ignoreSignals.insert(l.ignoreSignals.end(), {SIGINT, SIGQUIT});
    l.blockSignals = blockedSignals(s_.blocked);
    const OutputSettingsItem& found = outputSettingsTable()[static_cast<std::size_t>(s_.outputFound)];
    l.outputFlagsSet = found.set;
    l.outputFlagsCleared = found.cleared;
    if (s_.out == Out::Tty) l.stdoutTo = StdoutTo::Tty;
    if (s_.out == Out::File) stdoutToFile(l, file_);
    c_ = std::make_unique<Child>(l);
    expected_ = "E";
    leaveOwed_ = true;
    if (!c_->waitFor([&] { return c_->tty.starts_with(enterXterm) || c_->exited(); }, generousMs())) {
      fail("start", "no enter strings");
      return;
    }
    sync();
  }

  // Waits until the program has nothing due and every frame it owes is
  // out; then the frames drawn must be within what the steps asked for.
  void sync() {
    if (!holding() || stalled() || v_.failed) return;
    Frames f;
    // Idle with nothing due, everything typed read: seen twice, a pump
    // apart, so that keys still on their way to the program are not missed.
    int idleSeen = 0;
    const auto settled = [&] {
      f = frames();
      if (!f.broken.empty() || (!frame_.empty() && f.whole > hi_)) return true;
      const bool idle = (frame_.empty() || f.whole >= least()) && c_->allTyped() && c_->inputQueued() == 0 &&
                        idleWithNothingDue(c_->jobPid());
      idleSeen = idle ? idleSeen + 1 : 0;
      return idleSeen >= 2;
    };
    if (!c_->waitFor(settled, generousMs())) {
      fail("frames", "never settled: " + std::to_string(f.whole) + " frames, " + std::to_string(least()) +
                         " to " + std::to_string(hi_) + " owed (a frame lost?)");
      return;
    }
    // What the program wrote before it went idle may still be on its way.
    int drains = 0;
    c_->waitFor([&] { return ++drains > 3; });
    f = frames(true);
    if (!f.broken.empty()) {
      fail("glyphs", f.broken);
      return;
    }
    if (!frame_.empty()) {
      if (f.cut != 0) fail("frames", "a frame left cut while idle, " + std::to_string(f.cut) + " bytes");
      if (f.whole < least() || f.whole > hi_) {
        fail("frames", std::to_string(f.whole) + " frames where " + std::to_string(least()) + " to " +
                           std::to_string(hi_) + " were owed");
      }
      lo_ = hi_ = synced_ = f.whole;
      resizeOwed_ = false;
    }
    // Idle, it does not wake.
    if (++syncs_ % 3 == 0 && wrapperCommand().empty() && !v_.failed) {
      const long before = voluntaryWakeUps(c_->jobPid());
      c_->waitFor([] { return false; }, 60);
      if (idleWithNothingDue(c_->jobPid()) && voluntaryWakeUps(c_->jobPid()) - before > 0) {
        fail("wake-ups", "woke while idle with nothing due");
      }
    }
  }

  void checkSoFar() {
    const Frames f = frames();
    if (!f.broken.empty()) fail("glyphs", f.broken);
    if (!frame_.empty() && f.whole > hi_) {
      fail("frames", std::to_string(f.whole) + " frames, more than the " + std::to_string(hi_) + " owed");
    }
    if (!tty_.glyphOutside.empty()) {
      fail("screen", "a glyph on the terminal the program had given back, at " + tty_.glyphOutside);
    }
  }

  // The fewest frames there must be by now.
  long least() const { return lo_ + (resizeOwed_ ? 1 : 0); }

  void owe(long lo, long hi) {
    lo_ += lo;
    hi_ += hi;
  }

  // The terminal taken back: its enter strings come, then a frame afresh.
  // A take-back's fresh frame: like a resize's, it merges with one still
  // waiting to be drawn (a resize's, or an earlier take-back's when a stop
  // came before its frame began).
  void freshFrameOwed() {
    resizeOwed_ = true;
    owe(0, pendingResize_ ? 2 : 1);
  }

  long entersSeen() {
    tty_.update(c_->tty);
    return tty_.count('E');
  }

  // The terminal taken back: its enter strings come, then a frame afresh.
  // `entersBefore`: how many enter strings the terminal had seen before the
  // continue (or the foreground) was given.
  void takenBack(bool wait, long entersBefore) {
    leaveOwed_ = true;
    released_ = false;
    if (releaseUncertain_) {
      // Sent on in the background after SIGSTOP and brought back before it
      // looked: it may never have let the terminal go, and then has nothing
      // to take back (a continue that finds the terminal as it set it). A
      // take-back comes within a foreground check; none by then is none.
      releaseUncertain_ = false;
      if (c_->waitFor([&] { return entersSeen() > entersBefore || c_->exited(); }, promptlyMs())) {
        expected_ += 'E';
        freshFrameOwed();
      } else {
        owe(0, pendingResize_ ? 1 : 0);
      }
      return;
    }
    expected_ += 'E';
    freshFrameOwed();
    if (!wait) return;
    if (!c_->waitFor([&] { return entersSeen() > entersBefore || c_->exited(); }, generousMs()) ||
        c_->exited()) {
      fail("take-back", "not taken back in the foreground (seen " + tty_.tokens + ", expected " + expected_ +
                            ", state " + std::string(1, processState(c_->jobPid())) + " " +
                            currentSyscall(c_->jobPid()) + ")");
    }
  }

  // What was typed is read first, before the terminal is given back (a
  // stop, a fatal signal): bytes still on their way then would meet its line
  // discipline (its echo, Ctrl+\ a SIGQUIT), which is the shell's business.
  // Seen read three times, a pump apart: bytes the terminal has not yet
  // moved to its input queue are not counted there.
  void waitUntilTypedIsRead() {
    if (holding()) {
      int readSeen = 0;
      c_->waitFor(
          [&] {
            readSeen = c_->allTyped() && c_->inputQueued() == 0 ? readSeen + 1 : 0;
            return readSeen >= 3 || c_->exited();
          },
          generousMs());
    }
  }

  void stopWith(int sig) {
    waitUntilTypedIsRead();
    kill(c_->jobPid(), sig);
    if (!c_->waitFor([&] { return processState(c_->jobPid()) == 'T' || c_->exited(); }, generousMs()) ||
        c_->exited()) {
      fail("stop", "did not stop");
    }
  }

  void step(const Step& st, bool ctrlCFollows) {
    switch (st.act) {
      case Act::Key: {
        if (!holding()) return;
        const KeyItem& k = keyTable()[static_cast<std::size_t>(st.a)];
        c_->type(k.bytes);
        owe(1, 1);
        // An Escape alone is answered after 50 ms without input: nothing
        // may follow before.
        if (k.lone && !stalled()) sync();
        return;
      }
      case Act::Paste: {
        if (!holding()) return;
        const std::string bytes = pasteBytes(st.a, st.b);
        const auto split = static_cast<std::size_t>(st.c);
        if (split > 0 && split < bytes.size()) {
          c_->type(bytes.substr(0, split));
          c_->type(bytes.substr(split));
        } else {
          c_->type(bytes);
        }
        owe(st.a, st.a);
        return;
      }
      case Act::Report:
        if (!holding()) return;
        c_->type(reportTable()[static_cast<std::size_t>(st.a)].bytes);
        owe(1, 1);
        return;
      case Act::Resize:
        for (int i = 0; i < st.a; ++i) {
          size_ = size_ == 50 ? 40 : 50;
          c_->resize(size_, static_cast<unsigned short>(size_ * 3));
        }
        // To the foreground's process group: in the background, the shell's.
        // Resizes not yet drawn merge (one frame for the storm), also with
        // a take-back's fresh frame.
        if (holding()) {
          resizeOwed_ = true;
          owe(0, st.a);
        }
        if (stopped_ && foreground_) pendingResize_ = true;
        return;
      case Act::Gap: c_->waitFor([] { return false; }, st.a); return;
      case Act::Sync: sync(); return;
      case Act::Stop:
        if (stopped_) return;
        releaseUncertain_ = false;  // its handler lets the terminal go in any case
        if (leaveOwed_) {
          expected_ += 'L';
          leaveOwed_ = false;
        }
        stopWith(SIGTSTP);
        stopped_ = released_ = true;
        sigStopped_ = false;
        handBack();
        return;
      case Act::SigStop:
        if (stopped_) return;
        stopWith(SIGSTOP);
        stopped_ = true;
        sigStopped_ = !released_;
        return;
      case Act::Cont: {
        if (!stopped_) return;
        const long before = entersSeen();
        kill(c_->jobPid(), SIGCONT);
        continued(true, before);
        return;
      }
      case Act::Fg: {
        if (foreground_ && !stopped_) return;
        const long before = entersSeen();
        c_->jobToForeground();
        foreground_ = true;
        continued(!ctrlCFollows, before);
        return;
      }
      case Act::FgQuiet: {
        if (foreground_ || stopped_) return;
        const long before = entersSeen();
        c_->jobToForegroundWithoutContinue();
        foreground_ = true;
        // The foreground check finds it within a tenth of a second.
        takenBack(true, before);
        return;
      }
      case Act::Bg:
        if (!stopped_) return;
        c_->jobToBackground();
        foreground_ = false;
        stopped_ = false;
        // Stopped by SIGSTOP, it still held the terminal: it lets it go once
        // it runs, and then waits with the foreground check's time. Seen so,
        // a fg that follows takes it back; unseen (busy drawing to a file),
        // fg may come before it looked.
        releaseUncertain_ =
            sigStopped_ && !c_->waitFor(
                               [&] {
                                 return (idleInPoll(c_->jobPid()) && !idleWithNothingDue(c_->jobPid())) ||
                                        c_->exited();
                               },
                               promptlyMs());
        released_ = true;
        sigStopped_ = pendingResize_ = false;
        return;
      case Act::StallOut:
        if (s_.out == Out::Pipe) c_->stallStdout(outStalled_ = true);
        return;
      case Act::ResumeOut: c_->stallStdout(outStalled_ = false); return;
      case Act::StallTty: c_->stallTty(ttyStalled_ = true); return;
      case Act::ResumeTty: c_->stallTty(ttyStalled_ = false); return;
      default: end(st); return;
    }
  }

  // The shell's fg, as a step of the ending.
  void toTheForeground(bool waitForTheTakeBack) {
    const long before = entersSeen();
    c_->jobToForeground();
    foreground_ = true;
    continued(waitForTheTakeBack, before);
  }

  // Continued where the job now stands.
  void continued(bool waitForTheTakeBack, long entersBefore) {
    stopped_ = false;
    if (foreground_) {
      if (released_) {
        takenBack(waitForTheTakeBack, entersBefore);
      } else if (sigStopped_ && pendingResize_) {
        // Still as the program set it: only the resize, which may merge
        // with one that comes before it is drawn.
        resizeOwed_ = true;
        owe(0, 1);
      }
    } else {
      released_ = true;
    }
    sigStopped_ = pendingResize_ = false;
  }

  // The hand-back of a stop: its leave strings are out before it stops.
  void handBack() {
    if (v_.failed) return;
    const std::size_t want = static_cast<std::size_t>(std::count(expected_.begin(), expected_.end(), 'L'));
    const auto leaves = [&] {
      tty_.update(c_->tty);
      return static_cast<std::size_t>(tty_.count('L'));
    };
    if (!c_->waitFor([&] { return leaves() >= want; }, promptlyMs())) {
      fail("hand-back", "stopped without handing the terminal back (seen " + tty_.tokens + ", expected " +
                            expected_ + ")");
    }
  }

  // Whether the program was seen to read the Ctrl+C just typed: it arrived
  // in the terminal's input queue, then left it. What was typed before it
  // was read first (see end), so the arrival seen is Ctrl+C's, not that of
  // a key still queued ahead of it. When that was not seen (a quick read
  // between two looks), the keys for the shell are not typed at all: in the
  // same read as Ctrl+C they would be lost, as the manual says.
  bool ctrlCWasRead() {
    bool arrived = false;
    bool read = false;
    c_->waitFor(
        [&] {
          const int queued = c_->inputQueued();
          arrived = arrived || queued > 0;
          read = arrived && queued == 0;
          return read || c_->exited();
        },
        promptlyMs());
    return read && !c_->exited();
  }

  void end(const Step& st) {
    ended_ = true;
    if (st.act == Act::CtrlCStopped) {
      if (!stopped_ || !foreground_) {
        ended_ = false;
        return;
      }
      // Given back, the terminal is the shell's: Ctrl+C is its SIGINT.
      // Still raw after SIGSTOP, it is a key.
      const bool cooked = released_;
      c_->type("\x03");
      c_->waitFor([&] { return c_->inputQueued() == 0; }, promptlyMs());
      c_->jobToForeground();
      finish(cooked ? Ending{SIGINT, 0, false} : Ending{0, 0, true});
      return;
    }
    if (stopped_ && st.act != Act::HangUp) {
      // A stopped job hears neither Ctrl+C nor a fatal signal until it goes
      // on: send it on first.
      toTheForeground(true);
      if (v_.failed) return;
    }
    switch (st.act) {
      case Act::CtrlC:
      case Act::CtrlCAtOnce: {
        if (!foreground_) toTheForeground(true);
        if (st.a != 0) waitUntilTypedIsRead();
        const auto typed = Clock::now();
        c_->type("\x03");
        if (st.a != 0 && ctrlCWasRead()) {
          // Once the program has read Ctrl+C, what is typed is the shell's.
          c_->type(shellKeys);
          shellKeysTyped_ = true;
        }
        if (!c_->waitFor([&] { return c_->exited(); }, generousMs())) {
          fail("ctrl-c", "Ctrl+C not answered");
          return;
        }
        // (Looking for the read above takes time of its own.)
        if (wrapperCommand().empty() && Clock::now() - typed > ctrlCBound && st.act == Act::CtrlC &&
            st.a == 0) {
          fail("ctrl-c",
               "Ctrl+C answered only after " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed).count()) +
                   " ms");
        }
        finish(st.act == Act::CtrlCAtOnce ? Ending{SIGINT, 0, true} : Ending{0, 0, false});
        return;
      }
      case Act::HangUp:
        if (stopped_) toTheForeground(false);
        framesAtHangUp_ = frames().whole;
        c_->hangUp();
        hungUp_ = true;
        // SIGHUP from the shell a moment later, as decided for it; or, when
        // the shell is slower than the program's wait for it, status 1.
        finish(s_.sighupIgnored ? Ending{0, 1, false} : Ending{SIGHUP, 1, false});
        return;
      case Act::Signal: {
        // A signal ignored at start stays ignored: then SIGTERM ends it.
        const bool ignored = (st.a == SIGHUP && s_.sighupIgnored) ||
                             ((st.a == SIGINT || st.a == SIGQUIT) && s_.intQuitIgnored);
        const int sig = ignored ? SIGTERM : st.a;
        waitUntilTypedIsRead();
        kill(c_->jobPid(), sig);
        finish(Ending{sig, 0, false});
        return;
      }
        return;
      default: return;
    }
  }

  // How the program must end: by `signal`, or with `status`; `orExitZero`:
  // an exit with status 0 will do as well.
  struct Ending {
    int signal;
    int status;
    bool orExitZero;
  };

  void finish(const Ending& e) {
    if (v_.failed) return;
    if (!c_->waitFor([&] { return c_->exited(); }, generousMs())) {
      fail("end", "did not end: state " + std::string(1, processState(c_->jobPid())) + " " +
                      currentSyscall(c_->jobPid()));
      return;
    }
    const int status = c_->waitExit();
    const bool bySignal = e.signal != 0 && WIFSIGNALED(status) && WTERMSIG(status) == e.signal;
    const bool byStatus =
        (e.signal == 0 || e.status != 0) && WIFEXITED(status) && WEXITSTATUS(status) == e.status;
    const bool zero = e.orExitZero && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!bySignal && !byStatus && !zero) {
      const std::string how = WIFSIGNALED(status) ? "died by signal " + std::to_string(WTERMSIG(status))
                                                  : "exited with " + std::to_string(WEXITSTATUS(status));
      const std::string want =
          e.signal != 0 ? "death by signal " + std::to_string(e.signal) : "exit " + std::to_string(e.status);
      fail("end", how + ", where " + want + " was due");
    }
    if (hungUp_) {
      const std::string line = byStatus ? "roomgrid: the terminal hung up\n" : "";
      if (c_->err != line) fail("hang-up", "standard error \"" + c_->err + "\"");
    } else if (!sameSettings(c_->ttySettings(), c_->initialSettings())) {
      fail("settings", "the terminal's settings not given back as they were");
    }
    if (shellKeysTyped_ && c_->inputQueued() != static_cast<int>(shellKeys.size())) {
      fail("shell-keys", std::to_string(c_->inputQueued()) + " of the " + std::to_string(shellKeys.size()) +
                             " bytes typed for the shell left for it");
    }
    // A stalled terminal has the frame bytes it never took dropped on the
    // way out, so that the leave strings fit: what it shows of the frame
    // under way may end inside a glyph.
    const Frames f = frames(!(s_.out == Out::Tty && ttyStalled_));
    if (!f.broken.empty()) fail("glyphs", f.broken);
    // Heard, a hang-up drops what is owed: at most the frame under way
    // finishes (and one more may have been on its way to a pipe).
    // A frame of 64 KiB takes longer than a tick to draw, so a tick's worth
    // is the frame under way and the next.
    if (hungUp_ && frame_.size() >= 65536 && s_.out != Out::Tty) {
      const long inFlight = s_.out == Out::Pipe ? 2 : 1;
      if (f.whole > framesAtHangUp_ + 1 + inFlight) {
        fail("hang-up",
             std::to_string(f.whole - framesAtHangUp_) + " frames drawn after the terminal hung up");
      }
    }
    if (!frame_.empty() && (f.whole < synced_ || f.whole > hi_)) {
      fail("frames", std::to_string(f.whole) + " frames at the end, where " + std::to_string(synced_) +
                         " to " + std::to_string(hi_) + " may be");
    }
    if (!tty_.glyphOutside.empty()) {
      fail("screen", "a glyph on the terminal the program had given back, at " + tty_.glyphOutside);
    }
    // The leave strings once after each enter; a terminal gone or stalled
    // may have kept the last from going out, and a Ctrl+C with the take-back
    // under way may have come before it.
    std::string expected = expected_;
    if (leaveOwed_ && !hungUp_) expected += 'L';
    const bool lastMayLack = hungUp_ || ttyStalled_ || e.orExitZero;
    const std::string& seen = tty_.tokens;
    const bool asExpected = matches(seen, expected) ||
                            (lastMayLack && (matches(seen + 'L', expected) || startsLike(seen, expected)));
    if (!asExpected) {
      fail("strings", "the terminal saw enter and leave strings \"" + seen + "\", not \"" + expected + "\"");
    }
  }

  const Schedule& s_;
  const std::string frame_;
  const TempFile file_;
  FrameCount counted_;
  FileReading fileRead_;
  TerminalReading tty_;
  std::unique_ptr<Child> c_;
  Verdict v_;
  bool ended_ = false;
  bool stopped_ = false;
  bool foreground_ = true;
  bool released_ = false;
  bool sigStopped_ = false;  // stopped without handing back: still raw
  bool pendingResize_ = false;
  bool releaseUncertain_ = false;
  bool resizeOwed_ = false;  // a fresh frame (a resize's, a take-back's) is owed, unless it merged
  long framesAtHangUp_ = 0;
  bool outStalled_ = false;
  bool ttyStalled_ = false;
  bool hungUp_ = false;
  bool shellKeysTyped_ = false;
  bool leaveOwed_ = false;
  std::string expected_;  // the enter and leave strings the terminal should have seen
  long lo_ = 1;
  long hi_ = 1;
  long synced_ = 0;
  int syncs_ = 0;
  unsigned short size_ = 50;
};

}  // namespace

Verdict runSchedule(const Schedule& s) { return Run(s).go(); }

Schedule shrink(const Schedule& s, const Verdict& failure, int seconds, Verdict& last) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  Schedule best = s;
  last = failure;
  const auto stillFails = [&](const Schedule& candidate) {
    if (Clock::now() >= until) return false;
    const Verdict v = runSchedule(candidate);
    if (!v.failed || v.kind != failure.kind) return false;
    last = v;
    return true;
  };
  // Steps dropped, in halves, then quarters, and so on down to one.
  for (std::size_t chunk = best.steps.size() / 2; chunk >= 1 && Clock::now() < until; chunk /= 2) {
    for (std::size_t at = 0; at + chunk <= best.steps.size() && Clock::now() < until;) {
      Schedule candidate = best;
      candidate.steps.erase(candidate.steps.begin() + static_cast<std::ptrdiff_t>(at),
                            candidate.steps.begin() + static_cast<std::ptrdiff_t>(at + chunk));
      if (stillFails(candidate)) {
        best = candidate;
      } else {
        at += chunk;
      }
    }
  }
  // Each step made smaller: pastes and storms halved, gaps cut.
  for (std::size_t i = 0; i < best.steps.size() && Clock::now() < until; ++i) {
    for (;;) {
      Schedule candidate = best;
      Step& st = candidate.steps[i];
      if ((st.act == Act::Paste || st.act == Act::Resize) && st.a > 1) {
        st.a /= 2;
        if (st.act == Act::Paste && st.c >= static_cast<int>(pasteBytes(st.a, st.b).size())) st.c = 0;
      } else if (st.act == Act::Gap && st.a > 0) {
        st.a /= 4;
      } else {
        break;
      }
      if (!stillFails(candidate)) break;
      best = candidate;
    }
  }
  return best;
}

}  // namespace roomgrid::chaos
