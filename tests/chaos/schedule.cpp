// SPDX-License-Identifier: MIT
#include "chaos/schedule.hpp"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <sstream>

namespace roomgrid::chaos {

namespace {

// splitmix64: the same numbers from the same seed on every machine and
// library, which the standard distributions do not promise.
class Random {
 public:
  // Every seed works, zero included, because next() adds its constant before mixing. Copying a
  // Random copies its place in the sequence.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state only ever moves by a fixed odd step, and the mixing is done on a copy. Unsigned
    // arithmetic wraps by definition, so the overflow here is the same everywhere.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // From lo to hi, both included.
  int between(int lo, int hi) {
    // Needs lo <= hi: between(1, 0) would take a remainder by zero. Callers whose upper bound is
    // computed must keep it at 1 or more first. The remainder favours some values by an amount far
    // too small to matter for ranges this short.
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Uses up exactly one number whatever the outcome, so chance(0) is never true and chance(100)
  // always is, yet both move the stream on.
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  std::uint64_t state_;
};

// Ties a signal's name in the text form to its number on this platform. A step keeps the number
// and the text keeps the name. generate() picks from the table by position, so reordering it
// changes what existing seeds give.
struct SignalName {
  const char* name;
  int number;
};

// Fatal signals a user or the system may send; each must end the program by
// itself, the terminal restored. Not SIGALRM: sent while a tick of the
// program's own is pending, the kernel merges the two, and it is taken for
// the tick (the parent's timer, which the program can tell, has tests of
// its own).
constexpr SignalName fatalSignals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
                                       {"USR1", SIGUSR1}, {"XCPU", SIGXCPU}, {"INT", SIGINT}};

const char* signalName(int number) {
  for (const SignalName& s : fatalSignals) {
    if (s.number == number) return s.name;
  }
  return "?";
}

struct ActName {
  Act act;
  const char* name;
};

// The words toText() writes and fromText() reads, so each must be unique and free of spaces and
// '#'. An Act without an entry is written as "?", which fromText() refuses.
constexpr ActName actNames[] = {
    {Act::Key, "key"},
    {Act::Paste, "paste"},
    {Act::Report, "report"},
    {Act::Resize, "resize"},
    {Act::Gap, "gap"},
    {Act::Sync, "sync"},
    {Act::Stop, "stop"},
    {Act::SigStop, "sigstop"},
    {Act::Cont, "cont"},
    {Act::Fg, "fg"},
    {Act::FgQuiet, "fg-without-continue"},
    {Act::Bg, "bg"},
    {Act::StallOut, "stall-out"},
    {Act::ResumeOut, "resume-out"},
    {Act::StallTty, "stall-tty"},
    {Act::ResumeTty, "resume-tty"},
    {Act::CtrlC, "ctrl-c"},
    {Act::CtrlCAtOnce, "ctrl-c-at-once"},
    {Act::CtrlCStopped, "ctrl-c-stopped"},
    {Act::HangUp, "hang-up"},
    {Act::Signal, "signal"},
};

const char* nameOf(Act act) {
  for (const ActName& n : actNames) {
    if (n.act == act) return n.name;
  }
  return "?";
}

// The grids drawn: none, empty lines only, small, and large enough that a
// frame takes a while on a terminal.
constexpr int grids[][2] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {2, 1}, {4, 4}, {16, 8}, {60, 30}, {200, 60}};

}  // namespace

// A key step holds an index into this table, and pasteBytes() draws by index too. Adding or moving
// an entry therefore changes the schedules and pastes that seeds give, while key steps saved as
// text still find their key by name. The vector is built on the first call and never changes, so
// pointers into it stay good. A lone key is one whose bytes could begin another: escape followed
// by "x" is exactly alt-x.
const std::vector<KeyItem>& keyTable() {
  static const std::vector<KeyItem> keys = {
      {"a", "a", false},
      {"space", " ", false},
      {"enter", "\r", false},
      {"tab", "\t", false},
      {"backspace", "\x7f", false},
      {"ctrl-a", "\x01", false},
      {"ctrl-z", "\x1a", false},
      {"ctrl-backslash", "\x1c", false},
      {"ctrl-s", "\x13", false},
      {"ctrl-q", "\x11", false},
      {"alt-x", "\x1bx", false},
      {"alt-enter", "\x1b\r", false},
      {"up", "\x1bOA", false},
      {"down-csi", "\x1b[B", false},
      {"shift-right", "\x1b[1;2C", false},
      {"home", "\x1bOH", false},
      {"delete", "\x1b[3~", false},
      {"f1", "\x1bOP", false},
      {"f5", "\x1b[15~", false},
      {"alt-up", "\x1b\x1b[A", false},
      {"e-acute", "\xc3\xa9", false},
      {"box", "\xe2\x94\x80", false},
      {"emoji", "\xf0\x9f\x98\x80", false},
      {"escape", "\x1b", true},
      {"alt-escape", "\x1b\x1b", true},
  };
  return keys;
}

