// SPDX-License-Identifier: MIT
#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "key_decoder.hpp"
#include "terminfo_strings.hpp"
#include "write_all.hpp"

namespace roomgrid {

namespace {

// The steps of entering, in order. `entered` counts the steps taken, so
// `entered > RawInput` means raw input is on. Leaving unwinds it: the normal
// way out and the signal handlers down to RawInput (the tty as it was found,
// descriptors and handlers kept), a failed entry down to nothing.
enum Step : sig_atomic_t {
  OpenTty,
  ReadTerminfo,
  SaveSettings,
  OpenWakePipe,
  CopyStdout,
  CreateTicker,
  InstallHandlers,
  RawInput,
  ScreenStrings,
  StepCount,
};
volatile sig_atomic_t entered = 0;

// The terminal is ours: in the foreground, raw, the enter strings sent.
// Only then is it read, and only then do frames go to it when standard
// output is the terminal. The stop and continue handlers clear it.
volatile sig_atomic_t holding = 0;
// Raised when the frame being drawn must ask us before its next glyph: a
// tick while drawing, a stop, a continue.
volatile sig_atomic_t attention = 0;

// Everything the signal handlers read is set before they are installed and
// not changed afterwards, except `entered`, `holding` and `attention`.
int ttyFd = -1;
std::array<int, 2> wakePipe{-1, -1};
// Frames go to `frameFd`. When standard output is the terminal it is a copy
// of it, which the handlers point at the wake pipe's read end while the
// terminal is not ours: a glyph written then fails at once, and waits to be
// written again, instead of reaching the shell's screen. A write restarted
// after a stop fails the same way.
int frameFd = STDOUT_FILENO;
bool framesOnTty = false;
// While a frame is drawn, a tick looks at the terminal's input, so that
// Ctrl+C is heard between any two glyphs and a write that waits is
// interrupted. Its signal is SIGALRM; one sent from outside is still fatal,
// or ignored when it was ignored at start.
timer_t ticker{};
bool ticking = false;
bool alarmIgnoredAtStart = false;
constexpr int tickTag = 0x52474d54;
constexpr long tickNs = 10'000'000;
termios savedTermios{};
termios rawTermios{};
TerminalStrings strings;
sigset_t handledSet;  // every signal with a handler of ours
sigset_t maskAtStart;
struct sigaction previousActions[NSIG];
bool installed[NSIG] = {};
// Faults (a bad pointer, a stack overflow) still get the terminal back:
// their handler runs here, not on the stack that failed.
alignas(16) char alternateStack[64 * 1024];

KeyDecoder decoder;
std::vector<Event> queue;
std::size_t queueNext = 0;
bool hangupSeen = false;  // to be reported
bool hungUp = false;      // reported
int consecutiveErrors = 0;
long long lastInputNs = 0;

// Ctrl+C ends the program soon after it was read, whatever is owed: frames
// for earlier keys are drawn while they are done by `ctrlCDeadlineNs`;
// after that the frame being drawn is cut and the Ctrl+C comes next.
bool ctrlCSeen = false;
Event ctrlC{};
long long ctrlCDeadlineNs = 0;
constexpr long long owedWorkNs = 100'000'000;

// An unfinished sequence (a lone Escape, the start of a UTF-8 character)
// becomes its event after this much silence on the terminal's input. A
// terminal sends the bytes of one key press in one write, so only a
// transport split needs the wait.
constexpr long long pendingTimeoutNs = 50'000'000;
// A terminal that takes no byte for this long is not read: the leave
// strings are given up rather than waited for. Leaving after Ctrl+C or by
// a fatal signal keeps within Ctrl+C's fifth of a second; a stop hands the
// shell its screen back, and may wait a little longer for a busy terminal.
constexpr long long leaveWaitNs = 90'000'000;
constexpr long long handBackWaitNs = 250'000'000;
// Errors that keep coming are a terminal that is gone, not one to spin on.
constexpr int maxConsecutiveErrors = 64;

sigset_t handledButTtou;  // the same without SIGTTOU

long long monotonicNs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Writes the whole buffer to the non-blocking tty, waiting for room for at
// most `waitNs`; false when it could not. Async-signal-safe.
bool writeWithin(const std::string& bytes, long long waitNs) noexcept {
  return writeAll(ttyFd, bytes.data(), bytes.size(), WritePolicy{monotonicNs() + waitNs});
}

// Holds the handled signals back for a scope. Inside a handler they are
// held back already, and this changes nothing.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set = handledSet) noexcept {
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

enum class Writes { All, OneTry };

// The one way back to the terminal as it was found, undoing what `entered`
// says. The settings are put back with SIGTTOU held (by a handler's mask,
// or here), so a restore from the background is never stopped.
//
// All (the normal way out): the leave strings, a slow terminal waited for
// with the signals free, and then the settings. A signal arriving meanwhile
// does its own restore.
// OneTry (a signal handler): the settings first, which matter most and
// cannot block, then the strings.
// Either way a terminal that takes nothing is waited for only briefly, so
// a terminal nobody reads cannot hold the program; and the settings are set
// with TCSANOW, so keys typed for the shell meanwhile are kept.
void restoreTerminal(Writes how, long long waitNs = leaveWaitNs) noexcept {
  if (how == Writes::All) {
    if (entered > ScreenStrings) {
      writeWithin(strings.leave, waitNs);
      const SignalsBlocked blocked;
      if (entered > ScreenStrings) entered = ScreenStrings;
    }
    const SignalsBlocked blocked;
    if (entered > RawInput) {
      tcsetattr(ttyFd, TCSANOW, &savedTermios);
      entered = RawInput;
    }
    return;
  }
  const sig_atomic_t was = entered;
  if (was <= RawInput) return;
  entered = RawInput;
  tcsetattr(ttyFd, TCSANOW, &savedTermios);
  if (was > ScreenStrings) writeWithin(strings.leave, waitNs);
}

// The terminal is not ours until it is taken back in the foreground.
void releaseTerminal() noexcept {
  holding = 0;
  attention = 1;  // before the copy goes: a write that fails then is asked about
  if (framesOnTty) dup2(wakePipe[0], frameFd);
}

void wake(char why) noexcept {
  const int saved = errno;
  // Non-blocking: when the pipe is full a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(wakePipe[1], &why, 1);
  errno = saved;
}

void takeDefaultAction(int sig) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);  // cannot fail for a signal that has a handler
}

