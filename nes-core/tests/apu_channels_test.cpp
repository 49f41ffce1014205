// Length counters, envelopes, sweeps and channel levels.
#include <gtest/gtest.h>

#include "apu/apu.h"
#include "apu/channels.h"
#include "apu_test_util.h"

namespace nes::apu_channels_test {
namespace {

using apu_test::run;
using apu_test::run_to_sequencer;

// Sequencer position whose tick clocks the length counters. Tests stop here with that tick still
// to run, so a register write made next lands on the same cycle as the half-frame clock.
constexpr uint32_t kHalfFrameNtsc = 14913;

// Pulse 1 enabled, constant volume 15, duty 2, a length loaded from index
// `length_index`, audible period.
Apu pulse1_playing(uint8_t length_index = 1) {
  // The enable write comes first because a disabled channel ignores a length load. $9F leaves the
  // halt bit clear, so the counter can run down. $4003 takes the length index in its top five bits
  // and period bits 8-10 below: index 1 writes $09, giving period $100, which neither the minimum
  // period nor the sweep target mutes.
  Apu apu(Region::Ntsc);
  apu.write_register(0x4015, 0x01);
  apu.write_register(0x4000, 0x9F);
  apu.write_register(0x4002, 0x00);
  apu.write_register(0x4003, static_cast<uint8_t>(length_index << 3 | 1));
  // The length load stays pending until a tick, so without this one the counter would still read
  // 0.
  apu.tick();
  return apu;
}

TEST(ApuLength, LoadTableEntriesThroughRegister) {
  struct Case {
    uint8_t index;
    uint8_t length;
  };
  // The one tick in the helper reaches no half frame, so the counter still holds the exact table
  // entry. Index 3, for example, writes $19 and must give 2.
  for (const Case c : {Case{0, 10}, Case{1, 254}, Case{2, 20}, Case{3, 2}, Case{16, 12}, Case{24, 192}, Case{31, 30}}) {
    const Apu apu = pulse1_playing(c.index);
    EXPECT_EQ(apu.pulse1.length.counter, c.length) << "index " << int{c.index};
  }
}

TEST(ApuLength, DisabledChannelIgnoresLoadButRestartsDutyAndEnvelope) {
  Apu apu(Region::Ntsc);
  // $4015 is left unwritten, so the channel is off. The step starts at 5 so that the reset to 0
  // can be seen.
  apu.pulse1.duty_step = 5;
  apu.write_register(0x4003, 0x08);
  apu.tick();
  EXPECT_EQ(apu.pulse1.length.counter, 0);
  EXPECT_EQ(apu.pulse1.duty_step, 0);  // the timer had not expired yet
  EXPECT_TRUE(apu.pulse1.envelope.start);
}

TEST(ApuLength, EachChannelLoadsOnlyWhenItsEnableBitIsSet) {
  struct Case {
    uint16_t reg;
    uint8_t enable_bit;
  };
  for (const Case c : {Case{0x4003, 1}, Case{0x4007, 2}, Case{0x400B, 4}, Case{0x400F, 8}}) {
    Apu apu(Region::Ntsc);
    // The other three channels are enabled, so a load wired to the wrong enable bit would show up.
    // For $400B the mask is $0F & ~4 = $0B.
    apu.write_register(0x4015, static_cast<uint8_t>(0x0F & ~c.enable_bit));
    apu.write_register(c.reg, 0x08);
    apu.tick();
    EXPECT_EQ(apu.peek_status() & c.enable_bit, 0) << std::hex << c.reg;
    // Enabling does not bring back the load refused earlier, so the length register is written
    // again before the bit is expected to read 1.
    apu.write_register(0x4015, 0x0F);
    apu.write_register(c.reg, 0x08);
    apu.tick();
    EXPECT_EQ(apu.peek_status() & c.enable_bit, c.enable_bit) << std::hex << c.reg;
  }
}

TEST(ApuLength, DisablingClearsCounterAndDropsPendingLoad) {
  Apu apu = pulse1_playing();
  // No tick separates the two writes, so the load is still pending when the channel goes off.
  // Clearing only the counter would let the next tick load 254 again.
  apu.write_register(0x4003, 0x08);
  apu.write_register(0x4015, 0x00);
  apu.tick();
  EXPECT_EQ(apu.pulse1.length.counter, 0);
  EXPECT_EQ(apu.peek_status() & 1, 0);
}

TEST(ApuLength, LoadOnHalfFrameCycleIsLostWhenCounterWasNonZero) {
  Apu apu = pulse1_playing(1);  // 254
  run_to_sequencer(apu, kHalfFrameNtsc);
  // The counter is 254 as this cycle begins. The half-frame clock takes it to 253 and the load is
  // dropped, so the result is neither 10 nor 9.
  apu.write_register(0x4003, 0x00);  // would load 10
  apu.tick();
  EXPECT_EQ(apu.pulse1.length.counter, 253);
}

TEST(ApuLength, LoadOnHalfFrameCycleAppliesWhenCounterWasZero) {
  Apu apu = pulse1_playing(1);
  // Switching the channel off and on again zeroes the counter yet leaves the channel enabled,
  // which is the one state in which a load on the half-frame cycle survives. The loaded 10 is not
  // clocked in that same tick.
  apu.write_register(0x4015, 0x00);
  apu.write_register(0x4015, 0x01);
  run_to_sequencer(apu, kHalfFrameNtsc);
  apu.write_register(0x4003, 0x00);
  apu.tick();
  EXPECT_EQ(apu.pulse1.length.counter, 10);
}

TEST(ApuLength, HaltWrittenOnHalfFrameCycleTakesEffectAfterTheClock) {
  struct Case {
    bool halt_before;
    bool halt_written;
    uint8_t expected;
  };
  // Halt is bit 5, the difference between $9F and $BF. The clock uses the value from before the
  // write: setting halt now still lets 254 fall to 253, and clearing it now still holds 254.
  for (const Case c : {Case{false, true, 253}, Case{true, false, 254}}) {
    Apu apu = pulse1_playing(1);
    apu.write_register(0x4000, c.halt_before ? 0xBF : 0x9F);
    // This tick makes the earlier halt value effective well before the half-frame cycle, so only
    // the second write competes with the clock.
    apu.tick();
    run_to_sequencer(apu, kHalfFrameNtsc);
    apu.write_register(0x4000, c.halt_written ? 0xBF : 0x9F);
    apu.tick();
    EXPECT_EQ(apu.pulse1.length.counter, c.expected) << c.halt_before;
    EXPECT_EQ(apu.pulse1.length.halt, c.halt_written);
  }
}

TEST(ApuEnvelope, DecaysOncePerDividerPeriodAndLoopsOnlyWithLoopFlag) {
  struct Case {
    uint8_t reg;  // $400C value
    int quarters;
    uint8_t decay;
  };
  // Volume 2: the divider runs 3 quarter frames per decay step.
  for (const Case c : {Case{0x02, 0, 15}, Case{0x02, 3, 14}, Case{0x02, 45, 0}, Case{0x02, 48, 0}, Case{0x22, 48, 15},
                       Case{0x22, 51, 14}, Case{0x00, 15, 0}, Case{0x00, 16, 0}, Case{0x20, 16, 15}}) {
    // With volume 2, 45 quarter frames make 15 steps and bring 15 down to 0. The 16th step, at 48,
    // stays at 0 or, with loop bit $20 set, returns to 15, and 51 then gives 14. Volume 0 steps on
    // each quarter frame.
    Apu apu(Region::Ntsc);
    apu.write_register(0x400C, c.reg);
    apu.write_register(0x400F, 0x00);
    // This clock is used up by the restart and is not counted in `quarters`, which is why a count
    // of 0 expects 15.
    apu.clock_quarter_frame();  // the start flag reloads
    for (int i = 0; i < c.quarters; ++i) apu.clock_quarter_frame();
    EXPECT_EQ(apu.noise.envelope.decay, c.decay) << std::hex << int{c.reg} << " after " << c.quarters;
  }
}

TEST(ApuEnvelope, ConstantVolumeBypassesDecay) {
  Apu apu(Region::Ntsc);
  // Bit 4 selects constant volume, so $17 gives its low four bits, 7. $07 clears the bit and the
  // level becomes the decay value, which the register write leaves at 3.
  apu.write_register(0x400C, 0x17);
  apu.noise.envelope.decay = 3;
  EXPECT_EQ(envelope_level(apu.noise.envelope), 7);
  apu.write_register(0x400C, 0x07);
  EXPECT_EQ(envelope_level(apu.noise.envelope), 3);
}

// One sweep clock on one pulse channel. In `sweep_reg`, bit 7 enables, bits 4-6 are the divider
// period, bit 3 negates and bits 0-2 are the shift.
struct SweepCase {
  const char* name;
  bool second;
  uint16_t period;
  uint8_t sweep_reg;  // $4001 / $4005
  uint16_t period_after;
};

TEST(ApuSweep, PeriodChangeOnDividerExpiry) {
  // The change is period >> shift. For $100 and shift 1 that is $80, so pulse 2 goes to $080 and
  // pulse 1, which subtracts one more, to $07F. $600 + $300 = $900 does not fit 11 bits and is not
  // stored. The limit of 8 applies to the period before the change, so $008 may still become $006.
  const SweepCase cases[] = {
      {"add", false, 0x100, 0x81, 0x180},
      {"negate pulse 1 subtracts one more", false, 0x100, 0x89, 0x07F},
      {"negate pulse 2", true, 0x100, 0x89, 0x080},
      {"add past $7FF is not stored", false, 0x600, 0x81, 0x600},
      {"shift 0 never changes", false, 0x300, 0x88, 0x300},
      {"disabled never changes", false, 0x100, 0x01, 0x100},
      {"below 8 not changed", false, 0x007, 0x81, 0x007},
      {"negate at the smallest period", false, 0x008, 0x8B, 0x006},
  };
  for (const SweepCase& c : cases) {
    Apu apu(Region::Ntsc);
    Pulse& p = c.second ? apu.pulse2 : apu.pulse1;
    p.period = c.period;
    apu.write_register(c.second ? 0x4005 : 0x4001, c.sweep_reg);
    // Each case has divider period 0 and a fresh divider, so a single half frame is enough for the
    // change. The same clock must also use up the reload flag set by the register write.
    apu.clock_half_frame();
    EXPECT_EQ(p.period, c.period_after) << c.name;
    EXPECT_FALSE(p.sweep_reload) << c.name;
  }
}

TEST(ApuSweep, DividerPeriodSetsHalfFramesBetweenChanges) {
  Apu apu(Region::Ntsc);
  apu.pulse1.period = 0x100;
  apu.write_register(0x4001, 0xA4);  // divider period 2, shift 4
  // The first clock changes the period at once, and later changes come every divider period + 1 =
  // 3 clocks. Each adds the current period >> 4: $100 + $10 = $110, $110 + $11 = $121, $121 + $12
  // = $133.
  const uint16_t expected[] = {0x110, 0x110, 0x110, 0x121, 0x121, 0x121, 0x133};
  for (uint16_t e : expected) {
    apu.clock_half_frame();
    EXPECT_EQ(apu.pulse1.period, e);
  }
}

TEST(ApuSweep, ReloadRestartsDividerWithoutChange) {
  Apu apu(Region::Ntsc);
  apu.pulse1.period = 0x100;
  apu.write_register(0x4001, 0xA4);
  apu.clock_half_frame();  // change, divider = 2
  apu.write_register(0x4001, 0xA4);
  apu.clock_half_frame();  // divider non-zero, reload: divider = 2, no change
  apu.clock_half_frame();
  apu.clock_half_frame();
  // Four clocks have run. Without the second $4001 write the fourth would already have produced
  // $121; the reload puts that change off to the fifth.
  EXPECT_EQ(apu.pulse1.period, 0x110);
  apu.clock_half_frame();
  EXPECT_EQ(apu.pulse1.period, 0x121);
}

struct PulseLevelCase {
  const char* name;
  uint16_t period;
  uint8_t sweep_reg;
  uint8_t level;
};

TEST(ApuPulse, MutingByPeriodAndSweepTarget) {
  // The sweep target, period + (period >> shift), mutes when it exceeds $7FF. Shift 0 doubles the
  // period: $3FF gives $7FE and sounds, $400 gives $800 and is silent. With shift 1, $555 + $2AA =
  // $7FF fits and $556 + $2AB = $801 does not. None of these cases sets the sweep enable bit, so
  // muting must not depend on it.
  const PulseLevelCase cases[] = {
      {"audible", 0x100, 0x00, 15},
      {"period below 8", 0x007, 0x00, 0},
      {"period 8", 0x008, 0x00, 15},
      {"shift 0 target overflows above $3FF", 0x400, 0x00, 0},
      {"shift 0 at $3FF", 0x3FF, 0x00, 15},
      {"shift 0 negate never mutes", 0x7FF, 0x08, 15},
      {"shift 1 target overflow", 0x556, 0x01, 0},
      {"shift 1 target fits", 0x555, 0x01, 15},
      {"overflow mutes even with sweep off", 0x700, 0x02, 0},
  };
  for (const PulseLevelCase& c : cases) {
    Apu apu = pulse1_playing();
    // Set directly and not followed by a tick, so the level is judged on exactly this period.
    apu.pulse1.period = c.period;
    apu.write_register(0x4001, c.sweep_reg);
    apu.pulse1.duty_step = 1;  // high in duty 2
    EXPECT_EQ(pulse_output(apu.pulse1), c.level) << c.name;
  }
}

TEST(ApuPulse, DutySequences) {
  // Rows are the duty setting and columns the duty step. Row 3 is row 1 inverted.
  const uint8_t expected[4][8] = {
      {0, 1, 0, 0, 0, 0, 0, 0},
      {0, 1, 1, 0, 0, 0, 0, 0},
      {0, 1, 1, 1, 1, 0, 0, 0},
      {1, 0, 0, 1, 1, 1, 1, 1},
  };
  for (uint8_t duty = 0; duty < 4; ++duty) {
    Apu apu = pulse1_playing();
    // $11 is constant volume 1, so the output equals the duty bit itself.
    apu.write_register(0x4000, static_cast<uint8_t>(duty << 6 | 0x11));
    for (uint8_t step = 0; step < 8; ++step) {
      apu.pulse1.duty_step = step;
      EXPECT_EQ(pulse_output(apu.pulse1), expected[duty][step]) << int{duty} << "/" << int{step};
    }
  }
}

TEST(ApuPulse, TimerAdvancesDutyEveryPeriodPlusOneOddCycles) {
  Apu apu = pulse1_playing();  // one tick run: cycle 0 (even) did nothing
  apu.write_register(0x4002, 9);
  apu.write_register(0x4003, 0x08);  // restarts duty step; period 9
  apu.pulse1.timer = 9;
  // 10 timer clocks of one odd cycle each, so 20 CPU cycles per step.
  run(apu, 20);
  EXPECT_EQ(apu.pulse1.duty_step, 1);
  // The run so far covered cycles 1 to 20, with the step at cycle 19. These 18 end at cycle 38,
  // one short of the next step at 39, so the timing is pinned to the exact cycle.
  run(apu, 18);
  EXPECT_EQ(apu.pulse1.duty_step, 1);
  run(apu, 1);
  EXPECT_EQ(apu.pulse1.duty_step, 2);
}

TEST(ApuTriangle, SteppingNeedsBothCountersButLevelHolds) {
  struct Case {
    const char* name;
    uint8_t enable;
    uint8_t linear;  // $4008
    bool steps;
  };
  for (const Case c :
       {Case{"both", 0x04, 0x7F, true}, Case{"length 0", 0x00, 0x7F, false}, Case{"linear 0", 0x04, 0x00, false}}) {
    Apu apu(Region::Ntsc);
    apu.write_register(0x4015, c.enable);
    apu.write_register(0x4008, c.linear);
    apu.write_register(0x400A, 0x00);  // period 0: steps every cycle
    apu.write_register(0x400B, 0x08);
    // The length load is pending until this tick. The step is set only after the setup, so
    // whatever the setup clocks do to it has no effect on the result.
    apu.tick();
    apu.clock_quarter_frame();  // linear counter reload
    apu.triangle.step = 20;
    run(apu, 5);
    EXPECT_EQ(apu.triangle.step, c.steps ? 25 : 20) << c.name;
    // Steps 16 to 31 rise from 0 to 15, so step 20 gives 4 and step 25 gives 9. A stopped triangle
    // keeps its level of 4 and does not fall to 0.
    EXPECT_EQ(triangle_output(apu.triangle), c.steps ? 9 : 4) << c.name;
  }
}

TEST(ApuTriangle, SequenceWrapsFromTopBackToFifteen) {
  Apu apu(Region::Ntsc);
  // The level falls over steps 0 to 15 and rises over 16 to 31, so both 15 and 0 are held for two
  // steps in a row at the turning points.
  apu.triangle.step = 31;
  EXPECT_EQ(triangle_output(apu.triangle), 15);
  apu.triangle.step = 0;
  EXPECT_EQ(triangle_output(apu.triangle), 15);
  apu.triangle.step = 15;
  EXPECT_EQ(triangle_output(apu.triangle), 0);
  apu.triangle.step = 16;
  EXPECT_EQ(triangle_output(apu.triangle), 0);
}

TEST(ApuTriangle, LinearCounterReloadAndControl) {
  struct Case {
    uint8_t reg;
    int quarters;
    uint8_t counter;
    bool reload_flag;
  };
  for (const Case c :
       {Case{0x05, 1, 5, false}, Case{0x05, 3, 3, false}, Case{0x05, 7, 0, false}, Case{0x85, 3, 5, true}}) {
    Apu apu(Region::Ntsc);
    apu.write_register(0x4008, c.reg);
    // This write sets the reload flag. The first quarter frame then loads 5 and, with control bit
    // 7 clear, drops the flag: 5, 4, 3 after three, and 0 without wrapping after seven. With $85
    // the flag stays set, so each quarter frame loads 5 again.
    apu.write_register(0x400B, 0x00);
    for (int i = 0; i < c.quarters; ++i) apu.clock_quarter_frame();
    EXPECT_EQ(apu.triangle.linear_counter, c.counter) << std::hex << int{c.reg} << " " << c.quarters;
    EXPECT_EQ(apu.triangle.linear_reload_flag, c.reload_flag);
  }
}

TEST(ApuNoise, ShiftRegisterFeedbackTaps) {
  struct Case {
    bool mode;
    uint16_t before;
    uint16_t after;
  };
  // Bit 0 is XORed with bit 1, or with bit 6 in mode 1, and the result enters at bit 14 after the
  // shift right. $0041 shows the difference: mode 1 gives 1 ^ 1 = 0 and $0020, mode 0 gives 1 ^ 0
  // = 1 and $4020.
  for (const Case c : {Case{false, 0x0001, 0x4000}, Case{false, 0x0003, 0x0001}, Case{true, 0x0001, 0x4000},
                       Case{true, 0x0041, 0x0020}, Case{false, 0x0041, 0x4020}}) {
    Apu apu(Region::Ntsc);
    apu.noise.mode = c.mode;
    apu.noise.shift = c.before;
    apu.noise.timer = 0;
    run(apu, 2);  // cycle 1 is the first odd one
    EXPECT_EQ(apu.noise.shift, c.after) << c.mode << " " << std::hex << c.before;
  }
}

// A run of shifts in strides lands where one shift at a time does, across
// the stride lengths of both modes, and from a register with its top bit
// set (only a restored state holds one).
TEST(ApuNoise, ShiftRunMatchesSingleShifts) {
  for (const bool mode : {false, true}) {
    for (const uint16_t start : {uint16_t{0x0001}, uint16_t{0x7FFF}, uint16_t{0x2A5C}, uint16_t{0x8001}}) {
      // Zero shifts must return the start value untouched, bit 15 included. 32767 is the full
      // cycle of the long sequence, and 40001 goes past it.
      for (const uint64_t w : {0, 1, 5, 8, 9, 10, 13, 14, 15, 27, 28, 29, 100, 32767, 40001}) {
        Noise one;
        one.mode = mode;
        one.shift = start;
        for (uint64_t i = 0; i < w; ++i) one.shift = noise_shifted(one);
        EXPECT_EQ(noise_shifted_by(start, mode, w), one.shift)
            << "mode " << mode << " start " << std::hex << start << std::dec << " shifts " << w;
      }
    }
  }
}

TEST(ApuNoise, ShiftsOncePerTablePeriod) {
  for (uint8_t index : {0, 3, 8, 15}) {
    Apu apu(Region::Ntsc);
    apu.write_register(0x400E, index);
    const uint16_t period = apu.noise.period;
    apu.noise.timer = 0;
    apu.noise.shift = 0x7FFF;  // every shift changes the value
    uint32_t shifts = 0;
    uint16_t last = apu.noise.shift;
    // With the timer at 0 the first shift falls on cycle 1 and the twentieth 19 periods later,
    // still inside the window. For a period of 4 that is cycle 77 of 80.
    for (uint32_t i = 0; i < 20u * period; ++i) {
      apu.tick();
      if (apu.noise.shift != last) ++shifts;
      last = apu.noise.shift;
    }
    EXPECT_EQ(shifts, 20u) << "index " << int{index};
  }
}

TEST(ApuNoise, LevelFollowsShiftBitAndLength) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4015, 0x08);
  // $1A is constant volume 10. Bit 0 of the shift register gates it: $0002 lets it through, $0003
  // silences it, and a length of 0 silences it whatever that bit says.
  apu.write_register(0x400C, 0x1A);
  apu.write_register(0x400F, 0x08);
  apu.tick();
  apu.noise.shift = 0x0002;
  EXPECT_EQ(noise_output(apu.noise), 10);
  apu.noise.shift = 0x0003;
  EXPECT_EQ(noise_output(apu.noise), 0);
  apu.noise.shift = 0x0002;
  apu.noise.length.counter = 0;
  EXPECT_EQ(noise_output(apu.noise), 0);
}

