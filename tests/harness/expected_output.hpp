// SPDX-License-Identifier: MIT
// What the program should send, drawn by the test code itself from the
// glyph rules and the xterm entry (never by the program's own code), and
// ways to read what it did send.
#pragma once

#include <cstddef>
#include <string>

namespace roomgrid::test {

std::size_t countOccurrences(const std::string& haystack, const std::string& needle);

// The frame for the program's passcode and empty path, drawn by the test
// code itself from the glyph rules (never by the program's renderer).
std::string expectedFrame(int width, int height);

// The xterm entry's strings, in the order the program sends them.
extern const std::string enterXterm;
extern const std::string leaveXterm;

// The frame bytes on the terminal, its output processing undone: after the
// enter strings, up to the first escape (the leave strings, whole or in
// part, or nothing when the terminal took no more). A marker in angle
// brackets when the terminal saw something else.
std::string frameOnTty(const std::string& tty);

// True when `part` is the start of `whole` and ends between two glyphs.
bool isGlyphPrefix(const std::string& part, const std::string& whole);

// What the terminal received with its output processing undone: CR LF
// back to the bare line feed that was written.
std::string withoutCarriageReturns(const std::string& tty);

// What a terminal that turns each line feed into CR LF shows of `text`.
std::string withCarriageReturns(const std::string& text);

const std::string& oneRoomFrame();

// The start of the frame `width` rooms wide, with rows enough for `bytes`
// of it: what a frame cut after `bytes` must be the beginning of.
std::string expectedFrameStart(int width, std::size_t bytes);

}  // namespace roomgrid::test
