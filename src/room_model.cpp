// SPDX-License-Identifier: MIT
#include "room_model.hpp"

#include <array>
#include <cstring>
#include <string>

#include <nettle/md5.h>

namespace roomgrid {

namespace {

// One-entry digest cache. The renderer asks about several doors of one room
// per frame, and the event loop always asks about the same room.
bool haveEntry = false;
// Passcode and path joined without a separator, exactly the bytes that were hashed.
std::string lastHashInput;
std::array<char, 32> lastHash{};
std::uint64_t digestsComputed = 0;

// Compares in two parts, so a hit builds no joined string; the size test comes first and keeps
// both memcmp calls in bounds.
bool keyMatches(std::string_view passcode, std::string_view path) {
  return lastHashInput.size() == passcode.size() + path.size() &&
         std::memcmp(lastHashInput.data(), passcode.data(), passcode.size()) == 0 &&
         std::memcmp(lastHashInput.data() + passcode.size(), path.data(), path.size()) == 0;
}

void refreshCache(std::string_view passcode, std::string_view path) {
  // Without haveEntry, an empty passcode and path would match the initial empty key and return the
  // zeroed lastHash.
  if (haveEntry && keyMatches(passcode, path)) return;
  lastHashInput.assign(passcode);
  lastHashInput.append(path);

  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, lastHashInput.size(), reinterpret_cast<const std::uint8_t*>(lastHashInput.data()));
  std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
  md5_digest(&ctx, digest.size(), digest.data());

  static constexpr char hexDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High nibble first, as MD5 is usually printed: 0xb5 gives 'b', then '5'.
    lastHash[2 * i] = hexDigits[digest[i] >> 4];
    lastHash[2 * i + 1] = hexDigits[digest[i] & 0x0f];
  }
  haveEntry = true;
  // Counts cache misses only; a hit has returned above.
  ++digestsComputed;
}

}  // namespace

// Y grows downwards, so "DDR" gives {1, 2}; other characters are skipped, and nothing is clamped
// to the grid.
Position currPos(std::string_view path) {
  // Unsigned arithmetic wraps instead of overflowing on absurdly long paths.
  std::uint32_t cX = 0;
  std::uint32_t cY = 0;
  for (const char c : path) {
    switch (c) {
      case 'U': --cY; break;
      case 'D': ++cY; break;
      case 'L': --cX; break;
      case 'R': ++cX; break;
      default: break;
    }
  }
  // One 'U' from 0 wraps to 0xFFFFFFFF, which becomes -1 here.
  return {static_cast<std::int32_t>(cX), static_cast<std::int32_t>(cY)};
}

bool doorIsOpen(std::string_view path, std::string_view passcode, std::int32_t dir) {
  refreshCache(passcode, path);
  std::size_t digit = 0;
  switch (dir) {
    case 'N': digit = 0; break;
    case 'S': digit = 1; break;
    case 'W': digit = 2; break;
    case 'E': digit = 3; break;
    default: return false;
  }
  const char c = lastHash[digit];
  // A digest starting "b3af" opens N and E; '3' and 'a' keep S and W shut.
  return c >= 'b' && c <= 'f';
}

std::uint64_t digestCount() { return digestsComputed; }

}  // namespace roomgrid