// Sequences a terminal sends that are not keys, picked by index like the keys. They end in
// different ways: osc-colour with escape and backslash, osc-bel with a single BEL, and mouse-x10
// with three raw bytes after its M, so the final letter alone does not close it.
const std::vector<ReportItem>& reportTable() {
  static const std::vector<ReportItem> reports = {
      {"osc-colour", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"osc-bel", "\x1b]52;c;aGVsbG8=\x07"},
      {"dcs", "\x1bP1$r0m\x1b\\"},
      {"focus-in", "\x1b[I"},
      {"mouse-x10", "\x1b[M !!"},
      {"mouse-urxvt", "\x1b[32;10;5M"},
      {"mouse-sgr", "\x1b[<0;10;5M"},
      {"device-attributes", "\x1b[?1;2c"},
  };
  return reports;
}

// Each entry is a name, the output flags to set and the flags to clear. Entry 0 changes nothing
// and must stay first: generate() draws from 1 upwards, toText() leaves it out and fromText() does
// not search it.
const std::vector<OutputSettingsItem>& outputSettingsTable() {
  static const std::vector<OutputSettingsItem> table = {
      {"", 0, 0},           {"olcuc", OLCUC, 0},   {"ocrnl", OCRNL, 0},
      {"onocr", ONOCR, 0},  {"onlret", ONLRET, 0}, {"-onlcr", 0, ONLCR},
      {"-opost", 0, OPOST},
  };
  return table;
}

// Some of the signals the program handles, or every one there is.
std::vector<int> blockedSignals(Blocked b) {
  // Blocked::None matches neither test and gives an empty list.
  if (b == Blocked::Some) return {SIGTERM, SIGUSR1, SIGWINCH, SIGTSTP, SIGCONT, SIGINT};
  std::vector<int> all;
  if (b == Blocked::All) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
      // SIGKILL and SIGSTOP cannot be blocked. The numbers from 32 up to SIGRTMIN are kept by the
      // C library for its threads: where SIGRTMIN is 34, that leaves out 32 and 33.
      if (sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN)) all.push_back(sig);
    }
  }
  return all;
}

// The same count and seed always give the same bytes, so a step needs to store only two numbers.
// Keys are drawn in order, so a smaller count with the same seed gives a prefix of the longer
// paste.
std::string pasteBytes(int keys, int seed) {
  Random r(static_cast<std::uint64_t>(seed) * 7919 + 17);
  const std::vector<KeyItem>& table = keyTable();
  std::string bytes;
  for (int i = 0; i < keys; ++i) {
    const KeyItem* k = nullptr;
    // Lone keys are drawn again, since the key after them would run into their bytes. The loop
    // ends only because the table also holds keys that are not lone.
    do {
      k = &table[static_cast<std::size_t>(r.between(0, static_cast<int>(table.size()) - 1))];
    } while (k->lone);
    bytes += k->bytes;
  }
  return bytes;
}

// generate() looks at the last step with this to tell whether the loop already closed the schedule
// or an ending must still be added.
bool isEnding(Act act) {
  return act == Act::CtrlC || act == Act::CtrlCAtOnce || act == Act::CtrlCStopped || act == Act::HangUp ||
         act == Act::Signal;
}

