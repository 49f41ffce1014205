// MMC3 family boards driven through the Mapper interface with generated images.
#include <gtest/gtest.h>

#include "cart/cartridge.h"

#include "mappers/boards.h"
#include "mappers/mmc3.h"

namespace nes::mmc3_board_test {
namespace {

// Every byte of an 8 KB PRG bank holds its bank number, every byte of a
// 1 KB CHR bank its bank number, so a read shows which bank is mapped.
BoardBase image(uint16_t mapper, size_t prg_kb, size_t chr_kb, size_t prg_ram = 8192) {
  BoardBase b;
  b.header.mapper = mapper;
  b.prg_rom.resize(prg_kb * 1024);
  for (size_t i = 0; i < b.prg_rom.size(); ++i) b.prg_rom[i] = static_cast<uint8_t>(i / 8192);
  b.chr_rom.resize(chr_kb * 1024);
  // The bank number must fit a byte, so 256 KB is the largest CHR image in which every bank stays
  // distinct.
  for (size_t i = 0; i < b.chr_rom.size(); ++i) b.chr_rom[i] = static_cast<uint8_t>(i / 1024);
  if (b.chr_rom.empty()) b.chr_ram.assign(8192, 0);
  b.prg_ram.assign(prg_ram, 0);
  // Board and header start out agreeing; tests that need another arrangement change the board
  // before building.
  b.mirroring = Mirroring::Vertical;
  b.header.mirroring = b.mirroring;
  return b;
}

std::unique_ptr<Mapper> build(BoardBase b) {
  auto r = make_mmc3(std::move(b));
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : nullptr;
}

// A rise of A12 after it has been low for `low_cycles` CPU cycles.
void a12_pulse(Mapper& m, int low_cycles) {
  // Drops A12 first so the ticks count as low time, and leaves it high at the end. Pulses can
  // therefore follow one another directly.
  m.ppu_address_changed(0x0000);
  for (int i = 0; i < low_cycles; ++i) m.cpu_tick();
  m.ppu_address_changed(0x1000);
}

// Bit 6 of the select value swaps the $8000 and $C000 windows; $A000 and $E000 stay put. Bank
// numbers keep six bits and then wrap to the 16 banks: 0xFF becomes 63 and then 15, and 0x41
// becomes 1.
TEST(Mmc3Board, PrgWindowsFollowModeAndFixedBanks) {
  struct Case {
    uint8_t select;
    uint8_t r6, r7;
    std::array<uint8_t, 4> expect;  // banks at $8000, $A000, $C000, $E000
  };
  const Case cases[] = {
      {0x06, 3, 5, {3, 5, 14, 15}},
      {0x46, 3, 5, {14, 5, 3, 15}},
      {0x06, 0xFF, 0x41, {0x3F % 16, 1, 14, 15}},
  };
  for (const auto& c : cases) {
    auto m = build(image(4, 128, 128));
    m->cpu_write(0x8000, 6);
    m->cpu_write(0x8001, c.r6);
    m->cpu_write(0x8000, 7);
    m->cpu_write(0x8001, c.r7);
    // Comes last because choosing R6 and R7 goes through the same register and would clear the
    // mode bit.
    m->cpu_write(0x8000, c.select);
    for (int w = 0; w < 4; ++w) {
      // The offset 0x123 reads inside the bank instead of at its edge.
      EXPECT_EQ(m->cpu_read(static_cast<uint16_t>(0x8000 + w * 0x2000 + 0x123)), c.expect[w])
          << "select " << int(c.select) << " window " << w;
    }
  }
}

TEST(Mmc3Board, SmallPrgRomsWrapFixedBanks) {
  auto m16 = build(image(4, 16, 8));
  EXPECT_EQ(m16->cpu_read(0xC000), 0);  // second-last
  EXPECT_EQ(m16->cpu_read(0xE000), 1);  // last
  auto m8 = build(image(4, 8, 8));
  // With a single bank, the second-last one wraps round to bank 0 as well.
  for (uint16_t a : {0x8000, 0xA000, 0xC000, 0xE000}) EXPECT_EQ(m8->cpu_read(a), 0);
}

TEST(Mmc3Board, ChrSlotsAndInversion) {
  auto m = build(image(4, 32, 256));
  // R0 and R1 map 2 KB and ignore their lowest bit, so 0x11 shows as 0x10 and 0x11. R2 to R5 map 1
  // KB each.
  const uint8_t regs[8] = {0x11, 0x21, 0x30, 0x31, 0x32, 0x33, 0, 0};
  for (uint8_t r = 0; r < 6; ++r) {
    m->cpu_write(0x8000, r);
    m->cpu_write(0x8001, regs[r]);
  }
  NametableRam nt{};
  const uint8_t normal[8] = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x32, 0x33};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(m->ppu_peek(static_cast<uint16_t>(s * 0x400 + 5), nt), normal[s]) << s;
  m->cpu_write(0x8000, 0x80);
  // Inversion swaps the two 4 KB halves; `s ^ 4` finds the new place of a slot, so slot 0 moves to
  // $1000.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(m->ppu_peek(static_cast<uint16_t>((s ^ 4) * 0x400 + 5), nt), normal[s]) << s;
}

TEST(Mmc3Board, MirroringControlExceptFourScreenTxsromDxrom) {
  struct Case {
    uint16_t mapper;
    Mirroring start;
    uint8_t value;
    Mirroring expect;
  };
  const Case cases[] = {
      {4, Mirroring::Vertical, 1, Mirroring::Horizontal},   {4, Mirroring::Horizontal, 0, Mirroring::Vertical},
      {4, Mirroring::FourScreen, 1, Mirroring::FourScreen}, {118, Mirroring::Vertical, 1, Mirroring::Vertical},
      {206, Mirroring::Vertical, 1, Mirroring::Vertical},
  };
  for (const auto& c : cases) {
    auto b = image(c.mapper, 32, 32);
    b.mirroring = c.start;
    // The four-screen case gets 2 KB of extra video memory on the board.
    if (c.start == Mirroring::FourScreen) b.vram.assign(2048, 0);
    auto m = build(std::move(b));
    m->cpu_write(0xA000, c.value);
    EXPECT_EQ(m->board().mirroring, c.expect) << c.mapper;
  }
}

TEST(Mmc3Board, PrgRamEnableProtectAndDirty) {
  auto b = image(4, 32, 8);
  b.battery = true;
  auto m = build(std::move(b));
  m->cpu_write(0x6010, 0x5A);
  EXPECT_EQ(m->cpu_read(0x6010), 0x5A);
  EXPECT_TRUE(m->board().dirty);
  // Cleared by hand so that the next write alone decides the flag.
  m->board_mut().dirty = false;
  m->cpu_write(0x6010, 0x5A);  // same value: stays clean
  EXPECT_FALSE(m->board().dirty);
  m->cpu_write(0xA001, 0xC0);  // enabled, protected
  m->cpu_write(0x6010, 0x11);
  EXPECT_EQ(m->cpu_read(0x6010), 0x5A);
  m->cpu_write(0xA001, 0x00);  // disabled: open bus
  EXPECT_EQ(m->cpu_read(0x6010), std::nullopt);
  m->cpu_write(0xA001, 0x80);
  // The same value was refused under protection, so reading 0x11 now shows that this write is the
  // one that landed.
  m->cpu_write(0x6010, 0x11);
  EXPECT_EQ(m->cpu_read(0x6010), 0x11);
}

TEST(Mmc3Board, A12FilterNeedsFourLowCycles) {
  for (int low : {3, 4}) {
    auto m = build(image(4, 32, 8));
    // A long low period lets the first rise pass the filter and use up the reload requested
    // through $C001.
    for (int i = 0; i < 8; ++i) m->cpu_tick();
    m->cpu_write(0xC000, 0);  // latch 0: every counted clock fires
    m->cpu_write(0xC001, 0);
    m->cpu_write(0xE001, 0);
    m->ppu_address_changed(0x1000);  // first rise after a long low
    // Acknowledges whatever the first rise raised and enables again, so the check below sees the
    // result of the pulse alone.
    m->cpu_write(0xE000, 0);
    m->cpu_write(0xE001, 0);
    a12_pulse(*m, low);
    EXPECT_EQ(m->irq(), low >= 4) << low;
  }
}

TEST(Mmc3Board, ConsecutiveHighFetchesCountOnce) {
  auto m = build(image(4, 32, 8));
  m->cpu_write(0xC000, 2);
  m->cpu_write(0xC001, 0);
  m->cpu_write(0xE001, 0);
  NametableRam nt{};
  // Without enough low cycles the first rise would be filtered out and the latch would not be
  // loaded yet.
  for (int i = 0; i < 10; ++i) m->cpu_tick();
  // One rise followed by more high fetches: loads the latch (2), no count.
  for (int i = 0; i < 4; ++i) m->ppu_read(0x1000, nt);
  // The counter holds 2 here. Had the repeated high fetches counted, it would have run down
  // already and the interrupt would come too early.
  a12_pulse(*m, 10);  // 1
  EXPECT_FALSE(m->irq());
  a12_pulse(*m, 10);  // 0
  EXPECT_TRUE(m->irq());
}

TEST(Mmc3Board, LatchZeroNormalAndAlternateRevisions) {
  struct Case {
    bool alt;
    std::array<bool, 3> fires;  // after clocks 1..3, each acknowledged
  };
  const Case cases[] = {{false, {true, true, true}}, {true, {true, false, false}}};
  for (const auto& c : cases) {
    auto b = image(4, 32, 8);
    // The alternate revision is chosen by submapper 4 in a NES 2.0 header. With latch 0 it fires
    // on the clock after the $C001 write but not on later reloads from 0 to 0, while the normal
    // one fires on every clock.
    b.header.nes2 = c.alt;
    b.header.submapper = c.alt ? 4 : 0;
    auto m = build(std::move(b));
    m->cpu_write(0xC000, 0);
    m->cpu_write(0xC001, 0);
    m->cpu_write(0xE001, 0);
    for (int i = 0; i < 3; ++i) {
      a12_pulse(*m, 8);
      EXPECT_EQ(m->irq(), c.fires[i]) << "alt " << c.alt << " clock " << i;
      m->cpu_write(0xE000, 0);  // acknowledge and disable
      m->cpu_write(0xE001, 0);  // re-enable without raising
      EXPECT_FALSE(m->irq());
    }
  }
}

TEST(Mmc3Board, CountsDownFromLatchAndReloads) {
  auto m = build(image(4, 32, 8));
  m->cpu_write(0xC000, 3);
  m->cpu_write(0xC001, 0);
  m->cpu_write(0xE001, 0);
  std::vector<bool> seen;
  for (int i = 0; i < 8; ++i) {
    a12_pulse(*m, 8);
    seen.push_back(m->irq());
    // Writing $E000 clears the interrupt, so each entry in `seen` belongs to a single pulse. A
    // latch of 3 gives a period of four clocks.
    m->cpu_write(0xE000, 0);
    m->cpu_write(0xE001, 0);
  }
  // Reload 3, then 2, 1, 0 (fires), reload 3, 2, 1, 0 (fires).
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true, false, false, false, true}));
}

