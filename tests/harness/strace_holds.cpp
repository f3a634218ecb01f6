// SPDX-License-Identifier: MIT
#include "strace_holds.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "checks.hpp"
#include "expected_output.hpp"
#include "proc_probes.hpp"
#include "program_process.hpp"

namespace roomgrid::test {

// Builds strace command lines, counts calls in strace's logs and tells when the program is held in
// a chosen one. The aim at a glyph is worked out in steps: callsUpToFirstFrame counts the writes,
// writesBeforeTheFirstGlyph takes the frame's own off, and halfAGlyphOut turns the place into a
// when= for straceInjecting. heldWithPartOfAGlyphOut then waits for that hold. For time stamps,
// straceRecording writes the log that straceRecord parses and ttyDescriptor searches.
std::vector<std::string> straceInjecting(const std::string& call, const std::string& inject, bool seccomp) {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call};
  if (seccomp) words.push_back("--seccomp-bpf");
  words.insert(words.end(), {"-e", "inject=" + call + ":" + inject});
  return words;
}

std::string whyNoStrace() {
  if (!wrapperCommand().empty()) return "strace does not run under a wrapper";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
  return "";
}

void underStrace(Launch& l, std::vector<std::string> prefix) {
  l.prefix = std::move(prefix);
  // Replaces any ASAN_OPTIONS the launch already had.
  l.env["ASAN_OPTIONS"] = "detect_leaks=0";
}

int callsUpToFirstFrame(const std::string& call) {
  const TempFile log;
  Launch l;
  l.asShellJob = true;
  l.prefix = {"strace", "-f", "-qq", "-o", log.path(), "-e", "trace=" + call};
  const auto c = startOneRoom(l);
  if (!c) return -1;
  // Read once strace has ended: until then the last lines may not be
  // written. Killed, the program makes no call after its first frame's.
  kill(waitForTheProgram(*c), SIGKILL);
  c->waitExit();
  std::ifstream in(log.path());
  int calls = 0;
  for (std::string line; std::getline(in, line);) {
    // With -f and -o a pid comes before the call, so the space is there to match, and it keeps
    // "pwrite(" from counting as "write(". A "<... write resumed>" line has no "write(", so a call
    // split over two lines counts once.
    if (line.find(" " + call + "(") != std::string::npos) ++calls;
  }
  return calls;
}

int writesBeforeTheFirstGlyph() {
  const int upToTheFrame = callsUpToFirstFrame("write");
  if (upToTheFrame < 0) return -1;
  // Each character of the frame, glyph or line feed, is a write of its own.
  int characters = 0;
  // UTF-8 continuation bytes (10xxxxxx) are left out: E2 96 88 adds one, for E2.
  for (const char ch : oneRoomFrame()) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  // With 60 writes and 50 characters this gives 10: the first glyph is write 11.
  return upToTheFrame - characters;
}

std::string halfAGlyphOut(int firstGlyph) {
  // If the first glyph is write 11, the 999th is write 1009; a plain number in when= picks that
  // one write.
  return "retval=1:delay_exit=2000000:when=" + std::to_string(firstGlyph + 998);
}

std::unique_ptr<Child> heldWithPartOfAGlyphOut(Launch l, std::string& couldNotTell) {
  l.args = {"2000", "2000"};
  l.stdoutTo = StdoutTo::Tty;
  auto c = std::make_unique<Child>(l);
  const pid_t program = waitForTheProgram(*c);
  // The hold's write is one strace skipped (it makes up the result), which
  // no other stop of the program is; a busy machine drags out those too.
  const auto held = [&] { return stoppedUnderStrace(*c, program) && inACallStraceSkipped(program); };
  c->waitFor([&] { return held() || c->tty.size() > 4000 || c->exited(); });
  // Asked again, since the wait also ends on too much output, an exit or its deadline.
  if (held()) return c;
  couldNotTell = "the machine was too slow to catch the hold";
  return nullptr;
}

bool stoppedUnderStrace(Child& c, pid_t pid) {
  const pid_t strace = c.jobPid() > 0 ? c.jobPid() : c.pid();
  const auto stopped = [&] {
    const char state = processState(pid);
    return (state == 'T' || state == 't') && processState(strace) == 'S';
  };
  if (!stopped()) return false;
  // The condition is never true, so this is a plain pause; a stop strace was about to end is gone
  // by the second look.
  c.waitFor([] { return false; }, 30);
  return stopped();
}

std::vector<TracedCall> straceRecord(const std::string& path) {
  std::vector<TracedCall> calls;
  std::ifstream in(path);
  // "812 15.25 read(5, ...) = 1" gives 15.25 and "read(5, ...) = 1"; the pid may be absent, and
  // lines without a stamp are dropped.
  static const std::regex stamped(R"(^(?:\d+ +)?(\d+\.\d+) (.*)$)");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, stamped)) calls.push_back({std::stod(m[1]), m[2]});
  }
  return calls;
}

std::vector<std::string> straceRecording(const std::string& record, const std::string& calls,
                                         const std::string& inject) {
  std::vector<std::string> words = {"strace", "-f",   "-qq", "-ttt",
                                    "-o",     record, "-e",  "trace=openat,fcntl," + calls};
  if (!inject.empty()) words.insert(words.end(), {"-e", "inject=" + inject});
  return words;
}

int ttyDescriptor(const std::vector<TracedCall>& calls) {
  static const std::regex opened(R"(^openat\(AT_FDCWD, "/dev/tty", .*\) = (\d+)$)");
  static const std::regex moved(R"(^fcntl\((\d+), F_DUPFD_CLOEXEC, 3\) = (\d+)$)");
  int fd = -1;
  std::smatch m;
  for (const TracedCall& call : calls) {
    if (fd < 0 && std::regex_match(call.line, m, opened)) {
      fd = std::stoi(m[1]);
      // A terminal opened as 0, 1 or 2 is not the answer yet: after "= 0" the loop looks for
      // fcntl(0, F_DUPFD_CLOEXEC, 3) and returns its result.
      if (fd > 2) return fd;
    } else if (fd >= 0 && std::regex_match(call.line, m, moved) && std::stoi(m[1]) == fd) {
      return std::stoi(m[2]);
    }
  }
  return -1;
}

std::string ctrlCRead(const std::vector<TracedCall>& calls) {
  // For descriptor 5 this is read(5, "\3" with the backslash spelled out, as strace prints the
  // byte.
  return "read(" + std::to_string(ttyDescriptor(calls)) + ", \"\\3\"";
}

}  // namespace roomgrid::test
