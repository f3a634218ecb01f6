// SPDX-License-Identifier: MIT
// Every moment the program waits hears Ctrl+C, a hang-up and the clock: in
// the middle of a glyph, while the enter strings wait for a full terminal,
// while taking the terminal back; and the moments around them (a continue
// that changes nothing, the leave strings' last write, small limits).
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

bool isRaw(const termios& t) { return (t.c_lflag & ICANON) == 0 && (t.c_lflag & ISIG) == 0; }

// Standard output the terminal, blocking, a 2000 by 2000 frame. Part of a
// glyph is out when the terminal stops being read: strace holds the 999th
// glyph's write for two seconds and has it return 1, as a terminal that
// took one byte, and meanwhile the terminal fills up. The write of the rest
// then blocks, and Ctrl+C must still be answered.
TEST(EveryWait, CtrlCWithPartOfAGlyphOutOnAStalledTerminal) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int firstGlyph = writesBeforeTheFirstGlyph() + 1;
  ASSERT_GT(firstGlyph, 1);
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    Launch l;
    underStrace(l, straceInjecting("write", halfAGlyphOut(firstGlyph)));
    const auto c = heldWithPartOfAGlyphOut(l, couldNotTell);
    if (!c) return;
    c->fillTtyOutput();
    c->type("\x03");
    EXPECT_TRUE(c->waitFor([&] { return c->exited(); }, generousMs())) << "Ctrl+C not answered";
    EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// The terminal's output queue is full before the program starts: once raw
// input is on, the enter strings wait, and Ctrl+C must end that wait.
TEST(EveryWait, CtrlCWhileTheEnterStringsWaitForAFullTerminal) {
  Launch l;
  l.args = {"2", "1"};
  l.ttyFullAtStart = true;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return isRaw(c.ttySettings()) || c.exited(); })) << "never raw";
  ASSERT_FALSE(c.exited()) << c.err;
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "Ctrl+C not answered";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  // The enter strings given up half-way, the terminal was never the
  // program's: no frame was owed before Ctrl+C.
  EXPECT_EQ(c.out, "") << "drawn on a terminal that was never taken";
}

// A full terminal that takes five bytes of the enter strings (strace has
// their first write say so), then nothing.
Launch partOfTheEnterStringsOut() {
  Launch l;
  l.args = {"2", "1"};
  l.ttyFullAtStart = true;
  underStrace(l, straceInjecting("write", "retval=5:when=1"));
  return l;
}

// The same with part of the enter strings out: given up half-way, they
// leave the terminal never taken, so no frame is owed before Ctrl+C.
TEST(EveryWait, EnterStringsGivenUpHalfWayOweNoFrame) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  Child c(partOfTheEnterStringsOut());
  ASSERT_TRUE(c.waitFor([&] { return isRaw(c.ttySettings()) || c.exited(); })) << "never raw";
  ASSERT_FALSE(c.exited()) << c.err;
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "Ctrl+C not answered";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  EXPECT_EQ(c.out, "") << "drawn on a terminal that was never taken";
}

// Part of the enter strings out, the rest waiting for the full terminal,
// then SIGTERM: the leave strings are owed from the first byte on, and reach
// the terminal once it reads again.
TEST(EveryWait, ASignalWhileTheEnterStringsWaitSendsTheLeaveStrings) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  Child c(partOfTheEnterStringsOut());
  const pid_t program = waitForTheProgram(c);
  ASSERT_TRUE(c.waitFor([&] { return (isRaw(c.ttySettings()) && idleInPoll(program)) || c.exited(); }))
      << "never waited for room for the enter strings";
  ASSERT_FALSE(c.exited()) << c.err;
  kill(program, SIGTERM);
  const int status = c.waitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
  c.stallTty(false);
  EXPECT_TRUE(c.waitFor([&] { return c.tty.ends_with(leaveXterm); })) << "left on the alternate screen";
}

