// SPDX-License-Identifier: MIT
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

// The decoder takes every byte without fault, yields at most one event per
// byte, yields a Ctrl+C key for every byte 3 (and more only for keyboard
// protocols' reports of Ctrl+C, each ending in `u` or `~`), and yields the same events
// however the bytes are cut into reads (as long as no timeout fires in
// between); with a timeout after every read the counts still hold. Its
// bytes without their C0 controls, as the body of an OSC or a DCS report,
// are one event however they are cut. Short
// inputs are cut every possible way; in longer ones, the first byte says
// how many of the following bytes choose the cuts (the fuzzer explores them
// like any other byte), and the rest is the input.
std::string checkKeyDecoder(const std::uint8_t* data, std::size_t size);

}  // namespace roomgrid::fuzz
