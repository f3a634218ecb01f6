/* Runs one command on a fresh pseudo-terminal and prints how long it took
 * and its peak resident memory: "<nanoseconds> <maxrss KiB>".
 *
 *   spawn first-frame BYTES -- CMD...  stdout is a pipe; the time runs from
 *                                      fork until BYTES have arrived on it;
 *                                      then Ctrl+C is typed.
 *   spawn to-file FILE -- CMD...       stdout is FILE; Ctrl+C is already
 *                                      waiting on the terminal, so the time
 *                                      runs from fork until the program ends
 *                                      after writing its first frame.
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
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void drain(int fd) {
  char buf[65536];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

int main(int argc, char **argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: spawn first-frame BYTES|to-file FILE -- CMD...\n");
    return 2;
  }
  const int first_frame = strcmp(argv[1], "first-frame") == 0;
  const long long want = first_frame ? atoll(argv[2]) : 0;
  char **cmd = argv + 4;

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
  if (!first_frame && write(master, "\x03", 1) != 1) return perror("write"), 1;
  const char *err_path = getenv("SPAWN_STDERR");

  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    if (first_frame) {
      dup2(out[1], 1);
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
    if (got < want) fprintf(stderr, "spawn: only %lld of %lld bytes\n", got, want);
    if (write(master, "\x03", 1) != 1) perror("write");
  }

  /* The terminal's output (the mode strings) fits in its buffer, so the
   * child never blocks on it and a plain wait is exact. */
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return perror("wait4"), 1;
  if (!first_frame) elapsed = now_ns() - start;
  printf("%lld %ld\n", elapsed, ru.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
