// SPDX-License-Identifier: MIT
// Every committed fuzz input, seeds and regression cases alike, replayed
// through the fuzz targets' own checks in the ordinary build.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "properties.hpp"

namespace {

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpus, StrictConversionAgreesWithTheOracle) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR "/atoi")) {
    EXPECT_EQ(roomgrid::fuzz::checkParseInt32(contents(entry.path())), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(FuzzCorpus, KeyDecoderKeepsItsProperties) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR "/key_decoder")) {
    const std::string bytes = contents(entry.path());
    EXPECT_EQ(
        roomgrid::fuzz::checkKeyDecoder(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        "")
        << entry.path().filename();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
