// SPDX-License-Identifier: MIT
// Random schedules of what users and the system do to the program: keys of
// every kind, pastes, reports, resizes, stops and continues as a shell's job,
// stalled readers, and an ending (Ctrl+C, a hang-up, a fatal signal); and the
// world it starts in (output settings left changed, signals blocked or
// ignored by a launcher), drawn from a stream of its own. A
// schedule comes from a seed, always the same one from the same seed, and
// reads and writes as text, one step a line, for the corpus and for a
// failure's report.
#pragma once

#include <cstdint>
#include <optional>

#include <termios.h>
#include <string>
#include <vector>

namespace roomgrid::chaos {

enum class Out { Tty, File, Pipe };

enum class Act {
  Key,           // a: the key's place in keyTable()
  Paste,         // a: how many keys, b: the paste's own seed, c: a byte to split the write at (0: one write)
  Report,        // a: the report's place in reportTable()
  Resize,        // a: how many in a row
  Gap,           // a: milliseconds
  Sync,          // wait until the program has nothing due, and count its frames
  Stop,          // SIGTSTP from outside, as a shell's Ctrl+Z
  SigStop,       // kill -STOP
  Cont,          // kill -CONT
  Fg,            // the shell's fg
  FgQuiet,       // the shell's fg of a job running in the background: no continue
  Bg,            // the shell's bg
  StallOut,      // the pipe's reader stops reading...
  ResumeOut,     // ...and reads again
  StallTty,      // the terminal is not read...
  ResumeTty,     // ...and is read again
  CtrlC,         // a: 1 when keys for the shell follow it
  CtrlCAtOnce,   // right after fg: perhaps while the terminal is taken back
  CtrlCStopped,  // typed while the job is stopped in the foreground, then fg
  HangUp,
  Signal,  // a: the signal's number
};

struct Step {
  Act act;
  int a = 0;
  int b = 0;
  int c = 0;
  bool operator==(const Step&) const = default;
};

// The world the program starts in, besides its grid and its output: what
// the terminal's output settings were left as, and the signals a launcher
// blocked or ignored.
enum class Blocked { None, Some, All };

struct Schedule {
  int cols = 4;
  int rows = 4;
  Out out = Out::Pipe;
  bool sighupIgnored = false;  // started under nohup: a hang-up ends it with status 1 and its line
  int outputFound = 0;         // the place in outputSettingsTable()
  Blocked blocked = Blocked::None;
  bool intQuitIgnored = false;  // as a script's `&` starts a job: SIGINT and SIGQUIT ignored
  std::vector<Step> steps;
};

struct OutputSettingsItem {
  const char* name;  // as stty says it; "" for the settings as a terminal starts
  tcflag_t set;
  tcflag_t cleared;
};
const std::vector<OutputSettingsItem>& outputSettingsTable();
std::vector<int> blockedSignals(Blocked b);

struct KeyItem {
  const char* name;
  const char* bytes;
  // An Escape alone, or two: the next key must wait past the 50 ms, or it
  // joins them.
  bool lone;
};
const std::vector<KeyItem>& keyTable();

struct ReportItem {
  const char* name;
  const char* bytes;
};
const std::vector<ReportItem>& reportTable();

// The bytes of a paste of `keys` keys, each one event, from its own seed:
// the first n keys of a longer paste are the shorter one.
std::string pasteBytes(int keys, int seed);

// What the ending steps are: after one, nothing more runs.
bool isEnding(Act act);

Schedule generate(std::uint64_t seed);

std::string toText(const Schedule& s);
// Reads what toText wrote (blank lines and # comments aside); nullopt, with
// `error` saying where, for anything else.
std::optional<Schedule> fromText(const std::string& text, std::string& error);

}  // namespace roomgrid::chaos
