// SPDX-License-Identifier: MIT
#include "key_decoder.hpp"

#include <cstring>

namespace roomgrid {

namespace {

constexpr unsigned char esc = 0x1B;

bool isControl(unsigned char b) { return b < 0x20; }

Event keyEvent(std::uint16_t key, std::uint8_t mod = 0) { return {EventKind::Key, key, mod, 0}; }

Event charEvent(std::uint32_t ch, std::uint8_t mod = 0) { return {EventKind::Key, 0, mod, ch}; }

// The first parameter of a CSI sequence, or -1 when it has none.
int firstParam(const unsigned char* params, std::size_t size) {
  int value = -1;
  for (std::size_t i = 0; i < size && params[i] != ';'; ++i) {
    if (params[i] < '0' || params[i] > '9') return -1;
    value = (value < 0 ? 0 : value) * 10 + (params[i] - '0');
    if (value > 9999) return -1;
  }
  return value;
}

// xterm encodes modifiers as 1 + bits in the second parameter; bit 2 is Alt.
std::uint8_t modifiers(const unsigned char* params, std::size_t size) {
  const void* semi = std::memchr(params, ';', size);
  if (semi == nullptr) return 0;
  const auto* rest = static_cast<const unsigned char*>(semi) + 1;
  const int m = firstParam(rest, size - static_cast<std::size_t>(rest - params));
  return (m > 1 && ((m - 1) & 2) != 0) ? ModAlt : 0;
}

// The numbers of a CSI sequence's parameters, each up to three parts
// (`1;5:2` is {1}, {5, 2}); -1 where one is left out. False when the
// parameters are not numbers of that shape.
struct KeyReport {
  int field[3][3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
};

bool readKeyReport(const unsigned char* params, std::size_t size, KeyReport& r) {
  std::size_t field = 0;
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = params[i];
    if (b == ';') {
      if (++field == 3) return false;
      part = 0;
    } else if (b == ':') {
      if (++part == 3) return false;
    } else if (b >= '0' && b <= '9') {
      int& v = r.field[field][part];
      v = (v < 0 ? 0 : v) * 10 + (b - '0');
      if (v > 0x10FFFF) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A key report in a keyboard protocol a program may have left on: CSI u
// (CSI code ; modifiers[:event] u) or xterm's modifyOtherKeys (CSI 27 ;
// modifiers ; code ~). The modifiers are 1 + bits: Shift 1, Alt 2, Ctrl 4,
// Caps Lock 64. A press or a repeat of `c` with Ctrl among them is Ctrl+C
// (with Alt, too); a release, or any other key, is one unknown key.
Event keyReport(const unsigned char* params, std::size_t size, unsigned char final) {
  KeyReport r;
  if (!readKeyReport(params, size, r)) return keyEvent(KeyUnknown);
  int code = r.field[0][0];
  int mods = r.field[1][0];
  int kind = r.field[1][1];
  if (final == '~') {
    if (r.field[0][0] != 27 || r.field[0][1] >= 0 || kind >= 0) return keyEvent(KeyUnknown);
    code = r.field[2][0];
  }
  if (mods < 1) mods = 1;
  const int bits = mods - 1;
  const bool shifted = (bits & (1 | 64)) != 0;
  const bool isC = code == 'c' || (code == 'C' && shifted);
  const bool pressOrRepeat = kind < 0 || kind == 1 || kind == 2;
  if (!isC || (bits & 4) == 0 || !pressOrRepeat) return keyEvent(KeyUnknown);
  return keyEvent(KeyCtrlC, (bits & 2) != 0 ? ModAlt : 0);
}

std::uint16_t letterKey(unsigned char final) {
  switch (final) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    case 'P': return KeyF1;
    case 'Q': return KeyF2;
    case 'R': return KeyF3;
    case 'S': return KeyF4;
    case 'Z': return KeyBackTab;
    default: return KeyUnknown;
  }
}

std::uint16_t tildeKey(int code) {
  switch (code) {
    case 1:
    case 7: return KeyHome;
    case 2: return KeyInsert;
    case 3: return KeyDelete;
    case 4:
    case 8: return KeyEnd;
    case 5: return KeyPageUp;
    case 6: return KeyPageDown;
    case 11: return KeyF1;
    case 12: return KeyF2;
    case 13: return KeyF3;
    case 14: return KeyF4;
    case 15: return KeyF5;
    case 17: return KeyF6;
    case 18: return KeyF7;
    case 19: return KeyF8;
    case 20: return KeyF9;
    case 21: return KeyF10;
    case 23: return KeyF11;
    case 24: return KeyF12;
    default: return KeyUnknown;
  }
}

}  // namespace

void KeyDecoder::addKeySequence(const std::string& sequence, std::uint16_t key) {
  if (sequence.size() < 2 || sequence.size() > maxKept || sequence[0] != '\x1b') return;
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    if (isControl(static_cast<unsigned char>(sequence[i]))) return;
  }
  known_.push_back({sequence, key});
}

void KeyDecoder::feed(const unsigned char* data, std::size_t size, std::vector<Event>& out) {
  for (std::size_t i = 0; i < size; ++i) step(data[i], out);
}

void KeyDecoder::flush(std::vector<Event>& out) {
  if (state_ != State::Ground) abandon(out);
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  seqLen_ = 0;
  overlong_ = false;
  intermediate_ = false;
  alt_ = false;
  osc_ = false;
  altPrefix_ = false;
}

// A sequence is complete: one event, an Alt key when an Escape came first.
void KeyDecoder::complete(Event e, std::vector<Event>& out) {
  if (altPrefix_) e.mod |= ModAlt;
  out.push_back(e);
  reset();
}

// What follows the second Escape is no sequence: the first Escape was a key
// press of its own.
void KeyDecoder::dropAltPrefix(std::vector<Event>& out) {
  if (!altPrefix_) return;
  out.push_back(keyEvent(KeyEscape));
  altPrefix_ = false;
}

// Emits one event for an unfinished sequence. The short ones have a meaning
// of their own: Escape alone, or Escape and '[' / 'O' typed as Alt keys.
void KeyDecoder::abandon(std::vector<Event>& out) {
  if (state_ == State::ReportEscape) {
    // The report so far is one event, and the Escape after it another.
    state_ = State::Report;
    abandon(out);
    out.push_back(keyEvent(KeyEscape));
    return;
  }
  if (altPrefix_ && state_ == State::Escape && seqLen_ == 1) {
    // Two Escapes and nothing after them: one key press, Alt+Escape.
    out.push_back(keyEvent(KeyEscape, ModAlt));
    reset();
    return;
  }
  dropAltPrefix(out);
  if (state_ == State::Utf8) {
    out.push_back(keyEvent(KeyInvalid));
  } else if (seqLen_ == 1) {
    out.push_back(keyEvent(KeyEscape));
  } else if (seqLen_ == 2 && (state_ == State::Csi || state_ == State::Ss3 || state_ == State::Report)) {
    out.push_back(charEvent(seq_[1], ModAlt));
  } else {
    out.push_back(keyEvent(KeyUnknown));
  }
  reset();
}

// `b` cannot continue the unfinished sequence: that becomes one event, and
// `b` starts afresh.
void KeyDecoder::restart(unsigned char b, std::vector<Event>& out) {
  abandon(out);
  stepGround(b, out);
}

// Terminal-specific key strings take precedence over the general grammar,
// which they need not follow. Returns true when `b` was taken.
bool KeyDecoder::stepKnown(unsigned char b, std::vector<Event>& out) {
  if (overlong_ || seqLen_ + 1 > maxKept) return false;
  bool prefix = false;
  for (const KnownKey& k : known_) {
    if (k.sequence.size() <= seqLen_ || static_cast<unsigned char>(k.sequence[seqLen_]) != b ||
        std::memcmp(k.sequence.data(), seq_, seqLen_) != 0) {
      continue;
    }
    if (k.sequence.size() == seqLen_ + 1) {
      complete(keyEvent(k.key), out);
      return true;
    }
    prefix = true;
  }
  if (!prefix) return false;
  // Keep following the terminal's string only where the grammar would stop.
  const bool grammarContinues = (state_ == State::Escape && (b == '[' || b == 'O')) ||
                                ((state_ == State::Csi || state_ == State::Ss3) && b >= 0x20 && b <= 0x3F);
  if (grammarContinues) return false;
  seq_[seqLen_++] = b;
  state_ = State::Known;
  return true;
}

void KeyDecoder::step(unsigned char b, std::vector<Event>& out) {
  switch (state_) {
    case State::Ground: stepGround(b, out); return;

    case State::Utf8: {
      const bool second = utf8Seen_ == 1;
      unsigned char lo = 0x80;
      unsigned char hi = 0xBF;
      if (second && utf8Lead_ == 0xE0) lo = 0xA0;
      if (second && utf8Lead_ == 0xED) hi = 0x9F;
      if (second && utf8Lead_ == 0xF0) lo = 0x90;
      if (second && utf8Lead_ == 0xF4) hi = 0x8F;
      if (b < lo || b > hi) {
        restart(b, out);
        return;
      }
      codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
      ++utf8Seen_;
      if (--utf8Needed_ == 0) {
        out.push_back(charEvent(codePoint_, alt_ ? ModAlt : 0));
        reset();
      }
      return;
    }

    case State::Escape: stepEscape(b, out); return;

    case State::Csi:
    case State::Ss3:
      if (isControl(b) || b >= 0x7F) {
        restart(b, out);
        return;
      }
      if (stepKnown(b, out)) return;
      if (state_ == State::Csi && seqLen_ == 2 && b == 'M') {
        seq_[seqLen_++] = b;
        state_ = State::X10Mouse;
        return;
      }
      if (seqLen_ < maxKept) {
        seq_[seqLen_++] = b;
      } else {
        overlong_ = true;
      }
      if (b >= 0x20 && b <= 0x2F) intermediate_ = true;
      if (b >= 0x40) finishSequence(out);
      return;

    case State::X10Mouse:
      // Three raw bytes follow: button and position, each offset by 32.
      if (isControl(b)) {
        restart(b, out);
        return;
      }
      seq_[seqLen_++] = b;
      if (seqLen_ == 6) complete({EventKind::Mouse, 0, 0, 0}, out);
      return;

    case State::Known:
      if (isControl(b)) {
        restart(b, out);
        return;
      }
      if (stepKnown(b, out)) return;
      restart(b, out);
      return;

    case State::Report:
      if (b == esc) {
        state_ = State::ReportEscape;
      } else if (osc_ && b == 0x07) {
        complete(keyEvent(KeyUnknown), out);
      } else if (isControl(b)) {
        restart(b, out);  // the part so far is one event; the control key follows
      } else {
        seqLen_ = 3;  // it has content: no longer a lone Alt key
      }
      return;

    case State::ReportEscape:
      if (b == '\\') {
        complete(keyEvent(KeyUnknown), out);
        return;
      }
      // Not ST: the report so far is one event, and this Escape starts the
      // next one.
      state_ = State::Report;
      abandon(out);
      stepGround(esc, out);
      step(b, out);
      return;
  }
}

void KeyDecoder::stepEscape(unsigned char b, std::vector<Event>& out) {
  if (b == esc) {
    // The second Escape may start a sequence that the first makes an Alt
    // key; of three in a row, the first two are Alt+Escape and the third
    // starts afresh.
    if (altPrefix_) {
      out.push_back(keyEvent(KeyEscape, ModAlt));
      altPrefix_ = false;
      return;
    }
    altPrefix_ = true;
    return;
  }
  if (isControl(b)) {
    // Alt with a control key (Alt+Enter is ESC CR, Alt+Ctrl+C is ESC ETX):
    // one key press, its code the control byte's.
    dropAltPrefix(out);
    out.push_back(keyEvent(b, ModAlt));
    reset();
    return;
  }
  if (stepKnown(b, out)) return;
  if (b == '[' || b == 'O') {
    seq_[seqLen_++] = b;
    state_ = b == '[' ? State::Csi : State::Ss3;
    return;
  }
  if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
    dropAltPrefix(out);
    seq_[seqLen_++] = b;
    osc_ = b == ']';
    state_ = State::Report;
    return;
  }
  dropAltPrefix(out);
  if (b < 0x7F) {
    out.push_back(charEvent(b, ModAlt));
    reset();
  } else if (b == 0x7F) {
    out.push_back(keyEvent(KeyBackspace, ModAlt));
    reset();
  } else if (b >= 0xC2 && b <= 0xF4) {
    startUtf8(b, true);
  } else {
    restart(b, out);
  }
}

void KeyDecoder::stepGround(unsigned char b, std::vector<Event>& out) {
  if (b == esc) {
    seq_[0] = b;
    seqLen_ = 1;
    state_ = State::Escape;
  } else if (b < 0x20 || b == 0x7F) {
    out.push_back(keyEvent(b));
  } else if (b < 0x80) {
    out.push_back(charEvent(b));
  } else if (b >= 0xC2 && b <= 0xF4) {
    startUtf8(b, false);
  } else {
    out.push_back(keyEvent(KeyInvalid));
  }
}

void KeyDecoder::startUtf8(unsigned char lead, bool alt) {
  state_ = State::Utf8;
  alt_ = alt;
  utf8Lead_ = lead;
  utf8Seen_ = 1;
  if (lead < 0xE0) {
    utf8Needed_ = 1;
    codePoint_ = lead & 0x1Fu;
  } else if (lead < 0xF0) {
    utf8Needed_ = 2;
    codePoint_ = lead & 0x0Fu;
  } else {
    utf8Needed_ = 3;
    codePoint_ = lead & 0x07u;
  }
}

void KeyDecoder::finishSequence(std::vector<Event>& out) {
  const unsigned char final = seq_[seqLen_ - 1];
  Event e = keyEvent(KeyUnknown);
  if (!overlong_ && !intermediate_) {
    const unsigned char* params = seq_ + 2;
    std::size_t paramSize = seqLen_ - 3;
    if (state_ == State::Csi) {
      if (paramSize > 0 && params[0] == '<' && (final == 'M' || final == 'm')) {
        e = {EventKind::Mouse, 0, 0, 0};
      } else if (paramSize == 0 || (params[0] >= '0' && params[0] <= ';')) {
        const std::uint8_t mod = modifiers(params, paramSize);
        if (final == 'u' || (final == '~' && firstParam(params, paramSize) == 27)) {
          e = keyReport(params, paramSize, final);
        } else if (final == '~') {
          e = keyEvent(tildeKey(firstParam(params, paramSize)), mod);
        } else {
          e = keyEvent(letterKey(final), mod);
        }
      }
    } else if (final == 'M') {
      e = keyEvent('\r');  // keypad Enter in application mode
    } else {
      e = keyEvent(letterKey(final), modifiers(params, paramSize));
    }
  }
  complete(e, out);
}

}  // namespace roomgrid
