// SPDX-License-Identifier: MIT
// The terminal's settings as the program sets them, from those it found.
// Pure.
#pragma once

#include <termios.h>

namespace roomgrid {

// Raw, key-at-a-time input: no echo, no line editing, no signal keys, no
// flow control, no translation, 8-bit characters. Output: a bare line feed
// returns to column 0, whatever was found (a program that died in raw mode
// leaves -opost behind), and nothing else changes a byte on its way, so the
// frames form boxes.
inline termios makeRaw(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_oflag &= ~static_cast<tcflag_t>(OLCUC | OCRNL | ONOCR | ONLRET);
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// The terminal is still as the program set it: every flag word, and the
// read timing (the control characters do nothing in raw mode).
inline bool stillRaw(const termios& now, const termios& raw) {
  return now.c_iflag == raw.c_iflag && now.c_oflag == raw.c_oflag && now.c_cflag == raw.c_cflag &&
         now.c_lflag == raw.c_lflag && now.c_cc[VMIN] == raw.c_cc[VMIN] && now.c_cc[VTIME] == raw.c_cc[VTIME];
}

}  // namespace roomgrid
