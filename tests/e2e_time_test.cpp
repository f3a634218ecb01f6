// SPDX-License-Identifier: MIT
// Time as data: what the program asks of the kernel (poll's timeouts, read
// from strace's record) and how often it wakes (counted in /proc), where a
// rule is a time. A loaded machine changes neither.
#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

// The timeouts of the polls after the first call whose line contains
// `marker`, with when each began relative to it, in seconds.
struct TimedWait {
  double after;
  int timeoutMs;
  std::string line;
};

std::vector<TimedWait> pollsAfter(const std::vector<TracedCall>& calls, const std::string& marker) {
  std::vector<TimedWait> waits;
  static const std::regex pollTimeout(R"(^poll\(.*, (-?\d+)\) +=)");
  std::size_t i = 0;
  while (i < calls.size() && calls[i].line.find(marker) == std::string::npos) ++i;
  if (i == calls.size()) return waits;
  const double at = calls[i].at;
  for (++i; i < calls.size(); ++i) {
    std::smatch m;
    if (std::regex_search(calls[i].line, m, pollTimeout))
      waits.push_back({calls[i].at - at, std::stoi(m[1]), calls[i].line});
  }
  return waits;
}

// strace in front of the program, its polls (and reads) written with time
// stamps to `record`, holding nothing.
std::vector<std::string> straceRecording(const std::string& record, const std::string& extra = "") {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-ttt", "-o", record, "-e", "trace=read,poll"};
  if (!extra.empty()) words.insert(words.end(), {"-e", extra});
  return words;
}

// Every wait that waits at all (a look, or one whose time is up, does not)
// ends within Ctrl+C's fifth of a second of its read, less room for the
// exit itself.
void expectEachEndsWithinCtrlCsTime(const std::vector<TimedWait>& waits) {
  for (const TimedWait& w : waits) {
    EXPECT_GE(w.timeoutMs, 0) << w.line;
    if (w.timeoutMs == 0) continue;
    EXPECT_LE(w.after + w.timeoutMs / 1000.0, 0.205) << "a wait ends too late: " << w.line;
  }
}

const std::string ctrlCRead = "read(3, \"\\3\"";

// Idle in the foreground, waiting for a key, the program does not wake at
// all: no tick, no timeout. Counted over half a second between two frames.
TEST(Idle, WaitingForAKeyItDoesNotWake) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper's own threads wake";
  auto c = startOneRoom();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(c->pid()); }));
  const long before = voluntaryWakeUps(c->pid());
  c->waitFor([] { return false; }, 500);
  const long after = voluntaryWakeUps(c->pid());
  EXPECT_EQ(after - before, 0) << "woke while nothing happened";
  c->type("a");
  EXPECT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
}

// Ctrl+C on a 2000 by 2000 frame to a file, the terminal full, each poll
// held 150 ms by strace so that the frame learns late that it must end:
// every wait after Ctrl+C is read ends by 180 ms after it (less the tick it
// may have waited), not a leave wait after the frame's end.
TEST(CtrlCAnswer, EveryWaitAfterItEndsWithinItsTime) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile file;
  const TempFile record;
  Launch l;
  l.args = {"2000", "2000"};
  stdoutToFile(l, file);
  underStrace(l, straceRecording(record.path(), "inject=poll:delay_exit=150000"));
  Child c(l);
  // With every look held, a glyph or two go out between looks.
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) > 12; }));
  c.fillTtyOutput();
  c.type("\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));

  const std::vector<TimedWait> waits = pollsAfter(straceRecord(record.path()), ctrlCRead);
  EXPECT_FALSE(waits.empty()) << "no wait after Ctrl+C: the leave strings were not waited for";
  expectEachEndsWithinCtrlCsTime(waits);
}

// Ctrl+C with nothing owed, the terminal full: the leave strings wait their
// 90 ms for it, no longer.
TEST(CtrlCAnswer, TheLeaveStringsWaitTheirTimeForAFullTerminal) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.args = {"1", "1"};
  underStrace(l, straceRecording(record.path()));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->fillTtyOutput();
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  const std::vector<TimedWait> waits = pollsAfter(straceRecord(record.path()), ctrlCRead);
  ASSERT_FALSE(waits.empty()) << "the full terminal was not waited for";
  for (const TimedWait& w : waits) {
    EXPECT_GE(w.timeoutMs, 0) << w.line;
    EXPECT_LE(w.timeoutMs, 91) << "a leave wait longer than its 90 ms: " << w.line;
  }
  EXPECT_GE(waits.front().timeoutMs, 80) << "the full terminal was hardly waited for: " << waits.front().line;
}

