#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "board_record_layouts.h"
#include "expansion_board_image.h"

namespace nes::vrc7_board_test {
namespace {

using testing::expansion_board;
using testing::run_audio;

NametableRam g_nt{};

std::unique_ptr<Mapper> vrc7(std::optional<uint8_t> sub = std::nullopt) {
  return expansion_board({.mapper = 85, .nes2_submapper = sub, .prg = 512 * 1024, .chr = 256 * 1024});
}

void sound(Mapper& m, uint8_t reg, uint8_t v) {
  m.cpu_write(0x9010, reg);
  m.cpu_write(0x9030, v);
}

// A custom instrument that is close to a pure sine on the carrier: the
// modulator is attenuated by its total level, both envelopes jump to full
// level and hold.
void pure_sine(Mapper& m) {
  const uint8_t patch[8] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x00};
  for (uint8_t r = 0; r < 8; ++r) sound(m, r, patch[r]);
}

void key_on(Mapper& m, int ch, uint8_t block, uint16_t fnum, uint8_t instrument, uint8_t volume, bool sustain = false) {
  sound(m, uint8_t(0x30 + ch), uint8_t((instrument << 4) | volume));
  sound(m, uint8_t(0x10 + ch), uint8_t(fnum));
  sound(m, uint8_t(0x20 + ch), uint8_t(0x10 | (sustain ? 0x20 : 0) | (block << 1) | (fnum >> 8)));
}

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float s : v) p = std::max(p, std::fabs(s));
  return p;
}

TEST(Vrc7Board, AddressLinesBySubmapper) {
  struct Case {
    std::optional<uint8_t> sub;
    uint16_t addr;
    uint16_t window;  // where bank 9 shows up
  };
  const Case cases[] = {
      {std::nullopt, 0x8008, 0xA000},
      {std::nullopt, 0x8010, 0xA000},
      {std::nullopt, 0x8000, 0x8000},
      {0, 0x8008, 0xA000},
      {2, 0x8008, 0x8000},
      {2, 0x8010, 0xA000},
      {1, 0x8010, 0x8000},
      {1, 0x8008, 0xA000},
      {std::nullopt, 0x9000, 0xC000},
      {1, 0x9010, 0xC000},
  };
  for (const Case& c : cases) {
    auto m = vrc7(c.sub);
    ASSERT_TRUE(m);
    m->cpu_write(c.addr, 9);
    EXPECT_EQ(m->cpu_peek(c.window), 9) << int(c.sub.value_or(0xFF)) << " " << std::hex << c.addr;
    EXPECT_EQ(m->cpu_peek(0xE000), 63);
  }
}

TEST(Vrc7Board, ChrRegistersMirroringAndPrgRam) {
  auto m = vrc7();
  const uint16_t regs[8] = {0xA000, 0xA008, 0xB000, 0xB010, 0xC000, 0xC018, 0xD000, 0xD008};
  for (int i = 0; i < 8; ++i) m->cpu_write(regs[i], uint8_t(40 + i));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m->ppu_peek(uint16_t(i * 0x400 + 5), g_nt), 40 + i);
  EXPECT_EQ(m->board().prg_ram.size(), 8192u);
  m->cpu_write(0x6000, 1);
  EXPECT_EQ(m->cpu_peek(0x6000), std::nullopt);
  m->cpu_write(0xE000, 0x83);
  EXPECT_EQ(m->board().mirroring, Mirroring::SingleScreenUpper);
  EXPECT_EQ(m->cpu_peek(0x6000), 0);
  m->cpu_write(0x6000, 1);
  EXPECT_EQ(m->cpu_peek(0x6000), 1);
}

TEST(Vrc7Board, SoundPortsAndRegisterWrap) {
  auto m = vrc7();
  sound(*m, 0x50, 0x77);  // wraps to register $10
  EXPECT_EQ(m->save_state()[20 + 0x10], 0x77);
  auto b = vrc7(1);  // $9010 is a first write on this wiring
  b->cpu_write(0x9010, 0x05);
  EXPECT_EQ(b->cpu_peek(0xC000), 5);
}

int ticks_to_irq(Mapper& m, int limit) {
  for (int i = 1; i <= limit; ++i) {
    m.cpu_tick();
    if (m.irq()) return i;
  }
  return -1;
}

TEST(Vrc7Board, VrcIrq) {
  auto m = vrc7();
  m->cpu_write(0xE008, 0xFE);
  m->cpu_write(0xF000, 0x07);
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  m->cpu_write(0xF008, 0);
  EXPECT_FALSE(m->irq());
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  m->cpu_write(0xF000, 0x02);  // scanline mode
  m->cpu_write(0xE010, 0xFF);
  m->cpu_write(0xF000, 0x02);
  EXPECT_EQ(ticks_to_irq(*m, 1000), 114);
}

