/* SPDX-License-Identifier: MIT */
/* The floor: the least work that puts the same frame on the screen. No
 * digest (the start room's doors are the ones the built-in passcode opens:
 * all four), one write per glyph and per line feed, one key, then the
 * terminal back. The terminal strings are xterm's, hard-coded; built with
 * FLOOR_TERMINFO (and linked statically, as roomgrid's release is), they
 * are read from TERM's terminfo entry as roomgrid reads them (setupterm,
 * tigetstr), padding aside. A yardstick, not a product. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#ifdef FLOOR_TERMINFO
#include <curses.h>
#include <term.h>

static char enter[256];
static char leave[256];

static void append(char* to, const char* capability) {
  const char* s = tigetstr(capability);
  if (s != NULL && s != (const char*)-1) strncat(to, s, 255 - strlen(to));
}

static void readStrings(void) {
  int status = 0;
  use_extended_names(FALSE);
  if (setupterm(getenv("TERM"), -1, &status) != OK) exit(2);
  append(enter, "smcup");
  append(enter, "smkx");
  append(enter, "civis");
  append(enter, "clear");
  append(leave, "cnorm");
  append(leave, "sgr0");
  append(leave, "clear");
  append(leave, "rmcup");
  append(leave, "rmkx");
  strncat(leave, "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l", 255 - strlen(leave));
}
#else
static const char enter[] = "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[?25l\x1b[H\x1b[2J";
static const char leave[] =
    "\x1b[?12l\x1b[?25h\x1b(B\x1b[m\x1b[H\x1b[2J\x1b[?1049l\x1b[23;0;0t\x1b[?1l\x1b>"
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";

static void readStrings(void) {}
#endif

#define H "\xE2\x94\x80"
#define V "\xE2\x94\x82"
#define DR "\xE2\x94\x8C"
#define DL "\xE2\x94\x90"
#define UR "\xE2\x94\x94"
#define UL "\xE2\x94\x98"

static void put(const char* g) { (void)!write(1, g, g[0] == ' ' || g[0] == '\n' ? 1 : 3); }

static void room(const char* a, const char* b, const char* c, const char* d) {
  put(a);
  put(b);
  put(c);
  put(d);
}

int main(int argc, char** argv) {
  int w = 4, h = 4;
  if (argc >= 3) {
    w = atoi(argv[1]);
    h = atoi(argv[2]);
  }
  readStrings();
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  struct termios saved, raw;
  tcgetattr(tty, &saved);
  raw = saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  (void)!write(tty, enter, strlen(enter));

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (y == 0 && x == 0)
        room(DR, UL, UR, DL);
      else if (y == 1 && x == 0)
        room(DR, DL, DR, DL);
      else
        room(DR, H, H, DL);
    }
    put("\n");
    for (int x = 0; x < w; ++x) (y == 0 && x == 0) ? room(UL, DR, DL, UR) : room(V, " ", " ", V);
    put("\n");
    for (int x = 0; x < w; ++x) (y == 0 && x == 0) ? room(DL, UR, UL, DR) : room(V, " ", " ", V);
    put("\n");
    for (int x = 0; x < w; ++x) (y == 0 && x == 0) ? room(UR, DL, DR, UL) : room(UR, H, H, UL);
    put("\n");
  }

  char key;
  (void)!read(tty, &key, 1);
  (void)!write(tty, leave, strlen(leave));
  tcsetattr(tty, TCSANOW, &saved);
  return 0;
}