// Part of a glyph out on a stalled terminal with output processing off,
// made on purpose: strace holds the 1000th write (a glyph of the first
// line) for two seconds and has it return 1, as a terminal that took one
// byte; meanwhile the terminal fills up and Ctrl+C is typed. The rest of
// the glyph and the leave strings then share Ctrl+C's time: every wait
// after it is read ends within it.
TEST(CtrlCAnswer, WithPartOfAGlyphOutEveryWaitEndsWithinItsTime) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.args = {"2000", "2000"};
  l.stdoutTo = StdoutTo::Tty;
  l.outputProcessing = false;
  std::vector<std::string> words =
      straceRecording(record.path(), "inject=write:retval=1:delay_exit=2000000:when=1000");
  words[7] = "trace=read,poll,write";
  underStrace(l, words);
  Child c(l);
  const pid_t program = tracedProgram(c);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 2000 || c.exited(); }));
  // Held, or past the hold already (drawing on) on a machine too slow to see it.
  ASSERT_TRUE(c.waitFor([&] { return stoppedUnderStrace(c, program) || c.tty.size() > 4000; }));
  if (!stoppedUnderStrace(c, program)) GTEST_SKIP() << "the machine was too slow to catch the hold";
  c.fillTtyOutput();
  c.type("\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  const std::vector<TimedWait> waits = pollsAfter(straceRecord(record.path()), ctrlCRead);
  expectEachEndsWithinCtrlCsTime(waits);
}

// Ctrl+C read at a look between glyphs may have waited up to a tick: its
// owed-work window is dated back by one. Standard output is a one-page
// non-blocking pipe nobody reads; strace holds the write that fills it, and
// Ctrl+C comes meanwhile. The next look reads it, the next glyph finds the
// pipe full, and the wait for room ends at the window's close: at most 90
// ms after the read, not 100.
TEST(CtrlCAnswer, ReadAtALookTheWindowIsDatedBackByATick) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.args = {"2000", "2000"};
  l.stdoutPipeSize = 4096;
  l.stdoutNonblocking = true;
  // The enter strings, then 1365 glyphs of three bytes: 4095 bytes.
  std::vector<std::string> words =
      straceRecording(record.path(), "inject=write:delay_exit=2000000:when=1366");
  words[7] = "trace=read,poll,write";
  underStrace(l, words);
  Child c(l);
  c.stallStdout(true);
  const pid_t program = tracedProgram(c);
  // Held, or past the hold already (waiting for room) on a machine too slow
  // to see it.
  ASSERT_TRUE(c.waitFor([&] { return stoppedUnderStrace(c, program) || idleInPoll(program); }));
  if (!stoppedUnderStrace(c, program)) GTEST_SKIP() << "the machine was too slow to catch the hold";
  c.type("\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  const std::vector<TimedWait> waits = pollsAfter(straceRecord(record.path()), ctrlCRead);
  const auto forRoom = std::find_if(waits.begin(), waits.end(), [](const TimedWait& w) {
    return w.line.find("POLLOUT") != std::string::npos && w.timeoutMs > 0;
  });
  ASSERT_NE(forRoom, waits.end()) << "no wait for room after Ctrl+C";
  EXPECT_LE(forRoom->timeoutMs, 90) << "the window counted from the read, not from a tick before: "
                                    << forRoom->line;
  EXPECT_GE(forRoom->timeoutMs, 60) << forRoom->line;
}

// A frame asks between glyphs only when the tick has raised attention: a
// 300 by 150 frame (720,000 glyphs) to a file polls about once a tick, not
// once a glyph.
TEST(Polls, AFrameLooksAtTheTerminalOnceATick) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  const TempFile file;
  Launch l;
  l.args = {"300", "150"};
  stdoutToFile(l, file);
  underStrace(l, {"strace", "-f", "-qq", "-ttt", "--seccomp-bpf", "-o", record.path(), "-e", "trace=poll"});
  Child c(l);
  const long long frame = static_cast<long long>(expectedFrame(300, 150).size());
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) >= frame; }));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  std::size_t polls = 0;
  for (const TracedCall& call : straceRecord(record.path())) polls += call.line.starts_with("poll(") ? 1 : 0;
  EXPECT_LT(polls, 5000u) << "a poll for almost every glyph";
}

// Stopped and sent on with bg, the program does not hold the terminal: it
// wakes only for the foreground check, every 100 ms, and not for a tick.
TEST(Wakeups, InTheBackgroundOnlyTheForegroundCheck) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const auto c = startOneRoomJobStopped();
  ASSERT_TRUE(c);
  c->jobToBackground();
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(c->jobPid()); }));
  const long before = voluntaryWakeUps(c->jobPid());
  c->waitFor([] { return false; }, 1000);
  const long woke = voluntaryWakeUps(c->jobPid()) - before;
  EXPECT_GE(woke, 4) << "the foreground is not looked at every 100 ms";
  EXPECT_LE(woke, 13) << "woke more than the foreground check needs";
  c->jobToForeground();
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
}

// Stopped, the terminal full, then fg: the take-back's enter strings wait
// for room with the tick off, as every wait that hears everything does.
TEST(Wakeups, TakingBackOnAFullTerminalItDoesNotWake) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const auto c = startOneRoomJobStopped();
  ASSERT_TRUE(c);
  c->fillTtyOutput();
  c->jobToForeground();
  ASSERT_TRUE(c->waitFor([&] { return idleInPoll(c->jobPid()); }));
  const long before = voluntaryWakeUps(c->jobPid());
  c->waitFor([] { return false; }, 500);
  const long woke = voluntaryWakeUps(c->jobPid()) - before;
  EXPECT_LE(woke, 1) << "woke while waiting for room for the enter strings";
  c->stallTty(false);
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
}

}  // namespace
