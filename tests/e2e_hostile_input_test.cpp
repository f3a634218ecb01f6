// SPDX-License-Identifier: MIT
// Hostile terminal input end to end: a flood of random characters must
// neither crash nor hang the program, nor cost a frame too many or too few.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// Random whole characters, each one key press by construction: ASCII
// (control characters included, but for Ctrl+C and Escape) and valid UTF-8
// of two, three and four bytes (above the C1 controls, no surrogates).
std::vector<std::string> randomCharacters(std::mt19937& rng, std::size_t count) {
  std::uniform_int_distribution<int> width(1, 4);
  std::vector<std::string> chars;
  while (chars.size() < count) {
    const int w = width(rng);
    const auto pick = [&](char32_t lo, char32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    const std::uint32_t cp = w == 1   ? pick(0x00, 0x7F)
                             : w == 2 ? pick(0xA0, 0x7FF)
                             : w == 3 ? pick(0x800, 0xFFFF)
                                      : pick(0x10000, 0x10FFFF);
    if (cp == 0x03 || cp == 0x1B || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    std::string c;
    if (cp < 0x80) {
      c += static_cast<char>(cp);
    } else if (cp < 0x800) {
      c += static_cast<char>(0xC0 | (cp >> 6));
      c += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      c += static_cast<char>(0xE0 | (cp >> 12));
      c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      c += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      c += static_cast<char>(0xF0 | (cp >> 18));
      c += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      c += static_cast<char>(0x80 | (cp & 0x3F));
    }
    chars.push_back(c);
  }
  return chars;
}

// Thousands of characters in one burst, then thousands more each in a
// write of its own: one frame for each, no more and no fewer.
TEST(HostileInput, RandomCharactersAsOneBurstThenOneWriteEachGiveOneFrameEach) {
  std::mt19937 rng(20261221);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same characters on every run
  const std::vector<std::string> burst = randomCharacters(rng, 8000);
  const std::vector<std::string> trickle = randomCharacters(rng, 2000);
  std::string burstBytes;
  for (const std::string& c : burst) burstBytes += c;

  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->type(burstBytes);
  ASSERT_TRUE(c->typeInPieces(trickle, 200000));
  const std::size_t expected = 1 + burst.size() + trickle.size();
  // Ctrl+C only once every frame owed is out: it would cut a late one.
  c->waitFor([&] { return c->out.size() >= expected * frame.size(); }, 200000);
  c->type("\x03");
  const int status = c->waitExit(200000);
  ASSERT_TRUE(exitedWith(status, 0)) << status << c->err;

  EXPECT_EQ(c->out.size(), expected * frame.size());
  EXPECT_EQ(countOccurrences(c->out, frame), expected);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

}  // namespace
