#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "board_record_layouts.h"
#include "expansion_board_image.h"

namespace nes::n163_board_test {
namespace {

using testing::expansion_board;
using testing::run_audio;

std::unique_ptr<Mapper> n163() {
  return expansion_board({.mapper = 19, .nes2_submapper = 0, .prg = 256 * 1024, .chr = 256 * 1024});
}

void poke_sound(Mapper& m, uint8_t addr, std::initializer_list<uint8_t> bytes) {
  m.cpu_write(0xF800, uint8_t(0x80 | addr));
  for (uint8_t b : bytes) m.cpu_write(0x4800, b);
}

TEST(N163Board, FactoryAddsPrgRamAndBanks) {
  auto m = n163();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->board().prg_ram.size(), 8192u);
  m->cpu_write(0x6123, 0x42);
  EXPECT_EQ(m->cpu_peek(0x6123), 0x42);
  m->cpu_write(0xE000, 0x45);  // bits 0-5 bank, bit 6 sound off
  m->cpu_write(0xE800, 0x07);
  m->cpu_write(0xF000, 0x08);
  EXPECT_EQ(m->cpu_peek(0x8000), 5);
  EXPECT_EQ(m->cpu_peek(0xA000), 7);
  EXPECT_EQ(m->cpu_peek(0xC000), 8);
  EXPECT_EQ(m->cpu_peek(0xE000), 31);
  EXPECT_EQ(m->cpu_peek(0x4700), std::nullopt);
}

TEST(N163Board, SoundPortAutoIncrementWrapsAndPeekHasNoEffect) {
  auto m = n163();
  poke_sound(*m, 0x7F, {0xAB});  // port wraps to 0 after 127
  m->cpu_write(0x4800, 0xCD);
  m->cpu_write(0xF800, 0xFF);
  EXPECT_EQ(m->cpu_peek(0x4800), 0xAB);
  EXPECT_EQ(m->cpu_peek(0x4FFF), 0xAB);
  EXPECT_EQ(m->cpu_read(0x4800), 0xAB);
  EXPECT_EQ(m->save_state()[18], 0x80);
  EXPECT_EQ(m->cpu_read(0x4800), 0xCD);
  m->cpu_write(0xF800, 0x05);  // no auto-increment
  m->cpu_write(0x4800, 0x11);
  m->cpu_write(0x4800, 0x22);
  EXPECT_EQ(m->cpu_read(0x4800), 0x22);
  EXPECT_EQ(m->cpu_read(0x4800), 0x22);
}

TEST(N163Board, IrqCounterRisesAtTheTopAndStays) {
  auto m = n163();
  m->cpu_write(0x5800, 0xFF);
  m->cpu_write(0x5000, 0xFE);
  EXPECT_FALSE(m->irq());
  m->cpu_tick();
  EXPECT_TRUE(m->irq());
  testing::run_cycles(*m, 10);
  EXPECT_EQ(m->cpu_peek(0x5000), 0xFF);
  EXPECT_EQ(m->cpu_peek(0x5800), 0xFF);
  EXPECT_TRUE(m->irq());
  m->cpu_write(0x5800, 0xFF);  // acknowledge; the count stays at the top
  testing::run_cycles(*m, 10);
  EXPECT_FALSE(m->irq());
  m->cpu_write(0x5000, 0x00);
  m->cpu_write(0x5800, 0x7F);  // disabled
  testing::run_cycles(*m, 40000);
  EXPECT_FALSE(m->irq());
  m->cpu_write(0x5800, 0xFF);
  m->cpu_write(0x5000, 0xF0);
  int n = 0;
  while (!m->irq() && n < 100) {
    m->cpu_tick();
    ++n;
  }
  EXPECT_EQ(n, 15);
}

TEST(N163Board, PpuBanksReachNametableRamOrChr) {
  struct Case {
    uint16_t reg;
    uint8_t value;
    uint8_t flags;  // $E800 bits 6-7
    uint16_t ppu;
    int want;  // CHR page, or -1/-2 for nametable RAM page 0/1
  };
  const Case cases[] = {
      {0xC800, 0xE1, 0, 0x2400, -2},    {0xC800, 0xE0, 0, 0x2400, -1},      {0xD000, 0x05, 0, 0x2800, 5},
      {0xD800, 0xFF, 0, 0x3C00, -2},    {0x8000, 0xE0, 0, 0x0000, -1},      {0x8000, 0xE0, 0x40, 0x0000, 0xE0},
      {0xB800, 0xE1, 0x40, 0x1C00, -2}, {0xB800, 0xE1, 0xC0, 0x1C00, 0xE1}, {0x9800, 0x21, 0, 0x0C00, 0x21},
  };
  for (const Case& c : cases) {
    auto m = n163();
    NametableRam nt{};
    nt[0x000 + 0x10] = 0xA0;
    nt[0x400 + 0x10] = 0xA1;
    m->cpu_write(0xE800, c.flags);
    m->cpu_write(c.reg, c.value);
    const uint8_t got = m->ppu_peek(uint16_t(c.ppu + 0x10), nt);
    const int want = c.want == -1 ? 0xA0 : c.want == -2 ? 0xA1 : c.want;
    EXPECT_EQ(got, want) << std::hex << c.reg << " " << int(c.value);
  }
}

TEST(N163Board, PpuWritesGoToNametableRamButNeverToChrBackedNametables) {
  auto m = expansion_board({.mapper = 19, .nes2_submapper = {}, .prg = 32 * 1024, .chr = 0});
  ASSERT_TRUE(m);
  NametableRam nt{};
  m->cpu_write(0xC000, 0xE1);
  m->cpu_write(0xC800, 0x02);
  m->ppu_write(0x2005, 0x55, nt);
  EXPECT_EQ(nt[0x405], 0x55);
  m->ppu_write(0x2405, 0x66, nt);  // CHR-backed nametable: dropped
  EXPECT_EQ(m->ppu_peek(0x2405, nt), 0);
  m->cpu_write(0x8800, 0x02);
  m->ppu_write(0x0405, 0x77, nt);  // CHR RAM page 2
  EXPECT_EQ(m->ppu_peek(0x2405, nt), 0x77);
}

// Channel 7 plays a 16-sample square (8 x 15, 8 x 0) at one sample per
// update; the other enabled channels are silent.
std::unique_ptr<Mapper> square_board(int channels) {
  auto m = n163();
  poke_sound(*m, 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  poke_sound(*m, 0x78, {0x00, 0x00, 0x00, 0x00, 0xF1, 0x00, 0x00, uint8_t(((channels - 1) << 4) | 0x0F)});
  return m;
}

TEST(N163Board, ChannelCountSetsUpdateRateAndMixDivisor) {
  for (int n : {1, 2, 3, 4, 8}) {
    auto m = square_board(n);
    const size_t period = size_t(16) * 15 * n;
    const auto s = run_audio(*m, period * 10);
    EXPECT_NEAR(double(testing::rising_crossings(s, 0.0f)), 10.0, 1.0) << n;
    EXPECT_FLOAT_EQ(*std::max_element(s.begin(), s.end()), 105.0f / float(n) * 0.0012500001f) << n;
    EXPECT_FLOAT_EQ(*std::min_element(s.begin(), s.end()), -120.0f / float(n) * 0.0012500001f) << n;
  }
}

TEST(N163Board, VolumeScalesTheWaveLinearly) {
  for (uint8_t volume : {0, 1, 2, 7, 15}) {
    auto m = square_board(1);
    poke_sound(*m, 0x7F, {volume});
    const auto s = run_audio(*m, 16 * 15 * 4);
    EXPECT_FLOAT_EQ(*std::max_element(s.begin(), s.end()), float(7 * volume) * 0.0012500001f) << int(volume);
    EXPECT_FLOAT_EQ(*std::min_element(s.begin(), s.end()), float(-8 * volume) * 0.0012500001f) << int(volume);
  }
}

TEST(N163Board, WaveLengthAndFrequency) {
  struct Case {
    uint8_t r4;        // length code and frequency bits 16-17
    uint8_t freq_mid;  // frequency bits 8-15
    size_t updates;    // per wave period
  };
  // A 256-sample wave (code 0) at 2 samples per update; 16 samples at half speed.
  const Case cases[] = {{0x02, 0x00, 128}, {0xF0, 0x80, 32}, {0xF1, 0x00, 16}, {0xE1, 0x00, 32}};
  for (const Case& c : cases) {
    auto m = n163();
    std::vector<uint8_t> wave(128, 0x00);
    const size_t samples = size_t(256 - (c.r4 & 0xFC));
    for (size_t i = 0; i < samples / 4; ++i) wave[i] = 0xFF;  // first half high
    m->cpu_write(0xF800, 0x80);
    for (uint8_t b : wave) m->cpu_write(0x4800, b);  // wraps over the channel bytes too
    poke_sound(*m, 0x78, {0x00, 0x00, c.freq_mid, 0x00, c.r4, 0x00, 0x00, 0x0F});
    const auto s = run_audio(*m, c.updates * 15 * 8);
    EXPECT_NEAR(double(testing::rising_crossings(s, 0.0f)), 8.0, 1.0) << std::hex << int(c.r4);
  }
}

// A phase at or past the wave's length (written by the program, or the
// frequency carrying it over) wraps by the length, however far over it is.
TEST(N163Board, PhaseWrapsByTheWaveLength) {
  struct Case {
    uint32_t phase;
    uint32_t freq;  // bits 16-17 go into the length byte
    uint8_t length_code;
    unsigned index;  // sample read by the first update
  };
  const Case cases[] = {
      {0x0F0000, 0x000000, 0xFC, 3},   // 15 samples into a 4-sample wave
      {0x030000, 0x010000, 0xFC, 0},   // carried exactly onto the length
      {0x028000, 0x018000, 0xFC, 0},   // carried onto it from halves
      {0x7F0000, 0x000000, 0xE0, 31},  // almost four 32-sample lengths over
      {0x3F0000, 0x010000, 0xC0, 0},   // one 64-sample length over
      {0x3E0000, 0x01FFFF, 0xC0, 63},  // just short of it
      {0x000000, 0x030000, 0xFC, 3},   // a whole wave per update minus one
  };
  // Sample i of the wave is (i ^ i >> 4) & 15, so nearby wrong indices differ.
  const auto nibble = [](unsigned i) { return int((i ^ (i >> 4)) & 15); };
  for (const Case& c : cases) {
    auto m = n163();
    m->cpu_write(0xF800, 0x80);
    for (unsigned b = 0; b < 0x40; ++b) m->cpu_write(0x4800, uint8_t(nibble(2 * b) | nibble(2 * b + 1) << 4));
    poke_sound(*m, 0x78,
               {uint8_t(c.freq), uint8_t(c.phase), uint8_t(c.freq >> 8), uint8_t(c.phase >> 8),
                uint8_t(c.length_code | (c.freq >> 16)), uint8_t(c.phase >> 16), 0x00, 0x0F});
    const auto s = run_audio(*m, 15);
    EXPECT_FLOAT_EQ(s.back(), float((nibble(c.index) - 8) * 15) * 0.0012500001f)
        << std::hex << c.phase << " + " << c.freq << " in " << int(c.length_code);
  }
}

TEST(N163Board, SoundDisableSilencesAndFreezes) {
  auto m = square_board(1);
  testing::run_cycles(*m, 100);
  m->cpu_write(0xE000, 0x40);
  EXPECT_EQ(m->audio_sample(), 0.0f);
  const auto frozen = m->save_state();
  testing::run_cycles(*m, 1000);
  EXPECT_EQ(m->save_state(), frozen);
  m->cpu_write(0xE000, 0x00);
  EXPECT_NE(run_audio(*m, 1000), std::vector<float>(1000, 0.0f));
}

TEST(N163Board, LoadedStatePlaysTheSameSamples) {
  auto a = square_board(3);
  a->cpu_write(0xC000, 0xE1);
  a->cpu_write(0x5000, 0x10);
  a->cpu_write(0x5800, 0x80);
  testing::run_cycles(*a, 777);
  const auto s = a->save_state();
  ASSERT_EQ(s.size(), 168u);

  auto b = n163();
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(b->save_state(), s);
  EXPECT_EQ(run_audio(*b, 5000), run_audio(*a, 5000));
  EXPECT_EQ(b->irq(), a->irq());
}

// A record written before it carried the channels' outputs: each output
// stands until its channel's next update, and the sound agrees from there.
TEST(N163Board, OlderRecordKeepsOutputsUntilTheirUpdates) {
  auto a = square_board(3);
  testing::run_cycles(*a, 777);
  const auto older = testing::older_record(a->save_state(), 19);
  ASSERT_EQ(older.size(), 152u);

  auto b = n163();
  ASSERT_TRUE(b->load_state(older).has_value());
  EXPECT_EQ(testing::older_record(b->save_state(), 19), older);
  EXPECT_EQ(b->audio_sample(), 0.0f);
  testing::run_cycles(*a, 15 * 3);
  testing::run_cycles(*b, 15 * 3);
  EXPECT_EQ(run_audio(*b, 5000), run_audio(*a, 5000));
}

// Every channel playing its own wave from the nibbles i ^ i >> 3, with
// `channels` enabled; channel 7's wave may start elsewhere (`wave7`).
void many_waves(Mapper& m, int channels, uint8_t wave7 = 28) {
  m.cpu_write(0xF800, 0x80);
  const auto nibble = [](unsigned i) { return (i ^ (i >> 3)) & 15u; };
  for (unsigned b = 0; b < 0x40; ++b) m.cpu_write(0x4800, uint8_t(nibble(2 * b) | nibble(2 * b + 1) << 4));
  for (unsigned k = 0; k < 8; ++k) {
    const uint8_t volume = k == 7 ? uint8_t(((channels - 1) << 4) | 0x0F) : uint8_t(8 + k);
    poke_sound(
        m, uint8_t(0x40 + 8 * k),
        {uint8_t(0x35 * k), 0x00, uint8_t(0x28 + 0x13 * k), 0x00, 0xE0, 0x00, uint8_t(k == 7 ? wave7 : 4 * k), volume});
  }
}

// The level's moves handed out in batches against single ticks: each move
// lands on the tick it names, and the board ends where ticking leaves it
// (IRQ counter, update phase, next channel), whether the batches fill up
// or not.
TEST(N163Board, LevelMovesInBatchesMatchSingleTicks) {
  struct Case {
    int channels;
    int channels_after;  // enabled once the channels have run a while
    bool irq;            // the counter climbs, far from its top
    bool disabled;       // sound off
    size_t max;          // moves per batch
    uint64_t ticks;
    uint8_t wave7 = 28;  // where channel 7's 32-sample wave starts, in samples
  };
  const Case cases[] = {
      {8, 8, false, false, 16, 6000},  // batches fill up
      {1, 1, true, false, 3, 3000},
      {4, 4, false, false, 1, 900},
      {8, 2, false, false, 16, 3000},  // the next update is of a channel no longer enabled
      {8, 8, true, true, 16, 800},
      // The wave over the phases of channels 6 and 7, which every update moves.
      {8, 8, false, false, 16, 3000, 0xE0},
      // Over channel 4's registers, the lowest enabled.
      {4, 4, false, false, 4, 3000, 0xB0},
  };
  const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channels " << c.channels << " -> " << c.channels_after << " max " << c.max
                                      << " wave7 " << int(c.wave7));
    auto fast = n163();
    auto slow = n163();
    for (Mapper* m : {fast.get(), slow.get()}) {
      many_waves(*m, c.channels, c.wave7);
      testing::run_cycles(*m, 15 * 3 + 7);  // the update phase away from its start
      if (c.channels_after != c.channels) poke_sound(*m, 0x7F, {uint8_t(((c.channels_after - 1) << 4) | 0x0F)});
      if (c.irq) {
        m->cpu_write(0x5000, 0x00);
        m->cpu_write(0x5800, 0x80);
      }
      if (c.disabled) m->cpu_write(0xE000, 0x40);
    }
    const uint64_t n = std::min(c.ticks, fast->fast()->quiet_ticks());
    const testing::LevelBatches got = testing::run_level_batches(*fast, n, c.max);
    EXPECT_EQ(got.levels, testing::level_bits(*slow, n));
    if (!c.disabled) {
      EXPECT_GT(got.full_batches, 2u);
    }
    EXPECT_EQ(fast->irq(), slow->irq());
    EXPECT_EQ(fast->save_state(), slow->save_state());
    for (int i = 0; i < 15 * 9; ++i) {
      fast->cpu_tick();
      slow->cpu_tick();
      ASSERT_EQ(bits(fast->audio_sample()), bits(slow->audio_sample())) << "tick " << i << " after the run";
    }
  }
}

TEST(N163Board, LoadKeepsIndicesInRange) {
  auto m = n163();
  std::vector<uint8_t> wide(152, 0xFF);
  for (size_t flag : {15, 16, 17, 19}) wide[flag] = 1;
  ASSERT_TRUE(m->load_state(wide).has_value());
  const auto s = m->save_state();
  EXPECT_EQ(s[12], 0x3F);
  EXPECT_LT(s[20], 15);
  EXPECT_LT(s[21], 8);
  testing::run_cycles(*m, 1000);
  (void)m->audio_sample();
}

TEST(N163Board, SurvivesRandomUseAndKeepsItsRecord) {
  {
    auto m = testing::expansion_board({.mapper = 19, .nes2_submapper = {}, .prg = 16384, .chr = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
  {
    auto m = testing::expansion_board({.mapper = 19, .nes2_submapper = 0, .prg = 16384, .chr = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1001);
  }
}

}  // namespace
}  // namespace nes::n163_board_test