// A stop as the first frame's last write returns (strace holds it), then
// `fg` onto a full terminal: the frame ends, and the take-back comes in the
// event wait's first pass, its enter strings waiting for room with the tick
// off. Once they are out the tick runs again, so Ctrl+C typed during the
// fresh frame is heard between two glyphs and cuts that frame; without the
// tick it would be drawn whole first.
TEST(EveryWait, AfterATakeBacksWaitForRoomTheFreshFrameStillHearsCtrlC) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const int before = writesBeforeTheFirstGlyph();
  ASSERT_GT(before, 0);
  const std::string frame = expectedFrame(50, 50);
  int characters = 0;
  for (const char ch : frame) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  const TempFile file;
  Launch l;
  l.args = {"50", "50"};
  l.asShellJob = true;
  stdoutToFile(l, file);
  underStrace(l, straceInjecting("write", "delay_exit=1000000:when=" + std::to_string(before + characters)));
  Child c(l);
  const pid_t program = waitForTheProgram(c);
  const auto size = static_cast<long long>(frame.size());
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) == size && stoppedUnderStrace(c, program); }))
      << "not held at the first frame's last write";
  kill(program, SIGTSTP);
  // Handed back (the settings found come back last) and stopped.
  ASSERT_TRUE(c.waitFor([&] { return !isRaw(c.ttySettings()) && stoppedUnderStrace(c, program); }))
      << "not handed back";
  c.fillTtyOutput();
  c.jobToForeground();
  ASSERT_TRUE(c.waitFor([&] { return (isRaw(c.ttySettings()) && idleInPoll(program)) || c.exited(); }))
      << "not waiting for room for the enter strings";
  c.stallTty(false);
  ASSERT_TRUE(c.waitFor([&] { return fileSize(file.path()) > size + 4096 || c.exited(); }))
      << "no fresh frame";
  c.type("\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_LT(fileSize(file.path()), 2 * size) << "the fresh frame was drawn whole: Ctrl+C unheard during it";
}

// Stopped, then brought back with `fg` onto a terminal that takes nothing:
// the take-back's enter strings wait, and Ctrl+C must end that wait.
TEST(EveryWait, CtrlCWhileTakingTheTerminalBackOntoAFullTerminal) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const auto c = startOneRoomJobStopped();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->waitFor([&] { return !isRaw(c->ttySettings()); })) << "not handed back";
  c->fillTtyOutput();
  c->jobToForeground();
  ASSERT_TRUE(c->waitFor([&] { return isRaw(c->ttySettings()) || c->exited(); })) << "not taken back";
  c->type("\x03");
  EXPECT_TRUE(c->waitFor([&] { return c->exited(); }, generousMs())) << "Ctrl+C not answered";
  EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

// SIGHUP ignored (nohup), the program the session leader (xterm -e, ssh -t),
// frames to a pipe or a file: the terminal hangs up mid-frame, and the
// program ends promptly with status 1 and one line, not once the frame is
// done.
class HangupMidFrame : public testing::TestWithParam<StdoutTo> {};

TEST_P(HangupMidFrame, EndsPromptlyWithStatusOne) {
  const TempFile file;
  Launch l;
  l.args = {"2000", "2000"};
  l.ignoreSignals = {SIGHUP};
  l.stdoutTo = GetParam();
  l.stdoutPath = file.path();
  Child c(l);
  const auto written = [&] { return GetParam() == StdoutTo::File ? file.contents().size() : c.out.size(); };
  ASSERT_TRUE(c.waitFor([&] { return written() > 65536; }));
  c.hangUp();
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "the hang-up was not noticed";
  EXPECT_TRUE(exitedWith(c.waitExit(), 1));
  EXPECT_EQ(c.err, "roomgrid: the terminal hung up\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, HangupMidFrame, testing::Values(StdoutTo::Pipe, StdoutTo::File),
                         [](const auto& info) { return info.param == StdoutTo::Pipe ? "Pipe" : "File"; });

// kill -CONT to a program that was never stopped, mid-frame: nothing
// changes. No enter strings in the middle of the frame, no extra frame.
TEST(EveryWait, AContinueThatFindsTheTerminalAsItWasChangesNothing) {
  Launch l;
  l.args = {"300", "150"};
  Child c(l);
  const std::string frame = expectedFrame(300, 150);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 4096; }));
  ASSERT_LT(c.out.size(), frame.size()) << "the frame was done before the continue";
  kill(c.pid(), SIGCONT);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  c.type("a");
  ASSERT_TRUE(c.waitFrames(frame, 2));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.out, frame + frame) << "a frame more, or a frame less";
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);
}

