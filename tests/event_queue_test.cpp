// SPDX-License-Identifier: MIT
// The event queue's rules of time, driven step by step with a clock of the
// test's own: what the terminal sent and when, and what comes out when.
#include "event_queue.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace roomgrid;

constexpr long long ms = 1'000'000;

// A compact spelling of one event: "k3" key code 3, "c97" character 97, "a"
// prefix for Alt, "?" an unknown sequence or report, "resize", "error",
// "hangup", "-" none.
std::string describe(const Event& e) {
  switch (e.kind) {
    case EventKind::None: return "-";
    case EventKind::Resize: return "resize";
    case EventKind::Error: return "error";
    case EventKind::Hangup: return "hangup";
    case EventKind::Mouse: return "m";
    case EventKind::Key: break;
  }
  std::string s = (e.mod & ModAlt) != 0 ? "a" : "";
  if (e.key == KeyUnknown) return s + '?';
  if (e.key == 0) return s + 'c' + std::to_string(e.ch);
  return s + 'k' + std::to_string(e.key);
}

enum class Do {
  Bytes,      // `text` read at `atMs`, heard `lateMs` late
  ReadError,  // a read failed, `count` times
  Hangup,
  Resize,
  Next,      // the events handed out at `atMs`, all there are: `text`
  One,       // the one event handed out at `atMs`: `text`
  MustEnd,   // whether the frame must end at `atMs`: `text` "yes" or "no"
  Deadline,  // the next deadline, in ms, or "none": `text`
  EndBy,     // the time the end shares, asked at `atMs`, in ms: `text`
};

struct StepOf {
  Do what;
  long long atMs = 0;
  std::string text;
  long long lateMs = 0;
  int count = 1;
};

struct Case {
  const char* name;
  std::vector<StepOf> steps;
};

const std::string up = "k" + std::to_string(KeyUp);

std::string repeated(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += (all.empty() ? "" : " ") + s;
  return all;
}

