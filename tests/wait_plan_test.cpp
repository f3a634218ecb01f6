// SPDX-License-Identifier: MIT
// Every wait's plan as a table of moments on a clock of the test's own:
// what is polled, for which events, and for how long; then what a poll's
// answer means.
#include "wait_plan.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using roomgrid::Heard;
using roomgrid::WaitMoment;
using roomgrid::WaitPlan;

constexpr int tty = 5;
constexpr int wake = 6;
constexpr int out = 1;
constexpr long long ms = 1'000'000;
constexpr long long now = 1000 * ms;

struct Polled {
  int fd;
  short events;
  bool operator==(const Polled&) const = default;
};

struct PlanCase {
  const char* name;
  WaitMoment moment;
  std::vector<Polled> polled;
  int timeoutMs;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

WaitMoment hearing(bool keys) {
  WaitMoment m;
  m.nowNs = now;
  m.ttyFd = tty;
  m.ttyKeys = keys;
  m.wakeFd = wake;
  return m;
}

WaitMoment with(WaitMoment m, void (*change)(WaitMoment&)) {
  change(m);
  return m;
}

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, PollsWhatTheMomentNeedsForAsLongAsItMay) {
  const WaitPlan p = roomgrid::planWait(GetParam().moment);
  std::vector<Polled> polled;
  for (nfds_t i = 0; i < p.count; ++i) polled.push_back({p.fds[i].fd, p.fds[i].events});
  EXPECT_EQ(polled, GetParam().polled);
  EXPECT_EQ(p.timeoutMs, GetParam().timeoutMs);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Plan,
    testing::Values(
        // Idle, holding the terminal: its keys and the wake-ups, no time at
        // all (no wake-up while nothing happens).
        PlanCase{"IdleForTheNextKey", hearing(true), {{tty, POLLIN}, {wake, POLLIN}}, -1},
        // Once Ctrl+C is read, what is typed is the shell's: only the
        // terminal's hang-up is heard.
        PlanCase{"AfterTheQuitKey", hearing(false), {{tty, 0}, {wake, POLLIN}}, -1},
        // A look between glyphs or events: nothing waited for.
        PlanCase{"ALook",
                 with(hearing(true), [](WaitMoment& m) { m.untilNs = now; }),
                 {{tty, POLLIN}, {wake, POLLIN}},
                 0},
        // A deadline passed already: the wait does not wait.
        PlanCase{"QueueDeadlinePassed",
                 with(hearing(true), [](WaitMoment& m) { m.queueDeadlineNs = now - ms; }),
                 {{tty, POLLIN}, {wake, POLLIN}},
                 0},
        // Rounded up: 5.3 ms is waited as 6, never as 5, which would wake
        // before the deadline and poll again without waiting.
        PlanCase{"DeadlineRoundedUp",
                 with(hearing(true), [](WaitMoment& m) { m.queueDeadlineNs = now + 5 * ms + 300'000; }),
                 {{tty, POLLIN}, {wake, POLLIN}},
                 6},
        // Not holding: the foreground is looked at every so often.
        PlanCase{"NotHolding",
                 with(hearing(false), [](WaitMoment& m) { m.foregroundCheckNs = now + 100 * ms; }),
                 {{tty, 0}, {wake, POLLIN}},
                 100},
        // A wait for room with a give-up time and Ctrl+C's deadline: the
        // earlier of the two.
        PlanCase{"RoomGiveUpLaterThanTheQueue",
                 with(hearing(true),
                      [](WaitMoment& m) {
                        m.roomFd = out;
                        m.untilNs = now + 90 * ms;
                        m.queueDeadlineNs = now + 40 * ms;
                      }),
                 {{tty, POLLIN}, {wake, POLLIN}, {out, POLLOUT}},
                 40},
        PlanCase{"RoomGiveUpEarlierThanTheQueue",
                 with(hearing(true),
                      [](WaitMoment& m) {
                        m.roomFd = out;
                        m.untilNs = now + 30 * ms;
                        m.queueDeadlineNs = now + 40 * ms;
                      }),
                 {{tty, POLLIN}, {wake, POLLIN}, {out, POLLOUT}},
                 30},
        // A wait for room with no time of its own waits as long as it takes.
        PlanCase{"RoomWithNoTimeOfItsOwn",
                 [] {
                   WaitMoment m;
                   m.nowNs = now;
                   m.roomFd = out;
                   return m;
                 }(),
                 {{out, POLLOUT}},
                 -1},
        // The way out hears nothing else: the queue's deadline does not
        // shorten the wait for the leave strings' room.
        PlanCase{"TheWayOut",
                 [] {
                   WaitMoment m;
                   m.nowNs = now;
                   m.roomFd = tty;
                   m.untilNs = now + 90 * ms;
                   m.queueDeadlineNs = now + 10 * ms;
                   return m;
                 }(),
                 {{tty, POLLOUT}},
                 90}),
    [](const auto& info) { return std::string(info.param.name); });

// What poll's answer means.
struct IntakeCase {
  const char* name;
  short ttyRevents;
  short roomRevents;
  int ready;
  int cause;
  long long untilNs;
  Heard heard;
};

void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

bool same(const Heard& a, const Heard& b) {
  return a.keys == b.keys && a.hangup == b.hangup && a.wakeUps == b.wakeUps && a.room == b.room &&
         a.timeUp == b.timeUp && a.failed == b.failed;
}

Heard heard(bool keys, bool hangup, bool room, bool timeUp, bool failed) {
  Heard h;
  h.keys = keys;
  h.hangup = hangup;
  h.room = room;
  h.timeUp = timeUp;
  h.failed = failed;
  return h;
}

class Intake : public testing::TestWithParam<IntakeCase> {};

TEST_P(Intake, SaysWhatWasHeard) {
  WaitMoment m = hearing(true);
  m.roomFd = out;
  m.untilNs = GetParam().untilNs;
  WaitPlan p = roomgrid::planWait(m);
  p.fds[static_cast<std::size_t>(p.ttySlot)].revents = GetParam().ttyRevents;
  p.fds[static_cast<std::size_t>(p.roomSlot)].revents = GetParam().roomRevents;
  const Heard h = roomgrid::takeIn(p, GetParam().ready, GetParam().cause, now);
  EXPECT_TRUE(same(h, GetParam().heard)) << "keys " << h.keys << " hangup " << h.hangup << " room " << h.room
                                         << " timeUp " << h.timeUp << " failed " << h.failed;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Intake,
    testing::Values(
        IntakeCase{"Keys", POLLIN, 0, 1, 0, 0, heard(true, false, false, false, false)},
        // The bytes a terminal sent before it went are read first.
        IntakeCase{"KeysAndAHangUp", POLLIN | POLLHUP, 0, 1, 0, 0, heard(true, false, false, false, false)},
        IntakeCase{"AHangUpAlone", POLLHUP, 0, 1, 0, 0, heard(false, true, false, false, false)},
        IntakeCase{"Room", 0, POLLOUT, 1, 0, 0, heard(false, false, true, false, false)},
        // A descriptor that failed is ready: its write says how.
        IntakeCase{"RoomFailed", 0, POLLERR, 1, 0, 0, heard(false, false, true, false, false)},
        IntakeCase{"RoomHungUp", 0, POLLHUP, 1, 0, 0, heard(false, false, true, false, false)},
        IntakeCase{"TimeUp", 0, 0, 0, 0, now, heard(false, false, false, true, false)},
        // No time of its own is never up.
        IntakeCase{"NoTimeOfItsOwn", 0, 0, 0, 0, 0, heard(false, false, false, false, false)},
        IntakeCase{"Interrupted", 0, 0, -1, EINTR, now + ms, heard(false, false, false, false, false)},
        IntakeCase{"PollFailed", 0, 0, -1, ENOMEM, now + ms, heard(false, false, false, false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