// Small limits: no queued signals at all (ulimit -i 0), and a 64 KiB stack.
// The program still starts, and Ctrl+C mid-frame still ends it.
struct LimitCase {
  const char* name;
  Limit limit;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class UnderALimit : public testing::TestWithParam<LimitCase> {};

TEST_P(UnderALimit, StartsAndCtrlCMidFrameEndsIt) {
  if (!wrapperCommand().empty()) GTEST_SKIP() << "the wrapper needs more than the limit gives";
#if defined(__SANITIZE_ADDRESS__)
  if (GetParam().limit.resource == RLIMIT_STACK) GTEST_SKIP() << "AddressSanitizer needs a larger stack";
#endif
  Launch l;
  l.args = {"2000", "2000"};
  l.limits = {GetParam().limit};
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 65536 || c.exited(); }));
  ASSERT_FALSE(c.exited()) << c.err;
  c.type("\x03");
  EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "Ctrl+C not answered";
  EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
  EXPECT_TRUE(isGlyphPrefix(c.out, expectedFrame(2000, static_cast<int>(c.out.size() / 48000 + 2))));
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Limits, UnderALimit,
                         testing::Values(LimitCase{"NoQueuedSignals", {RLIMIT_SIGPENDING, 0}},
                                         LimitCase{"StackOf64KiB", {RLIMIT_STACK, rlim_t{64} * 1024}},
                                         LimitCase{"StackOf100KiB", {RLIMIT_STACK, rlim_t{100} * 1024}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape twice is one key press, Alt+Escape; three times, Alt+Escape and
// Escape. One frame for each.
struct EscapeCase {
  const char* name;
  const char* keys;
  std::size_t frames;  // after the first
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, GiveOneFrameAKeyPress) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->type(GetParam().keys);
  const std::size_t total = 1 + GetParam().frames;
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), total));
  // Waiting with nothing due, the program has no Escape left to answer. A
  // wrapper's own waits hide the program's: there, well past the 50 ms.
  if (wrapperCommand().empty()) {
    ASSERT_TRUE(c->waitFor([&] { return idleWithNothingDue(c->pid()); }));
  } else {
    c->waitFor([] { return false; }, 300);
  }
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out.size(), total * oneRoomFrame().size());
}

INSTANTIATE_TEST_SUITE_P(Keys, Escapes,
                         testing::Values(EscapeCase{"AltEscape", "\x1b\x1b", 1},
                                         EscapeCase{"AltEscapeThenEscape", "\x1b\x1b\x1b", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slow reader: standard output a second terminal with output processing
// off (blocking, or non-blocking), which stops being read in the middle of
// a frame; Ctrl+C comes and its tenth of a second runs out while it is still
// stalled, then reading resumes. The rest of a glyph that was half out
// follows it: the frame is cut between two glyphs, never inside one.
class SlowReaderAndCtrlC : public testing::TestWithParam<bool> {};

TEST_P(SlowReaderAndCtrlC, CutsTheFrameBetweenTwoGlyphs) {
  const bool nonblocking = GetParam();
  // Where the stall falls is chance; a glyph is cut in two at most stalls.
  for (int run = 0; run < 5 && !HasFailure(); ++run) {
    const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
      Launch l;
      l.args = {"2000", "2000"};
      l.stdoutTo = StdoutTo::OtherTty;
      l.stdoutNonblocking = nonblocking;
      l.outputProcessing = false;
      Child c(l);
      ASSERT_TRUE(c.waitFor([&] { return c.out.size() > 65536 + 4096 * static_cast<std::size_t>(run); }));
      c.stallStdout(true);
      ASSERT_TRUE(c.waitFor([&] { return nonblocking ? idleInPoll(c.pid()) : waitingForRoom(c.pid()); }));
      const auto typed = std::chrono::steady_clock::now();
      c.type("\x03");
      // Past the tenth of a second, within the leave strings' wait.
      c.waitFor([] { return false; }, 130);
      const auto stalledFor = std::chrono::steady_clock::now() - typed;
      c.stallStdout(false);
      EXPECT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs())) << "Ctrl+C not answered";
      EXPECT_TRUE(exitedWith(c.waitExit(), 0)) << c.err;
      if (stalledFor > std::chrono::milliseconds(180)) {
        couldNotTell = "the machine was too slow to tell";
        return;
      }
      EXPECT_TRUE(isGlyphPrefix(c.out, expectedFrameStart(2000, c.out.size())))
          << "cut inside a glyph, " << c.out.size() << " bytes out";
    });
    if (!why.empty()) GTEST_SKIP() << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Stdout, SlowReaderAndCtrlC, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// A 300 by 300 frame to the terminal, well on its way, and then the
// terminal stops being read: the program waits for room for a glyph.
void heldInAWriteToAStalledTerminal(Child& c) {
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() > 65536; }));
  c.stallTty(true);
  ASSERT_TRUE(c.waitFor([&] { return waitingForRoom(c.jobPid() > 0 ? c.jobPid() : c.pid()); }));
}

