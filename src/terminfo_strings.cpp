#include "terminfo_strings.hpp"

#include <cstdlib>

#include <curses.h>
#include <term.h>

namespace roomgrid {

namespace {

bool present(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); }

std::string capability(const char* name) {
  const char* s = tigetstr(name);
  return present(s) ? stripPadding(s) : std::string();
}

struct KeyCapability {
  const char* name;
  std::uint16_t key;
};

constexpr KeyCapability keyCapabilities[] = {
    {"kcuu1", KeyUp},     {"kcud1", KeyDown},     {"kcub1", KeyLeft},   {"kcuf1", KeyRight},
    {"khome", KeyHome},   {"kend", KeyEnd},       {"kich1", KeyInsert}, {"kdch1", KeyDelete},
    {"kpp", KeyPageUp},   {"knp", KeyPageDown},   {"kcbt", KeyBackTab}, {"kf1", KeyF1},
    {"kf2", KeyF2},       {"kf3", KeyF3},         {"kf4", KeyF4},       {"kf5", KeyF5},
    {"kf6", KeyF6},       {"kf7", KeyF7},         {"kf8", KeyF8},       {"kf9", KeyF9},
    {"kf10", KeyF10},     {"kf11", KeyF11},       {"kf12", KeyF12},
};

// Mouse reporting has no terminfo capability; these are the xterm modes a
// previous program may have left on (click, drag, motion, SGR encoding).
constexpr char mouseReportingOff[] = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";

}  // namespace

std::string stripPadding(const char* capability) {
  std::string out;
  for (const char* p = capability; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') ++q;
      if (*q == '>' && q > p + 2) {
        p = q;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

std::optional<TerminalError> loadTerminfo(int fd, TerminalStrings& strings, KeyDecoder& decoder) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return TerminalError{"TERM is not set"};

  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    const std::string name = term;
    if (status == -1) return TerminalError{"the terminfo database could not be found"};
    if (status == 1) return TerminalError{"terminal type \"" + name + "\" is a hardcopy terminal"};
    return TerminalError{"terminal type \"" + name + "\" is not in the terminfo database"};
  }

  const std::string clear = capability("clear");
  if (clear.empty()) {
    const std::string name = term;
    del_curterm(cur_term);
    return TerminalError{"terminal type \"" + name + "\" cannot clear the screen"};
  }

  strings.enter = capability("smcup") + capability("smkx") + capability("civis") + clear;
  strings.leave = capability("cnorm") + capability("sgr0") + clear + capability("rmcup") +
                  capability("rmkx") + mouseReportingOff;
  for (const KeyCapability& k : keyCapabilities) decoder.addKeySequence(capability(k.name), k.key);
  return std::nullopt;
}

}  // namespace roomgrid
