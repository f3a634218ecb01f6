// SPDX-License-Identifier: MIT
// Exactly what a signal handler reads or writes, and the one wait: the state
// comes in the order a run meets it (how far entry got, the tty, who holds
// it, the wake-ups, the frames' descriptor, the tick), then the restore, the
// handlers, the one wait, entering, taking back, and what the loop and the
// frames call.
#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "event_queue.hpp"
#include "monotonic_clock.hpp"
#include "signal_dispositions.hpp"
#include "terminfo_strings.hpp"
#include "write_all.hpp"

namespace roomgrid {

namespace {

// ---- How far entry got ------------------------------------------------

// The steps of entering, in order. `entered` counts the steps taken, so
// `entered > RawInput` means raw input is on and `entered > ScreenStrings`
// that leave strings are owed. Leaving unwinds it: the normal way out and
// the signal handlers down to RawInput (the tty as it was found,
// descriptors and handlers kept), a failed entry down to nothing.
enum Step : sig_atomic_t {
  OpenTty,
  ReadTerminfo,
  SaveSettings,
  OpenWakePipe,
  CopyStdout,
  InstallHandlers,
  RawInput,
  ScreenStrings,
  StepCount,
};

struct Entry {
  volatile sig_atomic_t entered;
  // How much of the leave strings is out. It moves with each write, under
  // the same blocked signals, so a handler sends exactly the rest.
  volatile sig_atomic_t leaveSent;
};
Entry entry{};

// ---- The tty ------------------------------------------------------------

// Set before the handlers are installed, and not changed afterwards.
struct Tty {
  int fd = -1;  // /dev/tty, non-blocking
  termios saved{};
  termios raw{};
  TerminalStrings strings;
};
Tty tty;

// ---- Who holds the terminal ---------------------------------------------

struct Holding {
  // The terminal is ours: in the foreground, raw, the enter strings sent.
  // Only then is it read, and only then do frames go to it when standard
  // output is the terminal. The stop and continue handlers clear it.
  volatile sig_atomic_t holding;
  // Taking it back is under way (raw again, enter strings going out): what
  // is typed now is ours already.
  volatile sig_atomic_t takingBack;
  // Raised when the frame being drawn must ask before its next glyph: a
  // tick while drawing, a stop, a continue, a wait that heard something.
  volatile sig_atomic_t attention;
};
Holding hold{};

// ---- Wake-ups -------------------------------------------------------------

// The handlers write a byte ('c' continued, 'w' resized); the one wait
// reads them into the two flags, which only the program's own code uses.
struct WakeUps {
  std::array<int, 2> pipe{-1, -1};  // non-blocking both ends
  bool continued = false;
  bool resized = false;
};
WakeUps wakeUps;

// ---- Where frames go ------------------------------------------------------

// When standard output is the terminal, frames go to a copy of it, which the
// handlers point at the wake pipe's read end while the terminal is not ours:
// a glyph written then fails at once, and waits to be written again, instead
// of reaching the shell's screen. A write restarted after a stop fails the
// same way.
struct Frames {
  int fd = STDOUT_FILENO;
  bool onTty = false;
};
Frames frames;

// ---- The tick ---------------------------------------------------------------

// While a frame is drawn, a tick (ITIMER_REAL's SIGALRM, which needs no
// queued-signal allowance and which only the kernel sends with SI_KERNEL)
// raises attention, so that Ctrl+C is heard between any two glyphs and a
// write that waits is interrupted. Off while the one wait waits: it hears
// everything itself.
constexpr long tickUs = 10'000;
constexpr long long tickNs = tickUs * 1000;
bool ticking = false;

// ---- The program's side -------------------------------------------------

// Only the program's own code touches these, never a handler.
struct Input {
  EventQueue queue{0};
  bool running = false;  // entered, not yet left: take-backs may happen
  bool hangupReported = false;
  long long nextForegroundCheckNs = 0;
  // Once the frame must end, the rest of a glyph cut in two and the leave
  // strings share this time.
  long long endByNs = 0;
};
Input input;

// A terminal that takes no byte for this long is not waited for: the
// leave strings are given up. Leaving after Ctrl+C or by a fatal signal
// keeps within Ctrl+C's fifth of a second; a stop hands the shell its
// screen back, and may wait a little longer for a busy terminal.
constexpr long long leaveWaitNs = 90'000'000;
constexpr long long handBackWaitNs = 250'000'000;
// Not holding the terminal, the program looks this often whether it has
// been made the foreground without a continue (bash's `fg` of a running
// job sends none).
constexpr long long foregroundCheckNs = 100'000'000;
// The kernel sends SIGHUP along with a hangup (to the session leader, and to
// the foreground when the leader goes), but may wake us with the hangup
// first. Unless SIGHUP is ignored, it gets this long to arrive and end the
// program as decided for it.
constexpr long long sighupWaitNs = 100'000'000;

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

// ---- The one wait -----------------------------------------------------------

// What a wait listens to besides its own descriptor and time. A handler
// hears nothing else (it may not touch the queue), nor does the way out,
// where what is typed is the shell's.
enum class Hear { Everything, Nothing };

struct Waited {
  bool ready;   // the descriptor waited for is ready, or failed
  bool timeUp;  // its own time is up
};

Waited waitOnce(int fd, short events, long long untilNs, Hear hear, long long heardLateByNs = 0) noexcept;

// ---- Restoring ----------------------------------------------------------------

// Sends the leave strings from what is out already, each write held
// together with the count, and waits for a full terminal until `untilNs`.
// False when it gave up.
bool sendLeaveStrings(long long untilNs) noexcept {
  const std::string& s = tty.strings.leave;
  for (;;) {
    ssize_t n = 0;
    int cause = 0;
    {
      const SignalsBlocked blocked;
      if (entry.entered <= ScreenStrings) return true;
      const auto sent = static_cast<std::size_t>(entry.leaveSent);
      if (sent < s.size()) {
        n = write(tty.fd, s.data() + sent, s.size() - sent);
        cause = errno;
        if (n > 0) entry.leaveSent = static_cast<sig_atomic_t>(sent + static_cast<std::size_t>(n));
      }
      if (static_cast<std::size_t>(entry.leaveSent) >= s.size()) {
        entry.entered = ScreenStrings;
        return true;
      }
    }
    if (n > 0 || cause == EINTR) continue;
    if (cause != EAGAIN && cause != EWOULDBLOCK) return false;
    const Waited w = waitOnce(tty.fd, POLLOUT, untilNs, Hear::Nothing);
    if (w.timeUp) return false;
  }
}

// The normal way out, and a failed entry's: the leave strings, a slow
// terminal waited for with the signals free, then the settings. A signal
// arriving meanwhile does its own restore of what is left. The settings are
// set with TCSANOW, so keys typed for the shell meanwhile are kept.
void restoreTerminal(long long untilNs) noexcept {
  sendLeaveStrings(untilNs);
  const SignalsBlocked blocked;  // SIGTTOU too: a restore from the background is never stopped
  if (entry.entered > RawInput) {
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
    entry.entered = RawInput;
  }
}

// A handler's restore, with every handled signal held back: the settings
// first, which matter most and cannot block, then the rest of the leave
// strings. A terminal that takes nothing is waited for only briefly, so a
// terminal nobody reads cannot hold the process.
void restoreFromHandler(long long waitNs) noexcept {
  const sig_atomic_t was = entry.entered;
  if (was <= RawInput) return;
  entry.entered = RawInput;
  tcsetattr(tty.fd, TCSANOW, &tty.saved);
  if (was <= ScreenStrings) return;
  const std::string& s = tty.strings.leave;
  const auto sent = static_cast<std::size_t>(entry.leaveSent);
  if (sent >= s.size()) return;
  const WritePolicy within{monotonicNs() + waitNs, [](int fd, long long untilNs) {
                             return waitOnce(fd, POLLOUT, untilNs, Hear::Nothing).ready;
                           }};
  writeAll(tty.fd, s.data() + sent, s.size() - sent, within);
}

// The terminal is not ours until it is taken back in the foreground.
void releaseTerminal() noexcept {
  hold.holding = 0;
  hold.attention = 1;  // before the copy goes: a write that fails then is asked about
  if (frames.onTty) dup2(wakeUps.pipe[0], frames.fd);
}

// ---- The handlers ---------------------------------------------------------------

void wake(char why) noexcept {
  const int saved = errno;
  // Non-blocking: when the pipe is full a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(wakeUps.pipe[1], &why, 1);
  errno = saved;
}

// Puts the terminal back, then dies by the same signal (with a core dump
// where the signal and the limits give one), so the parent sees what
// happened. A fault raised again here ends the process at once.
void onFatalSignal(int sig) {
  restoreFromHandler(leaveWaitNs);
  actAsDefault(sig);
}

// A stop from outside (SIGTSTP; SIGTTIN or SIGTTOU too): give the terminal
// back, then stop. Once continued (or at once, in an orphaned process group,
// where the kernel does not stop) the loop is told, and takes the terminal
// again only in the foreground; pending signals are delivered as this
// handler returns.
void onStopSignal(int sig) {
  const int saved = errno;
  releaseTerminal();
  restoreFromHandler(handBackWaitNs);
  actAsDefault(sig);
  hold.attention = 1;
  wake('c');
  errno = saved;
}

// Continued in the background (after SIGSTOP, which no handler sees), the
// terminal is the shell's until we are brought to the foreground. In the
// foreground the loop looks whether anything changed.
void onContinue(int) {
  const int saved = errno;
  if (tcgetpgrp(tty.fd) != getpgrp()) releaseTerminal();
  hold.attention = 1;
  wake('c');
  errno = saved;
}

// The tick is the kernel's (SI_KERNEL): no other process can send that.
// One from outside is fatal, or without effect when ignored at start.
void onAlarm(int sig, siginfo_t* info, void*) {
  if (info->si_code == SI_KERNEL) {
    hold.attention = 1;
    return;
  }
  if (!ignoredAtStart(SIGALRM)) onFatalSignal(sig);
}

void onResize(int) { wake('w'); }

// ---- The one wait, and what it takes in ----------------------------------------

void setTicking(bool on) noexcept {
  if (ticking == on || !input.running) return;
  itimerval period{};
  if (on) period.it_interval = period.it_value = {0, tickUs};
  setitimer(ITIMER_REAL, &period, nullptr);
  ticking = on;
}

void readWakeUps() noexcept {
  char buf[64];
  for (ssize_t n; (n = read(wakeUps.pipe[0], buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) (buf[i] == 'c' ? wakeUps.continued : wakeUps.resized) = true;
  }
}

// Reads what the terminal has sent, until it has no more. Events go to the
// queue in order.
void readTty(long long heardLateByNs) noexcept {
  unsigned char buf[1024];
  for (;;) {
    const ssize_t n = read(tty.fd, buf, sizeof buf);
    if (n > 0) {
      input.queue.takeBytes(buf, static_cast<std::size_t>(n), monotonicNs(), heardLateByNs);
      if (static_cast<std::size_t>(n) < sizeof buf) return;
    } else if (n == 0 || errno == EIO) {
      input.queue.takeHangup();
      return;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      input.queue.takeReadError();
      return;
    }
  }
}

int timeoutMs(long long untilNs, long long nowNs) {
  if (untilNs == 0) return -1;
  const long long left = untilNs - nowNs;
  if (left <= 0) return 0;
  return static_cast<int>((left + 999'999) / 1'000'000);
}

long long earlier(long long a, long long b) { return a == 0 ? b : b == 0 ? a : (a < b ? a : b); }

// Every wait of the program goes through here. Besides `fd` (for
// `events`, when fd >= 0) and `untilNs` (0: no time of its own), it always
// hears, unless told to hear nothing: the terminal's input while it is
// ours, the terminal going away, the wake-ups, and the queue's and the
// foreground check's times. What it hears goes into the queue and the
// wake-up flags; the caller acts on it. With Hear::Nothing it is
// async-signal-safe.
Waited waitOnce(int fd, short events, long long untilNs, Hear hear, long long heardLateByNs) noexcept {
  const bool everything = hear == Hear::Everything;
  const bool reading = everything && (hold.holding != 0 || hold.takingBack != 0);
  long long deadline = untilNs;
  pollfd fds[3];
  nfds_t count = 0;
  if (everything) {
    fds[count++] = {tty.fd, static_cast<short>(reading ? POLLIN : 0), 0};
    fds[count++] = {wakeUps.pipe[0], POLLIN, 0};
    // A deadline passed already polls without waiting: what came meanwhile
    // is read before the queue moves its clock on.
    deadline = earlier(deadline, input.queue.nextDeadlineNs());
    if (input.running && hold.holding == 0 && hold.takingBack == 0) {
      deadline = earlier(deadline, input.nextForegroundCheckNs);
    }
  }
  const nfds_t target = count;
  if (fd >= 0) fds[count++] = {fd, events, 0};

  const int ready = poll(fds, count, timeoutMs(deadline, monotonicNs()));
  const int cause = errno;
  const long long now = monotonicNs();
  Waited w{false, untilNs != 0 && now >= untilNs};
  if (ready < 0) {
    if (everything && cause != EINTR) input.queue.takeReadError();
  } else if (fd >= 0) {
    w.ready = (fds[target].revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  if (!everything) return w;
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) readWakeUps();
  // What a terminal sent before it went is read first; the read then tells
  // of the end.
  const bool sent = ready > 0 && reading && (fds[0].revents & POLLIN) != 0;
  if (sent) {
    readTty(heardLateByNs);
  } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    input.queue.takeHangup();
  }
  // The Escape rule's silence is timed only where the program waits for
  // the next byte, whatever else wakes it: a look between glyphs (a time of
  // its own) leaves an unfinished sequence for the bytes that may follow.
  if (!sent && untilNs == 0) input.queue.advance(now);
  return w;
}

// A look without waiting at what came: between two glyphs, where input may
// have waited up to a tick.
void lookAround() { waitOnce(-1, 0, monotonicNs(), Hear::Everything, tickNs); }

// ---- Entering --------------------------------------------------------------------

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

// The terminal is still as the program set it.
bool stillRaw(const termios& t) {
  return t.c_iflag == tty.raw.c_iflag && t.c_oflag == tty.raw.c_oflag && t.c_cflag == tty.raw.c_cflag &&
         t.c_lflag == tty.raw.c_lflag && t.c_cc[VMIN] == tty.raw.c_cc[VMIN] &&
         t.c_cc[VTIME] == tty.raw.c_cc[VTIME];
}

// The steps of entering, each with its undo.

std::optional<TerminalError> openTty() {
  tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty.fd < 0 || !moveAboveStandard(tty.fd)) return systemError("open /dev/tty");
  return std::nullopt;
}

void closeTty() {
  close(tty.fd);
  tty.fd = -1;
}

// The terminfo reader keeps large buffers on the stack: under a small stack
// limit (ulimit -s 64) it runs on a thread with a stack of its own, joined at
// once; the program's own logic stays on one thread.
constexpr rlim_t roomyStack = rlim_t{1024} * 1024;

TerminfoLookup lookUpOnRoomyStack() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= roomyStack) {
    return lookUpTerminfo();
  }
  TerminfoLookup found;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, roomyStack);
  pthread_t reader{};
  const auto run = [](void* result) -> void* {
    *static_cast<TerminfoLookup*>(result) = lookUpTerminfo();
    return nullptr;
  };
  const int failed = pthread_create(&reader, &attr, run, &found);
  pthread_attr_destroy(&attr);
  if (failed != 0)
    return {std::string("the stack limit is too small, and no thread: ") + std::strerror(failed), {}};
  pthread_join(reader, nullptr);
  return found;
}

std::optional<TerminalError> readTerminfo() {
  TerminfoLookup found = lookUpOnRoomyStack();
  if (!found.error.empty()) return TerminalError{found.error};
  tty.strings = std::move(found.strings);
  for (const KeySequence& k : tty.strings.keys) input.queue.addKeySequence(k.bytes, k.key);
  return std::nullopt;
}

std::optional<TerminalError> saveSettings() {
  if (tcgetattr(tty.fd, &tty.saved) != 0) return systemError("tcgetattr /dev/tty");
  tty.raw = makeRaw(tty.saved);
  return std::nullopt;
}

std::optional<TerminalError> openWakePipe() {
  std::array<int, 2>& fds = wakeUps.pipe;
  if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return systemError("pipe");
  for (int& fd : fds) {
    if (!moveAboveStandard(fd)) {
      const TerminalError err = systemError("pipe");
      for (int& other : fds) {
        if (other >= 0) close(other);
        other = -1;
      }
      return err;
    }
  }
  return std::nullopt;
}

void closeWakePipe() {
  for (int& fd : wakeUps.pipe) {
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
  frames.fd = copy;
  frames.onTty = true;
  return std::nullopt;
}

void closeStdoutCopy() {
  if (!frames.onTty) return;
  frames.onTty = false;
  close(frames.fd);
  frames.fd = STDOUT_FILENO;
}

std::optional<TerminalError> installHandlers() {
  installSignalHandlers({onFatalSignal, onStopSignal, onContinue, onResize, onAlarm});
  return std::nullopt;
}

// The switch to raw input and its count, one step for the signal handlers.
// SIGTTOU stays free: in the background the kernel answers the switch with
// it, and its handler stops us until we are in the foreground, so a stop
// that lands after a foreground check never makes the shell's terminal raw.
std::optional<TerminalError> switchToRaw() {
  sigset_t allButTtou = handledSignals();
  sigdelset(&allButTtou, SIGTTOU);
  const SignalsBlocked blocked(allButTtou);
  if (tcsetattr(tty.fd, TCSANOW, &tty.raw) != 0) return systemError("tcsetattr /dev/tty");
  if (entry.entered < RawInput + 1) entry.entered = RawInput + 1;
  return std::nullopt;
}

// Started in the background, setting the modes stops us (SIGTTOU, the
// kernel's doing) until the shell brings us to the foreground, as for any
// program that sets them. A tcsetattr of the settings as they are is where
// that happens, while there is nothing yet to undo.
std::optional<TerminalError> setRawInput() {
  if (tcgetpgrp(tty.fd) != getpgrp() && tcsetattr(tty.fd, TCSANOW, &tty.saved) != 0) {
    return systemError("tcsetattr /dev/tty");
  }
  return switchToRaw();
}

// Counted as taken from the first byte on, so that a signal sends the leave
// strings exactly when some of the enter strings went out. Each write is
// non-blocking and held together with the count; a full terminal is waited
// for by the one wait, with the signals free, so that they can still end
// the program and Ctrl+C is heard: once its time is up (or the terminal
// hung up) the sending is given up. A stop that undid the raw switch
// meanwhile ends the sending: the terminal is the shell's again. Returns
// true when the terminal is ours.
bool sendEnterStrings() {
  const std::string& s = tty.strings.enter;
  std::size_t sent = 0;
  hold.takingBack = 1;
  while (sent < s.size()) {
    ssize_t n = 0;
    int cause = 0;
    {
      const SignalsBlocked blocked;
      if (entry.entered <= RawInput) break;
      n = write(tty.fd, s.data() + sent, s.size() - sent);
      cause = errno;
      if (n > 0 && sent == 0) {
        entry.leaveSent = 0;
        entry.entered = StepCount;
      }
    }
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && cause == EINTR) {
      continue;
    } else if (n < 0 && (cause == EAGAIN || cause == EWOULDBLOCK)) {
      waitOnce(tty.fd, POLLOUT, 0, Hear::Everything);
      if (input.queue.frameMustEnd(monotonicNs())) break;
    } else {
      break;  // a terminal gone already shows up as a hangup
    }
  }
  hold.takingBack = 0;
  const SignalsBlocked blocked;
  if (s.empty() && entry.entered > RawInput) {
    entry.leaveSent = 0;
    entry.entered = StepCount;
  }
  if (sent < s.size() || entry.entered != StepCount) return false;
  hold.holding = 1;
  if (frames.onTty) dup2(STDOUT_FILENO, frames.fd);
  return true;
}

std::optional<TerminalError> enterScreen() {
  sendEnterStrings();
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
    {openTty, closeTty},           {readTerminfo, noUndo},        {saveSettings, noUndo},
    {openWakePipe, closeWakePipe}, {copyStdout, closeStdoutCopy}, {installHandlers, uninstallSignalHandlers},
    {setRawInput, noUndo},         {enterScreen, noUndo},
};

// A failed entry: the tty put back as far as it got, then the other steps
// undone in reverse.
void unwindEntry() {
  restoreTerminal(monotonicNs() + leaveWaitNs);  // leaves `entered` at RawInput at most
  for (int step = entry.entered - 1; step >= 0; --step) {
    entry.entered = step;
    entrySteps[step].undo();
  }
}

// ---- Taking the terminal back --------------------------------------------------------

// In the foreground, the terminal is taken back unless it is still as the
// program set it. True when it was taken back.
bool takeBackIfForeground() {
  if (tcgetpgrp(tty.fd) != getpgrp()) return false;
  if (hold.holding != 0) {
    termios now{};
    if (tcgetattr(tty.fd, &now) != 0 || stillRaw(now)) return false;
    releaseTerminal();  // stopped by SIGSTOP, and the shell set its own modes
  }
  return !switchToRaw().has_value() && sendEnterStrings();
}

// Acts on what the one wait heard: a continue, or the time to look at the
// foreground, may take the terminal back; either that or a resize is
// followed by a frame while the terminal is ours.
void settle() {
  if (!input.running) return;
  const bool continued = wakeUps.continued;
  const bool resized = wakeUps.resized;
  wakeUps.continued = wakeUps.resized = false;
  bool tookBack = false;
  const long long now = monotonicNs();
  if (continued || (hold.holding == 0 && now >= input.nextForegroundCheckNs)) {
    tookBack = takeBackIfForeground();
    if (hold.holding == 0) input.nextForegroundCheckNs = now + foregroundCheckNs;
  }
  if ((tookBack || resized) && hold.holding != 0) input.queue.takeResize();
}

// Glyphs for the terminal wait, the tick off, while it is not ours.
void waitUntilHeld() {
  while (frames.onTty && hold.holding == 0 && !input.queue.frameMustEnd(monotonicNs())) {
    setTicking(false);
    waitOnce(-1, 0, 0, Hear::Everything);
    settle();
  }
}

// ---- The frame hook ------------------------------------------------------------------

bool frameMayGoOn() {
  hold.attention = 0;
  lookAround();
  settle();
  waitUntilHeld();
  setTicking(true);
  return !input.queue.frameMustEnd(monotonicNs());
}

// Part of a glyph is out: the rest follows, unless the terminal is gone or
// the frame must end and the rest found no room in time.
long long endingBy(long long nowNs) {
  if (input.endByNs == 0) input.endByNs = nowNs + leaveWaitNs;
  return input.endByNs;
}

bool frameMayFinishGlyph() {
  if (frameMayGoOn()) return true;
  const long long now = monotonicNs();
  return !input.queue.hungUp() && now < endingBy(now);
}

// Once the frame must end, only the rest of a glyph is waited for, and what
// is typed no longer matters.
bool frameWaitForRoom(int fd, long long untilNs) {
  setTicking(false);
  const long long now = monotonicNs();
  const bool ending = input.queue.frameMustEnd(now);
  const Waited w = ending ? waitOnce(fd, POLLOUT, earlier(untilNs, endingBy(now)), Hear::Nothing)
                          : waitOnce(fd, POLLOUT, untilNs, Hear::Everything);
  hold.attention = 1;  // the frame asks after every wait, and the tick comes back
  return w.ready && !w.timeUp;
}

// ---- The loop's wait ---------------------------------------------------------------

Event nextEvent() {
  for (;;) {
    settle();
    // The queue's clock moves on only in the one wait, after what came
    // meanwhile is read: a sequence whose rest waits unread stays whole.
    const long long now = monotonicNs();
    const Event e = input.queue.next(now);
    if (e.kind == EventKind::Hangup && !input.hangupReported) {
      input.hangupReported = true;
      if (hasHandler(SIGHUP)) {
        for (const long long until = now + sighupWaitNs; !waitOnce(-1, 0, until, Hear::Nothing).timeUp;) {
        }
      }
    }
    if (e.kind != EventKind::None) return e;
    waitOnce(-1, 0, 0, Hear::Everything);
  }
}

}  // namespace

