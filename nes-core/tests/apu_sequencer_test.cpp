// Frame sequencer steps per region, $4017 write delay, frame IRQ, $4015
// read clearing, DMC start delay and the reset button.
#include <gtest/gtest.h>

#include <vector>

#include "apu/apu.h"
#include "apu_test_util.h"

namespace nes::apu_sequencer_test {
namespace {

using apu_test::run;

// Cycle numbers are the value of `apu.cycles` before the tick, so the first tick after power-on is
// cycle 0.
struct Clocks {
  std::vector<uint64_t> quarter;  // cycle numbers of ticks that clocked a quarter frame
  std::vector<uint64_t> half;
};

// Watches the triangle's linear counter (quarter frames) and pulse 1's
// length counter (half frames) over `n` ticks.
Clocks watch(Apu& apu, uint64_t n) {
  // With control and the reload flag off, a quarter frame lowers the linear counter by one instead
  // of reloading it. Starting at 127 and 250 leaves room for the handful of clocks expected, so
  // neither counter reaches 0, where it would stop changing and hide later clocks.
  apu.triangle.control = false;
  apu.triangle.linear_reload_flag = false;
  apu.triangle.linear_counter = 127;
  apu.pulse1.length.counter = 250;
  apu.pulse1.length.halt_written = false;
  Clocks c;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t lin = apu.triangle.linear_counter;
    const uint8_t len = apu.pulse1.length.counter;
    // Taken before the tick, which advances the count; read afterwards, the recorded numbers would
    // be one too high.
    const uint64_t k = apu.cycles;
    apu.tick();
    if (apu.triangle.linear_counter != lin) c.quarter.push_back(k);
    if (apu.pulse1.length.counter != len) c.half.push_back(k);
  }
  return c;
}

struct SequenceCase {
  const char* name;
  Region region;
  int pre_ticks;      // ticks before the $4017 write (-1: no write)
  uint8_t value;      // $4017 value
  uint64_t duration;  // ticks watched, counted from power-on
  std::vector<uint64_t> quarter;
  std::vector<uint64_t> half;
};

// Later laps are the first one shifted by the sequence length: 37287 is 29830 + 7457 on NTSC, and
// 41567 is 33254 + 8313 on PAL. A $4017 write shifts the steps by the cycle on which it takes
// effect: written at 0 it acts at 2, so the first NTSC step lands on 2 + 7457 = 7459. With bit 7
// set, that cycle also clocks a quarter and a half frame, which is the leading 2 or 4.
TEST(ApuSequencer, StepCyclesPerRegionAndMode) {
  // clang-format off
  const SequenceCase cases[] = {
      {"NTSC 4-step from power-on", Region::Ntsc, -1, 0, 52000,
       {7457, 14913, 22371, 29829, 37287, 44743},
       {14913, 29829, 44743}},
      {"Dendy uses the NTSC steps", Region::Dendy, -1, 0, 52000,
       {7457, 14913, 22371, 29829, 37287, 44743},
       {14913, 29829, 44743}},
      {"PAL 4-step from power-on", Region::Pal, -1, 0, 50000,
       {8313, 16627, 24939, 33253, 41567, 49881},
       {16627, 33253, 49881}},
      {"NTSC 5-step written on an even cycle", Region::Ntsc, 0, 0x80, 45000,
       {2, 7459, 14915, 22373, 37283, 44741},
       {2, 14915, 37283}},
      {"NTSC 5-step written on an odd cycle", Region::Ntsc, 1, 0x80, 45000,
       {4, 7461, 14917, 22375, 37285, 44743},
       {4, 14917, 37285}},
      {"PAL 5-step written on an even cycle", Region::Pal, 0, 0x80, 50000,
       {2, 8315, 16629, 24941, 41567, 49881},
       {2, 16629, 41567}},
      {"NTSC 4-step rewrite restarts without clocking", Region::Ntsc, 0, 0x00, 16000,
       {7459, 14915},
       {14915}},
  };
  // clang-format on
  for (const SequenceCase& c : cases) {
    Apu apu(c.region);
    uint64_t watched = c.duration;
    if (c.pre_ticks >= 0) {
      run(apu, static_cast<uint64_t>(c.pre_ticks));
      // The ticks already run come off the total, so watching ends at the same cycle with or
      // without them.
      watched -= static_cast<uint64_t>(c.pre_ticks);
      apu.write_register(0x4017, c.value);
    }
    const Clocks got = watch(apu, watched);
    EXPECT_EQ(got.quarter, c.quarter) << c.name;
    EXPECT_EQ(got.half, c.half) << c.name;
  }
}

TEST(ApuSequencer, FiveStepWriteTakesEffectOnThirdOrFourthTick) {
  struct Case {
    uint64_t write_cycle;
    int ticks_before_effect;  // counting the write's own tick
  };
  // Both writes land on an even cycle: ticks 10, 11, 12 for the first, and 11, 12, 13, 14 for the
  // second.
  for (const Case c : {Case{10, 3}, Case{11, 4}}) {
    Apu apu(Region::Ntsc);
    run(apu, c.write_cycle);
    apu.pulse1.length.counter = 50;
    apu.write_register(0x4017, 0x80);
    run(apu, static_cast<uint64_t>(c.ticks_before_effect - 1));
    EXPECT_EQ(apu.pulse1.length.counter, 50) << c.write_cycle;
    EXPECT_FALSE(apu.five_step);
    apu.tick();
    EXPECT_EQ(apu.pulse1.length.counter, 49) << c.write_cycle;
    EXPECT_TRUE(apu.five_step);
    // The tick that applies the write runs as position 0 of the new sequence and leaves the
    // position at 1.
    EXPECT_EQ(apu.sequencer_cycle, 1u);
  }
}

TEST(ApuFrameIrq, RaisedAtEndOfFourStepSequenceAndSeenNextTick) {
  Apu apu(Region::Ntsc);
  run(apu, 29828);
  EXPECT_FALSE(apu.frame_irq);
  apu.tick();  // position 29828
  EXPECT_TRUE(apu.frame_irq);
  // The line follows the flag one tick late, because a tick computes it before the sequencer
  // raises the flag.
  EXPECT_FALSE(apu.irq_line);
  apu.tick();
  EXPECT_TRUE(apu.irq_line);
  EXPECT_EQ(apu.peek_status() & 0x40, 0x40);
}

TEST(ApuFrameIrq, InhibitShowsFlagForTwoCyclesWithoutIrq) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4017, 0x40);  // sequence restarts at cycle 2
  std::vector<uint64_t> flag_cycles;
  // 40000 ticks cover one end of the sequence; the next would come near cycle 59660.
  for (int i = 0; i < 40000; ++i) {
    apu.tick();
    EXPECT_FALSE(apu.irq_line);
    if (apu.peek_status() & 0x40) flag_cycles.push_back(apu.cycles);
  }
  // Visible to reads in the two cycles after positions 29828 and 29829.
  EXPECT_EQ(flag_cycles, (std::vector<uint64_t>{2 + 29828 + 1, 2 + 29829 + 1}));
}

