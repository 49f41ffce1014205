/*
 * Checks the frame pacer against a hand-driven clock, so that sleeps, spins and deadlines can be
 * compared to the nanosecond. A call to pace sleeps until a margin before the deadline, spins for
 * the rest, and then moves the deadline on by one period. The margin adapts to how late sleeps
 * wake, and a frame that arrives after its deadline is counted as late. One test runs on the real
 * clock, and the last suite checks how the period is stretched or shortened by buffer fill.
 */
#include "pacing/pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace trellis::frame_pacer_test {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kNtsc{16'639'264};

// A clock that stands still until the pacer sleeps or spins; sleeps wake
// `oversleep` late.
struct FakeClock {
  // The clock's methods are const yet must move time and log calls, hence the mutable members.
  mutable PacerTime t{};
  nanoseconds oversleep{0};
  mutable std::vector<nanoseconds> sleeps;
  mutable int spins = 0;

  PacerTime now() const { return t; }
  void sleep_for(nanoseconds d) const {
    sleeps.push_back(d);
    t += d + oversleep;
  }
  void spin_hint() const {
    ++spins;
    // Time has to advance here, or a spin loop would never reach its deadline. The step also
    // limits the overshoot to less than 1 us.
    t += 1us;
  }
};

class FramePacerTest : public ::testing::Test {
 protected:
  FakeClock clock;
  // Must stay declared before the pacer, which is built from it; members are initialised in
  // declaration order.
  PacerTime start = PacerTime{} + 1000s;
  FramePacer pacer{start};
  void SetUp() override { clock.t = start; }
};

TEST_F(FramePacerTest, SleepsToMarginThenSpinsToDeadline) {
  pacer.pace(kNtsc, clock);  // due at once
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(pacer.margin, nanoseconds(1'492'500));
  EXPECT_EQ(pacer.deadline, start + kNtsc);

  pacer.pace(kNtsc, clock);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  // The sleep is 16,639,264 - 1,492,500 = 15,146,764 ns. The remaining 1,492,500 ns take about
  // 1,493 spins of 1 us, ending some 500 ns past the deadline.
  EXPECT_EQ(clock.sleeps[0], kNtsc - 1'492'500ns);
  EXPECT_GE(clock.t, start + kNtsc);
  EXPECT_LT(clock.t, start + kNtsc + 1us);
  EXPECT_GT(clock.spins, 1000);
  EXPECT_EQ(pacer.late_frames, 0u);
  EXPECT_EQ(pacer.deadline, start + 2 * kNtsc);
}

TEST_F(FramePacerTest, OversleepRaisesTheMarginAtOnce) {
  pacer.deadline = start + kNtsc;
  clock.oversleep = 3ms;
  pacer.pace(kNtsc, clock);
  // The new margin is the 3 ms oversleep plus 0.2 ms. Waking late does not count as a late frame,
  // because the call itself arrived before its deadline.
  EXPECT_EQ(pacer.margin, 3'200'000ns);
  EXPECT_EQ(clock.spins, 0);  // woke past the deadline
  EXPECT_EQ(pacer.late_frames, 0u);
}

TEST_F(FramePacerTest, DeadlineWithinMarginNeitherSleepsNorCountsLate) {
  pacer.deadline = start + 1ms;
  pacer.pace(kNtsc, clock);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_GE(clock.t, start + 1ms);
  EXPECT_EQ(pacer.margin, 1'492'500ns);
  EXPECT_EQ(pacer.late_frames, 0u);
}

