// What must hold for every input, checked by the fuzz targets and replayed
// over the committed corpora by the unit tests. Each check returns an empty
// string when all is well, or says what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace roomgrid::fuzz {

// The strict conversion agrees with an independent reading of its grammar:
// both accept with the same value, or both reject.
std::string checkParseInt32(std::string_view text);

// The first byte chooses how the rest is cut into chunks. The decoder takes
// every byte without fault, yields at most one event per byte, yields a
// Ctrl+C key for every byte 3, and yields the same events however the bytes
// are chunked (as long as no timeout fires in between).
std::string checkKeyDecoder(const std::uint8_t* data, std::size_t size);

}  // namespace roomgrid::fuzz
