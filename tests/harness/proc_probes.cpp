// SPDX-License-Identifier: MIT
#include "proc_probes.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <elf.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace roomgrid::test {

namespace {

// A test may wait on threads of its own (many launches at once): a note
// belongs to the thread whose probe made it.
thread_local std::optional<pid_t> goneProcessNote;

// The fields of /proc/PID/stat after the command name, from field 3 (the
// state) on; empty once the process is gone.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::vector<std::string> fields;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

char processState(pid_t pid) {
  const std::vector<std::string> f = statFields(pid);
  if (f.empty()) goneProcessNote = pid;
  return f.empty() ? '?' : f[0][0];
}

std::optional<pid_t> takeGoneProcessNote() { return std::exchange(goneProcessNote, std::nullopt); }

std::string currentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

namespace {

// The numbers /proc shows for the calls the tests look for. They are those
// of the machine the process's executable is built for: under qemu-user
// that is the emulator's, whose own calls /proc shows.
struct CallNumbers {
  std::vector<long> polls;  // poll, ppoll and ppoll_time64, as the machine has them
  long write;
  long plainPoll = -1;  // poll itself, whose third argument is the timeout in ms
};

CallNumbers callNumbersOf(pid_t pid) {
  std::ifstream exe("/proc/" + std::to_string(pid) + "/exe", std::ios::binary);
  unsigned char header[20] = {};
  exe.read(reinterpret_cast<char*>(header), sizeof header);
  const unsigned machine = header[18] | (header[19] << 8);  // e_machine, little-endian
  switch (machine) {
    case EM_386: return {{168, 309, 414}, 4, 168};
    case EM_AARCH64: return {{73}, 64};
    case EM_X86_64: return {{7, 271}, 1, 7};
    default: return {{SYS_ppoll}, SYS_write};
  }
}

long callNumber(const std::string& syscallLine) {
  if (syscallLine.empty() || syscallLine == "running" || syscallLine[0] < '0' || syscallLine[0] > '9')
    return -1;
  return std::stol(syscallLine);
}

}  // namespace

bool idleInPoll(pid_t pid) {
  if (processState(pid) != 'S') return false;
  const long n = callNumber(currentSyscall(pid));
  const std::vector<long> polls = callNumbersOf(pid).polls;
  return std::find(polls.begin(), polls.end(), n) != polls.end();
}

bool idleWithNothingDue(pid_t pid) {
  if (!idleInPoll(pid)) return false;
  std::istringstream in(currentSyscall(pid));
  std::string number, fds, count, third;
  in >> number >> fds >> count >> third;
  if (third.empty()) return false;
  const unsigned long long timeout = std::stoull(third, nullptr, 16);
  // poll's -1, as the register holds it; ppoll's null timeout.
  if (std::stol(number) == callNumbersOf(pid).plainPoll) return (timeout & 0xffffffffULL) == 0xffffffffULL;
  return timeout == 0;
}

bool inWrite(pid_t pid) {
  return processState(pid) != '?' && callNumber(currentSyscall(pid)) == callNumbersOf(pid).write;
}

bool waitingForRoom(pid_t pid) { return inWrite(pid) || idleInPoll(pid); }

bool inACallStraceSkipped(pid_t pid) {
  return processState(pid) == 't' && currentSyscall(pid).starts_with("-1 ");
}

long voluntaryWakeUps(pid_t pid) {
  if (processState(pid) == '?') return -1;
  long total = 0;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator(task, gone)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return gone ? -1 : total;
}

long cpuTicks(pid_t pid) {
  // utime and stime are fields 14 and 15.
  if (processState(pid) == '?') return -1;
  const std::vector<std::string> f = statFields(pid);
  return f.size() < 13 ? -1 : std::stol(f[11]) + std::stol(f[12]);
}

std::vector<pid_t> processTree(pid_t root) {
  std::vector<pid_t> tree;
  if (processState(root) == '?') return tree;
  tree.push_back(root);
  // Children are listed per thread; a process's pid is never one of its
  // own descendants', so the walk ends.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const std::string tasks = "/proc/" + std::to_string(tree[next]) + "/task/";
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) tree.push_back(child);
    }
  }
  return tree;
}

bool runsExecutable(pid_t pid, const std::string& path) {
  struct stat running {};
  struct stat wanted {};
  // stat follows /proc's link to the file itself, even under another name.
  if (stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
  if (stat(path.c_str(), &wanted) != 0) return false;
  return running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino;
}

std::vector<std::string> commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

}  // namespace roomgrid::test
