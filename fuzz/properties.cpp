// SPDX-License-Identifier: MIT
#include "properties.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers.hpp"
#include "key_decoder.hpp"

namespace roomgrid::fuzz {

namespace {

// Digit strings compared as text against the limits, so that no arithmetic
// is shared with the code under test.
std::optional<std::int64_t> oracle(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (s.size() > limit.size() || (s.size() == limit.size() && s > limit)) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : s) value = value * 10 + (c - '0');
  return negative ? -value : value;
}

bool sameEvent(const Event& a, const Event& b) {
  return a.kind == b.kind && a.key == b.key && a.mod == b.mod && a.ch == b.ch;
}

KeyDecoder makeDecoder() {
  KeyDecoder d;
  // A typical terminal's key strings, and one outside the CSI grammar.
  d.addKeySequence("\x1bOA", KeyUp);
  d.addKeySequence("\x1bOB", KeyDown);
  d.addKeySequence("\x1b[3~", KeyDelete);
  d.addKeySequence("\x1bOP", KeyF1);
  d.addKeySequence("\x1b[[A", KeyF1);
  d.addKeySequence("\x1b[[B", KeyF2);
  return d;
}

std::string checkCounts(const std::vector<Event>& events, const std::uint8_t* bytes, std::size_t size,
                        const char* how) {
  if (events.size() > size) return std::string(how) + ": more events than bytes";
  const auto ctrlCBytes = std::count(bytes, bytes + size, 3);
  const auto ctrlCKeys = std::count_if(events.begin(), events.end(), [](const Event& e) {
    return e.kind == EventKind::Key && e.key == KeyCtrlC;
  });
  // Beyond the bytes 3, a Ctrl+C key comes only from a keyboard protocol's
  // report of it, which ends in its own `u` or `~`.
  const auto reportEnds = std::count(bytes, bytes + size, 'u') + std::count(bytes, bytes + size, '~');
  if (ctrlCKeys < ctrlCBytes || ctrlCKeys > ctrlCBytes + reportEnds) {
    return std::string(how) + ": " + std::to_string(ctrlCBytes) + " Ctrl+C bytes and " +
           std::to_string(reportEnds) + " report ends but " + std::to_string(ctrlCKeys) + " Ctrl+C keys";
  }
  return "";
}

}  // namespace

std::string checkParseInt32(std::string_view text) {
  const auto expected = oracle(text);
  const auto got = corvel::ParseInt32(text);
  if (expected.has_value() != got.has_value()) {
    return got ? "accepted what the grammar rejects" : "rejected what the grammar accepts";
  }
  if (got && *got != *expected) return "accepted with the wrong value";
  return "";
}

namespace {

// Feeds `bytes` in pieces that end at `ends` (offsets, ascending), flushing
// after each piece when asked, as if the terminal fell silent there.
void feedInPieces(KeyDecoder& d, const std::uint8_t* bytes, std::size_t n,
                  const std::vector<std::size_t>& ends, bool flushEach, std::vector<Event>& out) {
  std::size_t at = 0;
  for (const std::size_t end : ends) {
    d.feed(bytes + at, end - at, out);
    if (flushEach) d.flush(out);
    at = end;
  }
  d.feed(bytes + at, n - at, out);
  d.flush(out);
}

bool sameEvents(const std::vector<Event>& a, const std::vector<Event>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameEvent);
}

// Inputs this short are cut every possible way.
constexpr std::size_t everyCutUpTo = 6;

}  // namespace

namespace {

// The input's bytes with every C0 control removed, as the body of an OSC
// ended by BEL and of a DCS ended by ST, fed in the given pieces: one event.
std::string checkReports(const std::uint8_t* bytes, std::size_t n, const std::vector<std::size_t>& ends) {
  static KeyDecoder d = makeDecoder();
  static std::vector<Event> out;
  static std::vector<std::uint8_t> report;
  for (const auto& [open, close] :
       {std::pair<const char*, const char*>{"\x1b]", "\x07"}, {"\x1bP", "\x1b\\"}}) {
    report.assign(open, open + 2);
    std::copy_if(bytes, bytes + n, std::back_inserter(report), [](std::uint8_t b) { return b >= 0x20; });
    report.insert(report.end(), close, close + std::char_traits<char>::length(close));
    std::vector<std::size_t> cuts;
    cuts.reserve(ends.size());
    for (const std::size_t e : ends) cuts.push_back(e * report.size() / (n + 1));
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    out.clear();
    feedInPieces(d, report.data(), report.size(), cuts, false, out);
    if (out.size() != 1) return "a report gave " + std::to_string(out.size()) + " events";
  }
  return "";
}

}  // namespace

std::string checkKeyDecoder(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  // The first byte says how many of the next bytes choose cut points; the
  // rest is what the terminal sent.
  const std::size_t choosers = std::min<std::size_t>(data[0] & 7u, size - 1);
  const std::uint8_t* bytes = data + 1 + choosers;
  const std::size_t n = size - 1 - choosers;

  // Made once and reused: a decoder is back at rest after a flush.
  static KeyDecoder a = makeDecoder();
  static KeyDecoder b = makeDecoder();
  static std::vector<Event> whole;
  static std::vector<Event> pieces;
  static std::vector<std::size_t> ends;
  whole.clear();
  a.feed(bytes, n, whole);
  a.flush(whole);
  if (a.pending()) return "still pending after a flush";
  if (std::string e = checkCounts(whole, bytes, n, "whole"); !e.empty()) return e;

  const auto check = [&]() -> std::string {
    pieces.clear();
    feedInPieces(b, bytes, n, ends, false, pieces);
    if (b.pending()) return "still pending after a flush";
    if (!sameEvents(whole, pieces)) return "chunk boundaries changed the events";
    pieces.clear();
    feedInPieces(b, bytes, n, ends, true, pieces);
    return checkCounts(pieces, bytes, n, "flushed");
  };

  if (n <= everyCutUpTo) {
    for (std::uint32_t mask = 0; n > 1 && mask < (1u << (n - 1)); ++mask) {
      ends.clear();
      for (std::size_t i = 0; i + 1 < n; ++i) {
        if ((mask >> i) & 1u) ends.push_back(i + 1);
      }
      if (std::string e = check(); !e.empty()) return e;
      if (std::string e = checkReports(bytes, n, ends); !e.empty()) return e;
    }
    return "";
  }
  ends.clear();
  for (std::size_t i = 0; i < choosers; ++i) ends.push_back(1 + data[1 + i] * (n - 1) / 256);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  if (std::string e = check(); !e.empty()) return e;
  return checkReports(bytes, n, ends);
}

}  // namespace roomgrid::fuzz