void install(int sig, struct sigaction sa, struct sigaction* previous) noexcept {
  sa.sa_mask = handledSet;  // handlers never interrupt one another
  sa.sa_flags |= SA_ONSTACK;
  installed[sig] = sigaction(sig, &sa, previous) == 0;
}

void setHandler(int sig, void (*handler)(int), struct sigaction* previous = nullptr) noexcept {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  install(sig, sa, previous);
}

// The tick's handler is not restarting: a write that waits returns, so the
// frame can ask us.
void setTickHandler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) noexcept {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  install(sig, sa, previous);
}

// Puts the terminal back, then dies by the same signal (with a core dump
// where the signal and the limits give one), so the parent sees what
// happened. A fault raised again here ends the process at once.
void onFatalSignal(int sig) {
  restoreTerminal(Writes::OneTry);
  takeDefaultAction(sig);
}

// A stop from outside (SIGTSTP; SIGTTIN or SIGTTOU too): give the terminal
// back, then stop. Once continued (or at once, in an orphaned process group,
// where the kernel does not stop) the loop is told, and takes the terminal
// again only in the foreground; pending signals are delivered as this
// handler returns.
void onStopSignal(int sig) {
  const int saved = errno;
  releaseTerminal();
  restoreTerminal(Writes::OneTry, handBackWaitNs);
  takeDefaultAction(sig);
  setHandler(sig, onStopSignal);
  attention = 1;
  wake('c');
  errno = saved;
}

// Continued in the background (after SIGSTOP, which no handler sees), the
// terminal is the shell's until we are brought to the foreground.
void onContinue(int) {
  const int saved = errno;
  if (tcgetpgrp(ttyFd) != getpgrp()) releaseTerminal();
  attention = 1;
  wake('c');
  errno = saved;
}

