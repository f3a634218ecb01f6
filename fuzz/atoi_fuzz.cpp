// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "properties.hpp"

// Hands each fuzzer input, as text, to checkParseInt32 and aborts on a reported mismatch, which
// the fuzzer sees as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = roomgrid::fuzz::checkParseInt32({reinterpret_cast<const char*>(data), size});
  if (!problem.empty()) {
    (void)std::fprintf(stderr, "strict conversion: %s\n", problem.c_str());  // about to abort anyway
    std::abort();
  }
  return 0;
}
