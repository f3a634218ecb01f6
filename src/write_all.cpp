// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace roomgrid {

namespace {

// One write's outcome.
struct Step {
  ssize_t n;
  int cause;             // errno when n < 0
  bool done;             // nothing is left
  bool refused = false;  // the count's owner said no before it
};

// The loop both writes share: `attempt()` makes one write of what is left.
// `n` and `cause` are the first write's.
template <typename Attempt>
Written writeLoop(int fd, Step step, Attempt attempt, const WriteSeam& seam) noexcept {
  bool started = false;
  // The owner is asked only while its flag is raised.
  const auto ownerAsked = [&] { return seam.attention != nullptr && *seam.attention != 0; };
  const auto ownerSaysGoOn = [&] {
    return !ownerAsked() || (started ? seam.mayFinish : seam.mayGoOn)(seam.context);
  };
  for (;;) {
    if (step.refused) return Written::Refused;
    if (step.done) return Written::All;
    if (step.n > 0) {
      started = true;
    } else if (step.n < 0 && (step.cause == EAGAIN || step.cause == EWOULDBLOCK ||
                              (step.cause == EINTR && seam.waitForRoom != nullptr))) {
      // A blocking write that a signal cut was waiting for room: the rest
      // waits in the owner's wait, which hears everything, not in the write,
      // which only a signal would cut again.
      if (seam.waitForRoom == nullptr) return Written::Failed;
      const bool room = seam.waitForRoom(seam.context, fd, seam.giveUpAtNs);
      if (!ownerSaysGoOn()) return Written::Refused;
      // A time that is up ends the write; a descriptor gone is left to the
      // owner, who hears of it from the next write.
      if (!room && (seam.giveUpAtNs != 0 || seam.mayGoOn == nullptr)) return Written::Failed;
    } else if (step.n < 0 && step.cause == EINTR) {
      if (!ownerSaysGoOn()) return Written::Refused;
    } else {
      // A failure: only the owner may know it passes (a descriptor swapped
      // while the terminal is not ours works again once it is taken back).
      if (!ownerAsked()) return Written::Failed;
      if (!ownerSaysGoOn()) return Written::Refused;
    }
    step = attempt();
  }
}

}  // namespace

Written finishWrite(int fd, const char* p, std::size_t size, ssize_t n, const WriteSeam& seam) noexcept {
  const auto account = [&](ssize_t wrote) {
    if (wrote > 0) {
      p += wrote;
      size -= static_cast<std::size_t>(wrote);
    }
    return Step{wrote, wrote < 0 ? errno : 0, size == 0};
  };
  return writeLoop(
      fd, account(n), [&] { return account(::write(fd, p, size)); }, seam);
}

Written writeCounted(int fd, std::string_view text, const Counted& counted, const WriteSeam& seam) noexcept {
  const auto attempt = [&]() -> Step {
    sigset_t previous;
    sigprocmask(SIG_BLOCK, counted.held, &previous);
    Step step{-1, 0, false, true};
    if (counted.mayWrite == nullptr || counted.mayWrite(seam.context)) {
      step.refused = false;
      const auto before = static_cast<std::size_t>(*counted.sent);
      step.n = before < text.size() ? ::write(fd, text.data() + before, text.size() - before) : 0;
      step.cause = step.n < 0 ? errno : 0;
      if (step.n > 0) {
        *counted.sent = static_cast<std::sig_atomic_t>(before + static_cast<std::size_t>(step.n));
        if (counted.wrote != nullptr) counted.wrote(seam.context, before);
      }
      step.done = static_cast<std::size_t>(*counted.sent) >= text.size();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return step;
  };
  return writeLoop(fd, attempt(), attempt, seam);
}

}  // namespace roomgrid
