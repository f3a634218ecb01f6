// SPDX-License-Identifier: MIT
// The end-to-end harness, a black box: it runs the built program and links
// nothing of it. Its parts, each a file of its own under harness/:
//   child.hpp            the program on a pseudo-terminal, launched and watched
//   shell_job.hpp        the little job-control shell behind Launch::asShellJob
//   expected_output.hpp  the frames and strings drawn from the rules, and reading what came
//   checks.hpp           settings, statuses, temporary files, deadlines
//   proc_probes.hpp      what /proc tells: state, system call, wake-ups, processor time
//   program_process.hpp  which of the processes started is the program
//   strace_holds.hpp     strace holding one call, and its time-stamped record
#pragma once

#include "harness/checks.hpp"
#include "harness/child.hpp"
#include "harness/expected_output.hpp"
#include "harness/proc_probes.hpp"
#include "harness/program_process.hpp"
#include "harness/strace_holds.hpp"
