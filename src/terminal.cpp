#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "key_decoder.hpp"
#include "terminfo_strings.hpp"
#include "write_all.hpp"

namespace roomgrid {

namespace {

// Everything the signal handlers touch is set up before they are installed
// and not changed afterwards, except `stage`.
int ttyFd = -1;
std::array<int, 2> wakePipe{-1, -1};
termios savedTermios{};
termios rawTermios{};
TerminalStrings strings;

// 0: nothing to undo; 1: raw input is on; 2: raw input and the screen strings.
volatile sig_atomic_t stage = 0;

KeyDecoder decoder;
std::vector<Event> queue;
std::size_t queueNext = 0;
bool hungUp = false;
int consecutiveErrors = 0;

// A lone Escape is told from the start of a sequence by this much silence.
// The rest of a UTF-8 character is sent with its first byte, so a split one
// is waited for longer before its bytes count as invalid.
constexpr int escapeTimeoutMs = 40;
constexpr int characterTimeoutMs = 1000;
// Errors that keep coming are a terminal that is gone, not one to spin on.
constexpr int maxConsecutiveErrors = 64;

// The fatal ones restore the terminal and die by the same signal; SIGTSTP
// hands the terminal back while stopped; SIGWINCH asks for a frame.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGWINCH};
struct sigaction previousActions[std::size(handledSignals)];

sigset_t handledSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int s : handledSignals) sigaddset(&set, s);
  return set;
}

void restoreTty() noexcept {
  const sig_atomic_t was = stage;
  if (was == 0) return;
  stage = 0;
  if (was >= 2) writeAll(ttyFd, strings.leave.data(), strings.leave.size());
  tcsetattr(ttyFd, TCSANOW, &savedTermios);
}

// Entering, in the two steps that restoreTty undoes.
bool setRawInput() noexcept {
  if (tcsetattr(ttyFd, TCSANOW, &rawTermios) != 0) return false;
  stage = 1;
  return true;
}

void sendEnterStrings() noexcept {
  writeAll(ttyFd, strings.enter.data(), strings.enter.size());
  stage = 2;
}

void enterTty() noexcept {
  if (setRawInput()) sendEnterStrings();
}

void wake(char why) noexcept {
  const int saved = errno;
  // Non-blocking: when the pipe is full a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = write(wakePipe[1], &why, 1);
  errno = saved;
}

void setDisposition(int sig, void (*handler)(int)) noexcept {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = handledSet();  // handlers never interrupt one another
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void raiseDefault(int sig) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

// Puts the terminal back, then dies by the same signal so that the parent
// sees what happened.
void onFatalSignal(int sig) {
  const int saved = errno;
  restoreTty();
  raiseDefault(sig);
  errno = saved;
}

// Suspension (kill -TSTP): give the terminal back while stopped, take it
// again on continue and ask the loop for a fresh frame.
void onStop(int sig) {
  const int saved = errno;
  const bool wasOn = stage != 0;
  restoreTty();
  raiseDefault(sig);
  setDisposition(SIGTSTP, onStop);
  if (wasOn) {
    enterTty();
    wake('c');
  }
  errno = saved;
}

void onResize(int) { wake('w'); }

// Signals the user chose to ignore (nohup, a shell's background job) stay
// ignored.
void installHandlers() {
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
    const int sig = handledSignals[i];
    sigaction(sig, nullptr, &previousActions[i]);
    if (previousActions[i].sa_handler == SIG_IGN && sig != SIGWINCH) continue;
    setDisposition(sig, sig == SIGWINCH ? onResize : sig == SIGTSTP ? onStop : onFatalSignal);
  }
}

void uninstallHandlers() {
  for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
    sigaction(handledSignals[i], &previousActions[i], nullptr);
  }
}

termios makeRaw(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                       IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // c_oflag stays: a bare line feed still returns to column 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

TerminalError systemError(const char* what) { return {std::string(what) + ": " + std::strerror(errno)}; }

void closeAll() {
  for (int& fd : wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (ttyFd >= 0) close(ttyFd);
  ttyFd = -1;
}

// The steps of entering, each stopping the chain at the first failure.
std::optional<TerminalError> openTty() {
  ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (ttyFd < 0) return systemError("open /dev/tty");
  // With standard output or error closed, the tty would take its number and
  // receive what is meant for them.
  if (ttyFd <= STDERR_FILENO) {
    const int high = fcntl(ttyFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    close(ttyFd);
    ttyFd = high;
    errno = saved;
    if (ttyFd < 0) return systemError("open /dev/tty");
  }
  return std::nullopt;
}

std::optional<TerminalError> saveSettings() {
  if (tcgetattr(ttyFd, &savedTermios) != 0) return systemError("tcgetattr /dev/tty");
  rawTermios = makeRaw(savedTermios);
  return std::nullopt;
}

std::optional<TerminalError> openWakePipe() {
  if (pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return systemError("pipe");
  return std::nullopt;
}

void drainWakePipe() {
  char buf[64];
  while (read(wakePipe[0], buf, sizeof buf) > 0) {
  }
}

Event hangup() {
  hungUp = true;
  queue.clear();
  queueNext = 0;
  return {EventKind::Hangup, 0, 0, 0};
}

Event errorEvent() {
  if (++consecutiveErrors >= maxConsecutiveErrors) return hangup();
  return {EventKind::Error, 0, 0, 0};
}

}  // namespace

std::optional<TerminalError> enterFullScreen() {
  using Step = std::optional<TerminalError> (*)();
  static const Step steps[] = {
      openTty,
      [] { return loadTerminfo(ttyFd, strings, decoder); },
      saveSettings,
      openWakePipe,
  };
  for (const Step step : steps) {
    if (auto err = step()) {
      closeAll();
      return err;
    }
  }
  installHandlers();
  if (!setRawInput()) {
    const TerminalError err = systemError("tcsetattr /dev/tty");
    uninstallHandlers();
    closeAll();
    return err;
  }
  sendEnterStrings();
  queue.reserve(1024);
  return std::nullopt;
}

void leaveFullScreen() noexcept {
  // A signal arriving half-way would otherwise find the work half done.
  const sigset_t block = handledSet();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &block, &previous);
  restoreTty();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

Event waitEvent() {
  unsigned char buf[1024];
  for (;;) {
    if (hungUp) return hangup();
    if (queueNext < queue.size()) return queue[queueNext++];
    queue.clear();
    queueNext = 0;

    pollfd fds[2] = {{ttyFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int timeout = !decoder.pending()           ? -1
                        : decoder.pendingCharacter() ? characterTimeoutMs
                                                     : escapeTimeoutMs;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errorEvent();
    }
    if (ready == 0) {
      decoder.flush(queue);
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      drainWakePipe();
      queue.push_back({EventKind::Resize, 0, 0, 0});
    }
    const short ttyRevents = fds[0].revents;
    if ((ttyRevents & POLLNVAL) != 0) return hangup();
    if ((ttyRevents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(ttyFd, buf, sizeof buf);
    if (n > 0) {
      consecutiveErrors = 0;
      decoder.feed(buf, static_cast<std::size_t>(n), queue);
    } else if (n == 0) {
      return hangup();
    } else if (errno == EIO || (ttyRevents & (POLLHUP | POLLERR)) != 0) {
      return hangup();
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return errorEvent();  // a resize queued above follows on the next call
    }
  }
}

}  // namespace roomgrid
