// SPDX-License-Identifier: MIT
#include "grid_renderer.hpp"

#include <climits>
#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "room_model.hpp"

namespace {

using roomgrid::gridHeight;
using roomgrid::gridWidth;

// A fake room model: doors open as the test says, every query recorded.
std::string openDoors;
// One letter per call to fakeDoor, in call order, so a single string comparison checks both which
// doors were asked about and in what sequence. Only frame() clears it; tests that call renderFrame
// directly add to whatever is there.
std::string queries;

// Path and passcode are ignored, so a letter in openDoors opens that door in whichever room is
// asked about. That is how a lone "S" opens both the bottom wall of the current room and the top
// wall of the room below.
bool fakeDoor(std::string_view, std::string_view, std::int32_t dir) {
  queries.push_back(static_cast<char>(dir));
  return openDoors.find(static_cast<char>(dir)) != std::string::npos;
}

// Each write arrives as one packet on a SOCK_SEQPACKET socket, so the test
// sees the frame exactly as the renderer cut it into writes.
std::vector<std::string> captureWrites(const std::function<void(int fd)>& render) {
  int sv[2];
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot compile
  // in a function that returns one.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<std::string> writes;
  // The reader has to run while the frame is being drawn: a socket holds only so many packets, and
  // a renderer blocked on a full one would never return.
  std::thread reader([&] {
    // A packet longer than this would lose its tail in recv. The writes expected here are one
    // glyph or one line feed, three bytes at most.
    char buf[64];
    for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, 0)) > 0;)
      writes.emplace_back(buf, static_cast<std::size_t>(n));
  });
  render(sv[0]);
  // Makes recv return 0 once the queued packets are read, which ends the reader; without it join
  // would wait for ever. Shutdown acts on the socket itself, so it works even when the render
  // callback has left a duplicate of the descriptor open, as the PrintState test does.
  shutdown(sv[0], SHUT_WR);
  reader.join();
  close(sv[0]);
  close(sv[1]);
  return writes;
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

class Renderer : public testing::Test {
 protected:
  // The grid's size is global and outlives a test, so each one leaves 4 by 4 behind it, even after
  // a failed assertion.
  void TearDown() override {
    gridWidth = 4;
    gridHeight = 4;
  }
  // Draws one frame with fakeDoor and returns it as one string. Afterwards `queries` holds the
  // questions of this frame alone, so read it before the next call.
  std::string frame(int w, int h, std::string_view path, std::string_view doors) {
    gridWidth = w;
    gridHeight = h;
    openDoors = doors;
    queries.clear();
    return join(captureWrites([&](int fd) { roomgrid::renderFrame(path, "pass", fd, fakeDoor); }));
  }
};

TEST_F(Renderer, WorkedExampleTwoByOneAllClosed) {
  gridWidth = 2;
  gridHeight = 1;
  // MD5("abc") starts 9001: every door of the start room is closed.
  const auto writes =
      captureWrites([](int fd) { roomgrid::renderFrame("", "abc", fd, roomgrid::doorIsOpen); });
  EXPECT_EQ(join(writes),
            "┌──┐┌──┐\n"
            "│┌┐││  │\n"
            "│└┘││  │\n"
            "└──┘└──┘\n");
}

TEST_F(Renderer, WorkedExampleAllFourDoorsOpenAndTheRoomBelow) {
  gridWidth = 1;
  gridHeight = 2;
  // MD5("kqdrzbte") starts cdfb: all four open.
  const auto writes =
      captureWrites([](int fd) { roomgrid::renderFrame("", "kqdrzbte", fd, roomgrid::doorIsOpen); });
  const std::string firstFiveLines =
      "┌┘└┐\n"
      "┘┌┐└\n"
      "┐└┘┌\n"
      "└┐┌┘\n"
      "┌┐┌┐\n";
  EXPECT_EQ(join(writes).substr(0, firstFiveLines.size()), firstFiveLines);
}

TEST_F(Renderer, EveryGlyphAndLineFeedIsItsOwnWrite) {
  gridWidth = 3;
  gridHeight = 2;
  openDoors = "NSWE";
  const auto writes = captureWrites([](int fd) { roomgrid::renderFrame("R", "pass", fd, fakeDoor); });
  // Two rows of rooms, four lines each, and on each line three rooms of four glyphs plus a line
  // feed: 2 * 4 * 13 = 104 writes.
  ASSERT_EQ(writes.size(), 2u * 4u * (3u * 4u + 1u));
  for (const auto& w : writes) {
    // The box-drawing characters used here take three bytes in UTF-8, all starting E2 94, so a
    // glyph split over two writes or joined to another fails.
    EXPECT_TRUE(w == " " || w == "\n" || (w.size() == 3 && w[0] == '\xE2' && w[1] == '\x94')) << w;
  }
}

