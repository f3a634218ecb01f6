// SPDX-License-Identifier: MIT
// Time as data: what the program asks of the kernel (poll's timeouts, read
// from strace's record) and how often it wakes (counted in /proc), where a
// rule is a time. A loaded machine changes neither.
#include <algorithm>
#include <chrono>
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

// The polls after the first call whose line contains `marker`, with when
// each began relative to it, in seconds, and the descriptors each heard
// for input and for room.
struct TimedWait {
  double after;
  int timeoutMs;
  std::string line;
  bool hearsKeysOn(int fd) const {
    return line.find("{fd=" + std::to_string(fd) + ", events=POLLIN") != npos;
  }
  // Waits for room, and hears nothing else.
  bool onlyForRoom() const { return line.find("events=POLLOUT}], 1,") != npos; }
  static constexpr std::size_t npos = std::string::npos;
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

// Every wait that waits at all (a look, or one whose time is up, does not)
// ends within Ctrl+C's fifth of a second of its read, less room for the
// exit itself; and none hears the terminal's keys, which are the shell's
// once Ctrl+C is read.
void expectEachEndsWithinCtrlCsTime(const std::vector<TimedWait>& waits, int tty, double boundS) {
  for (const TimedWait& w : waits) {
    EXPECT_GE(w.timeoutMs, 0) << w.line;
    EXPECT_FALSE(w.hearsKeysOn(tty)) << "the terminal is read for keys after Ctrl+C: " << w.line;
    if (w.timeoutMs == 0) continue;
    EXPECT_LE(w.after + w.timeoutMs / 1000.0, boundS) << "a wait ends too late: " << w.line;
  }
}

// No tick from the first wait for room on the terminal after Ctrl+C (the
// leave strings') to the end: the wait is never cut.
void expectNoTickWhileTheLeaveStringsWait(const std::vector<TracedCall>& calls, const std::string& ctrlC,
                                          int tty) {
  const std::string leaveWait = "poll([{fd=" + std::to_string(tty) + ", events=POLLOUT}]";
  bool seenCtrlC = false;
  bool waiting = false;
  for (const TracedCall& call : calls) {
    seenCtrlC = seenCtrlC || call.line.find(ctrlC) != std::string::npos;
    waiting = waiting || (seenCtrlC && call.line.starts_with(leaveWait));
    if (waiting) {
      EXPECT_FALSE(call.line.starts_with("--- SIGALRM")) << "a tick cut the leave strings' wait";
    }
  }
  EXPECT_TRUE(waiting) << "the leave strings never waited for the full terminal";
}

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
// held by strace so that the frame learns late that it must end: every wait
// after Ctrl+C is read ends by 180 ms after it (less the tick it may have
// waited), not a leave wait after the frame's end, and no tick cuts the
// leave strings' wait. Held 150 ms, the frame ends past that time; held
// 25 ms, well within it, and the leave strings, which the terminal took
// only part of, wait for the rest of it.
struct HeldLooks {
  const char* name;
  int holdMs;
  double boundS;
  bool leaveStringsWait;
};

void PrintTo(const HeldLooks& h, std::ostream* os) { *os << h.name; }

class CtrlCAnswer : public testing::TestWithParam<HeldLooks> {};

TEST_P(CtrlCAnswer, EveryWaitAfterItEndsWithinItsTime) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const HeldLooks& h = GetParam();
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    const TempFile file;
    const TempFile record;
    Launch l;
    l.args = {"2000", "2000"};
    stdoutToFile(l, file);
    // With the leave strings' wait: a terminal that takes part of them and
    // then nothing. Its calls alone are traced, and the second write to it
    // (the first of the leave strings) returns 10.
    std::vector<std::string> strace =
        straceRecording(record.path(), h.leaveStringsWait ? "read,poll,write" : "read,poll",
                        "poll:delay_exit=" + std::to_string(h.holdMs * 1000));
    if (h.leaveStringsWait)
      strace.insert(strace.end(), {"-P", "/dev/tty", "-e", "inject=write:retval=10:when=2"});
    underStrace(l, strace);
    Child c(l);
    // With every look held, a glyph or two go out between looks.
    ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) > 12; }));
    c.fillTtyOutput();
    c.type("\x03");
    EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
    EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));

    const std::vector<TracedCall> calls = straceRecord(record.path());
    const int tty = ttyDescriptor(calls);
    const std::vector<TimedWait> waits = pollsAfter(calls, ctrlCRead(calls));
    ASSERT_FALSE(waits.empty()) << "no wait after Ctrl+C: the leave strings were not waited for";
    expectEachEndsWithinCtrlCsTime(waits, tty, h.boundS);
    if (!h.leaveStringsWait) return;
    // A loaded machine may bring the frame's end past the answer's time.
    if (std::none_of(waits.begin(), waits.end(), [](const TimedWait& w) { return w.timeoutMs > 0; })) {
      couldNotTell = "the frame ended too late for its leave strings to wait";
      return;
    }
    expectNoTickWhileTheLeaveStringsWait(calls, ctrlCRead(calls), tty);
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Holds, CtrlCAnswer,
                         testing::Values(HeldLooks{"EveryLookHeld150Ms", 150, 0.205, false},
                                         HeldLooks{"EveryLookHeld25Ms", 25, 0.195, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Brought back with `fg` onto a full terminal, the take-back's enter
// strings wait for room, hearing the keys; once Ctrl+C is read there, what
// is typed next is the shell's: no wait after it hears the terminal's keys
// (a wait that did would find them there at once, again and again).
TEST(CtrlCAnswerTakingBack, NoWaitAfterItHearsTheKeys) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.asShellJob = true;
  underStrace(l, straceRecording(record.path(), "read,poll"));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  const auto raw = [&] { return (c->ttySettings().c_lflag & ICANON) == 0; };
  kill(program, SIGTSTP);
  ASSERT_TRUE(c->waitFor([&] { return !raw() && c->tty.ends_with(leaveXterm); })) << "not handed back";
  c->fillTtyOutput();
  c->jobToForeground();
  ASSERT_TRUE(c->waitFor([&] { return (raw() && idleInPoll(program)) || c->exited(); })) << "not taking back";
  c->type("\x03");
  ASSERT_TRUE(c->waitFor([&] { return c->allTyped(); }));
  c->type("x");
  EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  const std::vector<TracedCall> calls = straceRecord(record.path());
  const int tty = ttyDescriptor(calls);
  // The read that took Ctrl+C, with or without the key after it.
  const std::string read = "read(" + std::to_string(tty) + ", \"\\3";
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const TracedCall& t) {
    return t.line.starts_with(read);
  })) << "no read of Ctrl+C in the record";
  for (const TimedWait& w : pollsAfter(calls, read)) {
    EXPECT_FALSE(w.hearsKeysOn(tty)) << "the terminal's keys heard after Ctrl+C: " << w.line;
  }
}