TEST(Vrc7Board, PitchFollowsBlockAndFnum) {
  struct Case {
    uint8_t block;
    uint16_t fnum;
    unsigned steps_per_period;
  };
  const Case cases[] = {{5, 256, 64}, {4, 256, 128}, {6, 128, 64}, {7, 256, 16}, {3, 256, 256}};
  for (const Case& c : cases) {
    auto m = vrc7();
    pure_sine(*m);
    key_on(*m, 2, c.block, c.fnum, 0, 0);
    const size_t periods = 10;
    const auto samples = run_audio(*m, size_t(36) * c.steps_per_period * periods);
    EXPECT_NEAR(double(testing::rising_crossings(samples, 0.0f)), double(periods), 1.0)
        << int(c.block) << " " << c.fnum;
    EXPECT_NEAR(peak(samples), 0.07f, 0.001f);
  }
}

TEST(Vrc7Board, VolumeStepsAreThreeDecibels) {
  for (uint8_t volume : {0, 1, 2, 5, 10, 15}) {
    auto m = vrc7();
    pure_sine(*m);
    key_on(*m, 0, 5, 256, 0, volume);
    const float want = 0.07f * std::pow(10.0f, -3.0f * volume / 20.0f);
    EXPECT_NEAR(peak(run_audio(*m, 36 * 64 * 4)) / want, 1.0f, 0.01f) << int(volume);
  }
}

