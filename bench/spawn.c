/* SPDX-License-Identifier: MIT */
/* Runs one command on a fresh pseudo-terminal and prints how long it took
 * and its peak resident memory: "<nanoseconds> <maxrss KiB>".
 *
 *   spawn first-frame BYTES -- CMD...  stdout is a pipe; the time runs from
 *                                      fork until BYTES have arrived on it;
 *                                      then Ctrl+C is typed.
 *   spawn to-file FILE -- CMD...       stdout is FILE; Ctrl+C is typed once
 *                                      the program waits for a key after its
 *                                      first frame, and the time runs from
 *                                      fork until the program has ended.
 *   spawn interrupt FILE|tty|stalled -- CMD...
 *                                      stdout is FILE, or the terminal; once
 *                                      a quarter of a megabyte of the frame
 *                                      is out, Ctrl+C is typed, and the time
 *                                      runs from then until the program has
 *                                      ended. stalled: the terminal is no
 *                                      longer read from then on, and Ctrl+C
 *                                      waits until the program is held in a
 *                                      write to it.
 *   spawn paste FILE -- CMD...          stdout is FILE; once the program waits
 *                                      for a key after its first frame, 4000
 *                                      keys are typed in one write, and the
 *                                      time runs from then until FILE holds
 *                                      their 4000 frames; then Ctrl+C.
 * The child's standard error goes to $SPAWN_STDERR, or /dev/null. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long drain(int fd) {
  char buf[65536];
  long long got = 0;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got += n;
  return got;
}

/* The system call the process is in, from /proc, or -1 when it is in none
 * (or gone). */
static long current_syscall(pid_t pid) {
  char path[64], line[256];
  (void)snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid); /* fits: a pid has at most 10 digits */
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  const int got = fgets(line, sizeof line, f) != NULL;
  (void)fclose(f); /* read only */
  if (!got || strncmp(line, "running", 7) == 0) return -1;
  return strtol(line, NULL, 10);
}

/* Waiting for a key: asleep in read, poll or ppoll (the machine's own
 * numbers; arm64 has no poll). */
static int waits_for_key(pid_t pid) {
  const long nr = current_syscall(pid);
#ifdef SYS_poll
  if (nr == SYS_poll) return 1;
#endif
  return nr == SYS_read || nr == SYS_ppoll;
}

/* Held in write(2), as when the terminal takes no more. */
static int in_write(pid_t pid) { return current_syscall(pid) == SYS_write; }

static long long file_size(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

static void pause_briefly(void) {
  const struct timespec ts = {0, 100000};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    (void)fprintf(stderr,
                  "usage: spawn first-frame BYTES|to-file FILE|interrupt FILE|tty|paste FILE -- CMD...\n");
    return 2;
  }
  const int first_frame = strcmp(argv[1], "first-frame") == 0;
  const int interrupt = strcmp(argv[1], "interrupt") == 0;
  const int paste = strcmp(argv[1], "paste") == 0;
  const int stalled = interrupt && strcmp(argv[2], "stalled") == 0;
  const int to_tty = interrupt && (strcmp(argv[2], "tty") == 0 || stalled);
  const long long want = first_frame ? atoll(argv[2]) : 0;
  char** cmd = argv + 4;

  int master, slave;
  struct winsize ws = {50, 160, 0, 0};
  if (openpty(&master, &slave, NULL, NULL, &ws) != 0) return perror("openpty"), 1;
  /* Raw already, so that a key typed before the program starts is a key. */
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, O_NONBLOCK);

  int out[2] = {-1, -1};
  if (first_frame && pipe(out) != 0) return perror("pipe"), 1;
  const char* err_path = getenv("SPAWN_STDERR");

  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    if (first_frame) {
      dup2(out[1], 1);
    } else if (to_tty) {
      dup2(slave, 1);
    } else {
      int f = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(f, 1);
    }
    int e = err_path ? open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : devnull;
    dup2(e, 2);
    close(master);
    close(slave);
    execvp(cmd[0], cmd);
    _exit(127);
  }

  long long elapsed = 0;
  if (first_frame) {
    close(out[1]);
    long long got = 0;
    char buf[65536];
    while (got < want) {
      struct pollfd p[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
      if (poll(p, 2, 60000) <= 0) break;
      if (p[1].revents & POLLIN) drain(master);
      if (p[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got += n;
      }
    }
    elapsed = now_ns() - start;
    if (got < want) (void)fprintf(stderr, "spawn: only %lld of %lld bytes\n", got, want);
    if (write(master, "\x03", 1) != 1) perror("write");
  }

  long long typed = 0;
  if (interrupt) {
    close(slave);
    long long got = 0;
    while (got < 262144) {
      if (to_tty) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        got += drain(master);
      } else {
        pause_briefly();
        got = file_size(argv[2]);
      }
    }
    if (stalled) {
      /* What the terminal already holds stays there; the program fills the
       * rest and is held in its write. */
      for (int i = 0; i < 100000 && !in_write(pid); ++i) pause_briefly();
    }
    if (write(master, "\x03", 1) != 1) perror("write");
    typed = now_ns();
    /* The terminal is read until the program has ended, as an emulator does,
     * unless it is stalled. */
    for (; !stalled;) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0 || drain(master) < 0) break;
      if ((p.revents & (POLLHUP | POLLERR)) != 0) break;
      siginfo_t info = {0};
      if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    }
  } else if (paste) {
    while (file_size(argv[2]) <= 0 || !waits_for_key(pid)) pause_briefly();
    const long long frame = file_size(argv[2]);
    static char keys[4000];
    memset(keys, 'a', sizeof keys);
    if (write(master, keys, sizeof keys) != (ssize_t)sizeof keys) return perror("write"), 1;
    typed = now_ns();
    while (file_size(argv[2]) < frame * (1 + (long long)sizeof keys)) pause_briefly();
    elapsed = now_ns() - typed;
    if (write(master, "\x03", 1) != 1) return perror("write"), 1;
  } else if (!first_frame) {
    while (file_size(argv[2]) <= 0 || !waits_for_key(pid)) pause_briefly();
    if (write(master, "\x03", 1) != 1) return perror("write"), 1;
  }

  /* The terminal's output (the mode strings) fits in its buffer, so the
   * child never blocks on it and a plain wait is exact. */
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return perror("wait4"), 1;
  if (interrupt) {
    elapsed = now_ns() - typed;
  } else if (!first_frame && !paste) {
    elapsed = now_ns() - start;
  }
  printf("%lld %ld\n", elapsed, ru.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
