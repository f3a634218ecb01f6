#include "properties.hpp"

#include <algorithm>
#include <optional>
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
  if (ctrlCBytes != ctrlCKeys) {
    return std::string(how) + ": " + std::to_string(ctrlCBytes) + " Ctrl+C bytes but " +
           std::to_string(ctrlCKeys) + " Ctrl+C keys";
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

std::string checkKeyDecoder(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  std::uint32_t seed = data[0];
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;

  std::vector<Event> whole;
  KeyDecoder a = makeDecoder();
  a.feed(bytes, n, whole);
  a.flush(whole);

  std::vector<Event> chunked;
  std::vector<Event> flushed;
  KeyDecoder b = makeDecoder();
  KeyDecoder c = makeDecoder();
  for (std::size_t i = 0; i < n;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t len = std::min<std::size_t>(1 + (seed >> 16) % 16, n - i);
    b.feed(bytes + i, len, chunked);
    c.feed(bytes + i, len, flushed);
    c.flush(flushed);  // as if the terminal fell silent after every chunk
    i += len;
  }
  b.flush(chunked);
  if (a.pending() || b.pending() || c.pending()) return "still pending after a flush";

  for (const auto& [events, how] : {std::pair{&whole, "whole"}, std::pair{&chunked, "chunked"},
                                    std::pair{&flushed, "flushed"}}) {
    if (std::string e = checkCounts(*events, bytes, n, how); !e.empty()) return e;
  }
  if (whole.size() != chunked.size() || !std::equal(whole.begin(), whole.end(), chunked.begin(), sameEvent)) {
    return "chunk boundaries changed the events";
  }
  return "";
}

}  // namespace roomgrid::fuzz