const Case cases[] = {
    // Ctrl+C and what it owes (100 ms from when it was read).
    {"QuickOwedWorkIsAllHandedOut", {{Do::Bytes, 0, "abc\x03"}, {Do::Next, 5, "c97 c98 c99 k3"}}},
    {"OwedWorkPastItsTimeIsDropped",
     {{Do::Bytes, 0, "ab\x03"},
      {Do::One, 10, "c97"},
      {Do::MustEnd, 99, "no"},
      {Do::MustEnd, 100, "yes"},
      {Do::Next, 100, "k3"}}},
    {"CtrlCHeardBetweenGlyphsCountsTheTickItWaited",
     {{Do::Bytes, 50, "a\x03", 10},
      {Do::Deadline, 50, "140"},
      {Do::MustEnd, 139, "no"},
      {Do::MustEnd, 140, "yes"}}},
    {"ASecondCtrlCDoesNotPutTheEndOff",
     {{Do::Bytes, 0, "a\x03"}, {Do::Bytes, 60, "\x03"}, {Do::MustEnd, 100, "yes"}, {Do::Next, 100, "k3"}}},
    {"AltCtrlCIsTheQuitKeyToo",
     {{Do::Bytes, 0, "a\x1b\x03"}, {Do::MustEnd, 100, "yes"}, {Do::Next, 100, "ak3"}}},
    {"NoCtrlCNoDeadline", {{Do::Bytes, 0, "abc"}, {Do::Deadline, 0, "none"}, {Do::MustEnd, 1000, "no"}}},
    // The time the end shares: the leave wait from the first ask, no later
    // than 180 ms after Ctrl+C came, and fixed once asked.
    {"EndWithoutCtrlCIsTheLeaveWaitAway", {{Do::EndBy, 500, "590"}, {Do::EndBy, 560, "590"}}},
    {"EndSoonAfterCtrlCIsTheLeaveWaitAway", {{Do::Bytes, 0, "\x03"}, {Do::EndBy, 50, "140"}}},
    {"EndLateAfterCtrlCIsItsAnswersTime", {{Do::Bytes, 0, "a\x03"}, {Do::EndBy, 130, "180"}}},
    {"EndAfterCtrlCReadAtALookIsDatedBack", {{Do::Bytes, 50, "\x03", 10}, {Do::EndBy, 150, "220"}}},
    {"EndAskedPastCtrlCsAnswerHasPassed", {{Do::Bytes, 0, "\x03"}, {Do::EndBy, 300, "180"}}},
    // The 50 ms rule, from the last byte.
    {"LoneEscapeAfter50ms", {{Do::Bytes, 0, "\x1b"}, {Do::Next, 49, ""}, {Do::Next, 50, "k27"}}},
    {"EscapeDeadlineIsReported", {{Do::Bytes, 7, "\x1b"}, {Do::Deadline, 7, "57"}}},
    {"SequenceTypedSlowlyIsOneKey",
     {{Do::Bytes, 0, "\x1b"},
      {Do::Bytes, 20, "["},
      {Do::Bytes, 40, "1"},
      {Do::Next, 59, ""},
      {Do::Bytes, 60, "A"},
      {Do::Next, 60, up}}},
    {"AltEscapeIsOneKey", {{Do::Bytes, 0, "\x1b\x1b"}, {Do::Next, 50, "ak27"}}},
    {"ThreeEscapesAreAltEscapeAndEscape", {{Do::Bytes, 0, "\x1b\x1b\x1b"}, {Do::Next, 50, "ak27 k27"}}},
    {"EscapeBeforeCtrlCIsAltCtrlCAtOnce",
     {{Do::Bytes, 0, "\x1b"}, {Do::Bytes, 30, "\x03"}, {Do::Next, 30, "ak3"}}},
    // Reports from the terminal are one event each.
    {"ReportIsOneEvent", {{Do::Bytes, 0, "\x1b]11;rgb:0000/0000/0000\x07x"}, {Do::Next, 0, "? c120"}}},
    // Read errors and hang-ups.
    {"ReadErrorsUpToTheLimitAreEvents",
     {{Do::ReadError, 0, "", 0, 63}, {Do::Next, 0, repeated("error", 63)}, {Do::Next, 0, ""}}},
    {"TheSixtyFourthErrorInARowIsAHangup", {{Do::ReadError, 0, "", 0, 64}, {Do::Next, 0, "hangup"}}},
    {"AByteBetweenErrorsStartsTheCountAgain",
     {{Do::ReadError, 0, "", 0, 63},
      {Do::Bytes, 0, "a"},
      {Do::ReadError, 0, "", 0, 63},
      {Do::Next, 0, repeated("error", 63) + " c97 " + repeated("error", 63)}}},
    {"HangupComesFirstAndStays",
     {{Do::Bytes, 0, "ab"},
      {Do::Hangup, 0, ""},
      {Do::MustEnd, 0, "yes"},
      {Do::Next, 0, "hangup"},
      {Do::Next, 0, "hangup"}}},
    // Resizes.
    {"ResizesWaitingMerge",
     {{Do::Resize, 0, ""}, {Do::Resize, 0, ""}, {Do::Next, 0, "resize"}, {Do::Next, 0, ""}}},
    {"ResizesApartStayApart",
     {{Do::Resize, 0, ""}, {Do::Bytes, 0, "a"}, {Do::Resize, 0, ""}, {Do::Next, 0, "resize c97 resize"}}},
    {"AResizeHandedOutIsNotMergedWith",
     {{Do::Resize, 0, ""}, {Do::Next, 0, "resize"}, {Do::Resize, 0, ""}, {Do::Next, 0, "resize"}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EventQueueRules : public testing::TestWithParam<Case> {};

// Hands out everything there is at `nowMs`, as the loop would; the quit
// key and a hangup end it.
std::string drain(EventQueue& q, long long nowMs) {
  std::string all;
  for (;;) {
    q.advance(nowMs * ms);
    const Event e = q.next(nowMs * ms);
    if (e.kind == EventKind::None) return all;
    all += (all.empty() ? "" : " ") + describe(e);
    if (e.kind == EventKind::Hangup || q.isQuit(e)) return all;
  }
}

TEST_P(EventQueueRules, HandOutWhatTheTimeSays) {
  EventQueue q(KeyCtrlC);
  q.addKeySequence("\x1bOA", KeyUp);
  for (const StepOf& s : GetParam().steps) {
    const long long now = s.atMs * ms;
    switch (s.what) {
      case Do::Bytes:
        // As the program does it: what was read, then the clock.
        q.takeBytes(reinterpret_cast<const unsigned char*>(s.text.data()), s.text.size(), now, s.lateMs * ms);
        break;
      case Do::ReadError:
        for (int i = 0; i < s.count; ++i) q.takeReadError();
        break;
      case Do::Hangup: q.takeHangup(); break;
      case Do::Resize: q.takeResize(); break;
      case Do::Next: EXPECT_EQ(drain(q, s.atMs), s.text) << "at " << s.atMs << " ms"; break;
      case Do::One:
        q.advance(now);
        EXPECT_EQ(describe(q.next(now)), s.text) << "at " << s.atMs << " ms";
        break;
      case Do::MustEnd:
        EXPECT_EQ(q.frameMustEnd(now) ? "yes" : "no", s.text) << "at " << s.atMs << " ms";
        break;
      case Do::EndBy: EXPECT_EQ(std::to_string(q.endBy(now) / ms), s.text) << "at " << s.atMs << " ms"; break;
      case Do::Deadline: {
        q.advance(now);
        const long long d = q.nextDeadlineNs();
        EXPECT_EQ(d == 0 ? "none" : std::to_string(d / ms), s.text) << "at " << s.atMs << " ms";
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, EventQueueRules, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
