// SPDX-License-Identifier: MIT
#include "pty_harness.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include <elf.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace roomgrid::test {

namespace {

long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setCloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void setNonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; returns false at end of file or on a final error.
bool drainInto(int fd, std::string& sink) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

std::vector<std::string> childEnvironment(const Launch& launch) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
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

// In the forked child, before exec: a step that fails ends the child with a
// line saying which, rather than running the program in the wrong setting.
void mustSucceed(bool ok, const char* what) {
  if (ok) return;
  const std::string line = std::string("harness: ") + what + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  _exit(125);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The little job-control shell: puts the program in its own process group
// and, as shells do, lets the job itself take the foreground before exec,
// so that the program never finds itself in the background. Sends the
// job's pid through `report`, waits through its stops, and ends as it ended.
// Commands from the test arrive on `control`: 'f' gives the terminal to the
// job, 'b' takes it for the shell, and either then continues the job; each
// is acknowledged on `report` once done.
volatile sig_atomic_t shellHungUp = 0;

void onShellHangup(int) { shellHungUp = 1; }

[[noreturn]] void runAsShellJob(const Launch& launch, int tty, int report, int control, char** argv,
                                char** envp) {
  if (launch.shellForwardsHangup) signal(SIGHUP, onShellHangup);
  const pid_t job = fork();
  if (job == 0) {
    close(report);
    close(control);
    mustSucceed(setpgid(0, 0) == 0, "setpgid");
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    if (!launch.jobInBackground) mustSucceed(tcsetpgrp(tty, getpid()) == 0, "tcsetpgrp");
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (launch.shellForwardsHangup) signal(SIGHUP, SIG_DFL);
    execvpe(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(job, job);
  mustSucceed(write(report, &job, sizeof job) == sizeof job, "report the job");
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);  // the shell sets the foreground from the background
  int status = 0;
  bool forwarded = false;
  for (;;) {
    if (shellHungUp && !forwarded) {
      poll(nullptr, 0, 20);  // a moment after the hangup
      kill(-job, SIGHUP);
      kill(-job, SIGCONT);
      forwarded = true;
    }
    pollfd p{control, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char command = 0;
      if (read(control, &command, 1) != 1) {
        control = -1;  // the test is done with us: poll only waits
      } else {
        tcsetpgrp(tty, command == 'f' ? job : getpgrp());
        kill(-job, SIGCONT);
        [[maybe_unused]] const ssize_t n = write(report, &command, 1);
      }
    }
    const pid_t r = waitpid(job, &status, WNOHANG | WUNTRACED);
    if (r == job && !WIFSTOPPED(status)) break;
    if (r < 0) break;
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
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

std::vector<std::string> wrapperCommand() {
  std::vector<std::string> words;
  const char* w = std::getenv("ROOMGRID_WRAPPER");
  if (w == nullptr) return words;
  std::istringstream in(w);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool underQemu() {
  const std::vector<std::string> w = wrapperCommand();
  if (w.empty()) return false;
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
  if (!launch.outputProcessing) {
    termios t{};
    tcgetattr(slave_, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave_, TCSANOW, &t);
  }
  tcgetattr(slave_, &initial_);
  if (launch.ttyFullAtStart) fillTtyOutput();

  int outPipe[2] = {-1, -1};
  if (launch.stdoutTo == StdoutTo::OtherTty) {
    if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    setCloexec(outPipe[0]);
    setCloexec(outPipe[1]);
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
    if (launch.stdoutNonblocking) setNonblocking(outPipe[1]);
  }

  std::vector<std::string> argv = wrapperCommand();
  argv.insert(argv.end(), launch.prefix.begin(), launch.prefix.end());
  argv.push_back(programPath());
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envp = childEnvironment(launch);
  std::vector<char*> argvPtr = pointers(argv);
  std::vector<char*> envpPtr = pointers(envp);

  pid_ = fork();
  if (pid_ == 0) {
    close(master_);  // the little shell does not exec: it must not keep the terminal from hanging up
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
    mustSucceed(dup2(errPipe[1], 2) == 2, "stderr to the pipe");
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    for (int sig : launch.ignoreSignals) signal(sig, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : launch.blockSignals) sigaddset(&mask, sig);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Only what the test means to hand over reaches the program: ctest and
    // the test process may hold descriptors open across exec.
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const Limit& l : launch.limits) {
      const rlimit r{l.value, l.value};
      mustSucceed(setrlimit(l.resource, &r) == 0, "setrlimit");
    }
    if (launch.parentTimerMs > 0) {
      itimerval t{};
      t.it_value = {launch.parentTimerMs / 1000, suseconds_t{launch.parentTimerMs % 1000} * 1000};
      mustSucceed(setitimer(ITIMER_REAL, &t, nullptr) == 0, "setitimer");
    }
    if (launch.asShellJob)
      runAsShellJob(launch, slave_, jobPipe[1], controlPipe[0], argvPtr.data(), envpPtr.data());
    execvpe(argvPtr[0], argvPtr.data(), envpPtr.data());
    _exit(127);
  }
  close(errPipe[1]);
  errFd_ = errPipe[0];
  setNonblocking(errFd_);
  if (launch.stdoutTo == StdoutTo::Pipe || launch.stdoutTo == StdoutTo::OtherTty) {
    close(outPipe[1]);
    outFd_ = outPipe[0];
    setNonblocking(outFd_);
  }
  if (launch.asShellJob) {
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
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      s += "\\n\n";
    } else if (b < 0x20 || b == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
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
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, outFd_, errFd_, shellControl_, shellReport_}) {
    if (fd >= 0) close(fd);
  }
}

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

void Child::type(const std::string& bytes) {
  pendingInput_ += bytes;
  pump(0);
}

bool Child::typeInPieces(const std::vector<std::string>& pieces, int deadlineMs) {
  for (const std::string& piece : pieces) {
    if (!waitFor([this] { return pendingInput_.empty(); }, deadlineMs)) return false;
    type(piece);
  }
  return waitFor([this] { return pendingInput_.empty(); }, deadlineMs);
}

void Child::reapIfDone() {
  if (exited_ || pid_ <= 0) return;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

void Child::pump(int timeoutMs) {
  pollfd fds[3];
  int n = 0;
  if (master_ >= 0) {
    const short in = ttyStalled_ ? 0 : POLLIN;
    fds[n++] = {master_, static_cast<short>(in | (pendingInput_.empty() ? 0 : POLLOUT)), 0};
  }
  if (outFd_ >= 0) fds[n++] = {outFd_, static_cast<short>(outStalled_ ? 0 : POLLIN), 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) > 0) {
    if (master_ >= 0) {
      if (!ttyStalled_) drainInto(master_, tty);
      if (!pendingInput_.empty()) {
        const ssize_t w = write(master_, pendingInput_.data(), pendingInput_.size());
        if (w > 0) pendingInput_.erase(0, static_cast<std::size_t>(w));
      }
    }
    if (outFd_ >= 0 && !outStalled_ && !drainInto(outFd_, out)) {
      close(outFd_);
      outFd_ = -1;
    }
    if (errFd_ >= 0 && !drainInto(errFd_, err)) {
      close(errFd_);
      errFd_ = -1;
    }
  }
  reapIfDone();
}

bool Child::waitFor(const std::function<bool()>& done, int deadlineMs) {
  const long long end = nowMs() + deadlineMs;
  for (;;) {
    if (done()) return true;
    const long long left = end - nowMs();
    if (left <= 0) return false;
    // Short slices only so that the child's exit is noticed; any output
    // wakes the poll at once.
    pump(static_cast<int>(std::min<long long>(left, 10)));
  }
}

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
  waitFor([this] { return outFd_ < 0 && errFd_ < 0; }, deadlineMs);
  if (slave_ >= 0) {
    // Bytes sent to the terminal may still be on their way to our side;
    // with the last slave descriptor closed, the master reads them all and
    // then reports EIO.
    tcgetattr(slave_, &final_);
    ioctl(slave_, FIONREAD, &queuedAtEnd_);
    close(slave_);
    slave_ = -1;
    haveFinal_ = true;
    waitFor(
        [this] {
          if (master_ < 0) return true;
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

void Child::closeStdoutReader() {
  if (outFd_ >= 0) close(outFd_);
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
  for (bool tookSome = true; tookSome;) {
    tookSome = false;
    while (write(fd, filler.data(), filler.size()) > 0) tookSome = true;
    poll(nullptr, 0, 20);
  }
  close(fd);
}

void Child::hangUp() {
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Child::resize(unsigned short rows, unsigned short cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::size_t countOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string temporaryTemplate(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/roomgrid-" + stem + "-XXXXXX";
}

TempFile::TempFile() {
  std::string name = temporaryTemplate("test");
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return;
  }
  close(fd);
  path_ = name;
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string TempFile::contents() const {
  std::string data;
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return data;
}

std::string expectedFrame(int width, int height) {
  // Drawn here from the glyph rules, not by the program's renderer. The
  // digest of "kqdrzbte" begins with four digits from b to f: the start room
  // has all four doors open, and its south door opens the top wall of the
  // room below it.
  std::string frame;
  for (int y = 0; y < height; ++y) {
    for (int line = 0; line < 4; ++line) {
      for (int x = 0; x < width; ++x) {
        const bool start = x == 0 && y == 0;
        const bool belowStart = x == 0 && y == 1;
        switch (line) {
          case 0: frame += start ? "┌┘└┐" : belowStart ? "┌┐┌┐" : "┌──┐"; break;
          case 1: frame += start ? "┘┌┐└" : "│  │"; break;
          case 2: frame += start ? "┐└┘┌" : "│  │"; break;
          default: frame += start ? "└┐┌┘" : "└──┘"; break;
        }
      }
      frame += '\n';
    }
  }
  return frame;
}

const std::string enterXterm =
    "\x1b[?1049h\x1b[22;0;0t"  // smcup
    "\x1b[?1h\x1b="            // smkx
    "\x1b[?25l"                // civis
    "\x1b[H\x1b[2J";           // clear
const std::string leaveXterm =
    "\x1b[?12l\x1b[?25h"                             // cnorm
    "\x1b(B\x1b[m"                                   // sgr0
    "\x1b[H\x1b[2J"                                  // clear
    "\x1b[?1049l\x1b[23;0;0t"                        // rmcup
    "\x1b[?1l\x1b>"                                  // rmkx
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";  // mouse reporting off

bool isGlyphPrefix(const std::string& part, const std::string& whole) {
  if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0) return false;
  return part.size() == whole.size() || (static_cast<unsigned char>(whole[part.size()]) & 0xC0) != 0x80;
}

std::string frameOnTty(const std::string& tty) {
  if (!tty.starts_with(enterXterm)) return "<no enter strings>";
  const std::size_t end = tty.find('\x1b', enterXterm.size());
  const std::string rest = end == std::string::npos ? "" : tty.substr(end);
  if (!leaveXterm.starts_with(rest)) return "<something after the frame>";
  return withoutCarriageReturns(tty.substr(enterXterm.size(), end - enterXterm.size()));
}

std::string withoutCarriageReturns(const std::string& tty) {
  std::string out;
  out.reserve(tty.size());
  for (std::size_t i = 0; i < tty.size(); ++i) {
    if (tty[i] == '\r' && i + 1 < tty.size() && tty[i + 1] == '\n') continue;
    out += tty[i];
  }
  return out;
}

namespace {

// The fields of /proc/PID/stat after the command name, from field 3 (the
// state) on; empty once the process is gone.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::vector<std::string> fields;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

char processState(pid_t pid) {
  const std::vector<std::string> f = statFields(pid);
  return f.empty() ? '?' : f[0][0];
}

std::string currentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

namespace {

// The numbers /proc shows for the calls the tests look for. They are those
// of the machine the process's executable is built for: under qemu-user
// that is the emulator's, whose own calls /proc shows.
struct CallNumbers {
  std::vector<long> polls;  // poll, ppoll and ppoll_time64, as the machine has them
  long write;
};

CallNumbers callNumbersOf(pid_t pid) {
  std::ifstream exe("/proc/" + std::to_string(pid) + "/exe", std::ios::binary);
  unsigned char header[20] = {};
  exe.read(reinterpret_cast<char*>(header), sizeof header);
  const unsigned machine = header[18] | (header[19] << 8);  // e_machine, little-endian
  switch (machine) {
    case EM_386: return {{168, 309, 414}, 4};
    case EM_AARCH64: return {{73}, 64};
    case EM_X86_64: return {{7, 271}, 1};
    default: return {{SYS_ppoll}, SYS_write};
  }
}

long callNumber(const std::string& syscallLine) {
  if (syscallLine.empty() || syscallLine == "running" || syscallLine[0] < '0' || syscallLine[0] > '9')
    return -1;
  return std::stol(syscallLine);
}

}  // namespace

bool idleInPoll(pid_t pid) {
  if (processState(pid) != 'S') return false;
  const long n = callNumber(currentSyscall(pid));
  const std::vector<long> polls = callNumbersOf(pid).polls;
  return std::find(polls.begin(), polls.end(), n) != polls.end();
}

bool inWrite(pid_t pid) { return callNumber(currentSyscall(pid)) == callNumbersOf(pid).write; }

long voluntaryWakeUps(pid_t pid) {
  long total = 0;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator(task, gone)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return gone ? -1 : total;
}

long cpuTicks(pid_t pid) {
  // utime and stime are fields 14 and 15.
  const std::vector<std::string> f = statFields(pid);
  return f.size() < 13 ? -1 : std::stol(f[11]) + std::stol(f[12]);
}

pid_t firstChild(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  return (children >> child) ? child : -1;
}

int promptlyMs() { return wrapperCommand().empty() ? 2000 : 30000; }

std::vector<std::string> straceInjecting(const std::string& call, const std::string& inject, bool seccomp) {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call};
  if (seccomp) words.push_back("--seccomp-bpf");
  words.insert(words.end(), {"-e", "inject=" + call + ":" + inject});
  return words;
}

std::string whyNoStrace() {
  if (!wrapperCommand().empty()) return "strace does not run under a wrapper";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
  return "";
}

void underStrace(Launch& l, std::vector<std::string> prefix) {
  l.prefix = std::move(prefix);
  l.env["ASAN_OPTIONS"] = "detect_leaks=0";
}

}  // namespace roomgrid::test

namespace roomgrid::test {

const std::string& oneRoomFrame() {
  static const std::string frame = expectedFrame(1, 1);
  return frame;
}

std::unique_ptr<Child> startOneRoom(Launch launch) {
  launch.args = {"1", "1"};
  auto child = std::make_unique<Child>(launch);
  if (!child->waitFrames(oneRoomFrame(), 1)) {
    ADD_FAILURE() << "no first frame; standard error: " << child->err;
    return nullptr;
  }
  return child;
}

}  // namespace roomgrid::test
