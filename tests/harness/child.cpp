// SPDX-License-Identifier: MIT
#include "child.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "descriptors.hpp"
#include "expected_output.hpp"
#include "proc_probes.hpp"
#include "shell_job.hpp"

namespace roomgrid::test {

namespace {

// Flags are added before others are taken away, so one named in both `set` and `cleared` ends up
// cleared. With nothing to change the terminal is not touched at all.
void changeOutputFlags(int tty, tcflag_t set, tcflag_t cleared) {
  if (set == 0 && cleared == 0) return;
  termios t{};
  tcgetattr(tty, &t);
  t.c_oflag = (t.c_oflag | set) & ~cleared;
  tcsetattr(tty, TCSANOW, &t);
}

// Later steps win: the inherited variables, then the fixed removals and HOME, then `launch.env`. A
// test that sets TERMINFO or HOME itself therefore gets its own value.
std::vector<std::string> childEnvironment(const Launch& launch) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // Split at the first '=', so "A=b=c" gives A the value "b=c". An entry without '=' is dropped.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars.erase("TERMINFO");
  vars.erase("TERMINFO_DIRS");
  vars["HOME"] = "/nonexistent";
  for (const auto& [name, value] : launch.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::string programPath() {
  const char* p = std::getenv("ROOMGRID_BINARY");
  if (p == nullptr || *p == '\0') {
    std::fputs("ROOMGRID_BINARY must name the program under test (ctest sets it)\n", stderr);
    std::abort();
  }
  return p;
}

// Words are split at white space only, with no quoting: "valgrind -q" gives two words, and a path
// with a space in it would be cut in two. Unset or blank gives an empty list, which callers read
// as no wrapper.
std::vector<std::string> wrapperCommand() {
  std::vector<std::string> words;
  const char* w = std::getenv("ROOMGRID_WRAPPER");
  if (w == nullptr) return words;
  std::istringstream in(w);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

int promptlyMs() { return wrapperCommand().empty() ? 2000 : 30000; }

bool underQemu() {
  const std::vector<std::string> w = wrapperCommand();
  if (w.empty()) return false;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole;
  // "/usr/bin/qemu-aarch64" becomes "qemu-aarch64".
  const std::string name = w[0].substr(w[0].rfind('/') + 1);
  return name.starts_with("qemu-");
}

Child::Child(const Launch& launch) {
  winsize ws{};
  ws.ws_row = launch.rows;
  ws.ws_col = launch.cols;
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  setCloexec(master_);
  setCloexec(slave_);
  const tcflag_t cleared = launch.outputFlagsCleared | (launch.outputProcessing ? 0 : OPOST);
  changeOutputFlags(slave_, launch.outputFlagsSet, cleared);
  // Read after the flags are changed, so that initialSettings() is what the program finds, not the
  // pty's defaults.
  tcgetattr(slave_, &initial_);
  if (launch.ttyFullAtStart) fillTtyOutput();

  // Index 0 is the test's side and index 1 the program's, whether openpty or pipe2 fills the pair;
  // the code after the fork relies on that for both.
  int outPipe[2] = {-1, -1};
  if (launch.stdoutTo == StdoutTo::OtherTty) {
    if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    setCloexec(outPipe[0]);
    setCloexec(outPipe[1]);
    if (!launch.outputProcessing) changeOutputFlags(outPipe[1], 0, OPOST);
  }
  int errPipe[2] = {-1, -1};
  int jobPipe[2] = {-1, -1};
  int controlPipe[2] = {-1, -1};
  if (pipe2(errPipe, O_CLOEXEC) != 0 ||
      (launch.stdoutTo == StdoutTo::Pipe && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (launch.asShellJob && (pipe2(jobPipe, O_CLOEXEC) != 0 || pipe2(controlPipe, O_CLOEXEC) != 0))) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (launch.stdoutTo == StdoutTo::Pipe) {
    if (launch.stdoutPipeSize > 0 && fcntl(outPipe[1], F_SETPIPE_SZ, launch.stdoutPipeSize) < 0) {
      ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
    }
  }
  // O_NONBLOCK belongs to the open file, not to the descriptor, so the copy that dup2 makes in the
  // child has it too. For StdoutTo::Tty there is no such pair, and the child sets the flag itself.
  if (launch.stdoutNonblocking && outPipe[1] >= 0) setNonblocking(outPipe[1]);
  if (launch.stderrFullAtStart) {
    // Non-blocking while filling, so that the write that no longer fits fails and ends the loop
    // instead of hanging the test. The flag is taken off again below unless the launch asks for
    // it.
    setNonblocking(errPipe[1]);
    const std::string dots(4096, '.');
    while (write(errPipe[1], dots.data(), dots.size()) > 0) {
    }
    if (!launch.stderrNonblocking) fcntl(errPipe[1], F_SETFL, fcntl(errPipe[1], F_GETFL) & ~O_NONBLOCK);
    // Without this the first pump would read the dots and make room in the pipe.
    errStalled_ = true;
  } else if (launch.stderrNonblocking) {
    setNonblocking(errPipe[1]);
  }

  std::vector<std::string> argv = wrapperCommand();
  argv.insert(argv.end(), launch.prefix.begin(), launch.prefix.end());
  argv.push_back(programPath());
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envp = childEnvironment(launch);
  // These point into the strings of `argv` and `envp`, which must not change or go away before
  // exec.
  std::vector<char*> argvPtr = pointers(argv);
  std::vector<char*> envpPtr = pointers(envp);

  pid_ = fork();
  if (pid_ == 0) {
    close(master_);  // the little shell does not exec: it must not keep the terminal from hanging up
    // A new session comes first: only a session leader that has no controlling terminal yet can
    // take one with TIOCSCTTY.
    mustSucceed(setsid() >= 0, "setsid");
    if (launch.withTty) mustSucceed(ioctl(slave_, TIOCSCTTY, 0) == 0, "TIOCSCTTY");
    if (launch.stdinClosed) {
      close(0);
    } else {
      const int devnull = open("/dev/null", O_RDONLY);
      mustSucceed(devnull >= 0 && dup2(devnull, 0) == 0, "stdin from /dev/null");
    }
    if (launch.stdoutTo == StdoutTo::Pipe || launch.stdoutTo == StdoutTo::OtherTty) {
      mustSucceed(dup2(outPipe[1], 1) == 1, "stdout to the pipe or the other terminal");
    } else if (launch.stdoutTo == StdoutTo::Tty) {
      mustSucceed(dup2(slave_, 1) == 1, "stdout to the tty");
      if (launch.stdoutNonblocking)
        mustSucceed(fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK) == 0, "O_NONBLOCK");
    } else if (launch.stdoutTo == StdoutTo::Closed) {
      close(1);
    } else {
      const int file = open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      mustSucceed(file >= 0 && dup2(file, 1) == 1, "stdout to the file");
    }
    // Done after standard output is in place, since 2 becomes a copy of whatever 1 is at this
    // moment.
    if (launch.stderrToStdout) {
      mustSucceed(dup2(1, 2) == 2, "stderr to stdout");
    } else {
      mustSucceed(dup2(errPipe[1], 2) == 2, "stderr to the pipe");
    }
    // Ignored signals stay ignored across exec, so whatever the test process inherited is reset
    // first, and only then are the launch's own set to SIG_IGN. The signal mask survives exec as
    // well and is replaced whole for the same reason.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    for (int sig : launch.ignoreSignals) signal(sig, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : launch.blockSignals) sigaddset(&mask, sig);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Only what the test means to hand over reaches the program: ctest and
    // the test process may hold descriptors open across exec.
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // For a kernel that refuses the call. Either way descriptors are marked, not closed, because
      // runAsShellJob is still handed the terminal and its two pipes below.
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const Limit& l : launch.limits) {
      // Soft and hard limit alike, so that an unprivileged program cannot raise its own limit
      // again.
      const rlimit r{l.value, l.value};
      mustSucceed(setrlimit(l.resource, &r) == 0, "setrlimit");
    }
    if (launch.parentTimerMs > 0) {
      itimerval t{};
      // 1500 ms becomes 1 s and 500000 us. The timer has to be set on this side of the fork: a
      // forked child does not inherit timers, but exec keeps them.
      t.it_value = {launch.parentTimerMs / 1000, suseconds_t{launch.parentTimerMs % 1000} * 1000};
      mustSucceed(setitimer(ITIMER_REAL, &t, nullptr) == 0, "setitimer");
    }
    if (launch.asShellJob)
      runAsShellJob(launch, slave_, jobPipe[1], controlPipe[0], argvPtr.data(), envpPtr.data());
    execvpe(argvPtr[0], argvPtr.data(), envpPtr.data());
    // Reached only when exec fails; 127 is what shells return for a command not found. _exit keeps
    // the copy of the test process from running its exit handlers or flushing its buffers.
    _exit(127);
  }
  // The writing ends must be closed here, or the readers would never see end of file and waitExit
  // would wait for it until its deadline.
  close(errPipe[1]);
  errFd_ = errPipe[0];
  setNonblocking(errFd_);
  if (launch.stdoutTo == StdoutTo::Pipe || launch.stdoutTo == StdoutTo::OtherTty) {
    close(outPipe[1]);
    outFd_ = outPipe[0];
    setNonblocking(outFd_);
  }
  if (launch.asShellJob) {
    // Closed before the read, which blocks: if the shell ends without reporting, the read then
    // returns 0 and the test fails instead of hanging.
    close(jobPipe[1]);
    if (read(jobPipe[0], &jobPid_, sizeof jobPid_) != sizeof jobPid_) {
      ADD_FAILURE() << "the job's pid did not arrive; standard error so far may tell why";
      jobPid_ = -1;
    }
    shellReport_ = jobPipe[0];
    close(controlPipe[0]);
    shellControl_ = controlPipe[1];
  }
  setNonblocking(master_);
}

namespace {

// Control bytes and escapes spelled out, so that a transcript can be read.
std::string escaped(const std::string& bytes) {
  std::string s;
  for (const char ch : bytes) {
    // As a plain signed char, the bytes of a UTF-8 glyph would be negative and pass for control
    // bytes; unsigned, they are copied as they are.
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      s += "\\n\n";
    } else if (b < 0x20 || b == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      // One hex digit for each half of the byte: 0x1b gives 1 and b, shown as \x1b.
      s += hex[b >> 4];
      s += hex[b & 15];
    } else {
      s += ch;
    }
  }
  return s;
}

// The start and the end of a long transcript.
std::string shortened(const std::string& bytes) {
  constexpr std::size_t keep = 1500;
  // Up to 3000 bytes are shown whole; of 5000, the first and last 1500 are kept and 2000 are
  // reported as left out.
  if (bytes.size() <= 2 * keep) return bytes;
  return bytes.substr(0, keep) + "\n[... " + std::to_string(bytes.size() - 2 * keep) + " bytes ...]\n" +
         bytes.substr(bytes.size() - keep);
}

}  // namespace

Child::~Child() {
  // A failing test shows what the program sent, escaped.
  if (testing::Test::HasFailure()) {
    std::cerr << "--- the terminal saw " << tty.size() << " bytes:\n"
              << escaped(shortened(tty)) << "\n--- standard output, " << out.size() << " bytes:\n"
              << escaped(shortened(out)) << "\n--- standard error:\n"
              << escaped(shortened(err)) << "\n---\n";
  }
  // Once the child has been reaped its pid may belong to another process, so the signal goes only
  // to one not yet waited for.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, outFd_, errFd_, shellControl_, shellReport_}) {
    if (fd >= 0) close(fd);
  }
}

// The shell answers with the same letter once it has acted, so a return without failure means the
// step is done. The channels are not pumped meanwhile: output the program sends stays unread until
// the next wait.
void Child::tellShell(char command) {
  if (shellControl_ < 0 || write(shellControl_, &command, 1) != 1) {
    ADD_FAILURE() << "no shell to tell";
    return;
  }
  pollfd p{shellReport_, POLLIN, 0};
  char done = 0;
  if (poll(&p, 1, defaultDeadlineMs) != 1 || read(shellReport_, &done, 1) != 1 || done != command) {
    ADD_FAILURE() << "the shell did not carry out '" << command << "'";
  }
}

// Writes what the terminal takes right now; the rest stays in `pendingInput_` for later pumps.
void Child::type(const std::string& bytes) {
  pendingInput_ += bytes;
  pump(0);
}

bool Child::typeInPieces(const std::vector<std::string>& pieces, int deadlineMs) {
  for (const std::string& piece : pieces) {
    // The queue must be empty before the next piece goes in, or two pieces would leave in one
    // write. The deadline applies to each wait anew, not to the whole sequence.
    if (!waitFor([this] { return pendingInput_.empty(); }, deadlineMs)) return false;
    type(piece);
  }
  return waitFor([this] { return pendingInput_.empty(); }, deadlineMs);
}

void Child::reapIfDone() {
  if (exited_ || pid_ <= 0) return;
  // Without WUNTRACED a stopped child does not count as ended. The status can be collected only
  // once, so it is kept in `status_`.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

// One round for all channels: closed ones are left out and stalled ones are asked for no input.
// Any wake-up tries every open, unstalled channel, not just the one that is ready, which works
// because the descriptors are non-blocking.
void Child::pump(int timeoutMs) {
  pollfd fds[3];
  int n = 0;
  if (master_ >= 0) {
    const short in = ttyStalled_ ? 0 : POLLIN;
    fds[n++] = {master_, static_cast<short>(in | (pendingInput_.empty() ? 0 : POLLOUT)), 0};
  }
  if (outFd_ >= 0) fds[n++] = {outFd_, static_cast<short>(outStalled_ ? 0 : POLLIN), 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, static_cast<short>(errStalled_ ? 0 : POLLIN), 0};
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) > 0) {
    if (master_ >= 0) {
      if (!ttyStalled_) drainInto(master_, tty);
      if (!pendingInput_.empty()) {
        const ssize_t w = write(master_, pendingInput_.data(), pendingInput_.size());
        // The terminal may take only part, so just the accepted bytes leave the queue.
        if (w > 0) pendingInput_.erase(0, static_cast<std::size_t>(w));
      }
    }
    if (outFd_ >= 0 && !outStalled_ && !drainInto(outFd_, out)) {
      close(outFd_);
      // -1 stands for end of output: waitFrames and waitExit both look for it.
      outFd_ = -1;
    }
    if (errFd_ >= 0 && !errStalled_ && !drainInto(errFd_, err)) {
      close(errFd_);
      errFd_ = -1;
    }
  }
  reapIfDone();
}

