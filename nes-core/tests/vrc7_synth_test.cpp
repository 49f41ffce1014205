// The FM synthesizer's output is part of every VRC7 game's samples: faster
// code and other processors must give the same float bits. The reference is a fingerprint of a
// long run under register writes that reach every patch field, every
// envelope state, feedback, half waves, tremolo, vibrato, sustain and the
// sound reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "mappers/vrc7_fm.h"
#include "state/codec.h"

namespace nes::vrc7_synth_test {
namespace {

struct Fingerprint {
  uint64_t hash = 0xCBF29CE484222325ull;
  void add(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  }
};

// Register numbers the synthesizer acts on, and a few it only stores.
constexpr uint8_t kRegs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20,
                             0x21, 0x22, 0x23, 0x24, 0x25, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x08, 0x16, 0x3F};

struct SynthRun {
  uint64_t outputs;  // fingerprint of every step's output
  uint64_t levels;   // fingerprint of the envelope levels and phases at the end of each burst
};

SynthRun run(uint32_t seed, int bursts) {
  std::mt19937 rng(seed);
  Vrc7Fm fm;
  Fingerprint out;
  Fingerprint state;
  for (int b = 0; b < bursts; ++b) {
    const uint32_t r = rng();
    if (r % 97 == 0) fm.reset();
    for (uint32_t w = r % 5; w != 0; --w) {
      const uint32_t pick = rng();
      fm.write(kRegs[pick % sizeof kRegs], static_cast<uint8_t>(pick >> 8));
    }
    const bool silenced = (r >> 8) % 41 == 0;
    for (uint32_t s = 1 + (r >> 16) % 300; s != 0; --s) {
      fm.step(silenced);
      out.add(std::bit_cast<uint32_t>(fm.output()));
    }
    for (int ch = 0; ch < 6; ++ch) {
      const FmChannel& c = fm.channel(ch);
      for (const float f : {c.mod_level, c.car_level, c.mod_phase, c.car_phase, c.fb_prev, c.fb_last})
        state.add(std::bit_cast<uint32_t>(f));
      state.add(static_cast<uint32_t>(c.mod_state) | static_cast<uint32_t>(c.car_state) << 8);
    }
  }
  return {out.hash, state.hash};
}

TEST(Vrc7Synth, OutputBitsStayTheSame) {
  struct Case {
    uint32_t seed;
    int bursts;
    uint64_t outputs;
    uint64_t levels;
  };
  const Case cases[] = {
      {1, 1000, 0x7907924404E72432ull, 0x4F969C12798DF30Aull},
      {2024, 1000, 0xB289F73E83F8051Aull, 0x34081AF43662F28Eull},
      {77, 400, 0x64B7DCADCE0FD5FBull, 0x53E9BF07E1F903E6ull},
  };
  for (const Case& c : cases) {
    const SynthRun r = run(c.seed, c.bursts);
    EXPECT_EQ(r.outputs, c.outputs) << "seed " << c.seed << std::hex << " outputs 0x" << r.outputs;
    EXPECT_EQ(r.levels, c.levels) << "seed " << c.seed << std::hex << " levels 0x" << r.levels;
  }
}

// Each set of instructions is run side by side with the plain one under the
// same random register writes; every step's output and every channel's
// state at the end of each burst must have the same bits, so that a game
// sounds the same on every processor.
TEST(Vrc7Synth, EveryLaneSetMatchesThePlainOneStepByStep) {
  constexpr int kBursts = 30000;  // some 4.5 million steps
  for (const FmLaneSet set : {FmLaneSet::Plain, FmLaneSet::Avx2, FmLaneSet::Avx512}) {
    if (!fm_lanes_usable(set)) continue;
    SCOPED_TRACE(static_cast<int>(set));
    std::mt19937 rng(0x7C7u + static_cast<uint32_t>(set));
    Vrc7Fm plain(FmLaneSet::Plain);
    Vrc7Fm fast(set);
    // The same steps in runs (Vrc7Fm::steps), as a board's level batches
    // take them.
    Vrc7Fm runs(set);
    uint64_t steps = 0;
    for (int b = 0; b < kBursts; ++b) {
      const uint32_t r = rng();
      if (r % 2003 == 0) {  // rare: the LFO runs far past its first turns
        plain.reset();
        fast.reset();
        runs.reset();
      }
      for (uint32_t w = r % 6; w != 0; --w) {
        const uint32_t pick = rng();
        const uint8_t reg = kRegs[pick % sizeof kRegs];
        for (Vrc7Fm* fm : {&plain, &fast, &runs}) fm->write(reg, static_cast<uint8_t>(pick >> 8));
      }
      const bool silenced = (r >> 8) % 53 == 0;
      const uint32_t burst = 1 + (r >> 16) % 300;
      std::vector<float> run_out(burst);
      if (silenced) {
        for (uint32_t n = 0; n < burst; ++n) runs.step(true);
      } else {
        // Runs of 1 to 16 steps.
        for (uint32_t done = 0; done < burst;) {
          const uint32_t m = std::min<uint32_t>(burst - done, 1 + (r >> 24) % 16);
          runs.steps(m, &run_out[done]);
          done += m;
        }
      }
      for (uint32_t n = 0; n < burst; ++n, ++steps) {
        plain.step(silenced);
        fast.step(silenced);
        ASSERT_EQ(std::bit_cast<uint32_t>(fast.output()), std::bit_cast<uint32_t>(plain.output()))
            << "step " << steps << " burst " << b;
        if (!silenced) {
          ASSERT_EQ(std::bit_cast<uint32_t>(run_out[n]), std::bit_cast<uint32_t>(plain.output()))
              << "run step " << steps << " burst " << b;
        }
      }
      ASSERT_EQ(std::bit_cast<uint32_t>(runs.output()), std::bit_cast<uint32_t>(plain.output())) << "burst " << b;
      for (int ch = 0; ch < 6; ++ch) {
        const FmChannel a = plain.channel(ch);
        for (const Vrc7Fm* fm : {&fast, &runs}) {
          const FmChannel f = fm->channel(ch);
          const float plain_floats[] = {a.mod_level, a.car_level, a.mod_phase, a.car_phase, a.fb_prev, a.fb_last};
          const float fast_floats[] = {f.mod_level, f.car_level, f.mod_phase, f.car_phase, f.fb_prev, f.fb_last};
          for (int i = 0; i < 6; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(fast_floats[i]), std::bit_cast<uint32_t>(plain_floats[i]))
                << "channel " << ch << " value " << i << " burst " << b << (fm == &runs ? " (runs)" : "");
          ASSERT_EQ(f.mod_state, a.mod_state);
          ASSERT_EQ(f.car_state, a.car_state);
        }
      }
    }
  }
}

// A synthesizer whose LFO's time is `time`, through its record: the one
// `from` holds, with that time put in.
void set_lfo_time(Vrc7Fm& fm, const Vrc7Fm& from, float time) {
  std::vector<uint8_t> bytes;
  std::vector<FloatNote> notes;
  StateFloatNotes w(bytes, notes);
  Vrc7Fm::running_record(w, from);
  Vrc7Fm::lfo_record(w, from);
  for (const FloatNote& n : notes) {
    if (std::string_view(n.name) != "lfo_time") continue;
    const auto bits = std::bit_cast<uint32_t>(time);
    for (size_t i = 0; i < 4; ++i) bytes[n.at + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  StateReader r(bytes);
  Vrc7Fm::running_record(r, fm);
  Vrc7Fm::lfo_record(r, fm);
  ASSERT_TRUE(r.ok()) << r.error();
  fm.restore(from.regs());
}

// The running synthesizer as its record carries it.
std::vector<uint8_t> running(const Vrc7Fm& fm) {
  std::vector<uint8_t> bytes;
  StateWriter w(bytes);
  Vrc7Fm::running_record(w, fm);
  Vrc7Fm::lfo_record(w, fm);
  return bytes;
}

// The LFO's time goes back by its period alike on every set of
// instructions, one step at a time and in runs: from a time a few hundred
// steps below the period, with notes that follow the tremolo and the
// vibrato, every step's output and the running state after (the LFO's
// time and values ahead among it) have the same bits.
TEST(Vrc7Synth, EveryLaneSetTakesTheLfoBackAlike) {
  Vrc7Fm notes(FmLaneSet::Plain);
  const uint8_t custom[8] = {0xE1, 0xE1, 0x10, 0x07, 0xF0, 0xF0, 0x00, 0x00};  // both operators follow both
  for (uint8_t r = 0; r < 8; ++r) notes.write(r, custom[r]);
  const uint8_t instruments[6] = {0x00, 0x20, 0xA0, 0xB0, 0xC0, 0x00};  // custom, 2, 10, 11, 12
  for (uint8_t ch = 0; ch < 6; ++ch) {
    notes.write(uint8_t(0x30 + ch), instruments[ch]);
    notes.write(uint8_t(0x10 + ch), uint8_t(0x40 + 17 * ch));
    notes.write(uint8_t(0x20 + ch), uint8_t(0x18 + ch));  // key on, block 4 or more
  }
  for (int i = 0; i < 50; ++i) notes.step(false);
  const float start = Vrc7Fm::kLfoPeriod - 400 * 2.0114248e-5f;
  constexpr size_t kSteps = 1000;

  Vrc7Fm plain(FmLaneSet::Plain);
  set_lfo_time(plain, notes, start);
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < kSteps; ++i) {
    plain.step(false);
    expected.push_back(std::bit_cast<uint32_t>(plain.output()));
  }
  // The time went back: 600 steps and the values ahead past it.
  const std::vector<uint8_t> after = running(plain);
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) bits |= uint32_t{after[after.size() - 4 + i]} << (8 * i);
  EXPECT_LT(std::bit_cast<float>(bits), 700 * 2.0114248e-5f);
  for (const FmLaneSet set : {FmLaneSet::Plain, FmLaneSet::Avx2, FmLaneSet::Avx512}) {
    if (!fm_lanes_usable(set)) continue;
    SCOPED_TRACE(static_cast<int>(set));
    for (const size_t run : {size_t{1}, size_t{7}, size_t{16}, size_t{333}}) {
      Vrc7Fm fm(set);
      set_lfo_time(fm, notes, start);
      std::vector<float> out(kSteps);
      for (size_t done = 0; done < kSteps; done += run) fm.steps(std::min(run, kSteps - done), &out[done]);
      for (size_t i = 0; i < kSteps; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), expected[i]) << "step " << i << " in runs of " << run;
      EXPECT_EQ(running(fm), running(plain)) << "runs of " << run;
    }
  }
}

}  // namespace
}  // namespace nes::vrc7_synth_test
