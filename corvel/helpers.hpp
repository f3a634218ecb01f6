// SPDX-License-Identifier: MIT
// corvel: small general-purpose helpers, independent of roomgrid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel {

// Strict decimal conversion to a signed 32-bit integer.
//
// Accepts exactly: an optional '+' or '-', then one or more ASCII digits
// '0'..'9', and nothing else (no white space anywhere, no base prefix, no
// separators, no fraction or exponent). Leading zeros are allowed. The value
// must lie in [-2147483648, 2147483647].
//
// ParseInt32 returns the value, or std::nullopt for any text outside that
// grammar or range. It has no side effects.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Atoi returns ParseInt32(text) when it succeeds. Otherwise it writes one line
// "YYYY/MM/DD HH:MM:SS Invalid Atoi\n" (local date and time, the year padded
// to at least four digits) to standard error in a single write, and ends the
// process at once with status 1: no atexit handlers and no destructors run.
// The rejected text is not shown.
std::int32_t Atoi(std::string_view text);

}  // namespace corvel
