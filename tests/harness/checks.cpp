// SPDX-License-Identifier: MIT
#include "checks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.hpp"

namespace roomgrid::test {

// Compared field by field, since a termios may hold padding that a memcmp would read; the speeds
// go through their getters because where they are stored differs by platform.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// WEXITSTATUS means something only after WIFEXITED, so death by a signal matches no code.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// An empty TMPDIR counts as unset: stem "test" then gives /tmp/roomgrid-test-XXXXXX. The X's must
// stay last, as mkstemp replaces them.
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
  // Set only on success, so the destructor never unlinks a name that was not created.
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

// An attempt that leaves its string empty has told. A test failure ends the tries too, and also
// returns "", so an empty result does not mean the test passed.
std::string tryUntilItTells(const std::function<void(std::string& couldNotTell)>& attempt, int tries) {
  std::string why;
  for (int i = 0; i < tries; ++i) {
    why.clear();
    attempt(why);
    if (why.empty() || testing::Test::HasFailure()) return "";
  }
  return why + " (" + std::to_string(tries) + " tries)";
}

int generousMs() { return wrapperCommand().empty() ? 10000 : 60000; }

std::string whyNoStop() { return wrapperCommand().empty() ? "" : "valgrind does not carry out the stop"; }

void stdoutToFile(Launch& l, const TempFile& file) {
  l.stdoutTo = StdoutTo::File;
  l.stdoutPath = file.path();
}

std::unique_ptr<Child> startLargeFrameToAFile(const TempFile& file, Launch l) {
  l.args = {"2000", "2000"};
  stdoutToFile(l, file);
  auto child = std::make_unique<Child>(l);
  // fileSize gives -1 while the file cannot be examined, which just keeps this waiting. On a
  // timeout the failure is recorded here and the caller gets null.
  if (!child->waitFor([&] { return fileSize(file.path()) > 65536; })) {
    ADD_FAILURE() << "the frame did not get under way";
    return nullptr;
  }
  return child;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace roomgrid::test