// The condition is tested before the clock, so it gets one try even with a deadline of 0, and a
// last one after the final pump.
bool Child::waitFor(const std::function<bool()>& done, int deadlineMs) {
  const long long end = nowMs() + deadlineMs;
  takeGoneProcessNote();  // a note from before this wait is not about it
  for (;;) {
    if (done()) return true;
    // endsSoon calls waitFor again, but its condition looks only at `exited_` and asks about no
    // process, so this does not nest further.
    if (const std::optional<pid_t> gone = takeGoneProcessNote(); gone && !exited_ && !endsSoon()) {
      ADD_FAILURE() << "process " << *gone << ", which the test waits on, is gone, and " << pid_
                    << ", which started it, runs on";
      return false;
    }
    const long long left = end - nowMs();
    if (left <= 0) return false;
    // Short slices only so that the child's exit is noticed; any output
    // wakes the poll at once.
    pump(static_cast<int>(std::min<long long>(left, 10)));
  }
}

bool Child::endsSoon() {
  // A process of the child's that has gone is, mostly, the program on its
  // way out: whoever started it ends in a moment after it.
  return waitFor([this] { return exited_; }, promptlyMs());
}

// Three waits in turn, each with the full deadline: for the exit, for the end of both pipes, and
// for the last terminal bytes. A second call finds all of that done and returns the same status.
int Child::waitExit(int deadlineMs) {
  if (!waitFor([this] { return exited_; }, deadlineMs)) {
    ADD_FAILURE() << "the program did not end within " << deadlineMs << " ms";
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
  }
  // Whatever it wrote before it ended is still waiting in the channels.
  ttyStalled_ = false;
  outStalled_ = false;
  errStalled_ = false;
  // End of file comes only when every holder of the writing ends is gone, so a process the program
  // left behind can use up this deadline; that alone does not fail the test.
  waitFor([this] { return outFd_ < 0 && errFd_ < 0; }, deadlineMs);
  if (slave_ >= 0) {
    // Bytes sent to the terminal may still be on their way to our side;
    // with the last slave descriptor closed, the master reads them all and
    // then reports EIO.
    tcgetattr(slave_, &final_);
    // Settings and queue are saved while the slave is still open; ttySettings and inputQueued
    // answer from these copies afterwards.
    ioctl(slave_, FIONREAD, &queuedAtEnd_);
    close(slave_);
    slave_ = -1;
    haveFinal_ = true;
    waitFor(
        [this] {
          if (master_ < 0) return true;
          // pump ignores the end of the terminal's stream, so the condition itself drains the
          // master and closes it.
          if (!drainInto(master_, tty)) {
            close(master_);
            master_ = -1;
          }
          return master_ < 0;
        },
        deadlineMs);
  }
  return status_;
}

