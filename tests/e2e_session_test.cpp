// SPDX-License-Identifier: MIT
// The program end to end on a pseudo-terminal: frames, keys, the terminal's
// settings and the strings sent to it.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

const std::string defaultFrame =
    "┌┘└┐┌──┐┌──┐┌──┐\n"
    "┘┌┐└│  ││  ││  │\n"
    "┐└┘┌│  ││  ││  │\n"
    "└┐┌┘└──┘└──┘└──┘\n"
    "┌┐┌┐┌──┐┌──┐┌──┐\n"
    "│  ││  ││  ││  │\n"
    "│  ││  ││  ││  │\n"
    "└──┘└──┘└──┘└──┘\n"
    "┌──┐┌──┐┌──┐┌──┐\n"
    "│  ││  ││  ││  │\n"
    "│  ││  ││  ││  │\n"
    "└──┘└──┘└──┘└──┘\n"
    "┌──┐┌──┐┌──┐┌──┐\n"
    "│  ││  ││  ││  │\n"
    "│  ││  ││  ││  │\n"
    "└──┘└──┘└──┘└──┘\n";

TEST(Session, FirstFrameBeforeAnyKeyAndCtrlCEndsWithNoFurtherFrame) {
  Child c(Launch{});
  ASSERT_TRUE(c.waitFrames(defaultFrame, 1)) << c.err;
  EXPECT_EQ(c.out, defaultFrame);
  c.type("\x03");
  const int status = c.waitExit();
  EXPECT_TRUE(exitedWith(status, 0)) << status << c.err;
  EXPECT_EQ(c.out, defaultFrame);
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

TEST(Session, RawInputWhileRunningWithOutputProcessingAsFound) {
  Child c(Launch{});
  ASSERT_TRUE(c.waitFrames(defaultFrame, 1));
  const termios before = c.initialSettings();
  const termios now = c.ttySettings();
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(now.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(now.c_cflag & PARENB, 0u);
  EXPECT_EQ(now.c_cc[VMIN], 1);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_TRUE(sameSettings(c.ttySettings(), before));
}

// Whatever output settings the terminal was left with, the frames on it
// form boxes: every line feed reaches it as CR LF and no other byte is
// changed; on the way out the settings found come back exactly.
struct FoundOutput {
  const char* name;
  tcflag_t set;
  tcflag_t cleared;
};

void PrintTo(const FoundOutput& f, std::ostream* os) { *os << f.name; }

class OutputSettingsFound : public testing::TestWithParam<FoundOutput> {};

TEST_P(OutputSettingsFound, FramesStillFormBoxes) {
  Launch l;
  l.args = {"3", "2"};
  l.stdoutTo = StdoutTo::Tty;
  l.outputFlagsSet = GetParam().set;
  l.outputFlagsCleared = GetParam().cleared;
  Child c(l);
  const std::string onScreen = withCarriageReturns(expectedFrame(3, 2));
  // The frame's eight line feeds, however they reach the terminal.
  ASSERT_TRUE(c.waitFor([&] { return countOccurrences(c.tty, "\n") >= 8; })) << c.tty;
  EXPECT_EQ(c.tty.substr(0, enterXterm.size() + onScreen.size()), enterXterm + onScreen);
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_TRUE(sameSettings(c.ttySettings(), c.initialSettings()));
}

// The leave strings reach the terminal as terminfo gives them, whatever
// output settings were found, on every way out and on a stop's hand-back:
// they go while the program's own settings hold, and the settings found
// come back after them.
TEST_P(OutputSettingsFound, TheLeaveStringsGoOutUnchanged) {
  Launch l;
  l.asShellJob = true;
  l.outputFlagsSet = GetParam().set;
  l.outputFlagsCleared = GetParam().cleared;
  const auto leftWhole = [](Child& c) { return c.tty.ends_with(leaveXterm); };
  {
    SCOPED_TRACE("Ctrl+C");
    const auto c = startOneRoom(l);
    ASSERT_TRUE(c);
    EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
    EXPECT_TRUE(leftWhole(*c)) << c->tty;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  }
  {
    SCOPED_TRACE("SIGTERM");
    const auto c = startOneRoom(l);
    ASSERT_TRUE(c);
    kill(c->jobPid(), SIGTERM);
    const int status = c->waitExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(leftWhole(*c)) << c->tty;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
  }
  if (!whyNoStop().empty()) return;
  {
    SCOPED_TRACE("a stop's hand-back");
    const auto c = startOneRoomJobStopped(l);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->waitFor([&] { return leftWhole(*c); })) << c->tty;
    EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
    c->jobToForeground();
    ASSERT_TRUE(c->waitFor([&] { return countOccurrences(c->tty, enterXterm) == 2; })) << "not taken back";
    EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Found, OutputSettingsFound,
                         testing::Values(FoundOutput{"NoNewlineTranslation", 0, ONLCR},
                                         FoundOutput{"ProcessingOff", 0, OPOST},
                                         FoundOutput{"UpperCase", OLCUC, 0},
                                         FoundOutput{"LineFeedDoesCarriageReturn", ONLRET, 0},
                                         FoundOutput{"NoCarriageReturnInColumnZero", ONOCR | OCRNL, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Session, EnterAndLeaveStringsReachTheTtyInOrderAndNoFrameByte) {
  Child c(Launch{});
  ASSERT_TRUE(c.waitFrames(defaultFrame, 1));
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= enterXterm.size(); }));
  c.type("x\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);
}

TEST(Session, StdoutToAFileWhileKeysComeFromTheTty) {
  const TempFile file;
  Launch l;
  l.stdoutTo = StdoutTo::File;
  l.stdoutPath = file.path();
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= enterXterm.size(); }));
  c.type("a\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);  // no frame byte on the terminal
  EXPECT_EQ(file.contents(), defaultFrame + defaultFrame);
}

