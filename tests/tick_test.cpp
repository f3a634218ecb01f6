// SPDX-License-Identifier: MIT
// The tick's rules as a table of moments on a clock of the test's own: how
// the timer is set while ticking and once cut, whether a SIGALRM from the
// timer is a tick, and how the period before the parent's timer ends.
#include "tick.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using roomgrid::tick::Setting;

constexpr long long ms = 1'000'000;
constexpr long long now = 1000 * ms;
constexpr long long period = roomgrid::tick::periodNs;

struct TickCase {
  const char* name;
  long long parentDueNs;  // 0: none
  Setting ticking;
  Setting cut;
  bool isTick;
  Setting afterTick;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class Rules : public testing::TestWithParam<TickCase> {};

TEST_P(Rules, KeepTheParentsTimeAndTheTicksPeriod) {
  const TickCase& c = GetParam();
  EXPECT_EQ(roomgrid::tick::ticking(now, c.parentDueNs), c.ticking);
  EXPECT_EQ(roomgrid::tick::cut(now, c.parentDueNs), c.cut);
  EXPECT_EQ(roomgrid::tick::isTick(now, c.parentDueNs), c.isTick);
  EXPECT_EQ(roomgrid::tick::afterTick(now, c.parentDueNs), c.afterTick);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Rules,
    testing::Values(
        TickCase{"NoParentTimer", 0, {period, period}, {}, true, {}},
        // Far away: the first tick does not wait for it, and once cut the
        // timer is set to it exactly.
        TickCase{"ParentTimerAMinuteAway", now + 60'000 * ms, {period, period}, {60'000 * ms, 0}, true, {}},
        // Due within the period: the tick ends at its time, and the alarm
        // that follows is the parent's.
        TickCase{"ParentTimerWithinThePeriod",
                 now + 4 * ms,
                 {4 * ms, period},
                 {4 * ms, 0},
                 true,
                 {4 * ms, period}},
        TickCase{"ParentTimerAtTheEndOfThePeriod",
                 now + period,
                 {period, period},
                 {period, 0},
                 true,
                 {period, period}},
        // Due just after the period, within the grain: a tick at the
        // period's end would be taken for the parent's, so the period ends
        // at the due time instead.
        TickCase{"ParentTimerJustPastThePeriod",
                 now + period + roomgrid::tick::grainNs / 2,
                 {period + roomgrid::tick::grainNs / 2, period},
                 {period + roomgrid::tick::grainNs / 2, 0},
                 true,
                 {period + roomgrid::tick::grainNs / 2, period}},
        // Within the timer's grain of the due time: the parent's.
        TickCase{"ParentTimerDueWithinTheGrain",
                 now + roomgrid::tick::grainNs,
                 {roomgrid::tick::grainNs, period},
                 {roomgrid::tick::grainNs, 0},
                 false,
                 {roomgrid::tick::grainNs, period}},
        // Overdue: as soon as the timer can fire, never never.
        TickCase{"ParentTimerOverdue", now - ms, {1, period}, {1, 0}, false, {1, period}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