TEST(ApuRobustness, OutOfRangeFieldsFromAStateStayBounded) {
  // Values no register write produces but a damaged state could carry.
  Apu apu(Region::Ntsc);
  apu.write_register(0x4015, 0x0F);
  for (Pulse* p : {&apu.pulse1, &apu.pulse2}) {
    // The length is non-zero so that it does not silence the channel by itself.
    p->length.counter = 255;
    p->envelope.constant = true;
    p->envelope.volume = 200;
    p->duty = 9;
    p->duty_step = 200;
    p->period = 0xFFFF;
    p->sweep_shift = 200;
    p->sweep_enabled = true;
    p->sweep_negate = true;
  }
  apu.noise.period = 0;
  apu.noise.length.counter = 255;
  apu.noise.envelope.decay = 99;
  apu.triangle.step = 77;
  apu.dmc.rate = 1;
  apu.dmc.bits_remaining = 0;
  apu.dmc.output = 255;
  apu.sequencer_cycle = 0xFFFFFFF0u;
  EXPECT_LE(pulse_output(apu.pulse1), 15);
  EXPECT_LE(noise_output(apu.noise), 15);
  EXPECT_LE(triangle_output(apu.triangle), 15);
  EXPECT_LE(dmc_output(apu.dmc), 127);
  for (int i = 0; i < 100000; ++i) {
    apu.tick();
    apu_test::serve_dmc(apu, 0xFF);
  }
  // The sample count follows from the cycles run alone, whatever the channel fields hold: 100000 *
  // 48000 / 1789772 rounds down to 2681. The product is above 32 bits, hence the ull.
  EXPECT_EQ(apu.samples.size(), 100000ull * 48000 / 1789772);
  EXPECT_LE(pulse_output(apu.pulse1), 15);
  EXPECT_LE(pulse_output(apu.pulse2), 15);
}

}  // namespace
}  // namespace nes::apu_channels_test
