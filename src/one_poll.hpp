// SPDX-License-Identifier: MIT
// The program's one poll: runs a wait plan and says what was heard. It
// knows nothing of the terminal's state, so signal handlers can use it too.
#pragma once

#include "wait_plan.hpp"

namespace roomgrid::signal_safe {

// Polls as `plan` says, once. A signal ends the wait early (EINTR).
Heard awaitPlan(WaitPlan& plan) noexcept;

// Waits for room on `fd` alone until `untilNs` (0: as long as it takes),
// in the shape of a WriteSeam's waitForRoom. False when the time is up.
bool awaitRoom(void* context, int fd, long long untilNs) noexcept;

}  // namespace roomgrid::signal_safe
