// SPDX-License-Identifier: MIT
#include "key_decoder.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace roomgrid;

// A compact spelling of events: "k3" key code 3, "c97" character 97,
// "a" prefix for Alt, "m" mouse, "?" unknown sequence, "!" invalid bytes.
std::string describe(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) {
    if (!s.empty()) s += ' ';
    if (e.mod & ModAlt) s += 'a';
    // The order of these tests matters. Mouse events and the two special keys are picked out
    // before the numbers, and a key of 0 then means that the event carries a character in ch.
    if (e.kind == EventKind::Mouse) {
      s += 'm';
    } else if (e.key == KeyUnknown) {
      s += '?';
    } else if (e.key == KeyInvalid) {
      s += '!';
    } else if (e.key == 0) {
      s += 'c' + std::to_string(e.ch);
    } else {
      s += 'k' + std::to_string(e.key);
    }
  }
  return s;
}

// Feeds all the bytes in one go to a fresh decoder that knows two key strings, and spells out the
// resulting events. With flushAtEnd false, whatever the decoder still holds back at the end is
// missing from the result.
std::string decode(const std::string& bytes, bool flushAtEnd = true) {
  KeyDecoder d;
  d.addKeySequence("\x1b[[A", KeyF1);  // a key string outside the CSI grammar
  d.addKeySequence("\x1bOA", KeyUp);
  std::vector<Event> out;
  d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  if (flushAtEnd) d.flush(out);
  return describe(out);
}

// Built from the constants, so the tables below hold whatever numbers the keys have.
const std::string up = "k" + std::to_string(KeyUp);
const std::string down = "k" + std::to_string(KeyDown);

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The bytes are a std::string because a row may contain a NUL, which then needs an explicit
// length, as in AltCtrlAt.
struct Case {
  const char* name;
  std::string bytes;
  std::string events;
};

// GoogleTest calls this to show a parameter; the name stays readable where the raw bytes would
// send control codes to the terminal.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decoding : public testing::TestWithParam<Case> {};

// Compares the whole list, so an extra, missing or misplaced event fails as well. The flush inside
// decode settles what the bytes leave open: a lone "\x1b" becomes k27, and "\x1b[" becomes ac91,
// which is Alt with the bracket.
TEST_P(Decoding, OneKeyPressIsOneEvent) { EXPECT_EQ(decode(GetParam().bytes), GetParam().events); }