// The result depends on the seed alone. Each draw from r shifts all later ones, so adding,
// removing or reordering a draw changes the schedule of every seed.
Schedule generate(std::uint64_t seed) {
  Random r(seed);
  Schedule s;
  // The world at start from a stream of its own, so that the steps a seed
  // gives stay as they were before it was drawn.
  Random world(seed ^ 0x5eed0f3a7c1d2b49ULL);
  if (world.chance(40)) {
    s.outputFound = world.between(1, static_cast<int>(outputSettingsTable().size()) - 1);
  }
  const int blocked = world.between(1, 100);
  // One draw split three ways: 1 to 70 blocks nothing, 71 to 85 some signals, 86 to 100 all that
  // can be blocked.
  s.blocked = blocked <= 70 ? Blocked::None : blocked <= 85 ? Blocked::Some : Blocked::All;
  s.intQuitIgnored = world.chance(20);
  const auto& grid = grids[r.between(0, static_cast<int>(std::size(grids)) - 1)];
  s.cols = grid[0];
  s.rows = grid[1];
  const int out = r.between(0, 2);
  s.out = out == 0 ? Out::Tty : out == 1 ? Out::File : Out::Pipe;
  s.sighupIgnored = r.chance(40);
  // A frame's bytes, roughly: pastes on a large grid stay short.
  const long long frameBytes = 12LL * std::max(1, s.cols) * std::max(1, s.rows) * 4 + 4LL * s.rows;
  // The max() calls above keep the divisor above zero on an empty grid. At 200 by 60 a frame is
  // put at 576240 bytes, which allows 6 keys; at 1 by 1 it is 52 bytes, and the cap of 1200
  // applies. The lower bound of 1 keeps the ranges drawn from this valid.
  const int pasteMost = static_cast<int>(std::clamp(4'000'000LL / frameBytes, 1LL, 1200LL));

  // Where the job stands, so that every step is one that can be taken.
  bool stopped = false;
  bool foreground = true;
  bool released = false;  // handed the terminal back (a stop with its handler, or bg)
  bool outStalled = false;
  bool ttyStalled = false;
  const int length = r.between(4, 36);
  std::vector<Step>& steps = s.steps;
  const auto add = [&](Act act, int a = 0, int b = 0, int c = 0) { steps.push_back({act, a, b, c}); };
  // A pass may add no step, when its pick is not allowed in the present state, or up to three: a
  // gap, a return to the foreground and a Ctrl+C. The length is thus a threshold that can be
  // overshot, and the ending may add more.
  while (static_cast<int>(steps.size()) < length) {
    const bool holding = !stopped && foreground && !released;
    if (r.chance(30)) add(Act::Gap, r.chance(60) ? r.between(0, 20) : r.between(20, 300));
    if (holding) {
      const int pick = r.between(1, 100);
      if (pick <= 22) {
        const KeyItem& k =
            keyTable()[static_cast<std::size_t>(r.between(0, static_cast<int>(keyTable().size()) - 1))];
        // During a stall the escape could still be waiting when the next key's bytes arrive, and
        // the two would read as one key.
        if (!k.lone || (!outStalled && !ttyStalled)) {
          // The index comes from the distance between pointers, which holds because keyTable()
          // returns the same vector each time.
          add(Act::Key, static_cast<int>(&k - keyTable().data()));
        }
      } else if (pick <= 32) {
        const int n = r.between(1, r.chance(70) ? std::min(pasteMost, 40) : pasteMost);
        const int pasteSeed = r.between(1, 99999);
        // The bytes are built here only for their length, so that a split falls strictly inside
        // them. A paste of just "up" has 3 bytes and can be cut after 1 or 2, in the middle of its
        // sequence. A c of 0 means no split, and a single byte cannot be split.
        const int bytes = static_cast<int>(pasteBytes(n, pasteSeed).size());
        add(Act::Paste, n, pasteSeed, r.chance(40) && bytes > 1 ? r.between(1, bytes - 1) : 0);
      } else if (pick <= 38) {
        add(Act::Report, r.between(0, static_cast<int>(reportTable().size()) - 1));
      } else if (pick <= 46) {
        add(Act::Resize, r.chance(70) ? 1 : r.between(2, 12));
      } else if (pick <= 56) {
        if (!outStalled && !ttyStalled) add(Act::Sync);
      } else if (pick <= 64) {
        if (!ttyStalled) {
          add(Act::Stop);
          // The program's handler runs on this stop and hands the terminal back, hence both flags.
          stopped = released = true;
        }
      } else if (pick <= 68) {
        if (!ttyStalled) {
          add(Act::SigStop);
          // SIGSTOP cannot be caught, so the program has no chance to hand the terminal back and
          // released stays as it was.
          stopped = true;
        }
      } else if (pick <= 78) {
        if (s.out == Out::Pipe) {
          add(outStalled ? Act::ResumeOut : Act::StallOut);
          outStalled = !outStalled;
        }
      } else if (pick <= 84) {
        add(ttyStalled ? Act::ResumeTty : Act::StallTty);
        ttyStalled = !ttyStalled;
      } else {
        // Not yet: the schedule's length decides where it ends.
        add(Act::Gap, r.between(0, 50));
      }
    } else if (stopped) {
      // The terminal is never stalled here or in the background: both stops above require it not
      // to be, and only the holding branch stalls it. The output may still be stalled.
      const int pick = r.between(1, 100);
      if (pick <= 15) {
        add(Act::Resize, r.between(1, 3));
      } else if (pick <= 55) {
        add(Act::Fg);
        stopped = false;
        foreground = true;
        released = false;
        if (r.chance(10)) {
          // With SIGINT ignored, a Ctrl+C the shell's terminal takes as
          // SIGINT does nothing: the ending is the key, once taken back.
          add(s.intQuitIgnored ? Act::CtrlC : Act::CtrlCAtOnce);
          break;
        }
      } else if (pick <= 75) {
        add(Act::Bg);
        stopped = false;
        foreground = false;
        released = true;
      } else if (pick <= 92) {
        add(Act::Cont);
        stopped = false;
        // Continuing does not move the job: in the foreground it takes the terminal again, in the
        // background it goes on without it.
        if (foreground) {
          released = false;
        } else {
          released = true;
        }
      } else if (foreground && !outStalled) {
        add(s.intQuitIgnored ? Act::CtrlC : Act::CtrlCStopped);
        break;
      }
    } else {
      // Running in the background.
      const int pick = r.between(1, 100);
      if (pick <= 50) {
        add(r.chance(50) ? Act::Fg : Act::FgQuiet);
        foreground = true;
        released = false;
      } else if (pick <= 70) {
        add(Act::Stop);
        // released is already true for a job in the background, so only stopped changes.
        stopped = true;
      } else if (pick <= 80) {
        add(Act::Resize, 1);
      } else {
        add(Act::Gap, r.between(0, 150));
      }
    }
  }
  // The breaks above leave an ending as the last step; a loop that ran to its length does not.
  if (steps.empty() || !isEnding(steps.back().act)) {
    // The job must run to hear its end.
    if (stopped) {
      add(Act::Fg);
      stopped = false;
      foreground = true;
      released = false;
    }
    // In the foreground the shares are 60 for Ctrl+C, 15 for a hang-up, 20 for a signal and 5 for
    // a plain Ctrl+C. In the background the Ctrl+C branches are closed, so 1 to 75 hang up and 76
    // to 100 send a signal.
    const int pick = r.between(1, 100);
    if (pick <= 60 && foreground) {
      // Often with frames still owed, so that Ctrl+C's owed work and the
      // keys typed after it for the shell meet a busy program.
      if (r.chance(50)) {
        const int n = r.between(1, std::min(pasteMost, 20));
        add(Act::Paste, n, r.between(1, 99999), 0);
      }
      add(Act::CtrlC, r.chance(50) ? 1 : 0);
    } else if (pick <= 75) {
      add(Act::HangUp);
    } else if (pick <= 95 || !foreground) {
      // Stores the signal's number, not its place in the table.
      add(Act::Signal, fatalSignals[r.between(0, static_cast<int>(std::size(fatalSignals)) - 1)].number);
    } else {
      add(Act::CtrlC, 0);
    }
  }
  return s;
}

