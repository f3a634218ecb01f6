// SPDX-License-Identifier: MIT
#include "program_process.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc_probes.hpp"

namespace roomgrid::test {

bool isTheProgram(pid_t pid) {
  const std::vector<std::string> wrapper = wrapperCommand();
  if (wrapper.empty()) return runsExecutable(pid, programPath());
  // A wrapper's executable is not the program's (valgrind even executes a
  // tool of its own), nor its first word the one it was started by
  // (Debian's valgrind is a script that executes valgrind.bin): its
  // options, then the program's path, tell.
  std::vector<std::string> words(wrapper.begin() + 1, wrapper.end());
  words.push_back(programPath());
  const std::vector<std::string> line = commandLine(pid);
  return line.size() > words.size() && std::equal(words.begin(), words.end(), line.begin() + 1);
}

pid_t programAmong(pid_t root) {
  for (const pid_t pid : processTree(root)) {
    if (isTheProgram(pid)) return pid;
  }
  return -1;
}

pid_t waitForTheProgram(Child& c) {
  pid_t program = -1;
  if (!c.waitFor([&] { return (program = programAmong(c.pid())) > 0 || c.exited(); }))
    ADD_FAILURE() << "the program was not among the processes of " << c.pid();
  else if (program < 0)
    ADD_FAILURE() << "ended before the program could be found";
  return program;
}

}  // namespace roomgrid::test