const Case cases[] = {
    {"Letter", "q", "c113"},
    {"CtrlC", "\x03", "k3"},
    {"ControlKeys", "\x1a\x1c\x13\x11\r\t\x7f", "k26 k28 k19 k17 k13 k9 k127"},
    {"LoneEscape", "\x1b", "k27"},
    {"AltLetter", "\x1bx", "ac120"},
    {"AltBackspace", "\x1b\x7f", "ak127"},
    // Alt with a control key: urxvt, st, tmux and screen send Alt+Enter as
    // ESC CR, and some send Alt+Backspace as ESC BS.
    {"AltEnter", "\x1b\r", "ak13"},
    {"AltTab", "\x1b\t", "ak9"},
    {"AltBackspaceAsBs", "\x1b\x08", "ak8"},
    {"AltCtrlAt", std::string("\x1b\0", 2), "ac0"},  // key code 0 reads as character 0
    {"AltCtrlC", "\x1b\x03", "ak3"},
    {"EscapeThenAltEnter", "\x1b\x1b\r", "k27 ak13"},
    {"AltBracketAlone", "\x1b[", "ac91"},
    {"AltOAlone", "\x1bO", "ac79"},
    // Alt+Escape is two Escapes; a third is an Escape of its own.
    {"TwoEscapes", "\x1b\x1b", "ak27"},
    {"ThreeEscapes", "\x1b\x1b\x1b", "ak27 k27"},
    {"FourEscapes", "\x1b\x1b\x1b\x1b", "ak27 ak27"},
    {"AltUpAsEscapeThenSequence", "\x1b\x1b[A", "a" + up},
    {"AltF5AsEscapeThenSequence", "\x1b\x1b[15~", "ak" + std::to_string(KeyF5)},
    {"AltKnownKeyAsEscapeThenSequence", "\x1b\x1bOA", "a" + up},
    {"EscapeThenAltLetter", "\x1b\x1bx", "k27 ac120"},
    {"EscapeThenCutSequence", "\x1b\x1b[", "k27 ac91"},
    {"AltEscapeThenUp", "\x1b\x1b\x1b[A", "ak27 " + up},
    {"ArrowCsi", "\x1b[A", up},
    {"ArrowSs3FromTerminfo", "\x1bOA", up},
    {"ArrowWithModifiers", "\x1b[1;3B", "a" + down},
    {"FunctionKeyTilde", "\x1b[15~", "k" + std::to_string(KeyF5)},
    {"DeleteKey", "\x1b[3~", "k" + std::to_string(KeyDelete)},
    {"KnownStringOutsideTheGrammar", "\x1b[[A", "k" + std::to_string(KeyF1)},
    {"UnnamedCsi", "\x1b[?1;2c", "?"},
    {"FocusReport", "\x1b[I", "?"},
    {"X10Mouse", "\x1b[M !!", "m"},
    {"X10MouseHighBytes", "\x1b[M\xff\xfe\xfd", "m"},
    {"SgrMousePress", "\x1b[<0;10;5M", "m"},
    {"SgrMouseRelease", "\x1b[<0;10;5m", "m"},
    {"Utf8TwoBytes", "\xc3\xa9", "c233"},
    {"Utf8ThreeBytes", "\xe2\x94\x80", "c9472"},
    {"Utf8ThreeBytesLeadE0", "\xe0\xa4\x85", "c2309"},  // DEVANAGARI LETTER A
    {"OverlongThreeBytesIsInvalid", "\xe0\x9f\xbf", "! ! !"},
    {"AboveU10FFFFIsInvalid", "\xf4\x90\x80\x80", "! ! ! !"},
    {"OverlongFourBytesIsInvalid", "\xf0\x8f\xbf\xbf", "! ! ! !"},
    {"Utf8FourBytes", "\xf0\x9f\x98\x80", "c128512"},
    {"AltUtf8", "\x1b\xc3\xa9", "ac233"},
    {"StrayContinuation", "\x80", "!"},
    {"OverlongLead", "\xc0\xaf", "! !"},
    {"SurrogateIsInvalid", "\xed\xa0\x80", "! ! !"},
    {"CutUtf8ThenLetter", "\xe2\x94z", "! c122"},
    {"CutUtf8AtTheEnd", "\xe2\x94", "!"},
    {"BurstOfKeys", "ab\x1b[Acd", "c97 c98 " + up + " c99 c100"},
    {"OverlongCsiIsOneEvent", "\x1b[" + std::string(100, '1') + "~", "?"},
    // Reports the terminal sends: one event each, however long.
    {"OscColourReport", "\x1b]11;rgb:0000/0000/0000\x1b\\", "?"},
    {"OscEndedByBel", "\x1b]52;c;" + std::string(300, 'A') + "\x07", "?"},
    {"DcsReport", "\x1bP1$r0m\x1b\\", "?"},
    {"ApcPmSosReports", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\", "? ? ?"},
    {"EmptyReport", "\x1b]\x1b\\", "?"},
    {"BelDoesNotEndADcs", "\x1bPab\x07", "? k7"},
    {"ControlByteCutsAReport", "\x1b]11;rg\x18x", "? k24 c120"},
    {"CtrlCCutsAReport", "\x1b]11\x03", "? k3"},
    {"EscapeCutsAReport", "\x1b]11;\x1b[A", "? " + up},
    {"ReportCutAtTheEnd", "\x1bP1$r", "?"},
    {"AltBracketRightAlone", "\x1b]", "ac93"},
    {"AltBracketRightThenEscape", "\x1b]\x1b", "ac93 k27"},
    // Ctrl+C as a keyboard protocol a crashed program left on reports it:
    // CSI u and xterm's modifyOtherKeys, a press or a repeat, with other
    // modifiers beside Ctrl; a release, or Ctrl with another key, is no
    // Ctrl+C.
    {"CsiUCtrlC", "\x1b[99;5u", "k3"},
    {"CsiUCtrlCPressSaidSo", "\x1b[99;5:1u", "k3"},
    {"CsiUCtrlCRepeat", "\x1b[99;5:2u", "k3"},
    {"CsiUCtrlCRelease", "\x1b[99;5:3u", "?"},
    {"CsiUAltCtrlC", "\x1b[99;7u", "ak3"},
    {"CsiUShiftCtrlCWithItsAlternate", "\x1b[99:67;6u", "k3"},
    {"CsiUCapsLockCtrlC", "\x1b[99;69u", "k3"},
    {"CsiUCtrlCWithItsText", "\x1b[99;5;99u", "k3"},
    {"CsiUPlainC", "\x1b[99u", "?"},
    {"CsiUShiftC", "\x1b[99;2u", "?"},
    {"CsiUCtrlD", "\x1b[100;5u", "?"},
    {"CsiUCtrlCMalformed", "\x1b[99;5:2:1:4u", "?"},
    {"ModifyOtherKeysCtrlC", "\x1b[27;5;99~", "k3"},
    {"ModifyOtherKeysAltCtrlC", "\x1b[27;7;99~", "ak3"},
    {"ModifyOtherKeysShiftCtrlC", "\x1b[27;6;67~", "k3"},
    {"ModifyOtherKeysCtrlCapitalCWithoutShift", "\x1b[27;5;67~", "?"},
    {"ModifyOtherKeysCtrlD", "\x1b[27;5;100~", "?"},
    {"ModifyOtherKeysPlainC", "\x1b[27;1;99~", "?"},
    {"EightBitOscIsNoReport",
     "\x9d"
     "11;x\x9c",
     "! c49 c49 c59 c120 !"},
};

// The generator names each test after its row, as in Table/Decoding.OneKeyPressIsOneEvent/CtrlC,
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(Table, Decoding, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A control byte ends whatever sequence is unfinished, and is a key of its
// own: Ctrl+C always gets through.
class CtrlCInsideSequences : public testing::TestWithParam<std::string> {};

TEST_P(CtrlCInsideSequences, IsNeverSwallowed) {
  // There is no flush here: Ctrl+C has to come out of feed itself, without waiting for more input
  // or a timeout.
  const std::string events = decode(GetParam() + "\x03", false);
  // Guards the subtraction below, which would wrap around on a shorter string.
  ASSERT_GE(events.size(), 2u);
  // Only the ending is compared, because what the cut prefix turns into differs. After a lone
  // Escape the result is "ak3", which passes too.
  EXPECT_EQ(events.substr(events.size() - 2), "k3") << events;
  // Events are separated by single spaces, so spaces plus one is their number. It may not exceed
  // the number of bytes fed: the four bytes of "\x1b[1;" and the Ctrl+C allow at most five.
  EXPECT_LE(std::count(events.begin(), events.end(), ' ') + 1, static_cast<long>(GetParam().size() + 1));
}

// The prefixes stop inside CSI and SS3 sequences, mouse reports, terminal reports, UTF-8
// characters and Alt combinations. After "\x1b[M" three raw bytes are due, and the Ctrl+C must not
// be taken for one of them.
INSTANTIATE_TEST_SUITE_P(Prefixes, CtrlCInsideSequences,
                         testing::Values("\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\x1b[M", "\x1b[M !",
                                         "\x1b]11;", "\x1bPx", "\x1b]11;\x1b", "\x1b[<0;1", "\x1b[[", "\xe2",
                                         "\xe2\x94", "\x1b\xc3", "\x1b\x1b", "\x1b\x1b[1",
                                         "\x1b[" + std::string(50, '1')));

TEST(Decoding, ChunkBoundariesDoNotMatter) {
  // Mixes plain keys, sequences, mouse events, UTF-8 and reports, so that the cuts fall inside
  // many kinds of input. It ends in a plain letter, which leaves nothing half finished.
  const std::string input =
      "a\x1b[A\xc3\xa9\x1b[<0;10;5M\x1b[M !!\x1bx\x1b[15~\x03\xe2\x94\x80\x1b[[A\x1bOA z"
      "\x1b]11;rgb:0000/ffff/0000\x1b\\\x1bPab\x07\x1b]0;x\x07q";
  const std::string whole = decode(input);
  for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
    // One decoder lives through all the chunks of a round, since it has to remember the unfinished
    // part between feeds. Its key strings must match those in decode, or the comparison with whole
    // means nothing.
    KeyDecoder d;
    d.addKeySequence("\x1b[[A", KeyF1);
    d.addKeySequence("\x1bOA", KeyUp);
    std::vector<Event> out;
    // In chunks of two the input starts as "a\x1b" and "[A". A flush between them would turn that
    // Escape into a key of its own, so the only flush comes after the last chunk.
    for (std::size_t i = 0; i < input.size(); i += chunk) {
      const std::string part = input.substr(i, chunk);
      d.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), out);
    }
    d.flush(out);
    EXPECT_EQ(describe(out), whole) << "chunk " << chunk;
  }
}

