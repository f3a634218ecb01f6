// SPDX-License-Identifier: MIT
// The built program on a real pseudo-terminal: launched as the test says
// (a shell's job, a wrapper, limits, a terminal with -opost or full), and
// watched on its own channels (standard output, standard error, the tty).
// All waiting is poll with a deadline; nothing sleeps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

namespace roomgrid::test {

// OtherTty: a second terminal, not the program's controlling one (as
// `roomgrid > /dev/pts/N`); what it shows is read into `out`, its line
// feeds as the terminal sends them.
enum class StdoutTo { Pipe, Tty, File, Closed, OtherTty };

struct Limit {
  int resource;  // RLIMIT_...
  rlim_t value;
};

struct Launch {
  std::vector<std::string> args;
  // Variables to set (a value) or remove (nullopt) in the child's
  // environment. Whatever the developer's environment holds, the child
  // starts with a HOME of its own and no TERMINFO or TERMINFO_DIRS, so that
  // no personal terminfo entry changes the bytes sent.
  std::map<std::string, std::optional<std::string>> env{{"TERM", "xterm"}};
  // Words run in front of the program (after ROOMGRID_WRAPPER), e.g. strace.
  std::vector<std::string> prefix;
  StdoutTo stdoutTo = StdoutTo::Pipe;
  std::string stdoutPath;          // for StdoutTo::File
  int stdoutPipeSize = 0;          // for StdoutTo::Pipe: its capacity, when not 0
  bool stdoutNonblocking = false;  // for StdoutTo::Pipe, Tty and OtherTty: O_NONBLOCK on the program's end
  bool stdinClosed = false;        // otherwise /dev/null
  // Standard error the same pipe as standard output (StdoutTo::Pipe), as
  // `2>&1` makes it.
  bool stderrToStdout = false;
  // Standard error's pipe full before the program starts (of dots, which
  // `err` then begins with), and not read until stallStderr(false).
  bool stderrFullAtStart = false;
  bool stderrNonblocking = false;  // O_NONBLOCK on the program's end
  std::vector<int> ignoreSignals;  // set to SIG_IGN before exec
  std::vector<int> blockSignals;   // blocked in the mask the program starts with
  std::vector<Limit> limits;       // set before exec
  // A timer of the parent's (ITIMER_REAL, as alarm sets it) that falls due
  // this long after exec; 0: none.
  int parentTimerMs = 0;
  bool withTty = true;  // false: a new session with no controlling terminal
  // Run the program as a job-control shell would: in a process group of its
  // own, in the foreground, under a parent that stays in the session (so a
  // stop signal really stops it). pid() is then that parent's, which ends
  // the way the program did.
  bool asShellJob = false;
  bool jobInBackground = false;  // with asShellJob: as `roomgrid &` starts it
  // With asShellJob: the shell survives the terminal's hangup and, as bash
  // does, sends SIGHUP to the job a moment later.
  bool shellForwardsHangup = false;
  // false: the terminal starts with -opost (and a second terminal for
  // StdoutTo::OtherTty too, which the program never changes).
  bool outputProcessing = true;
  // Output flags the terminal starts with set, or cleared (as `stty olcuc
  // -onlcr` leaves it).
  tcflag_t outputFlagsSet = 0;
  tcflag_t outputFlagsCleared = 0;
  // The terminal's output queue full before the program starts, and not
  // read (as stallTty) until the test says so.
  bool ttyFullAtStart = false;
  unsigned short rows = 50;
  unsigned short cols = 160;
};

// Generous: CI may be a loaded two-core machine, or run under valgrind. A
// test's deadlines add up to well below CTest's timeout (tests/CMakeLists),
// so that a hang is reported with its reason.
inline constexpr int defaultDeadlineMs = 60000;

// How long "promptly" may take: a deadline for things that must end at
// once, stretched under a wrapper such as valgrind.
int promptlyMs();

class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string out;  // standard output (pipe mode)
  std::string err;  // standard error
  std::string tty;  // bytes the program sent to the terminal

  pid_t pid() const { return pid_; }
  pid_t jobPid() const { return jobPid_; }  // with asShellJob: the program's own pid