TEST(Session, ClosedStdoutSendsNoFrameToTheTty) {
  Launch l;
  l.stdoutTo = StdoutTo::Closed;
  Child c(l);
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= enterXterm.size(); }));
  c.type("a\x03");
  EXPECT_TRUE(exitedWith(c.waitExit(), 0));
  EXPECT_EQ(c.tty, enterXterm + leaveXterm);
}

TEST(Session, StdoutOnTheTtyDrawsBoxesFromColumnZero) {
  Launch l;
  l.stdoutTo = StdoutTo::Tty;
  Child c(l);
  std::string onTty = defaultFrame;
  for (std::size_t at = onTty.find('\n'); at != std::string::npos; at = onTty.find('\n', at + 2)) {
    onTty.replace(at, 1, "\r\n");  // the terminal's own output processing
  }
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= enterXterm.size() + onTty.size(); }));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.tty, enterXterm + onTty + leaveXterm);
}

struct KeyCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class EachEvent : public testing::TestWithParam<KeyCase> {};

TEST_P(EachEvent, IsFollowedByExactlyOneFrame) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->type(GetParam().bytes);
  ASSERT_TRUE(c->waitFrames(frame, 2)) << c->out.size();
  c->type("\x03");
  const int status = c->waitExit();
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_EQ(c->out, frame + frame);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EachEvent,
    testing::Values(KeyCase{"Letter", "a"}, KeyCase{"Q", "q"}, KeyCase{"Escape", "\x1b"},
                    KeyCase{"Enter", "\r"}, KeyCase{"Backspace", "\x7f"},
                    KeyCase{"CtrlZDoesNotSuspend", "\x1a"}, KeyCase{"CtrlBackslashDoesNotQuit", "\x1c"},
                    KeyCase{"CtrlSDoesNotFreeze", "\x13"}, KeyCase{"CtrlQ", "\x11"}, KeyCase{"CtrlD", "\x04"},
                    KeyCase{"ArrowUpApplicationMode", "\x1bOA"}, KeyCase{"ArrowUpNormalMode", "\x1b[A"},
                    KeyCase{"F5", "\x1b[15~"}, KeyCase{"AltX", "\x1bx"}, KeyCase{"Utf8Character", "\xc3\xa9"},
                    KeyCase{"Emoji", "\xf0\x9f\x98\x80"}, KeyCase{"AltUpAsEscapeThenSequence", "\x1b\x1b[A"},
                    KeyCase{"MouseX10", "\x1b[M !!"}, KeyCase{"MouseSgr", "\x1b[<0;10;5M"},
                    KeyCase{"AltEnter", "\x1b\r"}, KeyCase{"AltTab", "\x1b\t"},
                    KeyCase{"OscColourReport", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
                    KeyCase{"OscClipboardReport", "\x1b]52;c;" + std::string(300, 'A') + "\x07"},
                    // A keyboard protocol left on: the release of Ctrl+C is one key.
                    KeyCase{"CtrlCReleasedInCsiU", "\x1b[99;5:3u"}, KeyCase{"CtrlDInCsiU", "\x1b[100;5u"}),
    [](const auto& info) { return std::string(info.param.name); });

// Alt+Ctrl+C (ESC ETX) is the Ctrl+C key, and so is Ctrl+C as a keyboard
// protocol that a crashed program left on reports it (CSI u, xterm's
// modifyOtherKeys), pressed or repeated, with other modifiers beside Ctrl:
// no further frame.
class CtrlCAs : public testing::TestWithParam<KeyCase> {};