TEST(Mmc3Board, DxromDecodesOnlyBankRegisters) {
  auto m = build(image(206, 128, 64));
  // On a board with the mode bit, 0xC6 would put bank 14 at $8000 and R6 at $C000; here R6 stays
  // at $8000 as bank 15.
  m->cpu_write(0x8000, 0xC6);  // only bits 0-2 kept: no PRG mode, no inversion
  m->cpu_write(0x8001, 0xFF);  // R6 = $3F
  EXPECT_EQ(m->cpu_read(0x8000), 0x3F % 16);
  EXPECT_EQ(m->cpu_read(0xC000), 14);
  m->cpu_write(0x6000, 0x77);
  EXPECT_EQ(m->cpu_read(0x6000), 0);  // no PRG RAM writes
  m->cpu_write(0xA001, 0x00);         // no enable register
  EXPECT_EQ(m->cpu_read(0x6000), 0);
  m->cpu_write(0xC000, 0);
  m->cpu_write(0xC001, 0);
  m->cpu_write(0xE001, 0);
  // With latch 0 an MMC3 would raise its interrupt here; this board ignores the writes that set it
  // up.
  for (int i = 0; i < 4; ++i) a12_pulse(*m, 8);
  EXPECT_FALSE(m->irq());
  EXPECT_FALSE(m->uses().irq);
}

