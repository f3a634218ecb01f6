// SPDX-License-Identifier: MIT
// Which signals the program handles and how: the table, installing and
// uninstalling the handlers, and what was ignored at start. It knows
// nothing of the terminal: the handlers are passed in.
#pragma once

#include <csignal>

namespace roomgrid {

struct SignalHandlers {
  void (*fatal)(int);      // every catchable signal whose default action ends the process
  void (*stop)(int);       // SIGTSTP, SIGTTIN, SIGTTOU
  void (*continued)(int);  // SIGCONT
  // SIGWINCH, with the context it returns to, whose mask the handler may
  // change (see tty_session).
  void (*resized)(int, siginfo_t*, void*);
  // SIGALRM, with the sender's details: the program's own tick, or one
  // from outside, which is fatal (and without effect when it was ignored
  // at start). Not restarting, so that a write that waits returns.
  void (*alarm)(int, siginfo_t*, void*);
};

// Installs the handlers with every handled signal held back while one
// runs, on an alternate stack (a stack overflow still gets its handler).
// A fatal or stop signal ignored at start stays ignored. Signals blocked
// at start are unblocked for the run: a launcher's mask must not keep
// resizes or fatal signals away.
void installSignalHandlers(const SignalHandlers& handlers);

// Puts back the dispositions and the mask found at start.
void uninstallSignalHandlers();

// Every signal with a handler of ours (SIGALRM included).
const sigset_t& handledSignals();
bool hasHandler(int sig);

namespace signal_safe {

bool ignoredAtStart(int sig) noexcept;

// From a handler: the signal's default action (end, or stop), with the
// signal unblocked, then, where the process goes on (a stop), our handler
// again.
void actAsDefault(int sig) noexcept;

// Holds the handled signals back for a scope. Inside a handler they are
// held back already, and this changes nothing.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set = handledSignals()) noexcept {
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace signal_safe

}  // namespace roomgrid
