// Mixing tables, the 48 kHz averaging, the output filters and the packed
// stereo words.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "apu/apu.h"
#include "apu_test_util.h"

namespace nes::mix_output_test {
namespace {

using apu_test::run;

// The left sample is the low half of the word and the right one the high half; the cast restores
// the sign, so 0xFFFF reads as -1.
int16_t left(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
int16_t right(uint32_t word) { return static_cast<int16_t>(word >> 16); }

// The index is the sum of both pulse volumes, 0 to 30. The curve bends: 30 gives 0.258, less than
// twice the 0.149 of 15, so a linear table would fail here.
TEST(MixTable, PulseEntries) {
  struct Case {
    int n;
    float value;
  };
  for (const Case c :
       {Case{0, 0.0f}, Case{1, 0.011652892455458641f}, Case{15, 0.14937682449817657f}, Case{30, 0.2584831118583679f}}) {
    EXPECT_FLOAT_EQ(pulse_mix_table()[c.n], c.value) << c.n;
  }
  for (int n = 1; n < 31; ++n) EXPECT_GT(pulse_mix_table()[n], pulse_mix_table()[n - 1]);
}

// Each channel is checked alone at full level and then all together. The three single values add
// up to about 0.995 but mix to 0.742, so the channels cannot be mixed separately and summed.
TEST(MixTable, TriangleNoiseDmc) {
  struct Case {
    uint8_t tri, noise, dmc;
    float value;
  };
  for (const Case c : {Case{0, 0, 0, 0.0f}, Case{15, 0, 0, 0.24641203880310059f}, Case{0, 15, 0, 0.17443053424358368f},
                       Case{0, 0, 127, 0.5742636919021606f}, Case{15, 15, 127, 0.7415162324905396f}}) {
    EXPECT_FLOAT_EQ(tnd_mix(c.tri, c.noise, c.dmc), c.value) << int{c.tri} << "/" << int{c.noise} << "/" << int{c.dmc};
  }
}

TEST(MixFilters, FixedCoefficients) {
  struct Case {
    // A pointer to member, so one table can name the filter to inspect on each region's Apu.
    const OnePoleFilter Apu::*filter;
    uint32_t bits;
    bool high_pass;
    double cutoff_hz;
  };
  const Case cases[] = {
      {&Apu::highpass_90, 0x3F7D04E9, true, 90.0},
      {&Apu::highpass_440, 0x3F720EF5, true, 440.0},
      {&Apu::lowpass_14k, 0x3F259F9F, false, 14000.0},
  };
  // The filters run at the 48 kHz output rate, not at the CPU clock, so the coefficients must be
  // the same in all regions.
  for (const Region region : {Region::Ntsc, Region::Pal, Region::Dendy}) {
    const Apu apu(region);
    for (const Case& c : cases) {
      const OnePoleFilter& f = apu.*c.filter;
      // Compares the exact bits, because a coefficient off by one rounding step could still pass
      // the tolerance below and yet change output samples.
      EXPECT_EQ(std::bit_cast<uint32_t>(f.coefficient), c.bits);
      EXPECT_EQ(f.high_pass, c.high_pass);
      EXPECT_EQ(f.prev_input, 0.0f);
      EXPECT_EQ(f.prev_output, 0.0f);
      // The single-precision value of an RC section at the output rate.
      const double rc = 1.0 / (2.0 * std::numbers::pi * c.cutoff_hz);
      const double dt = 1.0 / 48000.0;
      // A high-pass section keeps rc / (rc + dt) and a low-pass one dt / (rc + dt). At 90 Hz rc is
      // about 1768 us against a dt of 20.8 us, giving 0.9884.
      const double expected = c.high_pass ? rc / (rc + dt) : dt / (rc + dt);
      EXPECT_NEAR(f.coefficient, expected, 1e-7) << c.cutoff_hz;
    }
  }
}

TEST(MixOutput, FortyEightThousandSamplesPerEmulatedSecond) {
  struct Case {
    Region region;
    uint64_t cycles_per_second;
  };
  for (const Case c : {Case{Region::Ntsc, 1'789'772}, Case{Region::Pal, 1'662'607}, Case{Region::Dendy, 1'773'447}}) {
    Apu apu(c.region);
    // Stops one cycle short, so the last sample of the second must still be pending; the single
    // tick below has to complete it.
    run(apu, c.cycles_per_second - 1);
    EXPECT_EQ(apu.samples.size(), 47999u) << static_cast<int>(c.region);
    apu.tick();
    EXPECT_EQ(apu.samples.size(), 48000u) << static_cast<int>(c.region);
    // A phase of exactly zero means no remainder is carried into the next second, so the rate does
    // not drift.
    EXPECT_EQ(apu.resample_phase, 0u);
  }
}

TEST(MixOutput, SamplesPerFrame) {
  struct Case {
    Region region;
    uint64_t frame_cycles;
    size_t low, high;
  };
  // 29781 * 48000 / 1789772 is about 798.7, so NTSC frames alternate between 798 and 799 samples;
  // PAL works out at about 959.9.
  for (const Case c : {Case{Region::Ntsc, 29781, 798, 799}, Case{Region::Pal, 33248, 959, 960}}) {
    Apu apu(c.region);
    for (int frame = 0; frame < 30; ++frame) {
      run(apu, c.frame_cycles);
      EXPECT_GE(apu.samples.size(), c.low);
      EXPECT_LE(apu.samples.size(), c.high);
      apu.samples.clear();
    }
    // Clearing a vector keeps its capacity, so the buffer still has room for more than two frames
    // of samples.
    EXPECT_GE(apu.samples.capacity(), 2048u);
  }
}

TEST(MixOutput, ConstantLevelThroughTheFilters) {
  // First output samples of a constant 0.01 mix, worked out by hand through
  // the three filters and the gain of 38,000. The triangle rests at level 15
  // from power-on; muting it leaves a zero baseline.
  Apu apu(Region::Ntsc);
  apu.mute = kMuteTriangle;
  apu.board_audio = 0.01f;
  while (apu.samples.size() < 5) apu.tick();
  // The first value is 0.01 * 0.98836 * 0.94554 * 0.64697 * 38000 = 229.75, with the fraction
  // dropped. The low-pass filter makes the next samples rise, then the high-pass filters pull the
  // constant down.
  const int16_t expected[] = {229, 295, 304, 294, 277};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(left(apu.samples[i]), expected[i]) << i;
    EXPECT_EQ(right(apu.samples[i]), expected[i]) << i;
  }
}

TEST(MixOutput, SampleIsTheAverageOfItsCycles) {
  // The first NTSC sample covers 38 cycles; a level on one of them counts 1/38.
  Apu apu(Region::Ntsc);
  apu.mute = kMuteTriangle;
  // 1,789,772 / 48,000 is 37.3, so the first sample completes on cycle 38. One cycle of 0.38
  // averages to 0.01, which gives the same 229 as the constant level in the test above.
  apu.board_audio = 0.38f;
  apu.tick();
  apu.board_audio = 0.0f;
  while (apu.samples.empty()) apu.tick();
  EXPECT_EQ(apu.cycles, 38u);
  EXPECT_EQ(left(apu.samples[0]), 229);
  // The accumulator must start empty for the next sample, or this one would leak into its average.
  EXPECT_EQ(apu.sample_count, 0u);
  EXPECT_EQ(apu.sample_sum, 0.0f);
}

TEST(MixOutput, SilenceSettlesToZero) {
  // Power-on: the triangle holds level 15, a constant the high-pass filters
  // remove within a fraction of a second.
  Apu apu(Region::Ntsc);
  // A quarter of a second lets the power-on step die away; the samples holding it are dropped
  // before the check.
  run(apu, 1'789'772 / 4);
  apu.samples.clear();
  run(apu, 29781);
  ASSERT_FALSE(apu.samples.empty());
  for (uint32_t w : apu.samples) EXPECT_EQ(w, 0u);

  Apu muted(Region::Ntsc);
  // Without the triangle's resting level there is no step to decay, so the output is zero from the
  // first sample.
  muted.mute = kMuteTriangle;
  run(muted, 29781);
  for (uint32_t w : muted.samples) EXPECT_EQ(w, 0u);
}

TEST(MixOutput, DmcStepDecaysBackToZero) {
  Apu apu(Region::Ntsc);
  apu.mute = kMuteTriangle;
  // This register sets the DMC level directly, which gives a single large step with no sample
  // playback.
  apu.write_register(0x4011, 127);
  run(apu, 1000);
  ASSERT_FALSE(apu.samples.empty());
  EXPECT_GT(left(apu.samples[0]), 10000);
  apu.samples.clear();
  run(apu, 1'789'772 / 4);  // a quarter second
  // Looks at the last 100 samples, where the decay has finished; a difference of one unit is
  // allowed.
  for (size_t i = apu.samples.size() - 100; i < apu.samples.size(); ++i) {
    EXPECT_LE(std::abs(left(apu.samples[i])), 1) << i;
  }

  // Dropping the level swings the output negative; both halves carry it.
  apu.samples.clear();
  apu.write_register(0x4011, 0);
  // 200 cycles complete at least five samples, so the second one read below exists.
  run(apu, 200);
  ASSERT_FALSE(apu.samples.empty());
  const uint32_t w = apu.samples[1];  // the first may straddle the write
  EXPECT_LT(left(w), -10000);
  EXPECT_EQ(w >> 16, w & 0xFFFF);
}

TEST(MixOutput, WordsAreClampedAndPackedTwice) {
  struct Case {
    float board;
    uint32_t word;
  };
  // A level of 10 would come out near 229,750 and is held at 32767; -10 is held at -32768. The
  // third case comes to about -1.38, which is cut toward zero to -1, so both halves read 0xFFFF.
  for (const Case c :
       {Case{10.0f, 0x7FFF7FFFu}, Case{-10.0f, 0x80008000u}, Case{-0.00006f, 0xFFFFFFFFu}, Case{0.0f, 0u}}) {
    Apu apu(Region::Ntsc);
    apu.mute = kMuteTriangle;
    apu.board_audio = c.board;
    while (apu.samples.empty()) apu.tick();
    EXPECT_EQ(apu.samples[0], c.word) << c.board;
  }
}

TEST(MixOutput, MutedChannelsContributeNothing) {
  struct Case {
    const char* name;
    uint8_t mute;
    bool silent;
  };
  const Case cases[] = {
      {"nothing muted", 0, false},
      {"pulse 1 muted", kMutePulse1, true},
      {"other channels muted", kMutePulse2 | kMuteNoise | kMuteDmc, false},
  };
  for (const Case& c : cases) {
    Apu apu(Region::Ntsc);
    // The triangle is muted in every case, since its resting level alone would make the output
    // non-zero and hide the pulse.
    apu.mute = c.mute | kMuteTriangle;
    // Must precede the write to $4003: a disabled channel does not take the length value loaded
    // there and would stay silent.
    apu.write_register(0x4015, 0x01);
    apu.write_register(0x4000, 0xBF);  // duty 2, halted length, volume 15
    // A timer of 0x080 is above the lowest periods, at which a pulse channel is silenced.
    apu.write_register(0x4002, 0x80);
    apu.write_register(0x4003, 0x00);
    run(apu, 20000);
    bool any = false;
    for (uint32_t w : apu.samples) any = any || w != 0;
    EXPECT_EQ(!any, c.silent) << c.name;
    // Muting works on the output alone: the length counter still runs, so a program reading the
    // status sees no difference.
    EXPECT_EQ(apu.peek_status() & 1, 1) << c.name;  // the channel itself keeps running
  }
  Apu apu(Region::Ntsc);
  apu.mute = kMuteDmc | kMuteTriangle;
  // The full-scale DMC level used above for a large step must now leave no trace in the output.
  apu.write_register(0x4011, 127);
  run(apu, 2000);
  for (uint32_t w : apu.samples) EXPECT_EQ(w, 0u);
}

TEST(MixOutput, BoardAudioAddsToTheMix) {
  // The triangle is left unmuted in both, so its resting level is common to them and the board's
  // 0.05 is the one difference. 100 cycles give two samples, enough to compare the first.
  Apu with_board(Region::Ntsc);
  Apu without(Region::Ntsc);
  with_board.board_audio = 0.05f;
  run(with_board, 100);
  run(without, 100);
  ASSERT_EQ(with_board.samples.size(), without.samples.size());
  EXPECT_GT(left(with_board.samples[0]), left(without.samples[0]));
}

}  // namespace
}  // namespace nes::mix_output_test