struct FrameCase {
  const char* name;
  int width;
  int height;
  const char* path;
  const char* doors;
  const char* frame;
  const char* queries;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one Renderer already has.
class RendererFrames : public Renderer, public testing::WithParamInterface<FrameCase> {};

TEST_P(RendererFrames, DrawsExactBytesWithQueriesInOrder) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(frame(c.width, c.height, c.path, c.doors), c.frame);
  EXPECT_EQ(queries, c.queries);
}

// Reading the last column: the top line asks N, each of the two middle lines asks W then E, and
// the bottom line asks S, giving "NWEWES". A room below inside the grid adds one more S for its
// top wall.
const FrameCase frameCases[] = {
    {"OnlyNorthOpen", 1, 1, "", "N",
     "┌┘└┐\n"
     "│┌┐│\n"
     "│└┘│\n"
     "└──┘\n",
     "NWEWES"},
    {"OnlyWestOpen", 1, 1, "", "W",
     "┌──┐\n"
     "┘┌┐│\n"
     "┐└┘│\n"
     "└──┘\n",
     "NWEWES"},
    {"OnlyEastOpen", 1, 1, "", "E",
     "┌──┐\n"
     "│┌┐└\n"
     "│└┘┌\n"
     "└──┘\n",
     "NWEWES"},
    // The south door also opens the top wall of the room below, asked again.
    {"SouthOpensTheRoomBelow", 3, 2, "R", "S",
     "┌──┐┌──┐┌──┐\n"
     "│  ││┌┐││  │\n"
     "│  ││└┘││  │\n"
     "└──┘└┐┌┘└──┘\n"
     "┌──┐┌┐┌┐┌──┐\n"
     "│  ││  ││  │\n"
     "│  ││  ││  │\n"
     "└──┘└──┘└──┘\n",
     "NWEWESS"},
    // Neighbours keep plain walls whatever the current room's N, W, E say.
    {"NeighboursStayClosed", 3, 3, "DR", "NSWE",
     "┌──┐┌──┐┌──┐\n"
     "│  ││  ││  │\n"
     "│  ││  ││  │\n"
     "└──┘└──┘└──┘\n"
     "┌──┐┌┘└┐┌──┐\n"
     "│  │┘┌┐└│  │\n"
     "│  │┐└┘┌│  │\n"
     "└──┘└┐┌┘└──┘\n"
     "┌──┐┌┐┌┐┌──┐\n"
     "│  ││  ││  │\n"
     "│  ││  ││  │\n"
     "└──┘└──┘└──┘\n",
     "NWEWESS"},
    // The answers never change which queries are made.
    {"ClosedDoorsAskTheSameQuestions", 1, 2, "", "", "┌──┐\n│┌┐│\n│└┘│\n└──┘\n┌──┐\n│  │\n│  │\n└──┘\n",
     "NWEWESS"},
    {"BottomRowHasNoRoomBelow", 1, 2, "D", "S", "┌──┐\n│  │\n│  │\n└──┘\n┌──┐\n│┌┐│\n│└┘│\n└┐┌┘\n", "NWEWES"},
    {"AboveTheGridOnlyTheSouthDoorShows", 2, 1, "RU", "NSWE",
     "┌──┐┌┐┌┐\n"
     "│  ││  │\n"
     "│  ││  │\n"
     "└──┘└──┘\n",
     "S"},
    {"AboveTheGridSouthClosed", 2, 1, "U", "NWE", "┌──┐┌──┐\n│  ││  │\n│  ││  │\n└──┘└──┘\n", "S"},
    {"AboveAndLeftOfTheGridAsksNothing", 1, 1, "UL", "NSWE", "┌──┐\n│  │\n│  │\n└──┘\n", ""},
    {"RightOfTheGridAsksNothing", 2, 1, "RR", "NSWE", "┌──┐┌──┐\n│  ││  │\n│  ││  │\n└──┘└──┘\n", ""},
    {"FarBelowAsksNothing", 1, 1, "DDDD", "NSWE", "┌──┐\n│  │\n│  │\n└──┘\n", ""},
    {"ZeroHeightWritesNothing", 3, 0, "", "NSWE", "", ""},
    {"NegativeHeightWritesNothing", 3, -1, "", "NSWE", "", ""},
    {"ZeroWidthWritesFourLineFeedsPerRow", 0, 3, "", "NSWE", "\n\n\n\n\n\n\n\n\n\n\n\n", ""},
    {"NegativeWidthWritesFourLineFeedsPerRow", -1, 3, "", "NSWE", "\n\n\n\n\n\n\n\n\n\n\n\n", ""},
    {"HugeWidthWithNoRowsWritesNothing", INT_MAX, 0, "", "NSWE", "", ""},
    {"MostNegativeWidth", INT_MIN, 1, "", "NSWE", "\n\n\n\n", ""},
    {"MostNegativeHeight", 1, INT_MIN, "", "NSWE", "", ""},
};

