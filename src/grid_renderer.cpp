#include "grid_renderer.hpp"

#include <unistd.h>

#include "room_model.hpp"
#include "write_all.hpp"

namespace roomgrid {

std::int32_t gridWidth = 4;
std::int32_t gridHeight = 4;

namespace {

struct Glyph {
  const char* bytes;
  std::size_t size;
};

constexpr Glyph horizontal{"\xE2\x94\x80", 3};   // ─
constexpr Glyph vertical{"\xE2\x94\x82", 3};     // │
constexpr Glyph downRight{"\xE2\x94\x8C", 3};    // ┌
constexpr Glyph downLeft{"\xE2\x94\x90", 3};     // ┐
constexpr Glyph upRight{"\xE2\x94\x94", 3};      // └
constexpr Glyph upLeft{"\xE2\x94\x98", 3};       // ┘
constexpr Glyph space{" ", 1};
constexpr Glyph lineFeed{"\n", 1};

// The frame is streamed: nothing is buffered, so each piece is on its way
// as soon as it is chosen, whatever the grid size.
inline void put(int fd, Glyph g) { writeAll(fd, g.bytes, g.size); }

struct Frame {
  int fd;
  std::string_view path;
  std::string_view passcode;
  DoorQuery query;

  void put(Glyph g) const { roomgrid::put(fd, g); }
  bool open(char dir) const { return query(path, passcode, dir); }
};

// The four glyphs of a line of a room that is neither the current room nor
// below it: the loop's common case, kept free of any test.
inline void putPlain(int fd, Glyph a, Glyph b, Glyph c, Glyph d) {
  put(fd, a);
  put(fd, b);
  put(fd, c);
  put(fd, d);
}

void topWall(const Frame& f, bool current, bool belowCurrent) {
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
void topLine(const Frame& f, bool currentRow, bool rowBelowCurrent, std::int64_t posX) {
  const int fd = f.fd;  // a local: the writes cannot change it
  for (std::int32_t x = 0; x < gridWidth; ++x) {
    if ((currentRow || rowBelowCurrent) && x == posX) {
      topWall(f, currentRow, rowBelowCurrent);
    } else {
      putPlain(fd, downRight, horizontal, horizontal, downLeft);
    }
  }
  put(fd, lineFeed);
}

// Lines 2 and 3 of the current room differ only in their glyphs: an open
// west door turns the left wall into the corner `westOpen`, and likewise
// for the east door.
void currentMiddle(const Frame& f, Glyph westOpen, Glyph innerLeft, Glyph innerRight, Glyph eastOpen) {
  f.put(f.open('W') ? westOpen : vertical);
  f.put(innerLeft);
  f.put(innerRight);
  f.put(f.open('E') ? eastOpen : vertical);
}

// Lines 2 and 3 of a row of rooms.
void middleLine(const Frame& f, bool currentRow, std::int64_t posX, Glyph westOpen, Glyph innerLeft,
                Glyph innerRight, Glyph eastOpen) {
  const int fd = f.fd;  // a local: the writes cannot change it
  for (std::int32_t x = 0; x < gridWidth; ++x) {
    if (currentRow && x == posX) {
      currentMiddle(f, westOpen, innerLeft, innerRight, eastOpen);
    } else {
      putPlain(fd, vertical, space, space, vertical);
    }
  }
  put(fd, lineFeed);
}

void currentBottom(const Frame& f) {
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
void bottomLine(const Frame& f, bool currentRow, std::int64_t posX) {
  const int fd = f.fd;  // a local: the writes cannot change it
  for (std::int32_t x = 0; x < gridWidth; ++x) {
    if (currentRow && x == posX) {
      currentBottom(f);
    } else {
      putPlain(fd, upRight, horizontal, horizontal, upLeft);
    }
  }
  put(fd, lineFeed);
}

}  // namespace

void renderFrame(std::string_view path, std::string_view passcode, int fd, DoorQuery query) {
  const Position pos = currPos(path);
  const Frame f{fd, path, passcode, query};
  // 64-bit comparisons: pos.y + 1 must not overflow at the int32 limit.
  const std::int64_t posX = pos.x;
  const std::int64_t posY = pos.y;
  for (std::int32_t y = 0; y < gridHeight; ++y) {
    const bool currentRow = y == posY;
    const bool rowBelowCurrent = static_cast<std::int64_t>(y) == posY + 1;
    topLine(f, currentRow, rowBelowCurrent, posX);
    middleLine(f, currentRow, posX, upLeft, downRight, downLeft, upRight);
    middleLine(f, currentRow, posX, downLeft, upRight, upLeft, downRight);
    bottomLine(f, currentRow, posX);
  }
}

void PrintState(std::string_view path, std::string_view passcode) {
  renderFrame(path, passcode, STDOUT_FILENO, doorIsOpen);
}

}  // namespace roomgrid
