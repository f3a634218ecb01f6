#include "helpers.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  bool valid;
  std::int32_t value;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const Case cases[] = {
    {"42", true, 42},
    {"-7", true, -7},
    {"+7", true, 7},
    {"007", true, 7},
    {"-0", true, 0},
    {"0", true, 0},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"000000000000002147483647", true, INT32_MAX},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"99999999999999999999999", false, 0},
    {"", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"+-5", false, 0},
    {"--5", false, 0},
    {" 4", false, 0},
    {"4 ", false, 0},
    {"4\n", false, 0},
    {"0x10", false, 0},
    {"1_000", false, 0},
    {"3.0", false, 0},
    {"1e3", false, 0},
    {"abc", false, 0},
    {"\xd9\xa3", false, 0},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
};

class StrictConversion : public testing::TestWithParam<Case> {};

TEST_P(StrictConversion, ParsesExactlyTheGrammarAndRange) {
  const Case& c = GetParam();
  const auto parsed = corvel::ParseInt32(c.text);
  ASSERT_EQ(parsed.has_value(), c.valid);
  if (c.valid) {
    EXPECT_EQ(*parsed, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StrictConversion, testing::ValuesIn(cases));

TEST(StrictConversion, EmbeddedNulIsRejected) {
  EXPECT_FALSE(corvel::ParseInt32(std::string_view("12\0", 3)).has_value());
}

// Runs Atoi in a child process, which registers an atexit handler first so
// that we can see it is skipped on failure.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::time_t before;
  std::time_t after;
};

std::string readAll(int fd) {
  std::string s;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

Outcome runAtoi(const std::string& text) {
  int out[2];
  int err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  Outcome o{};
  o.before = std::time(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::atexit([] { std::fputs("atexit ran\n", stderr); });
    const std::int32_t v = corvel::Atoi(text);
    std::printf("%d", v);
    std::exit(0);
  }
  close(out[1]);
  close(err[1]);
  o.out = readAll(out[0]);
  o.err = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  waitpid(pid, &o.status, 0);
  o.after = std::time(nullptr);
  return o;
}

TEST(Atoi, ReturnsTheValueOfAValidText) {
  const Outcome o = runAtoi("-2147483648");
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  EXPECT_EQ(o.out, "-2147483648");
  EXPECT_EQ(o.err, "atexit ran\n");
}

class AtoiFailure : public testing::TestWithParam<const char*> {};

TEST_P(AtoiFailure, LogsOneTimestampedLineAndExitsOneAtOnce) {
  const Outcome o = runAtoi(GetParam());
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 1);
  EXPECT_EQ(o.out, "");
  // Only the line: no atexit handler ran, and the text is not echoed.
  static const std::regex line(R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) Invalid Atoi\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, line)) << o.err;

  // Local time, between the moments before and after the child ran.
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  t.tm_isdst = -1;
  const std::time_t logged = std::mktime(&t);
  EXPECT_GE(logged, o.before - 1);
  EXPECT_LE(logged, o.after + 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, AtoiFailure,
                         testing::Values("", "+", "abc", "2147483648", "-2147483649", " 4", "0x10"));

}  // namespace