// Writes the form fromText() reads, such as "launch 4 4 pipe nohup block-some" and then "paste 12
// 345 split 7". Key, report and output indexes are used unchecked, so they must lie within their
// tables.
std::string toText(const Schedule& s) {
  std::ostringstream out;
  out << "launch " << s.cols << ' ' << s.rows << ' '
      << (s.out == Out::Tty    ? "tty"
          : s.out == Out::File ? "file"
                               : "pipe")
      << (s.sighupIgnored ? " nohup" : "");
  if (s.outputFound != 0) out << ' ' << outputSettingsTable()[static_cast<std::size_t>(s.outputFound)].name;
  if (s.blocked != Blocked::None) out << (s.blocked == Blocked::Some ? " block-some" : " block-all");
  if (s.intQuitIgnored) out << " ignore-int-quit";
  out << '\n';
  for (const Step& st : s.steps) {
    out << nameOf(st.act);
    switch (st.act) {
      case Act::Key: out << ' ' << keyTable()[static_cast<std::size_t>(st.a)].name; break;
      case Act::Paste:
        out << ' ' << st.a << ' ' << st.b;
        if (st.c != 0) out << " split " << st.c;
        break;
      case Act::Report: out << ' ' << reportTable()[static_cast<std::size_t>(st.a)].name; break;
      case Act::Resize:
      case Act::Gap: out << ' ' << st.a; break;
      case Act::CtrlC:
        if (st.a != 0) out << " then-shell-keys";
        break;
      case Act::Signal: out << ' ' << signalName(st.a); break;
      default: break;
    }
    out << '\n';
  }
  return out.str();
}