// Bit 7 of a CHR register picks the nametable page: 0 for `nt[0x000]`, 1 for `nt[0x400]`. Without
// inversion R0 and R1 serve 2 KB each, so $2800 follows R1.
TEST(Mmc3Board, TxsromNametablesFromChrRegisterBit7) {
  auto m = build(image(118, 32, 128));
  NametableRam nt{};
  nt[0x000] = 0xA0;
  nt[0x400] = 0xB0;
  // R0 bit 7 clear, R1 bit 7 set; with inversion R2..R5 map the quarters.
  const uint8_t regs[6] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x00};
  for (uint8_t r = 0; r < 6; ++r) {
    m->cpu_write(0x8000, r);
    m->cpu_write(0x8001, regs[r]);
  }
  EXPECT_EQ(m->ppu_peek(0x2000, nt), 0xA0);
  EXPECT_EQ(m->ppu_peek(0x2800, nt), 0xB0);
  m->cpu_write(0x8000, 0x80);
  EXPECT_EQ(m->ppu_peek(0x2400, nt), 0xB0);  // follows R3
  m->ppu_write(0x2401, 0x42, nt);
  // R3 has bit 7 set, so $2401 lands in the second page at offset 1.
  EXPECT_EQ(nt[0x401], 0x42);
}

TEST(Mmc3Board, TqromChrRamPages) {
  auto m = build(image(119, 32, 64));
  // `image` supplied CHR ROM alone, so the 8 KB of RAM has to come from `make_mmc3`.
  ASSERT_EQ(m->board().chr_ram.size(), 8192u);
  NametableRam nt{};
  m->cpu_write(0x8000, 2);
  m->cpu_write(0x8001, 0x41);  // slot 4: RAM page 1
  m->cpu_write(0x8000, 3);
  // Bit 6 selects RAM and the low three bits its page, so 0x41 and 0x49 both name page 1.
  m->cpu_write(0x8001, 0x49);  // slot 5: also RAM page 1
  m->cpu_write(0x8000, 4);
  m->cpu_write(0x8001, 0x05);  // slot 6: ROM bank 5
  m->ppu_write(0x1010, 0x99, nt);
  // Slot 4 starts at $1000, so $1010 is offset 0x10 in page 1: 0x400 + 0x10.
  EXPECT_EQ(m->board().chr_ram[0x410], 0x99);
  EXPECT_EQ(m->ppu_peek(0x1410, nt), 0x99);
  EXPECT_EQ(m->ppu_peek(0x1800, nt), 5);
  m->ppu_write(0x1800, 0x77, nt);  // ROM page: dropped
  EXPECT_EQ(m->ppu_peek(0x1800, nt), 5);
  m->cpu_write(0x8000, 4);
  m->cpu_write(0x8001, 0xC7);
  EXPECT_EQ(m->ppu_peek(0x1800, nt), 0);  // RAM page 7, still empty
}

