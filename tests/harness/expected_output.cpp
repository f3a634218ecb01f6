// SPDX-License-Identifier: MIT
#include "expected_output.hpp"

namespace roomgrid::test {

std::size_t countOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string expectedFrame(int width, int height) {
  // Drawn here from the glyph rules, not by the program's renderer. The
  // digest of "kqdrzbte" begins with four digits from b to f: the start room
  // has all four doors open, and its south door opens the top wall of the
  // room below it.
  std::string frame;
  for (int y = 0; y < height; ++y) {
    for (int line = 0; line < 4; ++line) {
      for (int x = 0; x < width; ++x) {
        const bool start = x == 0 && y == 0;
        const bool belowStart = x == 0 && y == 1;
        switch (line) {
          case 0: frame += start ? "┌┘└┐" : belowStart ? "┌┐┌┐" : "┌──┐"; break;
          case 1: frame += start ? "┘┌┐└" : "│  │"; break;
          case 2: frame += start ? "┐└┘┌" : "│  │"; break;
          default: frame += start ? "└┐┌┘" : "└──┘"; break;
        }
      }
      frame += '\n';
    }
  }
  return frame;
}

const std::string enterXterm =
    "\x1b[?1049h\x1b[22;0;0t"  // smcup
    "\x1b[?1h\x1b="            // smkx
    "\x1b[?25l"                // civis
    "\x1b[H\x1b[2J";           // clear
const std::string leaveXterm =
    "\x1b[?12l\x1b[?25h"                             // cnorm
    "\x1b(B\x1b[m"                                   // sgr0
    "\x1b[H\x1b[2J"                                  // clear
    "\x1b[?1049l\x1b[23;0;0t"                        // rmcup
    "\x1b[?1l\x1b>"                                  // rmkx
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";  // mouse reporting off

bool isGlyphPrefix(const std::string& part, const std::string& whole) {
  if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0) return false;
  return part.size() == whole.size() || (static_cast<unsigned char>(whole[part.size()]) & 0xC0) != 0x80;
}

std::string frameOnTty(const std::string& tty) {
  if (!tty.starts_with(enterXterm)) return "<no enter strings>";
  const std::size_t end = tty.find('\x1b', enterXterm.size());
  const std::string rest = end == std::string::npos ? "" : tty.substr(end);
  if (!leaveXterm.starts_with(rest)) return "<something after the frame>";
  return withoutCarriageReturns(tty.substr(enterXterm.size(), end - enterXterm.size()));
}

std::string withCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::string withoutCarriageReturns(const std::string& tty) {
  std::string out;
  out.reserve(tty.size());
  for (std::size_t i = 0; i < tty.size(); ++i) {
    if (tty[i] == '\r' && i + 1 < tty.size() && tty[i + 1] == '\n') continue;
    out += tty[i];
  }
  return out;
}

const std::string& oneRoomFrame() {
  static const std::string frame = expectedFrame(1, 1);
  return frame;
}

std::string expectedFrameStart(int width, std::size_t bytes) {
  const std::size_t rowOfRooms = expectedFrame(width, 1).size();
  return expectedFrame(width, static_cast<int>(bytes / rowOfRooms + 2));
}

}  // namespace roomgrid::test