TEST(Vrc7Board, BuiltInInstrumentsAreTheStandardPatches) {
  const uint8_t patches[15][8] = {
      {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27}, {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
      {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12}, {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
      {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28}, {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
      {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07}, {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
      {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01}, {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
      {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12}, {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
      {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02}, {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
      {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06},
  };
  for (uint8_t inst = 1; inst <= 15; ++inst) {
    auto built_in = vrc7();
    auto custom = vrc7();
    for (uint8_t r = 0; r < 8; ++r) sound(*custom, r, patches[inst - 1][r]);
    key_on(*built_in, 4, 4, 0x159, inst, 2);
    key_on(*custom, 4, 4, 0x159, 0, 2);
    auto a = run_audio(*built_in, 36 * 3000);
    auto b = run_audio(*custom, 36 * 3000);
    EXPECT_GT(peak(a), 0.005f) << int(inst);
    EXPECT_EQ(a, b) << int(inst);
    // Key-off goes on playing the same way.
    sound(*built_in, 0x24, 0x08);
    sound(*custom, 0x24, 0x08);
    EXPECT_EQ(run_audio(*built_in, 36 * 500), run_audio(*custom, 36 * 500)) << int(inst);
  }
}

TEST(Vrc7Board, SustainedKeyOffReleasesAtRateFive) {
  std::vector<float> tails[2][2];  // [sustain][patch release 0 or 15]
  for (int sus = 0; sus < 2; ++sus) {
    for (int rel = 0; rel < 2; ++rel) {
      auto m = vrc7();
      pure_sine(*m);
      sound(*m, 7, rel ? 0x0F : 0x00);
      key_on(*m, 1, 5, 256, 0, 0, sus != 0);
      testing::run_cycles(*m, 36 * 100);
      sound(*m, 0x21, uint8_t((sus ? 0x20 : 0) | (5 << 1)));  // key off
      tails[sus][rel] = run_audio(*m, 36 * 2000);
    }
  }
  EXPECT_EQ(tails[1][0], tails[1][1]);
  EXPECT_NE(tails[0][0], tails[0][1]);
  // Rate 5 is much slower than 15: late in the tail only the sustained note sounds.
  const auto late = [](const std::vector<float>& v) { return peak(std::vector<float>(v.end() - 36 * 500, v.end())); };
  EXPECT_GT(late(tails[1][0]), 0.01f);
  EXPECT_LT(late(tails[0][1]), 0.001f);
}

TEST(Vrc7Board, OutputHoldsBetweenSynthesisSteps) {
  auto m = vrc7();
  pure_sine(*m);
  key_on(*m, 0, 7, 300, 0, 0);
  const auto s = run_audio(*m, 36 * 50);
  for (size_t i = 0; i < s.size(); ++i) {
    if ((i + 1) % 36 != 0) {
      EXPECT_EQ(s[i], i == 0 ? 0.0f : s[i - 1]) << i;
    }
  }
}

TEST(Vrc7Board, SoundResetSilencesAndClearsChannels) {
  auto m = vrc7();
  pure_sine(*m);
  key_on(*m, 0, 5, 256, 0, 0);
  testing::run_cycles(*m, 36 * 20);
  EXPECT_NE(m->audio_sample(), 0.0f);
  m->cpu_write(0xE000, 0x40);
  testing::run_cycles(*m, 36);
  EXPECT_EQ(m->audio_sample(), 0.0f);
  const auto s = m->save_state();
  EXPECT_TRUE(std::all_of(s.begin() + 20, s.begin() + 84, [](uint8_t b) { return b == 0; }));  // the registers
  m->cpu_write(0xE000, 0x00);
  EXPECT_EQ(peak(run_audio(*m, 36 * 100)), 0.0f);
}

// Two notes keyed on with a slow attack, still quiet after 64 steps.
std::unique_ptr<Mapper> slow_attack_notes() {
  auto a = vrc7();
  const uint8_t slow_attack[8] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0x20, 0x00, 0x00};
  for (uint8_t r = 0; r < 8; ++r) sound(*a, r, slow_attack[r]);
  testing::run_cycles(*a, 36 * 2);  // idle channels settle at level 48
  key_on(*a, 3, 5, 256, 0, 0);
  key_on(*a, 5, 6, 300, 0, 4);
  a->cpu_write(0xE000, 0x81);
  EXPECT_LT(peak(run_audio(*a, 36 * 64)), 0.02f);
  return a;
}

// The record carries the running synthesizer: a board loaded mid-attack,
// with the LFO and the step divider where they stood, plays on exactly as
// the one saved.
TEST(Vrc7Board, LoadedStateContinuesTheNotes) {
  auto a = slow_attack_notes();
  testing::run_cycles(*a, 36 * 7 + 11);
  sound(*a, 0x31, 0xA3);  // instrument 10: tremolo and feedback
  key_on(*a, 1, 4, 345, 10, 3);
  testing::run_cycles(*a, 36 * 40 + 5);

  ASSERT_EQ(a->save_state().size(), 383u);

  auto b = vrc7();
  key_on(*b, 0, 4, 300, 2, 0);
  testing::run_cycles(*b, 36 * 13 + 7);
  ASSERT_TRUE(b->load_state(a->save_state()).has_value());
  EXPECT_EQ(b->save_state(), a->save_state());
  EXPECT_EQ(run_audio(*b, 36 * 300), run_audio(*a, 36 * 300));
}

// A record written before it carried the running synthesizer rebuilds the
// chip from its registers: the keyed notes start again, from full level.
TEST(Vrc7Board, OlderRecordRestartsNotesFromFullLevel) {
  auto a = slow_attack_notes();
  const auto s = testing::older_record(a->save_state(), 85);
  ASSERT_EQ(s.size(), 84u);

  auto b = vrc7();
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(testing::older_record(b->save_state(), 85), s);
  EXPECT_EQ(b->cpu_peek(0x6000), 0);  // control restored: RAM enabled
  const auto loaded = run_audio(*b, 36 * 64);
  EXPECT_GT(peak(loaded), 0.05f);

  // The same as a fresh board given the same register values in order.
  auto c = vrc7();
  c->cpu_write(0xE000, 0x81);
  for (uint8_t r = 0; r < 64; ++r) sound(*c, r, s[20 + r]);
  EXPECT_EQ(run_audio(*c, 36 * 64), loaded);
}

// The level's moves handed out in batches against single ticks: each move
// lands on the tick it names, and the board ends where ticking leaves it
// (IRQ counter, step phase), whether the batches fill up or not.
TEST(Vrc7Board, LevelMovesInBatchesMatchSingleTicks) {
  struct Case {
    uint8_t irq_control;  // $F000
    uint8_t control;      // $E000
    size_t max;           // moves per batch
    uint64_t ticks;
  };
  const Case cases[] = {
      {0x00, 0x00, 16, 3000},  // no IRQ: batches fill up
      {0x02, 0x00, 3, 2000},   // scanline IRQ
      {0x06, 0x00, 1, 700},    // cycle IRQ: the run ends before it rises
      {0x02, 0x40, 16, 800},   // silenced
  };
  const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "irq " << int(c.irq_control) << " control " << int(c.control) << " max "
                                      << c.max);
    auto fast = vrc7();
    auto slow = vrc7();
    for (Mapper* m : {fast.get(), slow.get()}) {
      pure_sine(*m);
      key_on(*m, 0, 4, 0x120, 0, 0);
      key_on(*m, 1, 3, 0x1A0, 3, 2);
      m->cpu_write(0xE008, 0x00);
      m->cpu_write(0xF000, c.irq_control);
      testing::run_cycles(*m, 36 * 3 + 7);  // the step phase away from its start
      m->cpu_write(0xE000, c.control);
    }
    const uint64_t n = std::min(c.ticks, fast->fast()->quiet_ticks());
    const testing::LevelBatches got = testing::run_level_batches(*fast, n, c.max);
    EXPECT_EQ(got.levels, testing::level_bits(*slow, n));
    EXPECT_EQ(fast->irq(), slow->irq());
    EXPECT_EQ(fast->save_state(), slow->save_state());
    for (int i = 0; i < 36 * 3; ++i) {
      fast->cpu_tick();
      slow->cpu_tick();
      ASSERT_EQ(bits(fast->audio_sample()), bits(slow->audio_sample())) << "tick " << i << " after the run";
    }
  }
}

TEST(Vrc7Board, SurvivesRandomUseAndKeepsItsRecord) {
  {
    auto m = testing::expansion_board({.mapper = 85, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
  {
    auto m = testing::expansion_board({.mapper = 85, .nes2_submapper = 1});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1001);
  }
}

}  // namespace
}  // namespace nes::vrc7_board_test