TEST_F(FramePacerTest, LateByThreePeriodsKeepsTheDeadlineAndCatchesUp) {
  // The clock stands still during these calls while the deadline moves from 0 to 1, 2, 3 and then
  // 4 periods after the start. The fifth call therefore has a whole period ahead of it and sleeps
  // again.
  clock.t = start + 3 * kNtsc;
  for (int i = 0; i < 4; ++i) pacer.pace(kNtsc, clock);
  // Three calls found the deadline behind them; the fourth found it due.
  EXPECT_EQ(pacer.late_frames, 3u);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(clock.spins, 0);
  EXPECT_EQ(pacer.deadline, start + 4 * kNtsc);
  pacer.pace(kNtsc, clock);
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

struct StallCase {
  nanoseconds late;
  bool gives_up;
};

class FramePacerStall : public FramePacerTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FramePacerStall, LongStallGivesUpTheLostTime) {
  clock.t = start + GetParam().late;
  pacer.pace(kNtsc, clock);
  EXPECT_EQ(pacer.late_frames, 1u);
  EXPECT_TRUE(clock.sleeps.empty());
  // Up to exactly four periods late, the old schedule is kept and later frames catch up. One
  // nanosecond more and the next deadline is counted from the present time instead.
  EXPECT_EQ(pacer.deadline, (GetParam().gives_up ? clock.t : start) + kNtsc);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePacerStall,
                         ::testing::Values(StallCase{4 * kNtsc, false}, StallCase{4 * kNtsc + 1ns, true},
                                           StallCase{1s, true}));

TEST_F(FramePacerTest, MarginStaysWithinItsBounds) {
  clock.oversleep = 50ms;
  pacer.deadline = start + kNtsc;
  pacer.pace(kNtsc, clock);
  EXPECT_EQ(pacer.margin, FramePacer::kMaxMargin);

  clock.oversleep = 0ns;
  // Without oversleep the margin shrinks gradually, so it takes many frames to get down to the
  // lower bound.
  for (int i = 0; i < 700; ++i) pacer.pace(kNtsc, clock);
  EXPECT_EQ(pacer.margin, FramePacer::kMinMargin);
}

TEST_F(FramePacerTest, RestartMakesTheNextFrameDueNowAndKeepsCounts) {
  clock.t = start + 3 * kNtsc;
  pacer.pace(kNtsc, clock);
  const nanoseconds margin = pacer.margin;
  // Without the restart the deadline would be one period after the start with the clock at three,
  // and the next call would count a second late frame.
  pacer.restart(clock.t);
  EXPECT_EQ(pacer.deadline, clock.t);
  EXPECT_EQ(pacer.late_frames, 1u);
  EXPECT_EQ(pacer.margin, margin);
  pacer.pace(kNtsc, clock);
  EXPECT_EQ(pacer.late_frames, 1u);
}

TEST(FramePacer, RealClockReturnsNoEarlierThanTheDeadline) {
  FramePacer pacer;
  for (int i = 0; i < 3; ++i) {
    // Read before the call, since pace moves the deadline on.
    const PacerTime due = pacer.deadline;
    pacer.pace(2ms);
    EXPECT_GE(std::chrono::steady_clock::now(), due);
  }
  EXPECT_GE(pacer.margin, FramePacer::kMinMargin);
  EXPECT_LE(pacer.margin, FramePacer::kMaxMargin);
}

struct AdjustCase {
  std::uint64_t fill;
  std::uint64_t target;
  std::int64_t expected_ns;
};

class AdjustFramePeriod : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustFramePeriod, SteersTowardTheTargetFill) {
  const AdjustCase& c = GetParam();
  // The period changes by 2 per cent times the relative distance from the target, limited to 2 per
  // cent either way and rounded to the nearest nanosecond. A fill of 3600 against 2400 is half
  // over, so 16,639,264 x 1.01 gives 16,805,657.
  EXPECT_EQ(adjust_frame_period(16'639'264, c.fill, c.target).count(), c.expected_ns);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjustFramePeriod,
                         ::testing::Values(AdjustCase{5000, 0, 16'639'264},  // no target: unchanged
                                           AdjustCase{0, 2400, 16'306'479},  // empty: 98 per cent
                                           AdjustCase{2400, 2400, 16'639'264}, AdjustCase{3600, 2400, 16'805'657},
                                           AdjustCase{4800, 2400, 16'972'049},  // twice: 102 per cent
                                           AdjustCase{12000, 2400, 16'972'049}, AdjustCase{1200, 2400, 16'472'871}));

}  // namespace
}  // namespace trellis::frame_pacer_test
