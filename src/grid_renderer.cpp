// SPDX-License-Identifier: MIT
#include "grid_renderer.hpp"

#include <csignal>

#include <unistd.h>

#include "room_model.hpp"
#include "write_all.hpp"

namespace roomgrid {

std::int32_t gridWidth = 4;
std::int32_t gridHeight = 4;

namespace {

const volatile std::sig_atomic_t neverRaised = 0;
// Where a stopped frame's attention points, so that nothing more goes out.
const volatile std::sig_atomic_t alwaysRaised = 1;

// Until the entry point hands a frame hook over: standard output, never
// held or ended.
FrameHook neverHeld() noexcept {
  WriteSeam seam;
  seam.attention = &neverRaised;
  return {STDOUT_FILENO, seam};
}

FrameHook hookInUse = neverHeld();

}  // namespace

void useFrameHook(const FrameHook& hook) { hookInUse = hook; }

namespace {

struct Glyph {
  const char* bytes;
  std::size_t size;
};

constexpr Glyph horizontal{"\xE2\x94\x80", 3};  // ─
constexpr Glyph vertical{"\xE2\x94\x82", 3};    // │
constexpr Glyph downRight{"\xE2\x94\x8C", 3};   // ┌
constexpr Glyph downLeft{"\xE2\x94\x90", 3};    // ┐
constexpr Glyph upRight{"\xE2\x94\x94", 3};     // └
constexpr Glyph upLeft{"\xE2\x94\x98", 3};      // ┘
constexpr Glyph space{" ", 1};
constexpr Glyph lineFeed{"\n", 1};

// The frame is streamed: nothing is buffered, so each piece is on its way
// as soon as it is chosen, whatever the grid size.
class Frame {
 public:
  Frame(const FrameHook& hook, std::string_view path, std::string_view passcode, DoorQuery query)
      : fd_(hook.fd),
        attention_(hook.seam.attention),
        seam_(hook.seam),
        path_(path),
        passcode_(passcode),
        query_(query) {}

  // The common path is one load, one write and one comparison.
  void put(Glyph g) {
    if (*attention_ != 0 && !mayGoOn()) return;
    const ssize_t n = ::write(fd_, g.bytes, g.size);
    if (n != static_cast<ssize_t>(g.size)) finish(g, n);
  }
  bool open(char dir) const { return query_(path_, passcode_, dir); }
  bool stopped() const { return stopped_; }

 private:
  bool mayGoOn() {
    if (!stopped_ && seam_.mayGoOn(seam_.context)) return true;
    stop();
    return false;
  }
  void stop() {
    stopped_ = true;
    attention_ = &alwaysRaised;
  }

  // After a write that did not take the whole glyph: the rest goes through
  // the seam, whose owner judges interruptions and failures while attention
  // is raised (a stop may have made the descriptor unusable until the
  // terminal is taken back). Its no ends the frame; a failure it is not
  // asked about loses this glyph and the frame goes on.
  // Out of line and cold: the common path keeps no register for it.
  [[gnu::noinline, gnu::cold]] void finish(Glyph g, ssize_t n) {
    if (finishWrite(fd_, g.bytes, g.size, n, seam_) == Written::Refused) stop();
  }

  // Copied: the hot path loads nothing through the hook.
  const int fd_;
  const volatile std::sig_atomic_t* attention_;
  const WriteSeam& seam_;
  std::string_view path_;
  std::string_view passcode_;
  DoorQuery query_;
  bool stopped_ = false;
};

// The four glyphs of a line of a room that is neither the current room nor
// below it: the loop's common case, kept free of any other test.
inline void putPlain(Frame& f, Glyph a, Glyph b, Glyph c, Glyph d) {
  f.put(a);
  f.put(b);
  f.put(c);
  f.put(d);
}

void topWall(Frame& f, bool current, bool belowCurrent) {
  f.put(downRight);
  if (current && f.open('N')) {
    f.put(upLeft);
    f.put(upRight);
  } else if (belowCurrent && f.open('S')) {
    f.put(downLeft);
    f.put(downRight);
  } else {
    f.put(horizontal);
    f.put(horizontal);
  }
  f.put(downLeft);
}

// Line 1 of a row of rooms: the current room's and the one below it are
// the only top walls with doors.
void topLine(Frame& f, bool currentRow, bool rowBelowCurrent, std::int64_t posX) {
  for (std::int32_t x = 0; x < gridWidth && !f.stopped(); ++x) {
    if ((currentRow || rowBelowCurrent) && x == posX) {
      topWall(f, currentRow, rowBelowCurrent);
    } else {
      putPlain(f, downRight, horizontal, horizontal, downLeft);
    }
  }
  f.put(lineFeed);
}

// Lines 2 and 3 of the current room differ only in their glyphs: an open
// west door turns the left wall into the corner `westOpen`, and likewise
// for the east door.
void currentMiddle(Frame& f, Glyph westOpen, Glyph innerLeft, Glyph innerRight, Glyph eastOpen) {
  f.put(f.open('W') ? westOpen : vertical);
  f.put(innerLeft);
  f.put(innerRight);
  f.put(f.open('E') ? eastOpen : vertical);
}

// Lines 2 and 3 of a row of rooms.
void middleLine(Frame& f, bool currentRow, std::int64_t posX, Glyph westOpen, Glyph innerLeft,
                Glyph innerRight, Glyph eastOpen) {
  for (std::int32_t x = 0; x < gridWidth && !f.stopped(); ++x) {
    if (currentRow && x == posX) {
      currentMiddle(f, westOpen, innerLeft, innerRight, eastOpen);
    } else {
      putPlain(f, vertical, space, space, vertical);
    }
  }
  f.put(lineFeed);
}

void currentBottom(Frame& f) {
  f.put(upRight);
  if (f.open('S')) {
    f.put(downLeft);
    f.put(downRight);
  } else {
    f.put(horizontal);
    f.put(horizontal);
  }
  f.put(upLeft);
}

// Line 4 of a row of rooms.
void bottomLine(Frame& f, bool currentRow, std::int64_t posX) {
  for (std::int32_t x = 0; x < gridWidth && !f.stopped(); ++x) {
    if (currentRow && x == posX) {
      currentBottom(f);
    } else {
      putPlain(f, upRight, horizontal, horizontal, upLeft);
    }
  }
  f.put(lineFeed);
}

}  // namespace

void renderFrame(std::string_view path, std::string_view passcode, const FrameHook& hook, DoorQuery query) {
  const Position pos = currPos(path);
  Frame f(hook, path, passcode, query);
  // 64-bit comparisons: pos.y + 1 must not overflow at the int32 limit.
  const std::int64_t posX = pos.x;
  const std::int64_t posY = pos.y;
  for (std::int32_t y = 0; y < gridHeight && !f.stopped(); ++y) {
    const bool currentRow = y == posY;
    const bool rowBelowCurrent = static_cast<std::int64_t>(y) == posY + 1;
    topLine(f, currentRow, rowBelowCurrent, posX);
    middleLine(f, currentRow, posX, upLeft, downRight, downLeft, upRight);
    middleLine(f, currentRow, posX, downLeft, upRight, upLeft, downRight);
    bottomLine(f, currentRow, posX);
  }
}

void renderFrame(std::string_view path, std::string_view passcode, int fd, DoorQuery query) {
  FrameHook hook = neverHeld();
  hook.fd = fd;
  renderFrame(path, passcode, hook, query);
}

void PrintState(std::string_view path, std::string_view passcode) {
  renderFrame(path, passcode, hookInUse, doorIsOpen);
}

}  // namespace roomgrid
