// SPDX-License-Identifier: MIT
// The events waiting for the loop, and the rules of time that decide them.
// Pure: bytes, failures and the time go in; events and the next deadline
// come out. No I/O and no clock of its own, so tests drive it step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "event.hpp"
#include "key_decoder.hpp"

namespace roomgrid {

class EventQueue {
 public:
  // Ctrl+C ends the program soon after it was read, whatever is owed:
  // events before it are handed out only until this long after it came.
  static constexpr long long owedWorkNs = 100'000'000;
  // An unfinished sequence (a lone Escape, the start of a UTF-8 character)
  // becomes its event after this much silence on the terminal's input. A
  // terminal sends the bytes of one key press in one write, so only a
  // transport split needs the wait.
  static constexpr long long pendingTimeoutNs = 50'000'000;
  // Failed reads that keep coming, with no byte between, are a terminal
  // that is gone, not one to spin on.
  static constexpr int maxConsecutiveErrors = 64;
  // A terminal that takes no byte for this long is not waited for on the way
  // out (the rest of a glyph cut in two, the leave strings)...
  static constexpr long long leaveWaitNs = 90'000'000;
  // ...and after Ctrl+C the program is out by this long after it came: the
  // frames owed before it have their tenth, and its answer its fifth of a
  // second, less room for the exit itself on a loaded machine.
  static constexpr long long quitLeaveByNs = 180'000'000;

  // `quitKey` is the key code that ends the program, with or without Alt.
  explicit EventQueue(std::uint16_t quitKey) noexcept : quitKey_(quitKey) {}

  // Teaches the decoder a key string of the terminal's.
  void addKeySequence(const std::string& bytes, std::uint16_t key);

  // Bytes read from the terminal at `nowNs`; `heardLateByNs` is how long
  // they may have waited before they were read (up to a tick when read
  // between two glyphs), which the quit key's deadline takes off.
  void takeBytes(const unsigned char* data, std::size_t size, long long nowNs, long long heardLateByNs = 0);
  // A read that failed for a reason that may pass: an Error event, or a
  // hang-up once too many came in a row.
  void takeReadError();
  // The terminal is gone: Hangup from now on, before anything else.
  void takeHangup();
  // The size changed, or the terminal was taken back: a frame to draw
  // afresh. Merges with a resize already waiting.
  void takeResize();

  // Moves the clock to `nowNs`: an unfinished sequence whose silence has
  // lasted pendingTimeoutNs becomes its event.
  void advance(long long nowNs);
  // When advance or next may change without any input: the end of the
  // Escape wait or the quit key's deadline (which stays once passed: the
  // caller is to end); 0 when there is none.
  long long nextDeadlineNs() const;

  // The next event at `nowNs`: Hangup once the terminal is gone; the quit
  // key once its deadline has passed (what was owed is dropped); otherwise
  // the oldest event, or None when there is none.
  Event next(long long nowNs);
  // The frame under way must end between two glyphs: the terminal is gone,
  // or the quit key's deadline has passed.
  bool frameMustEnd(long long nowNs) const;

  // The time the end shares, once the frame or the program must end: the
  // leave wait from the first time it is asked, and no later than the quit
  // key's answer allows. Fixed once asked.
  long long endBy(long long nowNs);

  bool hungUp() const { return hungUp_; }
  // The quit key has been read; from then on what is typed is not ours.
  bool quitRead() const { return quitSeen_; }
  // When it came (dated back by how long it may have waited); 0 before.
  long long quitReadAtNs() const { return quitSeen_ ? quitDeadlineNs_ - owedWorkNs : 0; }
  bool isQuit(const Event& e) const { return e.kind == EventKind::Key && e.key == quitKey_; }

 private:
  std::uint16_t quitKey_;
  KeyDecoder decoder_;
  std::vector<Event> events_;
  std::size_t head_ = 0;        // events_[head_] is handed out next
  std::vector<Event> decoded_;  // the decoder's output, reused
  long long lastInputNs_ = 0;
  int consecutiveErrors_ = 0;
  bool hungUp_ = false;
  bool quitSeen_ = false;
  Event quit_{};
  long long quitDeadlineNs_ = 0;
  long long endByNs_ = 0;
};

}  // namespace roomgrid