  // Queues bytes to be typed; they are written as the terminal accepts them.
  void type(const std::string& bytes);
  bool allTyped() const { return pendingInput_.empty(); }
  // Types each piece with a write of its own, as a slow sender would.
  bool typeInPieces(const std::vector<std::string>& pieces, int deadlineMs = defaultDeadlineMs);
  // Waits until standard output (pipe mode) holds at least `n` frames; gives
  // up at once when the program has ended and all it wrote has been read.
  bool waitFrames(const std::string& frame, std::size_t n) {
    const auto enough = [&] { return out.size() >= n * frame.size(); };
    waitFor([&] { return enough() || (exited_ && outFd_ < 0); });
    return enough();
  }
  // Pumps all channels until `done` holds or the deadline passes. When it
  // does not hold and asked about a process that has gone while the child
  // runs on, the test fails at once, saying so: no wait for a process that
  // is no more.
  bool waitFor(const std::function<bool()>& done, int deadlineMs = defaultDeadlineMs);
  // Types Ctrl+C and waits for the program to end: the waitpid status.
  int endWithCtrlC(int deadlineMs = defaultDeadlineMs) {
    type("\x03");
    return waitExit(deadlineMs);
  }
  // Waits for the program to end (draining the channels), returns the
  // waitpid status; kills it and fails the test at the deadline.
  int waitExit(int deadlineMs = defaultDeadlineMs);
  bool exited() const { return exited_; }

  termios ttySettings() const;            // the terminal's settings now, or as the program left them
  int inputQueued() const;                // bytes typed that nobody has read yet (or had, at the end)
  int outputQueued() const;               // bytes the terminal's reading side holds, not yet read by the test
  void setTtySettings(const termios& t);  // as a shell does while its job is stopped
  const termios& initialSettings() const { return initial_; }

  // While stalled, nothing reads what the program sends to the terminal, as
  // with a frozen remote session; its output queue fills up.
  void stallTty(bool stalled) { ttyStalled_ = stalled; }
  // Stalls the terminal and fills its output queue, so that nothing more
  // the program sends to it fits.
  void fillTtyOutput();
  // While stalled, nothing reads the standard output pipe.
  void stallStdout(bool stalled) { outStalled_ = stalled; }
  void stallStderr(bool stalled) { errStalled_ = stalled; }
  // With asShellJob, what a job-control shell does on `fg` and on `bg`:
  // gives the terminal to the job (or takes it for itself), then continues
  // the job; returns once that is done.
  void jobToForeground() { tellShell('f'); }
  // The job, running in the background, made the foreground with no
  // continue, as bash's fg does for a job that is not stopped.
  void jobToForegroundWithoutContinue() { tellShell('F'); }
  void jobToBackground() { tellShell('b'); }
  void closeStdoutReader();  // the pipe's reader goes away
  void hangUp();             // the terminal goes away
  void resize(unsigned short rows, unsigned short cols);

 private:
  void pump(int timeoutMs);
  bool endsSoon();
  void reapIfDone();
  void tellShell(char command);

  pid_t pid_ = -1;
  pid_t jobPid_ = -1;
  bool ttyStalled_ = false;
  bool outStalled_ = false;
  bool errStalled_ = false;
  int shellControl_ = -1;  // with asShellJob: commands to the little shell
  int shellReport_ = -1;   // and its answers
  int master_ = -1;
  int slave_ = -1;  // held so the terminal's settings can be read at any time
  int outFd_ = -1;
  int errFd_ = -1;
  std::string pendingInput_;
  bool exited_ = false;
  int status_ = 0;
  termios initial_{};
  termios final_{};  // the settings when the program had ended
  bool haveFinal_ = false;
  int queuedAtEnd_ = -1;
};

// Path of the program under test, from ROOMGRID_BINARY (CTest sets it;
// there is no fallback, so an installed copy is never tested by mistake),
// and an optional wrapper command (e.g. valgrind) from ROOMGRID_WRAPPER.
std::string programPath();
std::vector<std::string> wrapperCommand();
// The wrapper is qemu-user (ROOMGRID_WRAPPER=qemu-aarch64, say).
bool underQemu();

// Starts the program on a 1 by 1 grid, where frames are cheap, and waits
// for its first frame; null (and the test failed) if none came.
std::unique_ptr<Child> startOneRoom(Launch launch = {});

// The same as a shell's job, then stopped from outside (SIGTSTP): null (and
// the test failed) unless it stopped.
std::unique_ptr<Child> startOneRoomJobStopped(Launch launch = {});

}  // namespace roomgrid::test
