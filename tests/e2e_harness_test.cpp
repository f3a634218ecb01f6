// SPDX-License-Identifier: MIT
// The harness itself, where a fault of its own would pass for the
// program's or hang a test: which process is the program when its launcher
// starts others too, and a wait on a process that has gone.
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;

std::string whyNoLauncher() {
  return wrapperCommand().empty() ? "" : "a shell in front of the program would run under the wrapper";
}

// The calling thread, and what it starts, on the first two processors it
// may use (all of them when it has fewer).
void onTwoProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof two, &two);
}

// strace forks a child of its own (a probe of what the kernel allows)
// before the program, and on a busy machine it is there when the program is
// looked for. Many launches at once on two processors: each finds the
// program, held at its first poll, never strace's probe.
TEST(FindingTheProgram, ManyStraceLaunchesAtOnceEachFindsTheProgramHeld) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  constexpr int launches = 16;
  std::vector<std::thread> threads;
  threads.reserve(launches);
  for (int i = 0; i < launches; ++i) {
    threads.emplace_back([i] {
      SCOPED_TRACE("launch " + std::to_string(i));
      onTwoProcessors();
      Launch l;
      l.args = {"1", "1"};
      underStrace(l, straceInjecting("poll", "delay_enter=60000000:when=1"));
      Child c(l);
      const pid_t program = waitForTheProgram(c);
      ASSERT_GT(program, 0);
      EXPECT_TRUE(isTheProgram(program));
      EXPECT_TRUE(c.waitFor([&] { return stoppedUnderStrace(c, program); })) << "not held at its first poll";
      // strace would hold the killed program until the hold is over.
      kill(program, SIGKILL);
      kill(c.pid(), SIGKILL);
      c.waitExit();
    });
  }
  for (std::thread& t : threads) t.join();
}

// A launcher that starts another child before the program: the program is
// found for what it runs, not for coming first.
TEST(FindingTheProgram, ALauncherWithAnotherChildBeforeIt) {
  if (const std::string why = whyNoLauncher(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.args = {"1", "1"};
  l.prefix = {"sh", "-c", "sleep 60 & \"$@\"; kill $!", "sh"};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  ASSERT_GT(program, 0);
  // The program, with its frame out, waits in poll; sleep never does.
  EXPECT_TRUE(c->waitFor([&] { return idleInPoll(program); }));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0));
}

// The program ends while its launcher stays: a wait on the program fails at
// once, saying so, rather than at its deadline. A launcher that ends a
// moment after the program is a program on its way out: no failure.
struct LauncherAfterTheProgram {
  const char* name;
  const char* after;  // what the launcher runs once the program has ended
  bool failsAtOnce;
};

void PrintTo(const LauncherAfterTheProgram& l, std::ostream* os) { *os << l.name; }

class GoneProcess : public testing::TestWithParam<LauncherAfterTheProgram> {};

TEST_P(GoneProcess, AWaitOnIt) {
  if (const std::string why = whyNoLauncher(); !why.empty()) GTEST_SKIP() << why;
  Launch l;
  l.args = {"1", "1"};
  l.prefix = {"sh", "-c", std::string("\"$@\"; ") + GetParam().after, "sh"};
  const auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  const pid_t program = waitForTheProgram(*c);
  ASSERT_GT(program, 0);
  c->type("\x03");
  ASSERT_TRUE(c->waitFor([&] { return processState(program) == '?'; }, generousMs()))
      << "the program runs on";
  // A wait that asks of the program once it has gone: while the launcher
  // stays, only its deadline could end it.
  const auto waitOnTheProgram = [&] {
    return c->waitFor([&] { return c->exited() || idleInPoll(program); });
  };
  if (GetParam().failsAtOnce) {
    bool ended = true;
    EXPECT_NONFATAL_FAILURE(ended = waitOnTheProgram(), "which the test waits on, is gone");
    EXPECT_FALSE(ended);
  } else {
    EXPECT_TRUE(waitOnTheProgram());
    EXPECT_TRUE(c->exited());
  }
  kill(-c->pid(), SIGKILL);  // the launcher's group: its sleep too
  c->waitExit();
}

INSTANTIATE_TEST_SUITE_P(Launchers, GoneProcess,
                         testing::Values(LauncherAfterTheProgram{"StaysFailsAtOnce", "sleep 60", true},
                                         LauncherAfterTheProgram{"EndsAMomentLater", "sleep 0.2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