// Ctrl+C with nothing owed, the terminal full and read no more: what it has
// not taken is dropped, and the leave strings reach it once it reads again,
// with no wait for room and the settings back after them.
TEST(CtrlCAnswerIdle, AStalledTerminalHasItsUntakenOutputDroppedAndIsToldToLeave) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const TempFile record;
  Launch l;
  l.args = {"1", "1"};
  underStrace(l, straceRecording(record.path(), "read,poll,write,ioctl"));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->fillTtyOutput();
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  c->stallTty(false);
  EXPECT_TRUE(c->waitFor([&] { return c->tty.ends_with(leaveXterm); })) << "never told to leave";
  const std::vector<TracedCall> calls = straceRecord(record.path());
  const std::string read = ctrlCRead(calls);
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(pollsAfter(calls, read).empty()) << "waited for a terminal that takes nothing";
  // The order on the terminal after Ctrl+C: the leave strings, then the
  // settings found.
  const std::string tty = std::to_string(ttyDescriptor(calls));
  const auto onTheTerminal = [&](const std::string& line) -> std::string {
    if (line.find("= -1") != std::string::npos) return "";
    if (line.starts_with("write(" + tty + ",")) return "write";
    if (!line.starts_with("ioctl(" + tty + ",")) return "";
    if (line.find("TCFLSH") != std::string::npos) return "flush";
    return line.find("TCSETS") != std::string::npos ? "settings" : "";
  };
  std::size_t i = 0;
  while (i < calls.size() && !calls[i].line.starts_with(read)) ++i;
  std::vector<std::string> after;
  for (++i; i < calls.size(); ++i) {
    if (std::string what = onTheTerminal(calls[i].line); !what.empty()) after.push_back(what);
  }
  EXPECT_EQ(after, (std::vector<std::string>{"flush", "write", "settings"}));
}