termios Child::ttySettings() const {
  if (haveFinal_) return final_;
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void Child::setTtySettings(const termios& t) { tcsetattr(slave_, TCSANOW, &t); }

int Child::inputQueued() const {
  int n = -1;
  if (slave_ < 0) return queuedAtEnd_;
  return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
}

int Child::outputQueued() const {
  int n = -1;
  if (master_ < 0) return -1;
  // Asked on the master side, FIONREAD counts what the program sent; inputQueued asks the slave
  // and counts what was typed.
  return ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
}

void Child::closeStdoutReader() {
  if (outFd_ >= 0) close(outFd_);
  // The program's next write then meets a pipe without a reader: SIGPIPE, or EPIPE if that is
  // ignored.
  outFd_ = -1;
}

void Child::fillTtyOutput() {
  ttyStalled_ = true;
  // A descriptor of its own: O_NONBLOCK on the shared one would reach the
  // program's standard output too.
  const int fd = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << ptsname(master_) << ": " << std::strerror(errno);
    return;
  }
  // The kernel moves what was written on to the reading side's own buffer
  // a moment later, which makes room again: full is when a write after a
  // pause takes nothing.
  const std::string filler(4096, 'x');
  // Ends only after a whole pass in which not even the first write was taken. The filler is not
  // removed: `tty` receives it once the stall is lifted.
  for (bool tookSome = true; tookSome;) {
    tookSome = false;
    while (write(fd, filler.data(), filler.size()) > 0) tookSome = true;
    poll(nullptr, 0, 20);
  }
  close(fd);
}

void Child::hangUp() {
  // Both are marked closed, so pump passes over the terminal and waitExit skips its last look at
  // it.
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Child::resize(unsigned short rows, unsigned short cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  // A changed size makes the kernel send SIGWINCH to the terminal's foreground process group.
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::unique_ptr<Child> startOneRoom(Launch launch) {
  // Replaces any arguments the caller gave. The wait below counts bytes in `out`, so standard
  // output must be a pipe or the second terminal.
  launch.args = {"1", "1"};
  auto child = std::make_unique<Child>(launch);
  if (!child->waitFrames(oneRoomFrame(), 1)) {
    ADD_FAILURE() << "no first frame; standard error: " << child->err;
    return nullptr;
  }
  return child;
}

std::unique_ptr<Child> startOneRoomJobStopped(Launch l) {
  l.asShellJob = true;
  auto child = startOneRoom(l);
  if (!child) return nullptr;
  // Sent to the program itself; pid() is the shell here, which has to keep running to carry out
  // later commands.
  kill(child->jobPid(), SIGTSTP);
  if (!child->waitFor([&] { return processState(child->jobPid()) == 'T'; })) {
    ADD_FAILURE() << "the job did not stop";
    return nullptr;
  }
  return child;
}

}  // namespace roomgrid::test