TEST(Mmc3Board, StateRoundTrip) {
  auto m = build(image(4, 32, 8));
  // Selects R7 with the PRG mode bit set, so the record carries a mode as well as a bank.
  m->cpu_write(0x8000, 0x47);
  m->cpu_write(0x8001, 9);
  m->cpu_write(0xC000, 5);
  m->cpu_write(0xC001, 0);
  m->cpu_write(0xE001, 0);
  for (int i = 0; i < 100; ++i) m->cpu_tick();
  // Clocks the counter once, so the saved interrupt state is not that of a fresh board.
  a12_pulse(*m, 8);
  const auto saved = m->save_state();
  ASSERT_EQ(saved.size(), 33u);

  auto other = build(image(4, 32, 8));
  ASSERT_TRUE(other->load_state(saved).has_value());
  EXPECT_EQ(other->save_state(), saved);
}

TEST(Mmc3Board, DxromLoadMasksRegisterWidths) {
  auto m = build(image(206, 128, 64));
  // Every byte at its widest, the flags set.
  std::vector<uint8_t> bytes(33, 0xFF);
  for (size_t flag = 9; flag <= 10; ++flag) bytes[flag] = 1;
  for (size_t flag = 13; flag <= 16; ++flag) bytes[flag] = 1;
  ASSERT_TRUE(m->load_state(bytes).has_value());
  const auto s = m->save_state();
  // The select byte keeps three bits and the bank register six, the same widths that CPU writes
  // are held to.
  EXPECT_EQ(s[0], 7);
  EXPECT_EQ(s[7], 0x3F);
  // Had bit 6 survived the load, $8000 would show the fixed bank 14 instead of 15.
  EXPECT_EQ(m->cpu_read(0x8000), 0x3F % 16);  // no PRG swap from a stray bit 6
}

}  // namespace
}  // namespace nes::mmc3_board_test