TEST_P(CtrlCAs, EndsTheProgramAsCtrlCDoes) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->type(GetParam().bytes);
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
  EXPECT_EQ(c->out, oneRoomFrame());
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Keys, CtrlCAs,
                         testing::Values(KeyCase{"AltCtrlC", "\x1b\x03"}, KeyCase{"CsiU", "\x1b[99;5u"},
                                         KeyCase{"CsiURepeat", "\x1b[99;5:2u"},
                                         KeyCase{"CsiUAlt", "\x1b[99;7u"}, KeyCase{"CsiUShift", "\x1b[99;6u"},
                                         KeyCase{"CsiUCapsLock", "\x1b[99;69u"},
                                         KeyCase{"ModifyOtherKeys", "\x1b[27;5;99~"},
                                         KeyCase{"ModifyOtherKeysAlt", "\x1b[27;7;99~"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unfinished sequence becomes its event after a short silence, the
// same for a lone Escape and for a split character; a terminal sends one
// key press in one write, so 20 ms of transport delay still joins it.
struct PauseCase {
  const char* name;
  std::string before;
  int pauseMs;
  std::string after;
  std::size_t events;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class TypedWithAPause : public testing::TestWithParam<PauseCase> {};

TEST_P(TypedWithAPause, GivesOneFramePerEvent) {
  const PauseCase& p = GetParam();
  const std::string why = tryUntilItTells([&](std::string& couldNotTell) {
    const auto c = startOneRoom();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->typeInPieces({p.before}));
    const auto typed = std::chrono::steady_clock::now();
    c->waitFor([] { return false; }, p.pauseMs);  // the typist's pause; output is still read
    ASSERT_TRUE(c->typeInPieces({p.after + "\x03"}));
    const auto gap = std::chrono::steady_clock::now() - typed;
    EXPECT_TRUE(exitedWith(c->waitExit(), 0));
    // A pause meant to be shorter than the 50 ms that the test itself
    // stretched past them tells nothing.
    if (p.pauseMs < 50 && gap >= std::chrono::milliseconds(45)) {
      couldNotTell = "the harness was too slow to tell";
      return;
    }
    EXPECT_EQ(c->out.size(), (1 + p.events) * oneRoomFrame().size());
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Table, TypedWithAPause,
                         testing::Values(PauseCase{"EscapeThenLetterIsEscapeAndLetter", "\x1b", 200, "x", 2},
                                         PauseCase{"CharacterSplitByALongPauseIsTwoInvalidBytes", "\xc3", 200,
                                                   "\xa9", 2},
                                         PauseCase{"CharacterSplitInTransitIsOneKey", "\xc3", 20, "\xa9", 1},
                                         // A Latin-1 é is a lone UTF-8 lead byte: answered after the short
                                         // wait, not joined to what is typed next.
                                         PauseCase{"Latin1ByteAloneIsAnswered", "\xe9", 200, "\xa9\xa9", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 50 ms that make a lone Escape a key press run from the last byte
// read, whatever else wakes the program. Here the wake-ups are SIGALRM
// every 30 ms, ignored at start (they interrupt the wait, as resizes do, but
// draw nothing): the Escape's frame comes among them, not after them.
TEST(Session, ALoneEscapeIsAnsweredWhileOtherWakeUpsKeepComing) {
  Launch l;
  l.ignoreSignals = {SIGALRM};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->type("\x1b");
  for (int i = 0; i < 10; ++i) {
    c->waitFor([] { return false; }, 30);
    kill(c->pid(), SIGALRM);
  }
  EXPECT_EQ(c->out.size(), 2 * frame.size()) << "the Escape was not answered during the wake-ups";
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out.size(), 2 * frame.size());
}

TEST(Session, ABurstInOneWriteGivesOneFramePerKeyAndStopsAtCtrlC) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  const std::string& frame = oneRoomFrame();
  c->type("abc\x1b[Ax\xc3\xa9\x1a\x03zz");  // 7 events, then Ctrl+C
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
  EXPECT_EQ(countOccurrences(c->out, frame), 8u);
  EXPECT_EQ(c->out.size(), 8 * frame.size());
}

// A burst of exactly one read's worth (1024 bytes), queued while the
// program was stopped so that it is read at once: the read after it finds
// nothing more, which is neither an error nor an event.
// What follows Ctrl+C is the shell's: Ctrl+C and 2,000 bytes in one write
// leave all that the program did not read with Ctrl+C (its one read takes
// at most 1,024 bytes) for the shell; the terminal is read no more.
TEST(Session, KeysAfterCtrlCInTheSameWriteAreLeftForTheShell) {
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  c->type("\x03" + std::string(2000, 'a'));
  EXPECT_TRUE(exitedWith(c->waitExit(), 0));
  EXPECT_GE(c->inputQueued(), 2000 - 1023) << "the terminal was read on after Ctrl+C";
  EXPECT_EQ(c->out, oneRoomFrame());
}

TEST(Session, ABurstOfExactlyOneReadGivesOneFramePerKey) {
  if (const std::string why = whyNoStop(); !why.empty()) GTEST_SKIP() << why;
  const auto c = startOneRoom();
  ASSERT_TRUE(c);
  kill(c->pid(), SIGSTOP);
  ASSERT_TRUE(c->waitFor([&] { return processState(c->pid()) == 'T'; }));
  c->type(std::string(1024, 'a'));
  ASSERT_TRUE(c->waitFor([&] { return c->inputQueued() == 1024; }));
  kill(c->pid(), SIGCONT);
  const std::string& frame = oneRoomFrame();
  ASSERT_TRUE(c->waitFrames(frame, 1025));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
  EXPECT_EQ(c->out.size(), 1025 * frame.size()) << "not one frame for each key";
}

// Standard output a non-blocking pipe that is often full: the program waits
// for room rather than dropping or splitting glyphs.
TEST(Session, NonblockingStdoutPipeGetsEveryFrameWhole) {
  Launch l;
  l.args = {"40", "20"};
  l.stdoutPipeSize = 4096;
  l.stdoutNonblocking = true;
  Child c(l);
  const std::string frame = expectedFrame(40, 20);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  c.type("abc");
  // Ctrl+C only once the frames owed are out: it would cut a late one.
  ASSERT_TRUE(c.waitFrames(frame, 4));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.out, frame + frame + frame + frame);
}

TEST(Session, AResizeGivesOneMoreFrame) {
  Launch l;
  l.args = {"2", "1"};
  Child c(l);
  const std::string frame = expectedFrame(2, 1);
  ASSERT_TRUE(c.waitFrames(frame, 1));
  c.resize(30, 70);
  ASSERT_TRUE(c.waitFrames(frame, 2));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.out, frame + frame);
}

struct SizeCase {
  const char* name;
  std::vector<std::string> args;
  int width;
  int height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class GridSize : public testing::TestWithParam<SizeCase> {};

TEST_P(GridSize, ComesFromTheFirstTwoArguments) {
  Launch l;
  l.args = GetParam().args;
  Child c(l);
  const std::string frame = expectedFrame(GetParam().width, GetParam().height);
  // An empty frame cannot be waited for; the entry strings show it started.
  ASSERT_TRUE(c.waitFor([&] { return c.tty.size() >= enterXterm.size() && c.out.size() >= frame.size(); }));
  c.type("k");
  ASSERT_TRUE(c.waitFrames(frame, 2));
  EXPECT_TRUE(exitedWith(c.endWithCtrlC(), 0));
  EXPECT_EQ(c.out, frame + frame);
  EXPECT_EQ(c.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, GridSize,
    testing::Values(SizeCase{"NoArguments", {}, 4, 4}, SizeCase{"OneArgumentIgnored", {"7"}, 4, 4},
                    SizeCase{"OneBadArgumentNotEvenConverted", {"abc"}, 4, 4},
                    SizeCase{"ThreeByTwo", {"3", "2"}, 3, 2},
                    SizeCase{"ThirdArgumentIgnored", {"3", "2", "9"}, 3, 2},
                    SizeCase{"ThirdArgumentNotConverted", {"3", "2", "junk"}, 3, 2},
                    SizeCase{"SignsAndLeadingZeros", {"+02", "001"}, 2, 1},
                    SizeCase{"ZeroWidth", {"0", "5"}, 0, 5}, SizeCase{"NegativeWidth", {"-1", "5"}, -1, 5},
                    SizeCase{"ZeroHeight", {"5", "0"}, 5, 0}, SizeCase{"NegativeHeight", {"5", "-1"}, 5, -1},
                    SizeCase{"HugeWidthNoRows", {"2147483647", "0"}, 2147483647, 0},
                    SizeCase{"MostNegativeWidth", {"-2147483648", "1"}, INT32_MIN, 1},
                    SizeCase{"MostNegativeHeight", {"1", "-2147483648"}, 1, INT32_MIN},
                    SizeCase{"BothExtremes", {"2147483647", "-2147483648"}, INT32_MAX, INT32_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
