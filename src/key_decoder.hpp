// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends into events: one key press, one event.
// Pure: no I/O and no clock, so tests and fuzzers can drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "event.hpp"

namespace roomgrid {

class KeyDecoder {
 public:
  // Teaches the decoder a key sequence from the terminal's description
  // (e.g. its cursor-up string). Sequences that do not start with Escape, or
  // that hold another control byte, are ignored.
  void addKeySequence(const std::string& sequence, std::uint16_t key);

  // Decodes `size` bytes, appending an event for each complete key, mouse
  // report or malformed run. Chunk boundaries do not matter: an unfinished
  // sequence is kept for the next call. A control byte always ends an
  // unfinished sequence and is then decoded on its own, so Ctrl+C is never
  // swallowed. Escape followed by a complete sequence is one Alt key, and
  // Escape followed by a control byte is that control key with Alt. A
  // report the terminal sends (OSC, DCS, APC, PM or SOS: Escape and one of
  // ] P _ ^ X, up to ST, or BEL for OSC) is one event however long; its
  // content is not kept. At most one event is appended per byte.
  void feed(const unsigned char* data, std::size_t size, std::vector<Event>& out);

  // True while an unfinished sequence waits for more bytes.
  bool pending() const { return state_ != State::Ground; }

  // Nothing followed in time: a lone Escape is the Escape key, and any other
  // unfinished sequence becomes one event.
  void flush(std::vector<Event>& out);

 private:
  enum class State : std::uint8_t { Ground, Utf8, Escape, Csi, Ss3, X10Mouse, Known, Report, ReportEscape };

  void step(unsigned char b, std::vector<Event>& out);
  void stepEscape(unsigned char b, std::vector<Event>& out);
  void complete(Event e, std::vector<Event>& out);
  void dropAltPrefix(std::vector<Event>& out);
  void stepGround(unsigned char b, std::vector<Event>& out);
  bool stepKnown(unsigned char b, std::vector<Event>& out);
  void startUtf8(unsigned char lead, bool alt);
  void finishSequence(std::vector<Event>& out);
  void abandon(std::vector<Event>& out);
  void restart(unsigned char b, std::vector<Event>& out);
  void reset();

  struct KnownKey {
    std::string sequence;
    std::uint16_t key;
  };
  std::vector<KnownKey> known_;

  static constexpr std::size_t maxKept = 32;
  State state_ = State::Ground;
  unsigned char seq_[maxKept] = {};
  std::size_t seqLen_ = 0;
  bool overlong_ = false;      // more bytes than kept; still parsed to its end
  bool intermediate_ = false;  // an intermediate byte was seen in a CSI
  bool alt_ = false;           // the UTF-8 character follows an Escape
  bool osc_ = false;           // the report is an OSC, which BEL may end too
  // An Escape came before the Escape that starts this sequence: if the
  // sequence completes, the two are one Alt key (ESC ESC [ A is Alt+Up);
  // otherwise the first is an Escape key of its own.
  bool altPrefix_ = false;
  std::uint32_t codePoint_ = 0;
  int utf8Needed_ = 0;
  unsigned char utf8Lead_ = 0;
  int utf8Seen_ = 0;
};

}  // namespace roomgrid