std::optional<TerminalError> enterFullScreen(std::uint16_t quitKey) {
  input.queue = EventQueue(quitKey);
  for (int step = 0; step < StepCount; ++step) {
    if (auto err = entrySteps[step].take()) {
      unwindEntry();
      return err;
    }
    // The tty steps count themselves, together with what they change.
    if (step < RawInput) entry.entered = step + 1;
  }
  // A continue or a resize during entry needs nothing more once the
  // terminal was taken in the foreground: the first frame is coming.
  if (hold.holding != 0) {
    readWakeUps();
    wakeUps.continued = wakeUps.resized = false;
  } else {
    hold.attention = 1;  // the first glyph asks: the terminal is not ours yet
  }
  input.running = true;
  input.nextForegroundCheckNs = monotonicNs() + foregroundCheckNs;
  setTicking(true);
  return std::nullopt;
}

void leaveFullScreen() noexcept {
  setTicking(false);
  input.running = false;
  const long long now = monotonicNs();
  long long until = now + leaveWaitNs;
  if (input.endByNs != 0 && input.endByNs < until) until = input.endByNs > now ? input.endByNs : now;
  restoreTerminal(until);
}

Event waitEvent() {
  setTicking(false);
  const Event e = nextEvent();
  const bool last = e.kind == EventKind::Hangup || input.queue.isQuit(e);
  setTicking(!last);
  return e;
}

FrameHook frameHook() {
  return {frames.fd, &hold.attention, frameMayGoOn, frameMayFinishGlyph, frameWaitForRoom};
}

}  // namespace roomgrid