Launch largeFrameOnTheTerminal(bool asShellJob = false) {
  Launch l;
  l.args = {"300", "300"};
  l.stdoutTo = StdoutTo::Tty;
  l.asShellJob = asShellJob;
  return l;
}

// A fatal signal on a terminal nobody reads: what it has not taken is
// dropped, so the leave strings need no wait and the settings are back at
// once; a SIGKILL that follows finds the shell a cooked terminal.
TEST(EveryWait, AFatalSignalGivesTheSettingsBackWithoutWaitingForRoom) {
  Child c(largeFrameOnTheTerminal());
  heldInAWriteToAStalledTerminal(c);
  if (HasFatalFailure()) return;
  kill(c.pid(), SIGTERM);
  // Waiting (for room, were it not dropped), or dead already.
  ASSERT_TRUE(c.waitFor([&] { return idleInPoll(c.pid()) || c.exited(); }));
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings())) << "still raw";
  kill(c.pid(), SIGKILL);
  c.waitExit();
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

// The leave strings' waits for a terminal that takes nothing are short: a
// fatal signal's is a tenth of a second, so the program is soon dead...
TEST(EveryWait, AFatalSignalOnAFullTerminalEndsSoon) {
  Child c(largeFrameOnTheTerminal());
  heldInAWriteToAStalledTerminal(c);
  if (HasFatalFailure()) return;
  const auto sent = std::chrono::steady_clock::now();
  kill(c.pid(), SIGTERM);
  ASSERT_TRUE(c.waitFor([&] { return c.exited(); }, generousMs()));
  const auto took = std::chrono::steady_clock::now() - sent;
  if (wrapperCommand().empty()) {
    EXPECT_LT(took, std::chrono::milliseconds(600)) << "waited long for the terminal";
  }
  const int status = c.waitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// ...while a stop's hand-back waits a quarter of a second: a terminal that
// is read again 150 ms after the stop still gets the leave strings.
TEST(EveryWait, AStopOnABusyTerminalStillHandsTheScreenBack) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    Child c(largeFrameOnTheTerminal(true));
    heldInAWriteToAStalledTerminal(c);
    if (HasFatalFailure()) return;
    const auto sent = std::chrono::steady_clock::now();
    kill(c.jobPid(), SIGTSTP);
    c.waitFor([] { return false; }, 150);
    const auto stalledFor = std::chrono::steady_clock::now() - sent;
    c.stallTty(false);
    ASSERT_TRUE(c.waitFor([&] { return processState(c.jobPid()) == 'T'; }));
    c.waitFor([&] { return c.tty.ends_with(leaveXterm); }, 2000);
    if (stalledFor > std::chrono::milliseconds(220)) {
      couldNotTell = "the machine was too slow to tell";
      return;
    }
    EXPECT_TRUE(c.tty.ends_with(leaveXterm)) << "the hand-back gave the leave strings up";
    EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
    kill(c.jobPid(), SIGKILL);
    c.waitExit();
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