// Ctrl+C with nothing owed, a terminal that takes part of the leave strings
// (strace has their first write return 10) and then nothing: the rest waits
// its 90 ms for it, no longer.
TEST(CtrlCAnswerIdle, TheRestOfTheLeaveStringsWaitsItsTimeForAFullTerminal) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int writes = callsUpToFirstFrame("write");
  ASSERT_GT(writes, 0);
  const TempFile record;
  Launch l;
  l.args = {"1", "1"};
  underStrace(l, straceRecording(record.path(), "read,poll,write",
                                 "write:retval=10:when=" + std::to_string(writes + 1)));
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->fillTtyOutput();
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  const std::vector<TracedCall> calls = straceRecord(record.path());
  const std::vector<TimedWait> waits = pollsAfter(calls, ctrlCRead(calls));
  ASSERT_FALSE(waits.empty()) << "the full terminal was not waited for";
  for (const TimedWait& w : waits) {
    EXPECT_GE(w.timeoutMs, 0) << w.line;
    EXPECT_LE(w.timeoutMs, 91) << "a leave wait longer than its 90 ms: " << w.line;
  }
  EXPECT_GE(waits.front().timeoutMs, 80) << "the full terminal was hardly waited for: " << waits.front().line;
}

// Part of a glyph out on a stalled terminal, made on purpose: standard
// output is the terminal, non-blocking, and strace holds the 999th glyph's
// write (on the first line) for two seconds and has it return 1, as a
// terminal that took one byte; meanwhile the terminal fills up and Ctrl+C
// is typed. The rest of the glyph is waited for, once its tenth of a second
// is over, in one wait that hears nothing else, and it shares Ctrl+C's time
// with the leave strings: every wait after it is read ends within it.
TEST(CtrlCAnswerGlyph, WithPartOfAGlyphOutTheRestIsWaitedForWithinItsTime) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int firstGlyph = writesBeforeTheFirstGlyph() + 1;
  ASSERT_GT(firstGlyph, 1);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    const TempFile record;
    Launch l;
    l.stdoutNonblocking = true;
    underStrace(l, straceRecording(record.path(), "read,poll,write", "write:" + halfAGlyphOut(firstGlyph)));
    const auto c = heldWithPartOfAGlyphOut(l, couldNotTell);
    if (!c) return;
    c->fillTtyOutput();
    c->type("\x03");
    EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
    const std::vector<TracedCall> calls = straceRecord(record.path());
    const std::vector<TimedWait> waits = pollsAfter(calls, ctrlCRead(calls));
    expectEachEndsWithinCtrlCsTime(waits, ttyDescriptor(calls), 0.205);
    const auto forTheRest = std::count_if(
        waits.begin(), waits.end(), [](const TimedWait& w) { return w.onlyForRoom() && w.timeoutMs > 0; });
    const auto spun = std::count_if(waits.begin(), waits.end(),
                                    [](const TimedWait& w) { return w.onlyForRoom() && w.timeoutMs == 0; });
    EXPECT_GE(forTheRest, 1) << "the rest of the glyph was never waited for";
    EXPECT_LE(spun, 2) << "the rest of the glyph was polled for without waiting";
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// Ctrl+C read at a look between glyphs may have waited up to a tick: its
// owed-work window is dated back by one. Standard output is a one-page
// non-blocking pipe nobody reads; strace holds the write that fills it, and
// Ctrl+C comes meanwhile. The next look reads it, the next glyph finds the
// pipe full, and the wait for room ends at the window's close: at most 90
// ms after the read, not 100.
TEST(CtrlCAnswerLook, ReadAtALookTheWindowIsDatedBackByATick) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int firstGlyph = writesBeforeTheFirstGlyph() + 1;
  ASSERT_GT(firstGlyph, 1);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    const TempFile record;
    Launch l;
    l.args = {"2000", "2000"};
    l.stdoutPipeSize = 4096;
    l.stdoutNonblocking = true;
    // The 1365th glyph's write: with it, 4095 bytes are out.
    underStrace(l, straceRecording(record.path(), "read,poll,write",
                                   "write:delay_exit=2000000:when=" + std::to_string(firstGlyph + 1364)));
    Child c(l);
    c.stallStdout(true);
    const pid_t program = waitForTheProgram(c);
    // Held, or past the hold already (waiting for room) on a machine too slow
    // to see it.
    ASSERT_TRUE(c.waitFor([&] { return stoppedUnderStrace(c, program) || idleInPoll(program); }));
    if (!stoppedUnderStrace(c, program)) {
      couldNotTell = "the machine was too slow to catch the hold";
      return;
    }
    c.type("\x03");
    EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
    const std::vector<TracedCall> calls = straceRecord(record.path());
    const std::vector<TimedWait> waits = pollsAfter(calls, ctrlCRead(calls));
    const auto forRoom = std::find_if(waits.begin(), waits.end(), [](const TimedWait& w) {
      return w.line.find("POLLOUT") != std::string::npos && w.timeoutMs > 0;
    });
    ASSERT_NE(forRoom, waits.end()) << "no wait for room after Ctrl+C";
    EXPECT_LE(forRoom->timeoutMs, 90)
        << "the window counted from the read, not from a tick before: " << forRoom->line;
    EXPECT_GE(forRoom->timeoutMs, 60) << forRoom->line;
  });
  if (!why.empty()) GTEST_SKIP() << why;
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