void onAlarm(int sig, siginfo_t* info, void*) {
  if (info->si_code == SI_TIMER && info->si_value.sival_int == tickTag) {
    attention = 1;
    return;
  }
  if (!alarmIgnoredAtStart) onFatalSignal(sig);
}

void onResize(int) { wake('w'); }

enum class Kind { Fatal, Stop, Notice, Tick };

struct Handled {
  int sig;
  Kind kind;
};

// Every catchable signal whose default action ends the process, the stops,
// and the two that only tell the loop something. The real-time signals are
// added at run time (their numbers are not constants).
constexpr Handled fixedSignals[] = {
    {SIGHUP, Kind::Fatal},  {SIGINT, Kind::Fatal},    {SIGQUIT, Kind::Fatal},   {SIGILL, Kind::Fatal},
    {SIGTRAP, Kind::Fatal}, {SIGABRT, Kind::Fatal},   {SIGBUS, Kind::Fatal},    {SIGFPE, Kind::Fatal},
    {SIGUSR1, Kind::Fatal}, {SIGSEGV, Kind::Fatal},   {SIGUSR2, Kind::Fatal},   {SIGPIPE, Kind::Fatal},
    {SIGALRM, Kind::Tick},  {SIGTERM, Kind::Fatal},   {SIGSTKFLT, Kind::Fatal}, {SIGXCPU, Kind::Fatal},
    {SIGXFSZ, Kind::Fatal}, {SIGVTALRM, Kind::Fatal}, {SIGPROF, Kind::Fatal},   {SIGIO, Kind::Fatal},
    {SIGPWR, Kind::Fatal},  {SIGSYS, Kind::Fatal},    {SIGTSTP, Kind::Stop},    {SIGTTIN, Kind::Stop},
    {SIGTTOU, Kind::Stop},  {SIGCONT, Kind::Notice},  {SIGWINCH, Kind::Notice},
};

std::vector<Handled> handledSignals() {
  std::vector<Handled> all(std::begin(fixedSignals), std::end(fixedSignals));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back({sig, Kind::Fatal});
  return all;
}

TerminalError systemError(const char* what, int cause = errno) {
  return {std::string(what) + ": " + std::strerror(cause)};
}

// Keeps a descriptor off 0, 1 and 2: with one of those closed at start, a
// new descriptor takes its number and would receive what is meant for it.
bool moveAboveStandard(int& fd) {
  if (fd > STDERR_FILENO) return true;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // F_DUPFD says EINVAL when the limit on descriptors is 3 or less.
  const int cause = errno == EINVAL ? EMFILE : errno;
  close(fd);
  fd = high;
  errno = cause;
  return fd >= 0;
}

