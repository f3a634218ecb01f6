// SPDX-License-Identifier: MIT
// The write loop's slow paths: a full non-blocking descriptor (EAGAIN), a
// write cut short, and a signal interrupting a write or the wait for room.
// Whatever happens, every byte arrives once and in order.
#include "write_all.hpp"

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

  const bool ok = roomgrid::writeAll(fds[0], data.data(), data.size());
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

}  // namespace
