// SPDX-License-Identifier: MIT
// Where the terminal's entry comes from: the program finds an entry of its
// own through each of the places a user may put one, and sends that entry's
// strings, not xterm's.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "pty_harness.hpp"

namespace {

using namespace roomgrid::test;
namespace fs = std::filesystem;

// Every string the program sends is a name of its own, so the bytes on the
// tty say which capability each came from.
constexpr char entrySource[] =
    "rgtest|a terminal of the roomgrid tests,\n"
    "\tsmcup=<smcup>, rmcup=<rmcup>, clear=<clear>, civis=<civis>, cnorm=<cnorm>,\n"
    "\tsmkx=<smkx>, rmkx=<rmkx>, sgr0=<sgr0>,\n";
const std::string enterStrings = "<smcup><smkx><civis><clear>";
const std::string leaveStrings =
    "<cnorm><sgr0><clear><rmcup><rmkx>"
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";  // mouse reporting off has no capability

// One place an entry may be: the variable that names it, its value (DIR
// stands for the directory the test made) and where below DIR tic puts the
// entry.
struct Place {
  const char* variable;
  const char* value;
  const char* database;
};

const Place places[] = {
    {"TERMINFO", "DIR/db", "db"},
    {"TERMINFO_DIRS", "/nonexistent:DIR/db", "db"},
    {"HOME", "DIR", ".terminfo"},
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.variable; }

class TerminfoEntry : public testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    std::string name = temporaryTemplate("terminfo");
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    std::ofstream(dir_ + "/rgtest.src") << entrySource;
    const std::string tic = "tic -o '" + dir_ + "/" + GetParam().database + "' '" + dir_ + "/rgtest.src'";
    ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_P(TerminfoEntry, FoundThereGivesItsOwnStrings) {
  Launch launch;
  std::string value = GetParam().value;
  value.replace(value.find("DIR"), 3, dir_);
  launch.env = {{GetParam().variable, value}, {"TERM", "rgtest"}};
  auto c = startOneRoom(launch);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->waitFor([&] { return c->tty.size() >= enterStrings.size(); }));
  c->type("x\x03");
  EXPECT_TRUE(exitedWith(c->waitExit(), 0)) << c->err;
  EXPECT_EQ(c->out, oneRoomFrame() + oneRoomFrame());
  EXPECT_EQ(c->tty, enterStrings + leaveStrings);
  EXPECT_TRUE(sameSettings(c->ttySettings(), c->initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Places, TerminfoEntry, testing::ValuesIn(places),
                         [](const auto& info) { return std::string(info.param.variable); });

// An entry of the test's own, compiled into TERMINFO.
class OwnEntry : public testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // Returns the environment that names it.
  std::map<std::string, std::optional<std::string>> compile(const std::string& source,
                                                            const std::string& name) {
    std::string dir = temporaryTemplate("terminfo");
    if (mkdtemp(dir.data()) == nullptr) return {};
    dir_ = dir;
    std::ofstream(dir_ + "/entry.src") << source;
    const std::string tic = "tic -o '" + dir_ + "/db' '" + dir_ + "/entry.src'";
    EXPECT_EQ(std::system(tic.c_str()), 0) << tic;
    return {{"TERMINFO", dir_ + "/db"}, {"TERM", name}};
  }
  std::string dir_;
};

TEST_F(OwnEntry, AHardcopyTerminalIsNamedAsOne) {
  Launch l;
  l.env = compile("rghc|a hardcopy terminal of the roomgrid tests,\n\thc, clear=<clear>,\n", "rghc");
  Child c(l);
  const int status = c.waitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(c.err.starts_with("panic: terminal type \"rghc\" is a hardcopy terminal\n")) << c.err;
  EXPECT_EQ(c.tty, "");
}

// The entry's key strings are what the terminal sends: the Linux console's
// F1 is ESC [ [ A, which the general grammar would read as two key presses.
TEST(SystemEntry, LinuxConsoleF1IsOneKeyPress) {
  Launch l;
  l.env = {{"TERM", "linux"}};
  auto c = startOneRoom(l);
  ASSERT_TRUE(c);
  c->type("\x1b[[A");
  ASSERT_TRUE(c->waitFrames(oneRoomFrame(), 2));
  EXPECT_TRUE(exitedWith(c->endWithCtrlC(), 0)) << c->err;
  EXPECT_EQ(c->out.size(), 2 * oneRoomFrame().size());
}

}  // namespace