// The case names become test names, so they must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Table, RendererFrames, testing::ValuesIn(frameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Renderer, PrintStateWritesToStandardOutputAndComputesOneDigest) {
  gridWidth = 1;
  gridHeight = 1;
  const int savedStdout = dup(1);
  const auto before = roomgrid::digestCount();
  const auto writes = captureWrites([](int fd) {
    dup2(fd, 1);
    roomgrid::PrintState("", "kqdrzbte");
    roomgrid::PrintState("", "kqdrzbte");
  });
  // Standard output is put back before the checks below, so that their failure messages reach the
  // real one and not the socket.
  dup2(savedStdout, 1);
  close(savedStdout);
  const std::string one = "┌┘└┐\n┘┌┐└\n┐└┘┌\n└┐┌┘\n";
  EXPECT_EQ(join(writes), one + one);
  // At most one, not exactly one: an earlier test in the same process draws this same path and
  // passcode, so a count that does not move passes too.
  EXPECT_LE(roomgrid::digestCount(), before + 1);
}

// A hook that ends the frame at its N-th question, with attention always
// raised: the frame is exactly its first N glyphs, each whole. With
// attention never raised the hook is never asked.
struct StopCase {
  const char* name;
  int askedBeforeStop;  // the hook says yes this many times, then no
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// The hook's lambdas capture nothing, so their state lives here. Each test sets both before it
// draws with the hook.
int yesLeft = 0;
int asked = 0;

class RendererWithAHook : public testing::TestWithParam<StopCase> {
 protected:
  void TearDown() override {
    gridWidth = 4;
    gridHeight = 4;
  }
};

// The seam keeps the pointer, so the flag must outlive the drawing; the callers use statics, which
// their captureless lambdas can also name.
roomgrid::FrameHook hookOn(int fd, const volatile std::sig_atomic_t* attention) {
  roomgrid::WriteSeam seam;
  seam.attention = attention;
  seam.mayGoOn = [](void*) {
    ++asked;
    // With yesLeft at 1, the first question sees 1 and gets yes, the second sees 0 and gets no.
    // The refusal is counted in `asked` as well, making 2.
    return yesLeft-- > 0;
  };
  seam.mayFinish = [](void*) { return false; };
  return {fd, seam};
}

TEST_P(RendererWithAHook, EndsTheFrameBetweenTwoGlyphsWhenTold) {
  gridWidth = 3;
  gridHeight = 2;
  const std::vector<std::string> whole =
      captureWrites([](int fd) { roomgrid::renderFrame("", "pass", fd, fakeDoor); });
  static const volatile std::sig_atomic_t raised = 1;
  yesLeft = GetParam().askedBeforeStop;
  asked = 0;
  const std::vector<std::string> cut =
      captureWrites([](int fd) { roomgrid::renderFrame("", "pass", hookOn(fd, &raised), fakeDoor); });
  const auto n = static_cast<std::size_t>(GetParam().askedBeforeStop);
  // Keeps the iterator arithmetic below inside `whole`.
  ASSERT_LE(n, whole.size());
  EXPECT_EQ(cut, std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
  EXPECT_EQ(asked, GetParam().askedBeforeStop + 1) << "asked again after it said no";
}

// At this width a line is 13 writes and a row of rooms 52. So 12 stops just before the first line
// feed, and 60 stops eight glyphs into the second row.
INSTANTIATE_TEST_SUITE_P(Stops, RendererWithAHook,
                         testing::Values(StopCase{"AtOnce", 0}, StopCase{"AfterOneGlyph", 1},
                                         StopCase{"AtALineEnd", 12}, StopCase{"InTheSecondRow", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Renderer, AHookIsNotAskedWhileAttentionIsDown) {
  gridWidth = 3;
  gridHeight = 2;
  static const volatile std::sig_atomic_t down = 0;
  asked = 0;
  // With no yes to give, a single question would also cut the frame short, so the comparison below
  // would catch it too.
  yesLeft = 0;
  const std::string drawn =
      join(captureWrites([](int fd) { roomgrid::renderFrame("", "pass", hookOn(fd, &down), fakeDoor); }));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(drawn, join(captureWrites([](int fd) { roomgrid::renderFrame("", "pass", fd, fakeDoor); })));
}

}  // namespace