TEST(Decoding, PendingUntilTheSequenceEnds) {
  KeyDecoder d;
  std::vector<Event> out;
  const unsigned char esc = 0x1b;
  // An Escape may be a key or the start of a sequence, so the decoder reports nothing yet and says
  // that it is pending. Only the flush decides for the key.
  d.feed(&esc, 1, out);
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(out.empty());
  d.flush(out);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(describe(out), "k27");
}

TEST(Decoding, IgnoresKeyStringsThatCouldHideControlBytes) {
  KeyDecoder d;
  // Neither string may take effect: the first contains Ctrl+C, and the second doesn't start with
  // Escape. If they did, the events would be KeyF2 and KeyF3 instead of the ones expected below.
  d.addKeySequence("\x1b\x03", KeyF2);
  d.addKeySequence("x", KeyF3);
  std::vector<Event> out;
  const std::string bytes = "\x1b\x03x";
  d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  EXPECT_EQ(describe(out), "ak3 c120");  // Alt+Ctrl+C, then x
}

// Such a string is not even followed: what comes before its control byte
// is complete at once, not held back waiting for the rest.
TEST(Decoding, DoesNotFollowAKeyStringWithAControlByte) {
  KeyDecoder d;
  // The first four bytes are already a complete CSI sequence ending in "u". A decoder that
  // followed this string would hold them back to see whether 0x17 comes next.
  d.addKeySequence("\x1b[1u\x17", KeyF1);
  std::vector<Event> out;
  const std::string bytes = "\x1b[1u";
  d.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  // Checked without a flush, which would settle the input anyway and hide the waiting.
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(describe(out), "?");
}

}  // namespace
