// SPDX-License-Identifier: MIT
#include "terminfo_strings.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "event.hpp"

namespace roomgrid {

namespace {

// tigetstr says "not a string capability" with (char*)-1.
bool present(const char* s) {
  return s != nullptr && s != reinterpret_cast<const char*>(-1);  // NOLINT(performance-no-int-to-ptr)
}

std::string capability(const char* name) {
  const char* s = tigetstr(name);
  return present(s) ? stripPadding(s) : std::string();
}

// The name in place, not a pointer to it: a table of pointers is one
// relocation each at every start.
struct KeyCapability {
  char name[6];
  std::uint16_t key;
};

constexpr KeyCapability keyCapabilities[] = {
    {"kcuu1", KeyUp},   {"kcud1", KeyDown},   {"kcub1", KeyLeft},   {"kcuf1", KeyRight},
    {"khome", KeyHome}, {"kend", KeyEnd},     {"kich1", KeyInsert}, {"kdch1", KeyDelete},
    {"kpp", KeyPageUp}, {"knp", KeyPageDown}, {"kcbt", KeyBackTab}, {"kf1", KeyF1},
    {"kf2", KeyF2},     {"kf3", KeyF3},       {"kf4", KeyF4},       {"kf5", KeyF5},
    {"kf6", KeyF6},     {"kf7", KeyF7},       {"kf8", KeyF8},       {"kf9", KeyF9},
    {"kf10", KeyF10},   {"kf11", KeyF11},     {"kf12", KeyF12},
};

// Mouse reporting has no terminfo capability; these are the xterm modes a
// previous program may have left on (click, drag, motion, SGR encoding).
constexpr char mouseReportingOff[] = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";

// setupterm reports "not found" whenever it could not open the entry, and
// keeps errno to itself. Running out of descriptors is the one cause worth
// telling apart: the name is fine, the process is not.
std::string whyNotFound(const std::string& name) {
  const int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int cause = errno;
  if (probe >= 0) close(probe);
  if (probe < 0 && (cause == EMFILE || cause == ENFILE || cause == ENOMEM)) {
    return "cannot read the terminfo entry for \"" + name + "\": " + std::strerror(cause);
  }
  return "terminal type \"" + name + "\" is not in the terminfo database";
}

}  // namespace

std::string stripPadding(const char* capability) {
  // Almost every string has no '$' at all: taken whole.
  if (std::strchr(capability, '$') == nullptr) return capability;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  for (const char* p = capability; *p != '\0'; ++p) {
    if (*p != '$') {
      out += *p;
      continue;
    }
    if (p[1] != '<') {
      // Goes out as it is, and so does the byte after it: "$$<5>" is no mark.
      out += '$';
      if (p[1] != '\0') out += *++p;
      continue;
    }
    const char* q = p + 2;
    bool delay = false;
    for (; digit(*q); ++q) delay = true;
    if (*q == '.') {
      for (++q; digit(*q); ++q) delay = true;
    }
    while (*q == '*' || *q == '/') ++q;
    if (delay && *q == '>') {
      p = q;
      continue;
    }
    out += '$';  // no mark: "$<" goes out as it is
  }
  return out;
}

TerminfoLookup lookUpTerminfo() {
  TerminfoLookup result;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    result.error = "TERM is not set";
    return result;
  }
  const std::string name = term;
  // The database takes names of at most this many bytes and says of a
  // longer one only that it could not find the database.
  constexpr std::size_t longestName = 512;
  if (name.size() > longestName) {
    result.error = "terminal type \"" + name.substr(0, 32) + "...\" is too long (" +
                   std::to_string(name.size()) + " bytes; the terminfo database takes at most " +
                   std::to_string(longestName) + ")";
    return result;
  }

  // Only the standard capabilities are used, and the terminal's own modes
  // are the terminal layer's business: no extended names, no descriptor.
  use_extended_names(FALSE);
  int status = 0;
  if (setupterm(term, -1, &status) != OK) {
    if (status == -1) {
      result.error = "the terminfo database could not be found";
    } else if (status == 1) {
      result.error = "terminal type \"" + name + "\" is a hardcopy terminal";
    } else {
      result.error = whyNotFound(name);
    }
    return result;
  }

  const std::string clear = capability("clear");
  if (clear.empty()) {
    del_curterm(cur_term);
    result.error = "terminal type \"" + name + "\" cannot clear the screen";
    return result;
  }

  TerminalStrings& s = result.strings;
  s.enter = capability("smcup") + capability("smkx") + capability("civis") + clear;
  s.leave = capability("cnorm") + capability("sgr0") + clear + capability("rmcup") + capability("rmkx") +
            mouseReportingOff;
  s.keys.reserve(std::size(keyCapabilities));
  for (const KeyCapability& k : keyCapabilities) {
    std::string bytes = capability(k.name);
    if (!bytes.empty()) s.keys.push_back({std::move(bytes), k.key});
  }
  return result;
}

namespace {
constexpr rlim_t roomyStack = rlim_t{1024} * 1024;
}  // namespace

TerminfoLookup lookUpTerminfoOnRoomyStack() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= roomyStack) {
    return lookUpTerminfo();
  }
  TerminfoLookup found;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, roomyStack);
  pthread_t reader{};
  const auto run = [](void* result) -> void* {
    *static_cast<TerminfoLookup*>(result) = lookUpTerminfo();
    return nullptr;
  };
  const int failed = pthread_create(&reader, &attr, run, &found);
  pthread_attr_destroy(&attr);
  if (failed != 0)
    return {std::string("the stack limit is too small, and no thread: ") + std::strerror(failed), {}};
  pthread_join(reader, nullptr);
  return found;
}

}  // namespace roomgrid
