/*
 * Tests of the boards for mappers 21, 22, 23 and 25, driven through register writes and checked
 * through peeks, the IRQ line and save states. The generated images let a PRG peek reveal its 8 KB
 * bank number and a pattern peek its 1 KB page, so a bank mapping is checked by reading one byte.
 * IRQ tests set the latch first, then the control register, and then count CPU ticks. State tests
 * compare saved bytes as well as the behaviour that follows a load.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/nes.h"
#include "expansion_board_image.h"

namespace nes::vrc24_board_test {
namespace {

using testing::expansion_board;
using testing::ImageSpec;

// Passed along because ppu_peek takes it. The addresses peeked in these tests lie below $2000, in
// pattern space, so its contents play no part.
NametableRam g_nt{};

uint8_t chr_page(Mapper& m, uint16_t addr) { return m.ppu_peek(addr, g_nt); }

TEST(Vrc24Board, EveryWiringDecodesItsRegisterLines) {
  struct Case {
    uint16_t mapper;
    std::optional<uint8_t> sub;
    uint16_t a0, a1;  // address bits of the two register lines
    bool vrc2;
  };
  const Case cases[] = {
      {21, 1, 0x02, 0x04, false},
      {21, 2, 0x40, 0x80, false},
      {21, std::nullopt, 0x02, 0x04, false},
      {21, std::nullopt, 0x40, 0x80, false},
      {22, std::nullopt, 0x02, 0x01, true},
      {23, 1, 0x01, 0x02, false},
      {23, 2, 0x04, 0x08, false},
      {23, 3, 0x01, 0x02, true},
      {23, std::nullopt, 0x01, 0x02, false},
      {23, std::nullopt, 0x04, 0x08, false},
      {25, 1, 0x02, 0x01, false},
      {25, 2, 0x08, 0x04, false},
      {25, 3, 0x02, 0x01, true},
      {25, std::nullopt, 0x02, 0x01, false},
      {25, std::nullopt, 0x08, 0x04, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mapper " << c.mapper << " sub " << int(c.sub.value_or(0xFF)) << " a0 "
                                      << c.a0);
    auto m = expansion_board({.mapper = c.mapper, .nes2_submapper = c.sub, .chr = 256 * 1024});
    ASSERT_TRUE(m);
    // Mapper 22 drops the lowest bit of the CHR register, so 0x06 selects page 3 and 0x10 selects
    // page 8.
    const unsigned shift = c.mapper == 22 ? 1 : 0;
    // CHR register 1 (A1) low nibble, then CHR register 0 high bits (A0).
    m->cpu_write(0xB000 | c.a1, 0x06);
    // The high half lands above the low nibble: 0x01 becomes 0x10. The low nibble was not written
    // and is expected to be 0 on a new board.
    m->cpu_write(0xB000 | c.a0, 0x01);
    EXPECT_EQ(chr_page(*m, 0x0400), 0x06 >> shift);
    EXPECT_EQ(chr_page(*m, 0x0000), 0x10 >> shift);
    // Register 3 of group $9: PRG swap on the VRC4 only.
    m->cpu_write(0x8000, 0x03);
    // Bit 1 of the value exchanges the windows at $8000 and $C000. Bank 3 then moves to $C000 and
    // the fixed second-last bank, 14 of 0 to 15, appears at $8000. A VRC2 keeps its layout.
    m->cpu_write(0x9000 | c.a0 | c.a1, 0x02);
    EXPECT_EQ(m->cpu_peek(0x8000), c.vrc2 ? 3 : 14);
    EXPECT_EQ(m->cpu_peek(0xC000), c.vrc2 ? 14 : 3);
    EXPECT_EQ(m->uses().irq, !c.vrc2);
  }
}

TEST(Vrc24Board, PrgLayoutAndBankMasks) {
  auto m = expansion_board({.mapper = 23, .nes2_submapper = 1, .prg = 256 * 1024});
  ASSERT_TRUE(m);
  // 0x25 loses bit 5 and selects bank 5.
  m->cpu_write(0x8000, 0x25);  // bank register is 5 bits wide
  m->cpu_write(0xA000, 0x07);
  EXPECT_EQ(m->cpu_peek(0x8000), 0x05);
  EXPECT_EQ(m->cpu_peek(0xA123), 0x07);
  // 256 KB makes 32 banks of 8 KB. The last two, 30 and 31, are fixed at $C000 and $E000 here, and
  // $5000 has nothing to answer.
  EXPECT_EQ(m->cpu_peek(0xC000), 30);
  EXPECT_EQ(m->cpu_peek(0xFFFF), 31);
  EXPECT_EQ(m->cpu_peek(0x5000), std::nullopt);
}

TEST(Vrc24Board, Mapper21WithoutSubmapperAnswersBothWirings) {
  auto m = expansion_board({.mapper = 21, .nes2_submapper = {}});
  ASSERT_TRUE(m);
  m->cpu_write(0x8000, 0x02);
  m->cpu_write(0x9004, 0x02);
  EXPECT_EQ(m->cpu_peek(0xC000), 0x02);
  m->cpu_write(0x9080, 0x00);
  EXPECT_EQ(m->cpu_peek(0x8000), 0x02);
}

// Mapper 25 decodes two bits of the value, mapper 22 only the lowest, so there 2 and 3 repeat 0
// and 1.
TEST(Vrc24Board, MirroringValues) {
  struct Case {
    uint16_t mapper;
    uint8_t value;
    Mirroring want;
  };
  const Case cases[] = {
      {25, 0, Mirroring::Vertical},          {25, 1, Mirroring::Horizontal}, {25, 2, Mirroring::SingleScreenLower},
      {25, 3, Mirroring::SingleScreenUpper}, {22, 0, Mirroring::Vertical},   {22, 1, Mirroring::Horizontal},
      {22, 2, Mirroring::Vertical},          {22, 3, Mirroring::Horizontal},
  };
  for (const Case& c : cases) {
    auto m = expansion_board({.mapper = c.mapper, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    m->cpu_write(0x9000, c.value);
    EXPECT_EQ(m->board().mirroring, c.want) << c.mapper << " " << int(c.value);
  }
}

// A read from $6000-$6FFF gives the high byte of the address with bit 0 replaced by the latch:
// $6F00 with the latch clear gives 0x6E. Only bit 0 of a write is kept, so 0xFE clears it.
TEST(Vrc24Board, Vrc2WithoutRamAnswersWithItsLatch) {
  auto m = expansion_board({.mapper = 22, .nes2_submapper = 0});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->board().prg_ram.empty());
  m->cpu_write(0x6000, 0x01);
  EXPECT_EQ(m->cpu_peek(0x6100), 0x61);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x61);
  m->cpu_write(0x6000, 0xFE);
  EXPECT_EQ(m->cpu_peek(0x6F00), 0x6E);
  EXPECT_EQ(m->cpu_peek(0x7000), std::nullopt);
}

// The latch travels in the machine's save state: loaded into a fresh
// machine, or into one whose latch was set otherwise since.
TEST(Vrc24Board, Vrc2LatchTravelsInTheSaveState) {
  const std::vector<uint8_t> rom = testing::ines_image({.mapper = 22, .nes2_submapper = 0});
  for (const uint8_t latch : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "latch " << int(latch));
    auto saving = Nes::from_image(rom);
    ASSERT_TRUE(saving.has_value());
    ASSERT_TRUE(saving->bus.board->board().prg_ram.empty());
    saving->bus.write(0x6000, latch);
    const std::vector<uint8_t> image = saving->save_state();
    // Both machines get the opposite latch value before loading, so the peek can pass only if the
    // load really overwrites it.
    saving->bus.write(0x6000, latch ^ 1);
    auto fresh = Nes::from_image(rom);
    ASSERT_TRUE(fresh.has_value());
    fresh->bus.write(0x6000, latch ^ 1);
    for (Nes* nes : {&*fresh, &*saving}) {
      ASSERT_TRUE(nes->load_state(image).has_value());
      EXPECT_EQ(nes->bus.peek(0x6000), 0x60 | latch);
      EXPECT_EQ(nes->save_state(), image);
    }
  }
}

TEST(Vrc24Board, Vrc4GetsPrgRamWhenTheImageHasNone) {
  auto m = expansion_board({.mapper = 25, .nes2_submapper = 1});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->board().prg_ram.size(), 8192u);
  m->cpu_write(0x6ABC, 0x5A);
  EXPECT_EQ(m->cpu_peek(0x6ABC), 0x5A);
}

// Ticks until the IRQ line rises, or `limit`.
int ticks_to_irq(Mapper& m, int limit) {
  // Counting starts at 1, so the result includes the tick that raised the line, and -1 means it
  // stayed low. The machine is left at that tick, which lets calls be chained.
  for (int i = 1; i <= limit; ++i) {
    m.cpu_tick();
    if (m.irq()) return i;
  }
  return -1;
}

// 341/3 is 113.67 cycles, so the gaps run 114, 114, 113 and add up to 341. The acknowledge must
// leave the remainder alone: restarting the prescaler there would make the third gap 114 too.
TEST(Vrc24Board, ScanlineModeClocksEvery341ThirdsOfACycle) {
  auto m = expansion_board({.mapper = 23, .nes2_submapper = 1});
  ASSERT_TRUE(m);
  // Latch 0xFF: every counter clock reloads and raises the IRQ.
  m->cpu_write(0xF000, 0x0F);
  m->cpu_write(0xF001, 0x0F);
  m->cpu_write(0xF002, 0x03);
  EXPECT_EQ(ticks_to_irq(*m, 1000), 114);
  m->cpu_write(0xF003, 0);  // acknowledge, stays enabled
  EXPECT_EQ(ticks_to_irq(*m, 1000), 114);
  m->cpu_write(0xF003, 0);
  EXPECT_EQ(ticks_to_irq(*m, 1000), 113);
}

// With latch 0xFE the first tick counts to 0xFF, and the second overflows, reloads 0xFE and raises
// the line.
TEST(Vrc24Board, CycleModeReloadsEverySecondTick) {
  auto m = expansion_board({.mapper = 23, .nes2_submapper = 1});
  ASSERT_TRUE(m);
  m->cpu_write(0xF000, 0x0E);
  m->cpu_write(0xF001, 0x0F);
  m->cpu_write(0xF002, 0x06);  // enable, cycle mode, no re-enable on ack
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  m->cpu_write(0xF002, 0x07);  // restart with re-enable on ack
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  m->cpu_write(0xF003, 0);
  EXPECT_EQ(ticks_to_irq(*m, 10), 2);
  // Acknowledge without re-enable stops the counter.
  m->cpu_write(0xF002, 0x06);
  m->cpu_write(0xF003, 0);
  EXPECT_EQ(ticks_to_irq(*m, 1000), -1);
}

// With these values a VRC4 would raise the line on the first tick.
TEST(Vrc24Board, Vrc2IgnoresTheIrqRegisters) {
  auto m = expansion_board({.mapper = 23, .nes2_submapper = 3});
  ASSERT_TRUE(m);
  m->cpu_write(0xF000, 0x0F);
  m->cpu_write(0xF001, 0x0F);
  m->cpu_write(0xF002, 0x06);
  EXPECT_EQ(ticks_to_irq(*m, 1000), -1);
}

// The 512 KB of CHR gives 512 pages, enough for the full 9-bit register: 0x1F written to the high
// half at $E001 selects page 0x1F0.
TEST(Vrc24Board, StateRoundTripAndShortInput) {
  auto a = expansion_board({.mapper = 23, .nes2_submapper = 1, .chr = 512 * 1024});
  ASSERT_TRUE(a);
  a->cpu_write(0x8000, 0x04);
  a->cpu_write(0xA000, 0x09);
  a->cpu_write(0x9002, 0x02);
  a->cpu_write(0xE002, 0x0A);
  a->cpu_write(0xE001, 0x1F);
  a->cpu_write(0xF000, 0x0C);
  a->cpu_write(0xF001, 0x0F);
  a->cpu_write(0xF002, 0x03);
  // Fifty cycles end in the middle of a scanline, so the saved prescaler holds a partial count.
  testing::run_cycles(*a, 50);
  const std::vector<uint8_t> s = a->save_state();
  ASSERT_EQ(s.size(), 26u);

  auto b = expansion_board({.mapper = 23, .nes2_submapper = 1, .chr = 512 * 1024});
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(b->save_state(), s);
  for (uint16_t addr : {0x8000, 0xA000, 0xC000, 0xE000}) EXPECT_EQ(b->cpu_peek(addr), a->cpu_peek(addr));
  EXPECT_EQ(b->ppu_peek(0x1800, g_nt), a->ppu_peek(0x1800, g_nt));
  // This advances both boards, so it comes after the peeks. Latch 0xFC needs four counter clocks,
  // well inside the limit.
  EXPECT_EQ(ticks_to_irq(*b, 10000), ticks_to_irq(*a, 10000));
}

// Oversized values must be accepted and cut to the register width, not refused. The CHR register
// takes two bytes, low first, so all ones come back as 0xFF and 0x01.
TEST(Vrc24Board, LoadMasksRegisterWidths) {
  auto m = expansion_board({.mapper = 25, .nes2_submapper = 1});
  ASSERT_TRUE(m);
  std::vector<uint8_t> s(26, 0xFF);
  s[2] = s[24] = s[25] = 1;  // the flags, the last the VRC2's latch
  ASSERT_TRUE(m->load_state(s).has_value());
  const std::vector<uint8_t> back = m->save_state();
  EXPECT_EQ(back[0], 0x1F);
  EXPECT_EQ(back[3], 0xFF);
  EXPECT_EQ(back[4], 0x01);  // 9-bit CHR register
  EXPECT_EQ(back[23], 0x07);
  EXPECT_EQ(back[25], 0x00);  // a VRC4 has no latch
}

// The five boards cover both chip kinds: mapper 22 and submapper 3 of mapper 23 are VRC2, the
// others VRC4.
TEST(Vrc24Board, SurvivesRandomUseAndKeepsItsRecord) {
  {
    auto m = testing::expansion_board({.mapper = 21, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
  {
    auto m = testing::expansion_board({.mapper = 22, .nes2_submapper = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1001);
  }
  {
    auto m = testing::expansion_board({.mapper = 23, .nes2_submapper = 3});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1002);
  }
  {
    auto m = testing::expansion_board({.mapper = 25, .nes2_submapper = 2});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1003);
  }
  {
    auto m = testing::expansion_board({.mapper = 23, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1004);
  }
}

}  // namespace
}  // namespace nes::vrc24_board_test
