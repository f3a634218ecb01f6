// SPDX-License-Identifier: MIT
// Small checks and fixtures the tests share: settings compared, exit
// statuses, temporary files, and how long a deadline may be.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <termios.h>

#include "child.hpp"

namespace roomgrid::test {

// Every field that tcsetattr sets, speeds included.
bool sameSettings(const termios& a, const termios& b);

bool exitedWith(int status, int code);

// A template for mkstemp or mkdtemp under $TMPDIR (or /tmp):
// "<dir>/roomgrid-<stem>-XXXXXX".
std::string temporaryTemplate(const std::string& stem);

// A file for the program's standard output, under $TMPDIR, removed with
// the object.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  std::string contents() const;

 private:
  std::string path_;
};

// Well below what a large frame takes (a minute or more), well above what
// ending takes on a loaded machine, stretched under a wrapper.
int generousMs();

// Why a stop cannot be carried out on the program here (a wrapper such as
// valgrind stands between it and the kernel), or "" when it can.
std::string whyNoStop();

// A test that a slow machine can keep from telling (a hold not caught, a
// pause stretched past what it stands for) tries again, each try with a
// fresh program. A try that cannot tell says why in `couldNotTell`; the
// reason of the last is returned when every try said one, and the test
// then skips, naming it.
std::string tryUntilItTells(const std::function<void(std::string& couldNotTell)>& attempt, int tries = 5);

// Standard output to `file`.
void stdoutToFile(Launch& l, const TempFile& file);

// The program drawing a 2000 by 2000 frame (a minute or more) to `file`,
// a good 64 KiB of it out: null (and the test failed) if it never got so far.
std::unique_ptr<Child> startLargeFrameToAFile(const TempFile& file, Launch l = {});

// A file's size, or -1 when it is not there.
long long fileSize(const std::string& path);

}  // namespace roomgrid::test