// In the foreground with a frame owed and a terminal that takes nothing, the
// program waits for room asleep in poll, hearing the keys, with nothing due:
// no tick cuts a blocked write every 10 ms. Ctrl+C is still heard.
TEST(Wakeups, AFrameWaitingForRoomOnAStalledTerminalDoesNotWake) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper's own threads wake";
  Launch l;
  l.args = {"300", "150"};
  l.stdoutTo = StdoutTo::Tty;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 65536; }));
  c.stallTty(true);
  ASSERT_TRUE(c.waitFor([&] { return idleWithNothingDue(c.pid()); })) << currentSyscall(c.pid());
  const long before = voluntaryWakeUps(c.pid());
  c.waitFor([] { return false; }, 500);
  EXPECT_EQ(voluntaryWakeUps(c.pid()) - before, 0) << "woke while waiting for room";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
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

// Stopped mid-frame and sent on with bg, with standard output the terminal:
// the frame waits for the terminal with the tick off, waking only for the
// foreground check; fg then lets it go on.
TEST(Wakeups, AFrameHeldInTheBackgroundOnlyTheForegroundCheck) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.args = {"2000", "2000"};
  l.stdoutTo = StdoutTo::Tty;
  l.asShellJob = true;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 65536; }));
  kill(c.jobPid(), SIGTSTP);
  ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) == 'T'; }));
  c.jobToBackground();
  ASSERT_TRUE(c.waitFor([&] { return idleInPoll(c.jobPid()); }));
  const long before = voluntaryWakeUps(c.jobPid());
  c.waitFor([] { return false; }, 1000);
  const long woke = voluntaryWakeUps(c.jobPid()) - before;
  EXPECT_GE(woke, 4) << "the foreground is not looked at every 100 ms";
  EXPECT_LE(woke, 13) << "woke more than the foreground check needs";
  const std::size_t shown = c.tty.size();
  c.jobToForeground();
  EXPECT_TRUE(c.waitFor([&] { return c.tty.size() > shown + 65536; })) << "the frame does not go on after fg";
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
}

// A tick every 10 ms whatever the parent's timer: with one 60 s away,
// Ctrl+C mid-frame is answered within its fifth of a second. A timer is not
// handed on through strace (fork clears it), and nothing else shows the
// program's own, so a stopwatch tells, bound at three times that. A machine
// that stalls for seconds (as a loaded one can) slows one try; the fault
// slows every one, so up to five tries are made and one in time passes.
TEST(ParentTimerFarAway, CtrlCMidFrameIsAnsweredAtOnce) {
  std::chrono::steady_clock::duration fastest = std::chrono::hours(1);
  for (int tries = 0; tries < 5 && fastest >= std::chrono::milliseconds(600) && !HasFailure(); ++tries) {
    const TempFile file;
    Launch l;
    l.args = {"2000", "2000"};
    l.parentTimerMs = 60000;
    stdoutToFile(l, file);
    Child c(l);
    ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) > 65536; }));
    const auto typed = std::chrono::steady_clock::now();
    c.type("\x03");
    ASSERT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "Ctrl+C not answered";
    fastest = std::min(fastest, std::chrono::steady_clock::now() - typed);
    EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
    if (!wrapperCommand().empty()) return;
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(600)) << "the first tick waited for the parent's timer";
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