termios makeRaw(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // c_oflag stays: a bare line feed still returns to column 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// The steps of entering, each with its undo.

std::optional<TerminalError> openTty() {
  ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (ttyFd < 0 || !moveAboveStandard(ttyFd)) return systemError("open /dev/tty");
  return std::nullopt;
}

void closeTty() {
  close(ttyFd);
  ttyFd = -1;
}

std::optional<TerminalError> readTerminfo() {
  TerminfoLookup found = lookUpTerminfo();
  if (!found.error.empty()) return TerminalError{found.error};
  strings = std::move(found.strings);
  for (const KeySequence& k : strings.keys) decoder.addKeySequence(k.bytes, k.key);
  return std::nullopt;
}

std::optional<TerminalError> saveSettings() {
  if (tcgetattr(ttyFd, &savedTermios) != 0) return systemError("tcgetattr /dev/tty");
  rawTermios = makeRaw(savedTermios);
  return std::nullopt;
}

std::optional<TerminalError> openWakePipe() {
  if (pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return systemError("pipe");
  for (int& fd : wakePipe) {
    if (!moveAboveStandard(fd)) {
      const TerminalError err = systemError("pipe");
      for (int& other : wakePipe) {
        if (other >= 0) close(other);
        other = -1;
      }
      return err;
    }
  }
  return std::nullopt;
}

void closeWakePipe() {
  for (int& fd : wakePipe) {
    close(fd);
    fd = -1;
  }
}

// Standard output is the terminal: only the controlling terminal tells its
// foreground process group through any descriptor.
std::optional<TerminalError> copyStdout() {
  if (tcgetpgrp(STDOUT_FILENO) < 0) return std::nullopt;
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return systemError("dup standard output");
  frameFd = copy;
  framesOnTty = true;
  return std::nullopt;
}

void closeStdoutCopy() {
  if (!framesOnTty) return;
  framesOnTty = false;
  close(frameFd);
  frameFd = STDOUT_FILENO;
}

std::optional<TerminalError> createTicker() {
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGALRM;
  ev.sigev_value.sival_int = tickTag;
  if (timer_create(CLOCK_MONOTONIC, &ev, &ticker) != 0) return systemError("timer_create");
  return std::nullopt;
}

void deleteTicker() {
  timer_delete(ticker);
  ticking = false;
}

void setTicking(bool on) noexcept {
  if (ticking == on || entered <= CreateTicker) return;
  itimerspec period{};
  if (on) period.it_interval = period.it_value = {0, tickNs};
  timer_settime(ticker, 0, &period, nullptr);
  ticking = on;
}

// With the handled signals held back while the handlers change, so that
// none arrives half-way. Signals blocked at start are unblocked for the
// run: a launcher's mask must not keep resizes or fatal signals away.
std::optional<TerminalError> installHandlers() {
  const std::vector<Handled> all = handledSignals();
  sigemptyset(&handledSet);
  for (const Handled& h : all) sigaddset(&handledSet, h.sig);
  handledButTtou = handledSet;
  sigdelset(&handledButTtou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &handledSet, &maskAtStart);

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  for (const Handled& h : all) {
    struct sigaction& previous = previousActions[h.sig];
    if (h.kind == Kind::Tick) {
      // The tick needs its handler; one from outside stays without effect
      // when the signal was ignored at start.
      setTickHandler(h.sig, onAlarm, &previous);
      alarmIgnoredAtStart = installed[h.sig] && previous.sa_handler == SIG_IGN;
      continue;
    }
    setHandler(h.sig,
               h.kind == Kind::Fatal  ? onFatalSignal
               : h.kind == Kind::Stop ? onStopSignal
               : h.sig == SIGCONT     ? onContinue
                                      : onResize,
               &previous);
    // What the user chose to ignore (nohup, a shell's background job)
    // stays ignored; ignoring the notices is their default anyway. Set and
    // asked in one call, as that is rare.
    if (installed[h.sig] && previous.sa_handler == SIG_IGN && h.kind != Kind::Notice) {
      sigaction(h.sig, &previous, nullptr);
      installed[h.sig] = false;
    }
  }

  sigset_t runMask = maskAtStart;
  for (const Handled& h : all) sigdelset(&runMask, h.sig);
  sigprocmask(SIG_SETMASK, &runMask, nullptr);
  return std::nullopt;
}

void uninstallHandlers() {
  sigprocmask(SIG_BLOCK, &handledSet, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (installed[sig]) sigaction(sig, &previousActions[sig], nullptr);
    installed[sig] = false;
  }
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  sigprocmask(SIG_SETMASK, &maskAtStart, nullptr);
}

// The switch to raw input and its count, one step for the signal handlers.
// SIGTTOU stays free: in the background the kernel answers the switch with
// it, and its handler stops us until we are in the foreground, so a stop
// that lands after a foreground check never makes the shell's terminal raw.
std::optional<TerminalError> switchToRaw() {
  const SignalsBlocked blocked(handledButTtou);
  if (tcsetattr(ttyFd, TCSANOW, &rawTermios) != 0) return systemError("tcsetattr /dev/tty");
  if (entered < RawInput + 1) entered = RawInput + 1;
  return std::nullopt;
}

// Started in the background, setting the modes stops us (SIGTTOU, the
// kernel's doing) until the shell brings us to the foreground, as for any
// program that sets them. A tcsetattr of the settings as they are is where
// that happens, while there is nothing yet to undo.
std::optional<TerminalError> setRawInput() {
  if (tcgetpgrp(ttyFd) != getpgrp() && tcsetattr(ttyFd, TCSANOW, &savedTermios) != 0) {
    return systemError("tcsetattr /dev/tty");
  }
  return switchToRaw();
}

// Counted as taken from the first byte on, so that a signal sends the leave
// strings exactly when some of the enter strings went out. Each write is
// non-blocking and held together with the count; a full terminal is waited
// for with the signals free, so that they can still end the program. A stop
// that undid the raw switch meanwhile ends the sending: the terminal is
// the shell's again. Returns true when the terminal is ours.
bool sendStrings() {
  const char* p = strings.enter.data();
  std::size_t left = strings.enter.size();
  while (left > 0) {
    ssize_t n = 0;
    int cause = 0;
    {
      const SignalsBlocked blocked;
      if (entered <= RawInput) return false;
      n = write(ttyFd, p, left);
      cause = errno;
      if (n > 0) entered = StepCount;
    }
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && (cause == EAGAIN || cause == EWOULDBLOCK)) {
      pollfd pfd{ttyFd, POLLOUT, 0};
      if (poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
      if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    } else {
      break;  // a terminal gone already shows up as a hangup in the loop
    }
  }
  const SignalsBlocked blocked;
  if (strings.enter.empty() && entered > RawInput) entered = StepCount;
  if (entered != StepCount) return false;
  holding = 1;
  if (framesOnTty) dup2(STDOUT_FILENO, frameFd);
  return true;
}

std::optional<TerminalError> sendEnterStrings() {
  sendStrings();
  return std::nullopt;
}

struct EntryStep {
  std::optional<TerminalError> (*take)();
  void (*undo)();
};

void noUndo() {}

// The tty steps have no undo of their own: restoreTerminal knows how far
// they got.
constexpr EntryStep entrySteps[StepCount] = {
    {openTty, closeTty},
    {readTerminfo, noUndo},
    {saveSettings, noUndo},
    {openWakePipe, closeWakePipe},
    {copyStdout, closeStdoutCopy},
    {createTicker, deleteTicker},
    {installHandlers, uninstallHandlers},
    {setRawInput, noUndo},
    {sendEnterStrings, noUndo},
};

// A failed entry: the tty put back as far as it got, then the other steps
// undone in reverse.
void unwindEntry() {
  restoreTerminal(Writes::All);  // leaves `entered` at RawInput at most
  for (int step = entered - 1; step >= 0; --step) {
    entered = step;
    entrySteps[step].undo();
  }
}

// After a continue: the terminal is ours again only in the foreground.
void takeBackIfForeground() {
  if (tcgetpgrp(ttyFd) != getpgrp()) return;
  if (!switchToRaw().has_value()) sendStrings();
}

// Merges with a resize already waiting.
void queueResize() {
  if (queue.size() > queueNext && queue.back().kind == EventKind::Resize) return;
  queue.push_back({EventKind::Resize, 0, 0, 0});
}

// Reads the wake-ups; a continue takes the terminal back when it can, and
// either is followed by a frame while the terminal is ours.
void takeWakeUps() {
  bool continued = false;
  bool resized = false;
  char buf[64];
  for (ssize_t n; (n = read(wakePipe[0], buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) (buf[i] == 'c' ? continued : resized) = true;
  }
  if (continued) takeBackIfForeground();
  if ((continued || resized) && holding) queueResize();
}

void noteError() {
  if (++consecutiveErrors >= maxConsecutiveErrors) {
    hangupSeen = true;
  } else {
    queue.push_back({EventKind::Error, 0, 0, 0});
  }
}

// The first Ctrl+C among the events from `from` on sets the deadline for
// the work owed before it. Read between glyphs, it may have waited a tick.
void noteCtrlC(std::size_t from, bool midFrame) {
  if (ctrlCSeen) return;
  for (std::size_t i = from; i < queue.size(); ++i) {
    if (queue[i].kind == EventKind::Key && queue[i].key == KeyCtrlC) {
      ctrlCSeen = true;
      ctrlC = queue[i];
      ctrlCDeadlineNs = lastInputNs + owedWorkNs - (midFrame ? tickNs : 0);
      return;
    }
  }
}

// Reads what the terminal has sent, while it is ours, until it has no
// more. Events go to the queue in order.
void readTty(bool midFrame) {
  unsigned char buf[1024];
  for (;;) {
    const ssize_t n = read(ttyFd, buf, sizeof buf);
    if (n > 0) {
      consecutiveErrors = 0;
      lastInputNs = monotonicNs();
      const std::size_t before = queue.size();
      decoder.feed(buf, static_cast<std::size_t>(n), queue);
      noteCtrlC(before, midFrame);
      if (static_cast<std::size_t>(n) < sizeof buf) return;
    } else if (n == 0 || errno == EIO) {
      hangupSeen = true;
      return;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      noteError();
      return;
    }
  }
}

bool ctrlCDue() { return ctrlCSeen && monotonicNs() >= ctrlCDeadlineNs; }

// Handed back or in the background: waits, idle, for a wake-up or for the
// terminal to go away.
void waitWhileNotHolding() {
  pollfd fds[2] = {{ttyFd, 0, 0}, {wakePipe[0], POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return;
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hangupSeen = true;
}

// The terminal is gone. The kernel sends SIGHUP along with a hangup (to the
// session leader, and to the foreground when the leader goes), but may wake
// us with the hangup first. Unless SIGHUP is ignored, give it a moment to
// arrive and end the program as decided for it; when none comes, the
// caller ends with the hangup.
constexpr int sighupWaitMs = 100;

Event hangup() {
  if (!hungUp && installed[SIGHUP]) poll(nullptr, 0, sighupWaitMs);
  hungUp = true;
  queue.clear();
  queueNext = 0;
  return {EventKind::Hangup, 0, 0, 0};
}

Event nextEvent() {
  for (;;) {
    if (hangupSeen || hungUp) return hangup();
    if (ctrlCDue()) return ctrlC;
    if (queueNext < queue.size()) return queue[queueNext++];
    queue.clear();
    queueNext = 0;

    if (!holding) {
      waitWhileNotHolding();
      takeWakeUps();
      continue;
    }
    int timeoutMs = -1;
    if (decoder.pending()) {
      const long long left = lastInputNs + pendingTimeoutNs - monotonicNs();
      timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
    }
    pollfd fds[2] = {{ttyFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno != EINTR) noteError();
      continue;
    }
    if (ready == 0) {
      decoder.flush(queue);
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) takeWakeUps();
    // What a terminal sent before it went is read first; the read then
    // tells of the end.
    if ((fds[0].revents & POLLIN) != 0) {
      readTty(false);
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      hangupSeen = true;
    }
  }
}

}  // namespace

std::optional<TerminalError> enterFullScreen() {
  for (int step = 0; step < StepCount; ++step) {
    if (auto err = entrySteps[step].take()) {
      unwindEntry();
      return err;
    }
    // The tty steps count themselves, together with what they change.
    if (step < RawInput) entered = step + 1;
  }
  // A continue or a resize during entry needs nothing more once the
  // terminal was taken in the foreground: the first frame is coming.
  if (holding) {
    char buf[64];
    while (read(wakePipe[0], buf, sizeof buf) > 0) {
    }
  }
  queue.reserve(1024);
  setTicking(true);
  return std::nullopt;
}

void leaveFullScreen() noexcept {
  setTicking(false);
  restoreTerminal(Writes::All);
}

Event waitEvent() {
  setTicking(false);
  const Event e = nextEvent();
  const bool last = e.kind == EventKind::Hangup || (e.kind == EventKind::Key && e.key == KeyCtrlC);
  setTicking(!last);
  return e;
}

int frameDescriptor() { return frameFd; }

const volatile std::sig_atomic_t* frameAttention() { return &attention; }

bool frameMayGoOn() {
  attention = 0;
  takeWakeUps();
  if (holding) readTty(true);
  // Glyphs for the terminal wait until it is ours again, the tick off.
  while (framesOnTty && !holding && !hangupSeen) {
    setTicking(false);
    waitWhileNotHolding();
    takeWakeUps();
  }
  setTicking(true);
  return !hangupSeen && !ctrlCDue();
}

}  // namespace roomgrid
