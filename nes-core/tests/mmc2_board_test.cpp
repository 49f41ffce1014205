// MMC2 and MMC4 boards through the Mapper interface with generated images.
#include <gtest/gtest.h>

#include "cart/cartridge.h"

#include "mappers/boards.h"
#include "mappers/mmc2.h"

namespace nes::mmc2_board_test {
namespace {

// PRG bytes hold their 8 KB bank number, CHR bytes their 4 KB bank number.
std::unique_ptr<Mapper> build(uint16_t mapper, size_t prg_kb = 128, size_t chr_kb = 128) {
  BoardBase b;
  b.header.mapper = mapper;
  b.prg_rom.resize(prg_kb * 1024);
  // At 128 KB this gives PRG banks 0 to 15, so the last bank reads as 15.
  for (size_t i = 0; i < b.prg_rom.size(); ++i) b.prg_rom[i] = static_cast<uint8_t>(i / 8192);
  b.chr_rom.resize(chr_kb * 1024);
  for (size_t i = 0; i < b.chr_rom.size(); ++i) b.chr_rom[i] = static_cast<uint8_t>(i / 4096);
  // A `chr_kb` of 0 asks for a board with CHR RAM instead of ROM.
  if (b.chr_rom.empty()) b.chr_ram.assign(8192, 0);
  b.prg_ram.assign(8192, 0);
  auto r = make_mmc2(std::move(b));
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : nullptr;
}

// Four different banks, so the byte read tells both which table and which latch position served
// it.
void set_banks(Mapper& m) {
  m.cpu_write(0xB000, 1);  // table 0, $FD
  m.cpu_write(0xC000, 2);  // table 0, $FE
  m.cpu_write(0xD000, 3);  // table 1, $FD
  m.cpu_write(0xE000, 4);  // table 1, $FE
}

// Mapper 9 switches 8 KB at $8000 and fixes the last three banks; 0x1F wraps to 15 of 16. Mapper
// 10 switches 16 KB, so bank 3 covers 8 KB banks 6 and 7, and the last 16 KB stays fixed.
TEST(Mmc2Board, PrgWindows) {
  auto m = build(9);
  m->cpu_write(0xA000, 0x1F);
  EXPECT_EQ(m->cpu_read(0x8000), 15);
  EXPECT_EQ(m->cpu_read(0xA000), 13);
  EXPECT_EQ(m->cpu_read(0xC000), 14);
  EXPECT_EQ(m->cpu_read(0xE000), 15);
  auto m4 = build(10);
  m4->cpu_write(0xA000, 3);
  EXPECT_EQ(m4->cpu_read(0x8000), 6);
  EXPECT_EQ(m4->cpu_read(0xA000), 7);
  EXPECT_EQ(m4->cpu_read(0xC000), 14);
  EXPECT_EQ(m4->cpu_read(0xE000), 15);
}

// Both latches start at $FE, so a fetch that triggers nothing leaves bank 2 in table 0 or bank 4
// in table 1.
TEST(Mmc2Board, LatchAddressesPerChip) {
  struct Case {
    uint16_t mapper;
    uint16_t fetch;
    uint8_t table;
    uint8_t bank_after;  // bank seen in that table after the fetch
  };
  const Case cases[] = {
      {9, 0x0FD9, 0, 2},  // MMC2 table 0 only reacts to $0FD8 exactly
      {9, 0x0FD8, 0, 1},  {9, 0x1FD9, 1, 3}, {10, 0x0FD9, 0, 1},
      {10, 0x0FDF, 0, 1}, {9, 0x1FE0, 1, 4},  // outside both ranges
  };
  for (const auto& c : cases) {
    auto m = build(c.mapper);
    set_banks(*m);
    NametableRam nt{};
    m->ppu_read(c.fetch, nt);
    // A peek leaves the latches alone, so it can look at the result; shifting the table number by
    // 12 gives $0000 or $1000.
    EXPECT_EQ(m->ppu_peek(static_cast<uint16_t>(c.table << 12), nt), c.bank_after)
        << "mapper " << c.mapper << " fetch " << std::hex << c.fetch;
  }
}

// The latch moves after the byte is delivered. The read of $1FD8 still returns bank 4 and the next
// one bank 3; $1FE8 likewise returns 3 before the switch back to 4.
TEST(Mmc2Board, FlippingFetchServedFromOldBank) {
  auto m = build(9);
  set_banks(*m);
  NametableRam nt{};
  EXPECT_EQ(m->ppu_read(0x1FD8, nt), 4);  // $FE bank was selected
  EXPECT_EQ(m->ppu_read(0x1FD9, nt), 3);
  EXPECT_EQ(m->ppu_read(0x1FE8, nt), 3);
  EXPECT_EQ(m->ppu_read(0x1FE9, nt), 4);
}

TEST(Mmc2Board, PeekAndWriteNeverFlip) {
  BoardBase b;
  b.header.mapper = 9;
  b.prg_rom.assign(32768, 0);
  b.chr_ram.assign(8192, 0);
  auto m = std::move(*make_mmc2(std::move(b)));
  NametableRam nt{};
  m->ppu_peek(0x0FD8, nt);
  m->ppu_write(0x0FD8, 0x12, nt);
  // Byte 5 is the latch of table 0, where 1 stands for $FE, its starting position.
  EXPECT_EQ(m->save_state()[5], 1);
  EXPECT_EQ(m->ppu_peek(0x0FD8, nt), 0x12);  // CHR RAM took the write
}

TEST(Mmc2Board, BankRegistersMaskedAndMirroring) {
  auto m = build(9);
  m->cpu_write(0xB000, 0xFF);
  // Byte 1 is the $FD bank of table 0, kept to five bits.
  EXPECT_EQ(m->save_state()[1], 0x1F);
  m->cpu_write(0xF000, 1);
  EXPECT_EQ(m->board().mirroring, Mirroring::Horizontal);
  m->cpu_write(0xF000, 0);
  EXPECT_EQ(m->board().mirroring, Mirroring::Vertical);
}

TEST(Mmc2Board, StateRoundTripAndMasks) {
  auto m = build(9);
  set_banks(*m);
  NametableRam nt{};
  // Moves one latch off its starting position, so the record differs from a fresh board in more
  // than its banks.
  m->ppu_read(0x0FD8, nt);
  const auto saved = m->save_state();
  ASSERT_EQ(saved.size(), 7u);
  auto other = build(9);
  ASSERT_TRUE(other->load_state(saved).has_value());
  EXPECT_EQ(other->save_state(), saved);
  const std::vector<uint8_t> wild = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 3};
  ASSERT_TRUE(other->load_state(wild).has_value());
  // The PRG byte is stored whole, the four CHR banks keep five bits, and the latches keep their
  // lowest bit: 2 becomes 0 and 3 becomes 1.
  EXPECT_EQ(other->save_state(), (std::vector<uint8_t>{0xFF, 0x1F, 0x1F, 0x1F, 0x1F, 0, 1}));
}

}  // namespace
}  // namespace nes::mmc2_board_test
