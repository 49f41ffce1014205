/*
 * Checks how simple cartridge boards map PRG and CHR memory into the CPU and PPU address spaces,
 * and how register writes move those windows. The ROMs are filled with their own page numbers, so
 * a peek after a cpu_write tells which bank is mapped there. A table covers bank selection across
 * mappers; separate tests cover bus conflicts, mirroring, PRG RAM behind registers, saved state
 * and ROM sizes that are not whole banks. Header fields have to be set before the board is built
 * from the cartridge.
 */
#include <gtest/gtest.h>

#include "cart_fixture.h"
#include "mappers/mapper.h"

namespace nes::discrete_boards_test {
namespace {

using testing::board_for;
using testing::cartridge;

// PRG pages are 16 KB, CHR pages 1 KB (see cart_fixture.h).
uint8_t prg16(Mapper& m, uint16_t addr) { return *m.cpu_peek(addr); }
// The callers here pass pattern addresses below $2000, so a zeroed nametable RAM is enough to
// satisfy ppu_peek.
uint8_t chr1k(Mapper& m, uint16_t addr) {
  NametableRam nt{};
  return m.ppu_peek(addr, nt);
}

// $8123 and $C123 both reach offset $0123 because the 16 KB image fills the 32 KB window twice.
// The write to $8000 changes nothing, and with no registers the saved state is empty.
TEST(Nrom, SixteenKilobytesAreMirrored) {
  Cartridge cart = cartridge(0, 16384, 8192);
  cart.prg_rom[0x0123] = 0x99;
  auto m = board_for(std::move(cart));
  EXPECT_EQ(*m->cpu_peek(0xC123), 0x99);
  EXPECT_EQ(*m->cpu_peek(0x8123), 0x99);
  EXPECT_FALSE(m->cpu_peek(0x6000).has_value());  // no PRG RAM: open bus
  EXPECT_FALSE(m->cpu_peek(0x5000).has_value());
  m->cpu_write(0x8000, 0x55);
  EXPECT_EQ(*m->cpu_peek(0x8000), 0x00);
  EXPECT_TRUE(m->save_state().empty());
}

// A CHR size of 0 gives the board writable CHR RAM. In the ROM case $1234 lies in 1 KB page 4, so
// reading $04 means that the write was dropped.
TEST(Nrom, ChrRamTakesWritesChrRomDoesNot) {
  auto ram = board_for(cartridge(0, 16384, 0));
  NametableRam nt{};
  ram->ppu_write(0x1234, 0xAB, nt);
  EXPECT_EQ(ram->ppu_peek(0x1234, nt), 0xAB);
  auto rom = board_for(cartridge(0, 16384, 8192));
  rom->ppu_write(0x1234, 0xAB, nt);
  EXPECT_EQ(rom->ppu_peek(0x1234, nt), 0x04);
}

// Expected pages count in 16 KB (PRG) and 1 KB (CHR) units whatever the board's own bank size is.
// Rows with chr = 0 use CHR RAM, which still reads 0.
struct WriteCase {
  const char* name;
  uint16_t mapper;
  size_t prg, chr;
  uint8_t submapper;
  bool nes2;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  uint16_t prg_addr;
  uint8_t prg_page;  // 16 KB page seen at prg_addr
  uint16_t chr_addr;
  uint8_t chr_page;  // 1 KB page seen at chr_addr
};

// Bank numbers must be converted to page units. GxROM value $21 selects 32 KB PRG bank 2, pages 4
// and 5, so $C000 shows 5; its 8 KB CHR bank 1 starts at page 8, so $0400 shows 9. Numbers beyond
// the ROM wrap: CnROM bank 3 of 2 becomes bank 1, page 8. Mapper 34 answers at $8000 with 8 KB of
// CHR or NES 2.0 submapper 2, but ignores $8000 in the 64 KB CHR row.
TEST(DiscreteBoards, RegisterWritesSelectBanks) {
  const std::vector<WriteCase> cases = {
      {"UxROM latch wraps", 2, 131072, 0, 0, false, {{0x8000, 0xFF}}, 0x8000, 7, 0, 0},
      {"UxROM fixed last bank", 2, 131072, 0, 0, false, {{0x8000, 0x02}}, 0xC000, 7, 0, 0},
      {"UxROM switched bank", 2, 131072, 0, 0, false, {{0x8000, 0x02}}, 0x8000, 2, 0, 0},
      {"AxROM bank 3", 7, 262144, 0, 0, false, {{0x8000, 0x13}}, 0x8000, 6, 0, 0},
      {"GxROM PRG 2 CHR 1", 66, 131072, 32768, 0, false, {{0x8000, 0x21}}, 0xC000, 5, 0x0400, 9},
      {"CnROM wraps CHR", 3, 32768, 16384, 0, false, {{0x8000, 0x03}}, 0x8000, 0, 0x0000, 8},
      {"Color Dreams", 11, 131072, 65536, 0, false, {{0x8000, 0x32}}, 0x8000, 4, 0x0000, 24},
      {"BNROM all bits", 34, 131072, 8192, 0, false, {{0x8000, 0x03}}, 0x8000, 6, 0x0000, 0},
      {"NINA-001 banks",
       34,
       65536,
       65536,
       0,
       false,
       {{0x7FFD, 0x01}, {0x7FFE, 0x05}, {0x7FFF, 0x07}},
       0xC000,
       3,
       0x1000,
       28},
      {"NINA-001 ignores $8000", 34, 65536, 65536, 0, false, {{0x8000, 0x01}}, 0x8000, 0, 0x1000, 4},
      {"NES 2.0 submapper 2 is BNROM", 34, 65536, 16384, 2, true, {{0x8000, 0x01}}, 0x8000, 2, 0x1000, 4},
      {"BF909x switch and fixed", 71, 131072, 0, 0, false, {{0xC000, 0x13}}, 0x8000, 3, 0, 0},
      {"BF909x fixed last", 71, 131072, 0, 0, false, {{0xC000, 0x13}}, 0xC000, 7, 0, 0},
      {"NINA-03/06 at $4100", 79, 65536, 65536, 0, false, {{0x4100, 0x0D}}, 0x8000, 2, 0x0000, 40},
      {"NINA-03/06 at $5F00", 146, 65536, 65536, 0, false, {{0x5F00, 0x0D}}, 0x8000, 2, 0x0000, 40},
      {"NINA-03/06 not at $4000", 79, 65536, 65536, 0, false, {{0x4000, 0x0D}}, 0x8000, 0, 0x0000, 0},
      {"NINA-03/06 not at $4200", 79, 65536, 65536, 0, false, {{0x4200, 0x0D}}, 0x8000, 0, 0x0000, 0},
      {"Mapper 87 swaps bits (1)", 87, 32768, 32768, 0, false, {{0x6000, 0x01}}, 0x8000, 0, 0x0000, 16},
      {"Mapper 87 swaps bits (2)", 87, 32768, 32768, 0, false, {{0x6000, 0x02}}, 0x8000, 0, 0x0000, 8},
      {"Mapper 140", 140, 131072, 131072, 0, false, {{0x7000, 0x25}}, 0x8000, 4, 0x0000, 40},
      {"Mapper 180 first bank fixed", 180, 131072, 0, 0, false, {{0x8000, 0x05}}, 0x8000, 0, 0, 0},
      {"Mapper 180 switched upper", 180, 131072, 0, 0, false, {{0x8000, 0x05}}, 0xC000, 5, 0, 0},
  };
  for (const auto& c : cases) {
    Cartridge cart = cartridge(c.mapper, c.prg, c.chr);
    cart.header.submapper = c.submapper;
    cart.header.nes2 = c.nes2;
    auto m = board_for(std::move(cart));
    // Stops the whole test here, because the next lines dereference the board.
    ASSERT_NE(m, nullptr) << c.name;
    for (auto [addr, value] : c.writes) m->cpu_write(addr, value);
    EXPECT_EQ(prg16(*m, c.prg_addr), c.prg_page) << c.name;
    EXPECT_EQ(chr1k(*m, c.chr_addr), c.chr_page) << c.name;
  }
}

// With submapper 2 the written value is ANDed with the ROM byte at the same address: $FF & $05 =
// $05. With submapper 0 the latch keeps $FF, and the saved state shows it before any wrap to the 8
// banks.
TEST(DiscreteBoards, BusConflictsOnlyWithSubmapper2) {
  for (uint8_t sub : {0, 2}) {
    Cartridge cart = cartridge(2, 131072, 0);
    cart.header.nes2 = true;
    cart.header.submapper = sub;
    cart.prg_rom[0x1234] = 0x05;  // bank 0, seen at $9234
    auto m = board_for(std::move(cart));
    m->cpu_write(0x9234, 0xFF);
    EXPECT_EQ(m->save_state(), std::vector<uint8_t>{sub == 2 ? uint8_t{0x05} : uint8_t{0xFF}}) << int(sub);
  }
}

// The board overrides the header's vertical mirroring from the start. Bit 4 of the register picks
// the screen, while the low bits pick the 32 KB bank, so $13 and $03 differ only in mirroring and
// both leave page 6 at $8000.
TEST(DiscreteBoards, AxRomMirroring) {
  auto m = board_for(cartridge(7, 262144, 0, Mirroring::Vertical));
  EXPECT_EQ(m->board().mirroring, Mirroring::SingleScreenLower);
  m->cpu_write(0x8000, 0x13);
  EXPECT_EQ(m->board().mirroring, Mirroring::SingleScreenUpper);
  m->cpu_write(0x8000, 0x03);
  EXPECT_EQ(m->board().mirroring, Mirroring::SingleScreenLower);
  EXPECT_EQ(prg16(*m, 0x8000), 6);
}

// Only NES 2.0 submapper 1 lets bit 4 of a $9000 write change the mirroring. The last state byte
// records the bit in both cases.
TEST(DiscreteBoards, Bf909xMirroringControl) {
  for (bool control : {false, true}) {
    Cartridge cart = cartridge(71, 131072, 0, Mirroring::Vertical);
    cart.header.nes2 = control;
    cart.header.submapper = control ? 1 : 0;
    auto m = board_for(std::move(cart));
    m->cpu_write(0x9000, 0x10);
    EXPECT_EQ(m->board().mirroring, control ? Mirroring::SingleScreenUpper : Mirroring::Vertical);
    EXPECT_EQ(m->save_state(), (std::vector<uint8_t>{0, 0, 1}));
  }
}

// $7FFC is plain RAM, but $7FFE is a register: its write leaves the RAM below at 0 and selects 4
// KB CHR bank 5, which starts at 1 KB page 20.
TEST(DiscreteBoards, Nina001RegistersDoNotReachPrgRam) {
  auto m = board_for(cartridge(34, 65536, 65536));
  ASSERT_EQ(m->board().prg_ram.size(), 8192u);  // added by the board
  m->cpu_write(0x7FFC, 0x44);
  m->cpu_write(0x7FFE, 0x05);
  EXPECT_EQ(*m->cpu_peek(0x7FFC), 0x44);
  EXPECT_EQ(*m->cpu_peek(0x7FFE), 0x00);
  EXPECT_EQ(chr1k(*m, 0x0000), 20);
}

TEST(DiscreteBoards, StateRoundTripsAndIsMasked) {
  auto a = board_for(cartridge(66, 131072, 32768));
  a->cpu_write(0x8000, 0x21);
  auto b = board_for(cartridge(66, 131072, 32768));
  b->load_state(a->save_state());
  EXPECT_EQ(prg16(*b, 0x8000), 4);
  b->load_state({});  // too short: nothing changes
  EXPECT_EQ(prg16(*b, 0x8000), 4);

  auto n = board_for(cartridge(34, 65536, 65536));
  // Loaded registers are cut to the banks that exist: 64 KB holds two 32 KB PRG banks (mask $01)
  // and sixteen 4 KB CHR banks (mask $0F).
  n->load_state(std::vector<uint8_t>{0xFF, 0xFF, 0xFF});
  EXPECT_EQ(n->save_state(), (std::vector<uint8_t>{0x01, 0x0F, 0x0F}));
  // Two of three bytes are rejected as a whole; a partial load would have turned the second
  // register into $02.
  n->load_state(std::vector<uint8_t>{0x01, 0x02});  // too short
  EXPECT_EQ(n->save_state(), (std::vector<uint8_t>{0x01, 0x0F, 0x0F}));
}

}  // namespace
}  // namespace nes::discrete_boards_test

