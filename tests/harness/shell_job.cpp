// SPDX-License-Identifier: MIT
#include "shell_job.hpp"

#include <algorithm>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "descriptors.hpp"

namespace roomgrid::test {

// The little job-control shell: puts the program in its own process group
// and, as shells do, lets the job itself take the foreground before exec,
// so that the program never finds itself in the background. Sends the
// job's pid through `report`, waits through its stops, and ends as it ended.
// Commands from the test arrive on `control`: 'f' gives the terminal to the
// job, 'b' takes it for the shell, and either then continues the job; 'F'
// gives the terminal to the job and sends no continue (bash's fg of a job
// running in the background). Each is acknowledged on `report` once done.
namespace {

volatile sig_atomic_t shellHungUp = 0;

void onShellHangup(int) { shellHungUp = 1; }

}  // namespace

[[noreturn]] void runAsShellJob(const Launch& launch, int tty, int report, int control, char** argv,
                                char** envp) {
  if (launch.shellForwardsHangup) signal(SIGHUP, onShellHangup);
  const pid_t job = fork();
  if (job == 0) {
    close(report);
    close(control);
    mustSucceed(setpgid(0, 0) == 0, "setpgid");
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    if (!launch.jobInBackground) mustSucceed(tcsetpgrp(tty, getpid()) == 0, "tcsetpgrp");
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // The job gets SIGHUP as the test meant it: at its default, or ignored.
    const bool ignored = std::find(launch.ignoreSignals.begin(), launch.ignoreSignals.end(), SIGHUP) !=
                         launch.ignoreSignals.end();
    // (A handler of the shell's would become the default across exec.)
    if (launch.shellForwardsHangup) signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
    execvpe(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(job, job);
  mustSucceed(write(report, &job, sizeof job) == sizeof job, "report the job");
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);  // the shell sets the foreground from the background
  int status = 0;
  bool forwarded = false;
  for (;;) {
    if (shellHungUp && !forwarded) {
      poll(nullptr, 0, 20);  // a moment after the hangup
      kill(-job, SIGHUP);
      kill(-job, SIGCONT);
      forwarded = true;
    }
    pollfd p{control, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char command = 0;
      if (read(control, &command, 1) != 1) {
        control = -1;  // the test is done with us: poll only waits
      } else {
        tcsetpgrp(tty, command == 'b' ? getpgrp() : job);
        if (command != 'F') kill(-job, SIGCONT);
        [[maybe_unused]] const ssize_t n = write(report, &command, 1);
      }
    }
    const pid_t r = waitpid(job, &status, WNOHANG | WUNTRACED);
    if (r == job && !WIFSTOPPED(status)) break;
    if (r < 0) break;
  }
  if (WIFSIGNALED(status)) {
    // Ends as the job did, whatever mask the launch gave the job (and so
    // the shell that started it).
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

}  // namespace roomgrid::test
