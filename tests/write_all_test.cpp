// SPDX-License-Identifier: MIT
// The write loop's slow paths: a full non-blocking descriptor (EAGAIN), a
// write cut short, and a signal interrupting a write or the wait for room.
// Whatever happens, every byte arrives once and in order.
#include "write_all.hpp"

#include <atomic>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "one_poll.hpp"

namespace {

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

enum class Channel { NonblockingSocket, BlockingPipe };

struct Case {
  const char* name;
  Channel channel;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A signal handler installed without SA_RESTART, so that the signals really
// interrupt the calls.
class SlowReader : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &previous_);
  }
  void TearDown() override { sigaction(SIGUSR1, &previous_, nullptr); }
  struct sigaction previous_ {};
};

TEST_P(SlowReader, GetsEveryByteOnceInOrderDespiteSignals) {
  int fds[2];
  if (GetParam().channel == Channel::NonblockingSocket) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  } else {
    ASSERT_EQ(pipe(fds), 0);
    std::swap(fds[0], fds[1]);  // fds[0] is the end we write
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
  }
  const std::string data = pattern(std::size_t{2} * 1024 * 1024);

  std::string received;
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    char buf[1000];  // reads in small pieces, so the writer keeps finding it full
    for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<std::size_t>(n));
  });
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::yield();
    }
  });

  roomgrid::WriteSeam patient;
  patient.waitForRoom = roomgrid::signal_safe::awaitRoom;
  const bool ok = roomgrid::writeAll(fds[0], data.data(), data.size(), patient);
  done = true;
  interrupter.join();
  close(fds[0]);
  reader.join();
  close(fds[1]);
  EXPECT_TRUE(ok);
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "bytes lost, repeated or out of order";
}

INSTANTIATE_TEST_SUITE_P(Channels, SlowReader,
                         testing::Values(Case{"NonblockingSocket", Channel::NonblockingSocket},
                                         Case{"BlockingPipe", Channel::BlockingPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAll, FailsOnADescriptorThatCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(roomgrid::writeAll(fds[1], "x", 1));
  signal(SIGPIPE, SIG_DFL);
  close(fds[1]);
  EXPECT_FALSE(roomgrid::writeAll(-1, "x", 1));
}

// A descriptor nobody reads, full to the brim: the write gives up at its
// time rather than waiting for ever.
int fullSocket(int fds[2]) {
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(fds[0], chunk.data(), chunk.size()) > 0) {
  }
  return fds[0];
}

TEST(WriteAll, GivesUpAFullDescriptorAtItsTime) {
  int fds[2];
  const int fd = fullSocket(fds);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long now = static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  roomgrid::WriteSeam soon;
  soon.waitForRoom = roomgrid::signal_safe::awaitRoom;
  soon.giveUpAtNs = now + 20'000'000;
  EXPECT_FALSE(roomgrid::writeAll(fd, "abc", 3, soon));
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long waited = static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec - now;
  EXPECT_GE(waited, 20'000'000) << "gave up before its time";
  EXPECT_LT(waited, 2'000'000'000) << "waited long past its time";
  close(fds[0]);
  close(fds[1]);
}

// The owner is asked while its flag is raised, and told whether part of the
// buffer is out; its no ends the write.
struct OwnerCase {
  const char* name;
  std::size_t roomLeft;  // bytes the descriptor still takes
  bool started;          // what the owner is told
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class OwnerSaysNo : public testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerSaysNo, EndsTheWrite) {
  // A pipe of one page, nobody reading, with exactly `roomLeft` bytes free.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  const std::string fill(4096 - GetParam().roomLeft, 'y');
  ASSERT_EQ(write(fds[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  const int fd = fds[1];

  static volatile std::sig_atomic_t raised;
  raised = 1;
  static std::vector<bool> told;
  told.clear();
  static int waits;
  waits = 0;
  roomgrid::WriteSeam askMe;
  // Room every time, for a while: a no that is not heeded is asked again.
  askMe.giveUpAtNs = 1;
  askMe.waitForRoom = [](void*, int, long long) { return ++waits < 100; };
  askMe.attention = &raised;
  askMe.mayGoOn = [](void*) {
    told.push_back(false);
    return false;
  };
  askMe.mayFinish = [](void*) {
    told.push_back(true);
    return false;
  };
  // Not a whole page: a pipe puts the odd end into the page it has begun.
  const std::string data(4096 + 200, 'z');
  EXPECT_FALSE(roomgrid::writeAll(fd, data.data(), data.size(), askMe));
  ASSERT_EQ(told.size(), 1u) << "asked once, and the no was heeded";
  EXPECT_EQ(told[0], GetParam().started);
  close(fds[0]);
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Room, OwnerSaysNo,
                         testing::Values(OwnerCase{"NothingOut", 0, false}, OwnerCase{"PartOut", 512, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