// On failure returns nothing and puts the reason in error; on success error is left untouched.
std::optional<Schedule> fromText(const std::string& text, std::string& error) {
  Schedule s;
  std::istringstream in(text);
  bool launched = false;
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // text as written.
    ++lineNumber;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    };
    if (word == "launch") {
      std::string out;
      if (!(words >> s.cols >> s.rows >> out)) return fail("launch COLS ROWS tty|file|pipe");
      if (out != "tty" && out != "file" && out != "pipe") return fail("no such output: " + out);
      s.out = out == "tty" ? Out::Tty : out == "file" ? Out::File : Out::Pipe;
      for (std::string extra; words >> extra;) {
        bool known = true;
        if (extra == "nohup") {
          s.sighupIgnored = true;
        } else if (extra == "block-some" || extra == "block-all") {
          s.blocked = extra == "block-some" ? Blocked::Some : Blocked::All;
        } else if (extra == "ignore-int-quit") {
          s.intQuitIgnored = true;
        } else {
          known = false;
          // Starts at 1 because entry 0 has an empty name, which a word read from the stream can
          // never equal.
          for (std::size_t i = 1; i < outputSettingsTable().size(); ++i) {
            if (extra == outputSettingsTable()[i].name) s.outputFound = static_cast<int>(i), known = true;
          }
        }
        if (!known) {
          return fail(
              "launch COLS ROWS tty|file|pipe [nohup] [STTY-OUTPUT-FLAG] [block-some|block-all] "
              "[ignore-int-quit]");
        }
      }
      launched = true;
      continue;
    }
    const ActName* found = nullptr;
    for (const ActName& n : actNames) {
      if (word == n.name) found = &n;
    }
    if (found == nullptr) return fail("no such step: " + word);
    Step st{found->act};
    std::string arg;
    switch (st.act) {
      case Act::Key:
      case Act::Report: {
        if (!(words >> arg)) return fail("a name is missing");
        bool known = false;
        if (st.act == Act::Key) {
          for (std::size_t i = 0; i < keyTable().size(); ++i) {
            if (arg == keyTable()[i].name) st.a = static_cast<int>(i), known = true;
          }
        } else {
          for (std::size_t i = 0; i < reportTable().size(); ++i) {
            if (arg == reportTable()[i].name) st.a = static_cast<int>(i), known = true;
          }
        }
        if (!known) return fail("no such name: " + arg);
        break;
      }
      case Act::Paste:
        if (!(words >> st.a >> st.b)) return fail("paste KEYS SEED [split BYTE]");
        if (words >> arg) {
          if (arg != "split" || !(words >> st.c)) return fail("paste KEYS SEED [split BYTE]");
        }
        break;
      case Act::Resize:
      case Act::Gap:
        if (!(words >> st.a)) return fail("a number is missing");
        break;
      case Act::CtrlC:
        if (words >> arg) {
          if (arg != "then-shell-keys") return fail("ctrl-c [then-shell-keys]");
          st.a = 1;
        }
        break;
      case Act::Signal: {
        if (!(words >> arg)) return fail("a signal's name is missing");
        for (const SignalName& n : fatalSignals) {
          if (arg == n.name) st.a = n.number;
        }
        // No signal has the number 0, so a zero here means that no name matched.
        if (st.a == 0) return fail("no such signal: " + arg);
        break;
      }
      default: break;
    }
    s.steps.push_back(st);
  }
  if (!launched) {
    error = "no launch line";
    return std::nullopt;
  }
  return s;
}

}  // namespace roomgrid::chaos
