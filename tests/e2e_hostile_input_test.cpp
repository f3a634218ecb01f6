// SPDX-License-Identifier: MIT
// Hostile terminal input end to end: a flood of random bytes must neither
// crash nor hang the program, nor cost a frame too many or too few.
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "key_decoder.hpp"
#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// Random bytes, none of them Ctrl+C or Escape, ending in a plain letter so
// that nothing is left half-decoded where the next batch begins.
std::string randomBytes(std::mt19937& rng, std::size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  while (s.size() + 1 < size) {
    const int b = byte(rng);
    if (b != 3 && b != 27) s.push_back(static_cast<char>(b));
  }
  s.push_back('a');
  return s;
}

std::size_t eventsBeforeCtrlC(const std::string& bytes) {
  roomgrid::KeyDecoder decoder;
  std::vector<roomgrid::Event> events;
  const std::string all = bytes + "\x03";
  decoder.feed(reinterpret_cast<const unsigned char*>(all.data()), all.size(), events);
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(events.back().key, roomgrid::KeyCtrlC);
  return events.size() - 1;
}

TEST(HostileInput, RandomBytesAsOneBurstThenInSmallPiecesGiveOneFramePerEvent) {
  std::mt19937 rng(20261220);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes on every run
  const std::string burst = randomBytes(rng, std::size_t{64} * 1024);
  const std::string trickle = randomBytes(rng, std::size_t{64} * 1024);
  std::vector<std::string> pieces;
  std::uniform_int_distribution<std::size_t> pieceSize(1, 48);
  for (std::size_t at = 0; at < trickle.size();) {
    const std::size_t n = std::min(pieceSize(rng), trickle.size() - at);
    pieces.push_back(trickle.substr(at, n));
    at += n;
  }

  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->type(burst);
  ASSERT_TRUE(c->typeInPieces(pieces, 200000));
  const std::size_t expected = 1 + eventsBeforeCtrlC(burst + trickle);
  // Ctrl+C only once every frame owed is out: it would cut a late one.
  c->waitFor([&] { return c->out.size() >= expected * frame.size(); }, 200000);
  c->type("\x03");
  const int status = c->waitExit(200000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << c->err;

  EXPECT_EQ(c->out.size(), expected * frame.size());
  EXPECT_EQ(countOccurrences(c->out, frame), expected);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

}  // namespace
