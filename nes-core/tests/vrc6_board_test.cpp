/*
 * Tests of the boards for mappers 24 and 26: banking, mirroring, PRG RAM, the three sound channels
 * and the IRQ counter. Registers are written over the CPU bus, and the effect is read back through
 * peeks, the IRQ line or one audio sample per CPU cycle. Sound tests run whole waves, so levels
 * and edges can be counted without knowing the starting phase. State tests load a record into a
 * second board and require it to play on identically.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "expansion_board_image.h"

namespace nes::vrc6_board_test {
namespace {

using testing::expansion_board;
using testing::run_audio;

NametableRam g_nt{};
// Output of one volume unit, so a pulse at volume 15 gives 15 * kStep. Samples are compared for
// exact equality, which means a change to the mixer's scale or rounding has to be matched here.
constexpr float kStep = 0.0099599995f;

// The sizes give 32 PRG banks of 8 KB and 256 pattern pages of 1 KB, so the bank numbers used
// below fit without wrapping.
std::unique_ptr<Mapper> vrc6(uint16_t mapper = 24) {
  return expansion_board({.mapper = mapper, .nes2_submapper = {}, .prg = 256 * 1024, .chr = 256 * 1024});
}

TEST(Vrc6Board, FactoryServesBothNumbersWithPrgRam) {
  for (uint16_t mapper : {24, 26}) {
    auto m = expansion_board({.mapper = mapper, .nes2_submapper = 0});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->board().prg_ram.size(), 8192u);
    EXPECT_TRUE(m->uses().audio && m->uses().irq && m->uses().cpu_tick);
  }
}

// 0x13 keeps its low four bits: 16 KB bank 3, which is 8 KB banks 6 and 7. 0x25 keeps five and
// becomes 5. The last bank, 31, is fixed at $E000.
TEST(Vrc6Board, PrgWindows) {
  auto m = vrc6();
  m->cpu_write(0x8000, 0x13);  // 16 KB bank, 4 bits
  m->cpu_write(0xC000, 0x25);  // 8 KB bank, 5 bits
  EXPECT_EQ(m->cpu_peek(0x8000), 6);
  EXPECT_EQ(m->cpu_peek(0xA000), 7);
  EXPECT_EQ(m->cpu_peek(0xC000), 5);
  EXPECT_EQ(m->cpu_peek(0xE000), 31);
}

// Mapper 26 exchanges address bits 0 and 1, so $D001 and $D002 trade places. Offsets 0 and 3 have
// equal bits and stay put.
TEST(Vrc6Board, Mapper26SwapsTheRegisterLines) {
  struct Case {
    uint16_t mapper;
    uint16_t addr;
    uint16_t ppu;  // pattern address that shows the written register
  };
  const Case cases[] = {
      {24, 0xD001, 0x0400}, {24, 0xD002, 0x0800}, {26, 0xD001, 0x0800}, {26, 0xD002, 0x0400},
      {24, 0xE003, 0x1C00}, {26, 0xE003, 0x1C00}, {26, 0xE000, 0x1000},
  };
  for (const Case& c : cases) {
    auto m = vrc6(c.mapper);
    m->cpu_write(c.addr, 0x2A);
    EXPECT_EQ(m->ppu_peek(c.ppu, g_nt), 0x2A) << c.mapper << " " << std::hex << c.addr;
  }
}

// In a 2 KB window the register counts 2 KB units. In mode 1 R1 holds 2 and covers pages 4 and 5
// at $0800 and $0C00. Modes 2 and 3 keep 1 KB windows below $1000 and pair up the upper half,
// where R4 = 5 gives pages 10 and 11.
TEST(Vrc6Board, PatternModes) {
  struct Case {
    uint8_t mode;
    uint16_t addr;
    uint8_t page;
  };
  // R0..R7 = 1..8
  const Case cases[] = {
      {0, 0x0000, 1}, {0, 0x1C00, 8},  {1, 0x0800, 4},  {1, 0x0C00, 5},  {1, 0x1C00, 9},
      {2, 0x0C00, 4}, {2, 0x1000, 10}, {2, 0x1400, 11}, {3, 0x1800, 12}, {3, 0x1C00, 13},
  };
  for (const Case& c : cases) {
    auto m = vrc6();
    for (int i = 0; i < 4; ++i) {
      m->cpu_write(uint16_t(0xD000 + i), uint8_t(1 + i));
      m->cpu_write(uint16_t(0xE000 + i), uint8_t(5 + i));
    }
    m->cpu_write(0xB003, c.mode);
    EXPECT_EQ(m->ppu_peek(c.addr, g_nt), c.page) << int(c.mode) << " " << c.addr;
  }
}

TEST(Vrc6Board, PrgRamEnableAndMirroring) {
  auto m = vrc6();
  m->cpu_write(0x6000, 0x12);
  EXPECT_EQ(m->cpu_peek(0x6000), std::nullopt);
  // Bit 7 enables the RAM and bits 2 and 3 choose the mirroring, both in one register. The loop
  // further down leaves bit 7 clear, which is fine because it looks at mirroring alone.
  m->cpu_write(0xB003, 0x80 | (1 << 2));
  EXPECT_EQ(m->board().mirroring, Mirroring::Horizontal);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x00);  // the earlier write was dropped
  m->cpu_write(0x7FFF, 0x34);
  EXPECT_EQ(m->cpu_peek(0x7FFF), 0x34);
  const Mirroring want[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                             Mirroring::SingleScreenUpper};
  for (uint8_t i = 0; i < 4; ++i) {
    m->cpu_write(0xB003, uint8_t(i << 2));
    EXPECT_EQ(m->board().mirroring, want[i]);
  }
}

// A wave has 16 steps of period + 1 cycles. $9003 shifts the period before the one is added: 0x3FF
// >> 4 is 0x3F, giving 0x40 cycles per step, and 0x3FF >> 8 is 3, giving 4.
TEST(Vrc6Board, PulsePitchFollowsPeriodAndFrequencyShift) {
  struct Case {
    uint16_t period;
    uint8_t shift_reg;  // $9003
    unsigned cycles_per_step;
  };
  const Case cases[] = {
      {0x0FF, 0, 0x100}, {0x3FF, 0, 0x400}, {0x3FF, 2, 0x40}, {0x3FF, 4, 0x4}, {0x000, 0, 1},
  };
  for (const Case& c : cases) {
    auto m = vrc6();
    m->cpu_write(0x9003, c.shift_reg);
    m->cpu_write(0x9000, 0x7F);  // duty 7, volume 15
    m->cpu_write(0x9001, uint8_t(c.period));
    m->cpu_write(0x9002, uint8_t(0x80 | (c.period >> 8)));
    const unsigned period = 16 * c.cycles_per_step;
    const auto samples = run_audio(*m, size_t(period) * 20);
    // One crossing more or less is allowed, as the run may begin or end inside a wave.
    EXPECT_NEAR(double(testing::rising_crossings(samples, 0.01f)), 20.0, 1.0) << c.period;
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 15 * kStep);
  }
}

// Duty d is high for d + 1 of 16 steps, and the ignore-duty bit for all 16. At 16 cycles per step
// and ten waves, duty 3 gives 4 * 160 = 640 high samples. The volume, 3 to 11, is never 0, so high
// and low stay distinguishable.
TEST(Vrc6Board, DutyCycleAndVolumeSteps) {
  for (uint8_t duty = 0; duty < 9; ++duty) {  // 8 stands for the ignore-duty bit
    auto m = vrc6();
    const uint8_t volume = uint8_t(duty + 3);
    m->cpu_write(0xA000, uint8_t((duty == 8 ? 0x80 : duty << 4) | volume));
    m->cpu_write(0xA001, 0x0F);
    m->cpu_write(0xA002, 0x80);
    const auto samples = run_audio(*m, 16 * 16 * 10);
    const auto high = std::count(samples.begin(), samples.end(), float(volume) * kStep);
    const auto zero = std::count(samples.begin(), samples.end(), 0.0f);
    EXPECT_EQ(size_t(high + zero), samples.size()) << int(duty);
    EXPECT_EQ(high, (duty == 8 ? 16 : duty + 1) * 16 * 10) << int(duty);
  }
}

// Rate 42 is added six times and peaks at 252, the most that fits in eight bits. Only the top five
// bits are heard, so 42 sounds as level 5 and 252 as 31.
TEST(Vrc6Board, SawRampsSixTimesPerCycle) {
  auto m = vrc6();
  m->cpu_write(0xB000, 42);
  m->cpu_write(0xB001, 0x09);
  m->cpu_write(0xB002, 0x80);
  const auto samples = run_audio(*m, 14 * 10 * 8);
  std::set<float> levels(samples.begin(), samples.end());
  std::set<float> want;
  for (int a : {0, 42, 84, 126, 168, 210, 252}) want.insert(float(a >> 3) * kStep);
  EXPECT_EQ(levels, want);
  // One ramp per 14 steps of 10 cycles.
  size_t resets = 0;
  // The ramp falls only when the accumulator is reset, so each falling edge marks one ramp.
  for (size_t i = 1; i < samples.size(); ++i) resets += samples[i] < samples[i - 1];
  EXPECT_EQ(resets, 8u);
  // Disabling clears the accumulator.
  m->cpu_write(0xB002, 0x00);
  EXPECT_EQ(m->audio_sample(), 0.0f);
}

TEST(Vrc6Board, HaltFreezesSoundButNotTheIrq) {
  auto m = vrc6();
  m->cpu_write(0x9000, 0x8A);
  m->cpu_write(0x9002, 0x80);
  m->cpu_write(0xB000, 0x3F);
  m->cpu_write(0xB002, 0x80);
  // The saw period was never written, so it steps quickly and would change the output soon if the
  // halt failed.
  testing::run_cycles(*m, 5);
  m->cpu_write(0x9003, 0x01);
  const float frozen = m->audio_sample();
  // Latch 0xFE in cycle mode overflows after two ticks, well within the 100 that follow.
  m->cpu_write(0xF000, 0xFE);
  m->cpu_write(0xF001, 0x06);
  const auto samples = run_audio(*m, 100);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [&](float s) { return s == frozen; }));
  EXPECT_TRUE(m->irq());
}

// Returns the 1-based number of the tick that raised the line, or -1 if none did within the limit.
int ticks_to_irq(Mapper& m, int limit) {
  for (int i = 1; i <= limit; ++i) {
    m.cpu_tick();
    if (m.irq()) return i;
  }
  return -1;
}

// The latch is one full byte at $F000, control is at $F001 and acknowledge at $F002. Bit 0 of
// control decides whether counting goes on after an acknowledge: 0x06 stops, 0x03 continues.
TEST(Vrc6Board, VrcIrqModesAndAcknowledge) {
  auto m = vrc6();
  m->cpu_write(0xF000, 0xFE);
  m->cpu_write(0xF001, 0x06);
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  m->cpu_write(0xF002, 0);  // enable-on-ack clear: stops
  EXPECT_EQ(ticks_to_irq(*m, 1000), -1);
  m->cpu_write(0xF000, 0xFF);
  m->cpu_write(0xF001, 0x03);  // scanline mode, re-enable on ack
  EXPECT_EQ(ticks_to_irq(*m, 1000), 114);
  m->cpu_write(0xF002, 0);
  EXPECT_EQ(ticks_to_irq(*m, 1000), 114);
}

// On mapper 26 the swapped lines put the period's low byte at offset 2 and its high bits with the
// enable bit at offset 1, which explains the write order. $F002 is the IRQ control here.
TEST(Vrc6Board, LoadedStatePlaysTheSameSamples) {
  auto a = vrc6(26);
  const std::pair<uint16_t, uint8_t> writes[] = {
      {0x9000, 0x5C}, {0x9002, 0x01}, {0x9001, 0x81}, {0xA000, 0xB7}, {0xA002, 0x40}, {0xA001, 0x80}, {0xB000, 0x1D},
      {0xB002, 0x77}, {0xB001, 0x80}, {0x9003, 0x02}, {0xB003, 0x84}, {0xF000, 0xF0}, {0xF002, 0x07},
  };
  for (auto [addr, v] : writes) a->cpu_write(addr, v);
  testing::run_cycles(*a, 12345);
  const auto s = a->save_state();
  ASSERT_EQ(s.size(), 46u);

  auto b = vrc6(26);
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(b->save_state(), s);
  // 0x84 written to $B003 chose horizontal, so the load must also restore the mirroring that the
  // board reports.
  EXPECT_EQ(b->board().mirroring, Mirroring::Horizontal);
  EXPECT_EQ(run_audio(*b, 20000), run_audio(*a, 20000));
  EXPECT_EQ(a->irq(), b->irq());
}

// Fields wider than their register must load and come back narrowed, while the flag bytes stay at
// 1. The saw step has to end up below 14, the number of steps in a ramp.
TEST(Vrc6Board, LoadMasksFieldWidths) {
  auto m = vrc6();
  std::vector<uint8_t> wide(46, 0xFF);
  for (size_t flag : {3, 18, 22, 23, 31, 32, 39}) wide[flag] = 1;
  ASSERT_TRUE(m->load_state(wide).has_value());
  const auto s = m->save_state();
  EXPECT_EQ(s[4], 8);      // frequency shift is 0, 4 or 8
  EXPECT_EQ(s[20], 0x0F);  // volume
  EXPECT_EQ(s[21], 0x07);  // duty
  EXPECT_EQ(s[24], 0x0F);  // step
  EXPECT_EQ(s[26], 0x0F);  // period high bits
  EXPECT_EQ(s[38], 0x3F);  // saw rate
  EXPECT_LT(s[41], 14);    // saw step
  // Running on shows that the narrowed values are usable by the channels and the counter, not just
  // saved correctly.
  testing::run_cycles(*m, 1000);
}

// Both mapper numbers are built with a CHR size of 0 here, unlike the helper's 256 KB.
TEST(Vrc6Board, SurvivesRandomUseAndKeepsItsRecord) {
  {
    auto m = testing::expansion_board({.mapper = 24, .nes2_submapper = {}, .chr = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
  {
    auto m = testing::expansion_board({.mapper = 26, .nes2_submapper = {}, .chr = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1001);
  }
}

}  // namespace
}  // namespace nes::vrc6_board_test