namespace nes::discrete_boards_test {
namespace {

// Memories that are not a whole number of 8 KB (PRG) or 1 KB (CHR) slots
// wrap inside a window instead of continuing linearly.
TEST(DiscreteBoards, OddSizedMemoriesWrapWithinTheWindow) {
  Cartridge cart = testing::cartridge(0, 16384, 8192);
  cart.prg_rom.resize(1792);  // exponent-form size
  for (size_t i = 0; i < cart.prg_rom.size(); ++i) cart.prg_rom[i] = static_cast<uint8_t>(i * 13 + 1);
  cart.chr_rom.resize(3000);
  for (size_t i = 0; i < cart.chr_rom.size(); ++i) cart.chr_rom[i] = static_cast<uint8_t>(i * 7 + 3);
  auto m = create_mapper(std::move(cart));
  ASSERT_TRUE(m.has_value());
  const BoardBase& b = (*m)->board();
  NametableRam nt{};
  // The counter is 32 bits wide because a uint16_t would wrap past $FFFF and the loop would not
  // end.
  for (uint32_t addr = 0x8000; addr <= 0xFFFF; addr += 97)
    ASSERT_EQ(*(*m)->cpu_peek(static_cast<uint16_t>(addr)), b.prg_rom[(addr - 0x8000) % 1792]) << addr;
  // CHR wraps at 3000 bytes, so address 3007 reads byte 7, which holds 7 * 7 + 3 = 52.
  for (uint16_t addr = 0; addr < 0x2000; addr += 31)
    ASSERT_EQ((*m)->ppu_peek(addr, nt), b.chr_rom[addr % 3000]) << addr;

  // 24 KB of UxROM: a whole number of 8 KB slots, but not of 16 KB banks.
  Cartridge ux = testing::cartridge(2, 16384, 0);
  // Tagging every 8 KB gives pages 0, 1 and 2, so the two halves of a 16 KB bank can be told
  // apart.
  ux.prg_rom = testing::paged(24576, 8192);
  auto u = create_mapper(std::move(ux));
  ASSERT_TRUE(u.has_value());
  (*u)->cpu_write(0x8000, 1);
  EXPECT_EQ(*(*u)->cpu_peek(0x8000), 2);  // bank 1 starts at 16 KB
  EXPECT_EQ(*(*u)->cpu_peek(0xA000), 0);  // and wraps to the start
  EXPECT_EQ(*(*u)->cpu_peek(0xC000), 0);  // last bank = 24 KB / 16 KB - 1 = 0
}

}  // namespace
}  // namespace nes::discrete_boards_test
