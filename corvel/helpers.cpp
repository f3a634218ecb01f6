// SPDX-License-Identifier: MIT
#include "helpers.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace corvel {

// Converts signed decimal text to a 32-bit integer, with one strict parser behind two ways of
// failing. ParseInt32 reports bad text to its caller; Atoi hands it to failInvalid, which never
// returns, so Atoi needs no error value.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Catches empty text and a lone sign, which the loop below would otherwise let through as 0.
  if (i == text.size()) return std::nullopt;

  // Accumulate the magnitude in 64 bits; stop as soon as it cannot fit, so
  // arbitrarily long digit strings never overflow.
  constexpr std::int64_t limitPositive = 2147483647;
  constexpr std::int64_t limitNegative = 2147483648;
  const std::int64_t limit = negative ? limitNegative : limitPositive;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after every digit, so magnitude is at most 2147483648 before the next
    // multiplication. "2147483648" passes only with a minus sign.
    if (magnitude > limit) return std::nullopt;
  }
  // Negated in 64 bits, before narrowing, because 2147483648 itself does not fit the result type.
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

namespace {

[[noreturn]] void failInvalid() {
  char line[64];
  int length = 0;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    length =
        std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d Invalid Atoi\n", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  // length is still 0 if localtime_r failed; snprintf returns the untruncated length, which could
  // send the write loop past the buffer.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
    length = std::snprintf(line, sizeof line, "0000/00/00 00:00:00 Invalid Atoi\n");
  }
  // One piece; a short or interrupted write is finished rather than lost.
  const char* p = line;
  std::size_t left = static_cast<std::size_t>(length);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(1);
}

}  // namespace

std::int32_t Atoi(std::string_view text) {
  if (const auto value = ParseInt32(text)) return *value;
  failInvalid();
}

}  // namespace corvel
