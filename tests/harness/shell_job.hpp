// SPDX-License-Identifier: MIT
// The little job-control shell that runs the program as a job.
#pragma once

#include "child.hpp"

namespace roomgrid::test {

// In the forked child: runs the program as a job of its own (see
// Launch::asShellJob) and never returns.
[[noreturn]] void runAsShellJob(const Launch& launch, int tty, int report, int control, char** argv,
                                char** envp);

}  // namespace roomgrid::test
