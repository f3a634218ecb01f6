// SPDX-License-Identifier: MIT
#include "helpers.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include <sys/socket.h>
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
    {"9", true, 9},  // every digit, the last included
    {"1234567890", true, 1234567890},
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

// Standard error as a pipe, or as a SOCK_SEQPACKET socket, which keeps each
// write a packet of its own, so the test sees how many writes there were.
enum class Stderr { Pipe, Packets };

struct AtoiRun {
  Outcome outcome;
  std::size_t packets = 0;
};

AtoiRun runAtoi(const std::string& text, Stderr how = Stderr::Pipe) {
  int out[2];
  int err[2];
  EXPECT_EQ(pipe(out), 0);
  if (how == Stderr::Pipe) {
    EXPECT_EQ(pipe(err), 0);
  } else {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, err), 0);
  }
  AtoiRun r;
  Outcome& o = r.outcome;
  o.before = std::time(nullptr);
  std::fflush(nullptr);  // or the child would write out what the test has buffered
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
  if (how == Stderr::Pipe) {
    o.err = readAll(err[0]);
  } else {
    char packet[256];
    for (ssize_t n; (n = recv(err[0], packet, sizeof packet, 0)) > 0; ++r.packets) {
      o.err.append(packet, static_cast<std::size_t>(n));
    }
  }
  close(out[0]);
  close(err[0]);
  waitpid(pid, &o.status, 0);
  o.after = std::time(nullptr);
  return r;
}

// The line's stamp read back as local time.
std::time_t loggedTime(const std::smatch& m) {
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  t.tm_isdst = -1;
  return std::mktime(&t);
}

const std::regex logLine(R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) Invalid Atoi\n$)");

TEST(Atoi, ReturnsTheValueOfAValidText) {
  const Outcome o = runAtoi("-2147483648").outcome;
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  EXPECT_EQ(o.out, "-2147483648");
  EXPECT_EQ(o.err, "atexit ran\n");
}

class AtoiFailure : public testing::TestWithParam<const char*> {};

TEST_P(AtoiFailure, LogsOneTimestampedLineAndExitsOneAtOnce) {
  const Outcome o = runAtoi(GetParam()).outcome;
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 1);
  EXPECT_EQ(o.out, "");
  // Only the line: no atexit handler ran, and the text is not echoed.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, logLine)) << o.err;
  // Local time, between the moments before and after the child ran.
  EXPECT_GE(loggedTime(m), o.before - 1);
  EXPECT_LE(loggedTime(m), o.after + 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, AtoiFailure,
                         testing::Values("", "+", "abc", "2147483648", "-2147483649", " 4", "0x10"));

// The stamp is local time, whatever the zone: the tests otherwise run in
// UTC, where local time and UTC cannot be told apart.
class AtoiTimeZone : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_ = tz;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_P(AtoiTimeZone, StampsTheLineWithTheLocalTime) {
  const Outcome o = runAtoi("x").outcome;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, logLine)) << o.err;
  EXPECT_GE(loggedTime(m), o.before - 1);
  EXPECT_LE(loggedTime(m), o.after + 1);
}

INSTANTIATE_TEST_SUITE_P(Zones, AtoiTimeZone, testing::Values("IST-5:30", "EST5", "UTC0"));

TEST(Atoi, WritesTheLineInOnePiece) {
  const AtoiRun r = runAtoi("x", Stderr::Packets);
  EXPECT_TRUE(std::regex_match(r.outcome.err, logLine)) << r.outcome.err;
  EXPECT_EQ(r.packets, 1u);
}

}  // namespace
