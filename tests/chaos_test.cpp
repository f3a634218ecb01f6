// SPDX-License-Identifier: MIT
// Random schedules of what users and the system do, run against the real
// program with the decided behaviours as the oracle. Every schedule that
// once failed is kept in the corpus and replayed; then fresh seeds run for
// as long as ROOMGRID_CHAOS_SECONDS allows (90 by default). A failure is
// shrunk and shown with its seed: ROOMGRID_CHAOS_SEED=N replays that seed
// alone, and ROOMGRID_CHAOS_SCHEDULE=FILE a schedule written out.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chaos/run.hpp"
#include "chaos/schedule.hpp"
#include "pty_harness.hpp"

namespace {

using namespace roomgrid::chaos;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

long long fromEnvironment(const char* name, long long otherwise) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? otherwise : std::stoll(value);
}

// A failure, shrunk, as the test shows it: the seed, what went wrong, and
// the short schedule, ready for the corpus.
std::string report(const std::string& origin, const Schedule& s, const Verdict& v) {
  Verdict last;
  const Schedule shrunk =
      shrink(s, v, static_cast<int>(fromEnvironment("ROOMGRID_CHAOS_SHRINK_SECONDS", 120)), last);
  std::ostringstream out;
  out << origin << ": " << v.kind << ": " << v.what << "\n"
      << v.transcript << "\n"
      << "shrunk from " << s.steps.size() << " steps to " << shrunk.steps.size() << " (" << last.kind << ": "
      << last.what << "); keep it in tests/chaos_corpus/:\n"
      << toText(shrunk);
  return out.str();
}

std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CHAOS_CORPUS_DIR)) {
    if (entry.path().extension() == ".schedule") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Corpus : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Corpus, StillHolds) {
  std::string error;
  const auto s = fromText(readFile(GetParam()), error);
  ASSERT_TRUE(s) << GetParam() << ": " << error;
  const Verdict v = runSchedule(*s);
  EXPECT_FALSE(v.failed) << report(GetParam().filename().string(), *s, v);
}

INSTANTIATE_TEST_SUITE_P(Chaos, Corpus, testing::ValuesIn(corpus()), [](const auto& info) {
  std::string name = info.param.stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(Chaos, TheSameSeedGivesTheSameSchedule) {
  for (std::uint64_t seed : {1ULL, 42ULL, 1ULL << 40}) {
    EXPECT_EQ(toText(generate(seed)), toText(generate(seed)));
    std::string error;
    const auto back = fromText(toText(generate(seed)), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(toText(*back), toText(generate(seed))) << "the text does not read back";
  }
}

// Fresh seeds for as long as the budget allows; the run says how many
// schedules and steps it ran.
TEST(Chaos, FreshSchedulesHoldEveryRule) {
  if (const char* file = std::getenv("ROOMGRID_CHAOS_SCHEDULE"); file != nullptr && *file != '\0') {
    std::string error;
    const auto s = fromText(readFile(file), error);
    ASSERT_TRUE(s) << file << ": " << error;
    const Verdict v = runSchedule(*s);
    EXPECT_FALSE(v.failed) << report(file, *s, v);
    return;
  }
  if (const long long seed = fromEnvironment("ROOMGRID_CHAOS_SEED", -1); seed >= 0) {
    const Schedule s = generate(static_cast<std::uint64_t>(seed));
    const Verdict v = runSchedule(s);
    EXPECT_FALSE(v.failed) << report("seed " + std::to_string(seed), s, v);
    return;
  }
  const auto budget = std::chrono::seconds(fromEnvironment("ROOMGRID_CHAOS_SECONDS", 90));
  const auto until = std::chrono::steady_clock::now() + budget;
  // Each run its own stretch of seeds, told in a failure's report.
  std::uint64_t seed =
      (static_cast<std::uint64_t>(std::random_device{}()) << 24) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed &= (1ULL << 52) - 1;
  const std::uint64_t first = seed;
  std::cout << "chaos: fresh seeds from " << first << " (ROOMGRID_CHAOS_SEED=N replays one)" << std::endl;
  std::uint64_t last = first;
  int schedules = 0;
  long steps = 0;
  while (std::chrono::steady_clock::now() < until) {
    last = seed;
    const Schedule s = generate(seed);
    const Verdict v = runSchedule(s);
    ++schedules;
    steps += v.stepsRun;
    if (v.failed) {
      ADD_FAILURE() << report(
          "seed " + std::to_string(seed) + " (ROOMGRID_CHAOS_SEED=" + std::to_string(seed) + " replays it)",
          s, v);
      break;
    }
    ++seed;
  }
  std::cout << "chaos: " << schedules << " schedules, " << steps << " steps, in " << budget.count()
            << " s, seeds " << first << " to " << last << "\n";
  RecordProperty("schedules", schedules);
  RecordProperty("steps", static_cast<int>(steps));
}

}  // namespace
