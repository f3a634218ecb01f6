// SPDX-License-Identifier: MIT
#include "signal_dispositions.hpp"

namespace roomgrid {

namespace {

enum class Kind { Fatal, Stop, Continued, Resized, Alarm };

// Every catchable signal whose default action ends the process, the stops,
// and the two that only tell the loop something; kindOf says which is
// which. The real-time signals are added at run time (their numbers are not
// constants).
constexpr int fixedSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGTSTP, SIGTTIN,   SIGTTOU, SIGCONT, SIGWINCH,
};

// What start-up writes comes first, in under a kilobyte that the alignment
// keeps within one page; the table of full actions after it is touched only
// where a signal's was not the default.
struct alignas(1024) Dispositions {
  sigset_t handled;  // every signal with a handler of ours
  sigset_t maskAtStart;
  SignalHandlers handlers;
  bool defaultAtStart[NSIG];
  bool installed[NSIG];
  bool ignored[NSIG];              // SIG_IGN at start
  struct sigaction atStart[NSIG];  // what was found, where not the default
};
Dispositions dispositions{};

// Faults (a bad pointer, a stack overflow) still get the terminal back:
// their handler runs here, not on the stack that failed.
alignas(16) char alternateStack[64 * 1024];

// The table's kinds as a switch, which start-up asks once a signal: a
// jump, not a search of the table.
Kind kindOf(int sig) {
  switch (sig) {
    case SIGALRM: return Kind::Alarm;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return Kind::Stop;
    case SIGCONT: return Kind::Continued;
    case SIGWINCH: return Kind::Resized;
    default: return Kind::Fatal;  // the rest of the table, and the real-time signals
  }
}

template <typename F>
void forEachHandled(F f) {
  for (const int sig : fixedSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

struct sigaction actionFor(Kind kind, const SignalHandlers& handlers) {
  struct sigaction sa {};
  sa.sa_mask = dispositions.handled;  // handlers never interrupt one another
  sa.sa_flags = SA_ONSTACK | SA_RESTART;
  switch (kind) {
    case Kind::Fatal: sa.sa_handler = handlers.fatal; break;
    case Kind::Stop: sa.sa_handler = handlers.stop; break;
    case Kind::Continued: sa.sa_handler = handlers.continued; break;
    case Kind::Resized:
      sa.sa_sigaction = handlers.resized;
      sa.sa_flags |= SA_SIGINFO;
      break;
    case Kind::Alarm:
      sa.sa_sigaction = handlers.alarm;
      sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
      break;
  }
  return sa;
}

}  // namespace

void installSignalHandlers(const SignalHandlers& handlers) {
  Dispositions& d = dispositions;
  sigemptyset(&d.handled);
  forEachHandled([&](int sig) { sigaddset(&d.handled, sig); });
  sigprocmask(SIG_BLOCK, &d.handled, &d.maskAtStart);

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  d.handlers = handlers;
  forEachHandled([&](int sig) {
    const Kind kind = kindOf(sig);
    const struct sigaction ours = actionFor(kind, handlers);
    struct sigaction found {};
    d.installed[sig] = sigaction(sig, &ours, &found) == 0;
    if (!d.installed[sig]) return;
    d.defaultAtStart[sig] =
        found.sa_handler == SIG_DFL && found.sa_flags == 0 && sigisemptyset(&found.sa_mask) != 0;
    if (!d.defaultAtStart[sig]) d.atStart[sig] = found;
    d.ignored[sig] = found.sa_handler == SIG_IGN;
    // What the user chose to ignore (nohup, a shell's background job)
    // stays ignored. Ignoring the notices is their default anyway, and
    // SIGALRM keeps its handler for the tick, which drops one from outside.
    // Set and asked in one call, as that is rare.
    if (d.ignored[sig] && (kind == Kind::Fatal || kind == Kind::Stop)) {
      sigaction(sig, &found, nullptr);
      d.installed[sig] = false;
    }
  });

  sigset_t runMask = d.maskAtStart;
  forEachHandled([&](int sig) { sigdelset(&runMask, sig); });
  sigprocmask(SIG_SETMASK, &runMask, nullptr);
}

void uninstallSignalHandlers() {
  Dispositions& d = dispositions;
  sigprocmask(SIG_BLOCK, &d.handled, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (d.installed[sig]) sigaction(sig, d.defaultAtStart[sig] ? &byDefault : &d.atStart[sig], nullptr);
    d.installed[sig] = false;
  }
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  sigprocmask(SIG_SETMASK, &d.maskAtStart, nullptr);
}

const sigset_t& handledSignals() { return dispositions.handled; }

bool hasHandler(int sig) { return sig > 0 && sig < NSIG && dispositions.installed[sig]; }

bool signal_safe::ignoredAtStart(int sig) noexcept {
  return sig > 0 && sig < NSIG && dispositions.ignored[sig];
}

void signal_safe::actAsDefault(int sig) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);  // cannot fail for a signal that has a handler
  // Still here: a stop, now continued. The mask comes back as the handler
  // returns.
  const struct sigaction ours = actionFor(kindOf(sig), dispositions.handlers);
  sigaction(sig, &ours, nullptr);
}

}  // namespace roomgrid