TEST(ApuFrameIrq, WritingInhibitClearsTheFlag) {
  Apu apu(Region::Ntsc);
  // The flag is set at positions 29828 and 29829 and at the wrap to 0, so after 29831 ticks
  // nothing sets it again until the next lap.
  run(apu, 29831);
  ASSERT_TRUE(apu.frame_irq);
  // The flag goes at the write itself, unlike the sequence restart, which waits for its delay.
  apu.write_register(0x4017, 0x40);
  EXPECT_FALSE(apu.frame_irq);
  apu.tick();
  EXPECT_FALSE(apu.irq_line);
}

TEST(ApuFrameIrq, StatusReadClearsOnTheNextEvenCycle) {
  struct Case {
    bool odd_read;
    bool seen_by_next_read;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    Apu apu(Region::Ntsc);
    run(apu, 29831);  // past the three flag-setting positions
    // 29831 is odd, so the even case ticks once more and reads at 29832. Its next tick is even and
    // clears the flag. The odd case reads at 29831, still sees the flag at 29832, and loses it in
    // that tick.
    if (((apu.cycles & 1) != 0) != c.odd_read) apu.tick();
    EXPECT_EQ(apu.read_status(0) & 0x40, 0x40);
    apu.tick();
    EXPECT_EQ((apu.read_status(0) & 0x40) != 0, c.seen_by_next_read) << c.odd_read;
    apu.tick();
    EXPECT_EQ(apu.read_status(0) & 0x40, 0) << c.odd_read;
  }
}

TEST(ApuFrameIrq, IrqLineComputedBeforeTheClear) {
  Apu apu(Region::Ntsc);
  run(apu, 29831);
  if (apu.cycles & 1) apu.tick();
  apu.read_status(0);
  apu.tick();  // even: line computed from the flag, then the flag cleared
  EXPECT_TRUE(apu.irq_line);
  EXPECT_FALSE(apu.frame_irq);
  apu.tick();
  EXPECT_FALSE(apu.irq_line);
}

TEST(ApuStatus, BitFiveComesFromTheDataBus) {
  Apu apu(Region::Ntsc);
  // Nothing is active after power-on, so bit 5 of the bus value is all that can show: 0xFF gives
  // 0x20, and 0xDF, which lacks that bit, gives 0.
  EXPECT_EQ(apu.read_status(0xFF), 0x20);
  EXPECT_EQ(apu.read_status(0xDF), 0x00);
  EXPECT_EQ(apu.peek_status(), 0x00);
}

TEST(ApuDmcStart, EnableTakesEffectOnThirdOrFourthTick) {
  for (const uint64_t write_cycle : {20u, 21u}) {
    Apu apu(Region::Ntsc);
    run(apu, write_cycle);
    apu.write_register(0x4015, 0x10);
    // The same parity rule as the $4017 write: enabled at 20 it acts in tick 22, at 21 in tick 24.
    const int ticks = write_cycle % 2 == 0 ? 3 : 4;
    run(apu, static_cast<uint64_t>(ticks - 1));
    EXPECT_FALSE(apu.dmc.dma_request) << write_cycle;
    EXPECT_EQ(apu.peek_status() & 0x10, 0);
    apu.tick();
    EXPECT_TRUE(apu.dmc.dma_request) << write_cycle;
    // $4012 and $4013 are still 0, which means the shortest sample, one byte, at the lowest
    // address, 0xC000.
    EXPECT_EQ(apu.dmc.bytes_remaining, 1);
    EXPECT_EQ(apu.dmc.address, 0xC000);
  }
}

TEST(ApuReset, ActsLikeDisablingAllAndRewritingTheFrameCounter) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4017, 0xC0);
  // Lets the $4017 write take effect, so the reset has an applied 0xC0 to repeat.
  run(apu, 5);
  apu.write_register(0x4015, 0x1F);
  apu.write_register(0x4003, 0x08);
  apu.write_register(0x400F, 0x08);
  apu.dmc.bytes_remaining = 40;
  apu.dmc.irq_flag = true;
  // Applies the two length loads above, so the reset has running channels to silence.
  apu.tick();
  // Set by hand, since the inhibit bit is on and the sequencer would not leave the flag standing.
  apu.frame_irq = true;
  apu.write_register(0x4007, 0x08);  // pending load dropped by the reset
  const uint64_t at = apu.cycles;

  apu.reset();
  EXPECT_EQ(apu.enabled, 0);
  EXPECT_FALSE(apu.frame_irq);
  EXPECT_FALSE(apu.dmc.irq_flag);
  ASSERT_TRUE(apu.frame_counter_write.has_value());
  EXPECT_EQ(apu.frame_counter_write->value, 0xC0);
  // `at` is 6 here, so the delay is 3. The four ticks that follow would cover a delay of 4 as
  // well.
  EXPECT_EQ(apu.frame_counter_write->delay, 3 + (at & 1));
  apu.tick();
  EXPECT_EQ(apu.peek_status(), 0x00);
  EXPECT_EQ(apu.dmc.stop_cycle, at);
  run(apu, 3);
  EXPECT_FALSE(apu.frame_counter_write.has_value());
  EXPECT_TRUE(apu.five_step);
  EXPECT_TRUE(apu.irq_inhibit);
}

}  // namespace
}  // namespace nes::apu_sequencer_test
