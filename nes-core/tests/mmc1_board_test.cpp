/*
 * Drives MMC1 boards through the Mapper interface and checks banking, mirroring, PRG RAM and saved
 * state. Register values go in one bit at a time through `load`; results come back through CPU and
 * PPU peeks, the board's memories, or `regs`, which picks the registers out of a saved record.
 * Time matters as well as data: the serial port drops a write made one cycle after another, so
 * `cpu_tick` calls must separate the writes that are meant to count.
 */
#include <gtest/gtest.h>

#include "cart_fixture.h"
#include "mappers/mapper.h"

namespace nes::mmc1_board_test {
namespace {

using testing::board_for;
using testing::cartridge;

// Feeds a 5-bit value through the serial port, a few cycles apart per write.
void load(Mapper& m, uint16_t addr, uint8_t value) {
  // Bits go in lowest first: 0x02 is sent as 0, 1, 0, 0, 0.
  for (int i = 0; i < 5; ++i) {
    // Two ticks keep successive writes off adjacent cycles; with one tick the port would take just
    // the first bit.
    m.cpu_tick();
    m.cpu_tick();
    m.cpu_write(addr, static_cast<uint8_t>((value >> i) & 1));
  }
}

// The first six bytes of the saved record, in record order; `regs` fills the struct by position,
// so the two orders must stay in step.
struct Regs {
  uint8_t shift, count, control, chr0, chr1, prg;
};
Regs regs(const Mapper& m) {
  auto s = m.save_state();
  EXPECT_EQ(s.size(), 22u);
  return {s[0], s[1], s[2], s[3], s[4], s[5]};
}

TEST(Mmc1, SerialPortLoadsRegisters) {
  auto m = board_for(cartridge(1, 131072, 0));
  // The lowest bit arrives first, so the single 1 in second place makes binary 00010, which is 2.
  for (uint8_t v : {0x00, 0x01, 0x00, 0x00, 0x00}) {
    m->cpu_tick();
    m->cpu_tick();
    m->cpu_write(0xE000, v);
  }
  EXPECT_EQ(regs(*m).prg, 2);
}

TEST(Mmc1, BackToBackWritesCountOnce) {
  auto m = board_for(cartridge(1, 131072, 0));
  // A read-modify-write: two writes on adjacent cycles, then a third.
  m->cpu_tick();
  m->cpu_write(0x8000, 0x01);
  m->cpu_tick();
  m->cpu_write(0x8000, 0x01);
  m->cpu_tick();
  m->cpu_write(0x8000, 0x01);  // also adjacent to the ignored one
  // An ignored write still counts as the previous write for the next one. Otherwise the third
  // write, two cycles after the first, would be accepted and the count would be 2.
  EXPECT_EQ(regs(*m).count, 1);
  EXPECT_EQ(regs(*m).shift, 1);
}

TEST(Mmc1, ResetBitClearsShiftAndSetsPrgMode3) {
  auto m = board_for(cartridge(1, 131072, 0, Mirroring::Vertical));
  load(*m, 0x8000, 0x02);  // control: PRG mode 0, vertical
  // Gives the second CHR register a known value, to show later that a reset leaves it alone.
  load(*m, 0xC000, 0x07);
  ASSERT_EQ(m->board().mirroring, Mirroring::Vertical);
  // Leaves three bits pending, so the reset has something to discard.
  for (int i = 0; i < 3; ++i) {
    m->cpu_tick();
    m->cpu_tick();
    m->cpu_write(0xC000, 1);
  }
  m->cpu_tick();
  m->cpu_tick();
  // Bit 7 makes this a reset instead of a data bit.
  m->cpu_write(0xC000, 0x80);
  Regs r = regs(*m);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.shift, 0);
  // The reset turns on both PRG mode bits and keeps the rest: 0x02 | 0x0C = 0x0E. The low two bits
  // stay 2, hence still vertical.
  EXPECT_EQ(r.control, 0x0E);
  EXPECT_EQ(r.chr1, 0x07);
  EXPECT_EQ(m->board().mirroring, Mirroring::Vertical);
}

TEST(Mmc1, ControlSetsMirroringExceptFourScreen) {
  struct Case {
    Mirroring header;
    uint8_t control;
    Mirroring expect;
  };
  const std::vector<Case> cases = {
      {Mirroring::Horizontal, 0, Mirroring::SingleScreenLower},
      {Mirroring::Horizontal, 1, Mirroring::SingleScreenUpper},
      {Mirroring::Horizontal, 2, Mirroring::Vertical},
      {Mirroring::Horizontal, 3, Mirroring::Horizontal},
      {Mirroring::FourScreen, 2, Mirroring::FourScreen},
      {Mirroring::FourScreen, 3, Mirroring::FourScreen},
  };
  for (const auto& c : cases) {
    auto m = board_for(cartridge(1, 131072, 0, c.header));
    // Before any control write the board shows the lower single screen whatever the header says,
    // except for four-screen carts.
    EXPECT_EQ(m->board().mirroring,
              c.header == Mirroring::FourScreen ? Mirroring::FourScreen : Mirroring::SingleScreenLower);
    load(*m, 0x8000, c.control);
    EXPECT_EQ(m->board().mirroring, c.expect) << int(c.control);
  }
}

// `page` is the 16 KB bank number found in the byte read. In mode 0 the low bank bit is dropped
// and the address supplies it, so bank 5 gives 4 at $8000 and 5 at $C000. On 512 KB, bit 4 of
// `chr0` picks the 256 KB half: 16 + 2 = 18, and the fixed bank becomes 16 + 15 = 31.
TEST(Mmc1, PrgWindows) {
  struct Case {
    const char* name;
    size_t prg;
    uint8_t control, chr0, prg_bank;
    uint16_t addr;
    uint8_t page;
  };
  const std::vector<Case> cases = {
      {"power-on first bank", 131072, 0x0C, 0, 0, 0x8000, 0},
      {"power-on fixed last bank", 131072, 0x0C, 0, 0, 0xC000, 7},
      {"mode 3 switch", 131072, 0x0C, 0, 5, 0x8000, 5},
      {"mode 2 fixed first", 131072, 0x08, 0, 5, 0x8000, 0},
      {"mode 2 switch", 131072, 0x08, 0, 5, 0xC000, 5},
      {"mode 0 ignores bit 0", 131072, 0x00, 0, 5, 0x8000, 4},
      {"mode 0 upper half", 131072, 0x00, 0, 5, 0xC000, 5},
      {"512 KB upper half switch", 524288, 0x0C, 0x10, 2, 0x8000, 18},
      {"512 KB upper half fixed", 524288, 0x0C, 0x10, 2, 0xC000, 31},
      {"512 KB lower half fixed", 524288, 0x0C, 0x00, 2, 0xC000, 15},
      {"256 KB ignores chr bit 4", 262144, 0x0C, 0x10, 2, 0x8000, 2},
  };
  for (const auto& c : cases) {
    auto m = board_for(cartridge(1, c.prg, 0));
    load(*m, 0x8000, c.control);
    load(*m, 0xA000, c.chr0);
    load(*m, 0xE000, c.prg_bank);
    EXPECT_EQ(*m->cpu_peek(c.addr), c.page) << c.name;
  }
}

TEST(Mmc1, PrgRamEnableAndBanks) {
  // Both boards get the same writes; mapper 155 keeps its RAM enabled despite the disable bit.
  for (uint16_t mapper : {1, 155}) {
    Cartridge cart = cartridge(mapper, 131072, 0);
    cart.header.prg_ram_size = 8192;
    auto m = board_for(std::move(cart));
    m->cpu_write(0x6000, 0x42);
    load(*m, 0xE000, 0x10);  // PRG RAM disable bit
    m->cpu_write(0x6001, 0x43);
    if (mapper == 1) {
      EXPECT_FALSE(m->cpu_peek(0x6000).has_value());
      load(*m, 0xE000, 0x00);
      EXPECT_EQ(m->cpu_peek(0x6000), 0x42);
      // The write made while disabled was lost, though the RAM kept its earlier contents.
      EXPECT_EQ(m->cpu_peek(0x6001), 0x00);
    } else {
      EXPECT_EQ(m->cpu_peek(0x6000), 0x42);
      EXPECT_EQ(m->cpu_peek(0x6001), 0x43);
    }
  }
  Cartridge big = cartridge(1, 131072, 0);
  big.header.prg_ram_size = 32768;
  auto m = board_for(std::move(big));
  // With 32 KB of RAM, bits 2 and 3 of this register choose the 8 KB bank: 0x0C gives bank 3.
  load(*m, 0xA000, 0x0C);
  m->cpu_write(0x6005, 0x77);
  EXPECT_EQ(m->board().prg_ram[3 * 8192 + 5], 0x77);
}

// Control bit 4 selects 4 KB banks. The 8 KB of CHR RAM has two of them, so bank 2 wraps to 0 and
// 3 to 1. In 8 KB mode the low bank bit is ignored: 5 becomes 4, and address $1010 lies in the
// second half, giving 4 KB bank 5.
TEST(Mmc1, ChrBanks) {
  struct Case {
    const char* name;
    size_t chr_rom;
    uint8_t control, chr0, chr1;
    uint16_t addr;
    size_t offset;  // into the CHR memory
  };
  const std::vector<Case> cases = {
      {"CHR RAM 4 KB mode bank 2 -> 0", 0, 0x1C, 0x02, 0, 0x0010, 0x0010},
      {"CHR RAM 4 KB mode bank 3 -> 1", 0, 0x1C, 0x03, 0, 0x0010, 0x1010},
      {"CHR RAM 8 KB mode", 0, 0x0C, 0x1F, 0, 0x1010, 0x1010},
      {"CHR ROM 4 KB mode upper", 131072, 0x1C, 0, 0x1F, 0x1010, 31 * 4096 + 0x10},
      {"CHR ROM 8 KB mode", 131072, 0x0C, 0x05, 0, 0x1010, 5 * 4096 + 0x10},
  };
  for (const auto& c : cases) {
    auto m = board_for(cartridge(1, 131072, c.chr_rom));
    load(*m, 0x8000, c.control);
    load(*m, 0xA000, c.chr0);
    load(*m, 0xC000, c.chr1);
    NametableRam nt{};
    // Sent to CHR ROM as well, where the checks below show it changes nothing.
    m->ppu_write(c.addr, 0xC3, nt);
    const BoardBase& b = m->board();
    if (c.chr_rom == 0) {
      EXPECT_EQ(b.chr_ram[c.offset], 0xC3) << c.name;
    } else {
      EXPECT_EQ(m->ppu_peek(c.addr, nt), b.chr_rom[c.offset]) << c.name;
      // CHR ROM bytes hold their 1 KB bank number, so 4 KB bank 31 reads as 124.
      EXPECT_EQ(b.chr_rom[c.offset], static_cast<uint8_t>(c.offset / 1024)) << c.name;
    }
  }
}

TEST(Mmc1, StateRecord) {
  auto a = board_for(cartridge(1, 131072, 0));
  load(*a, 0x8000, 0x0F);
  load(*a, 0xE000, 0x05);
  a->cpu_tick();
  a->cpu_write(0x8000, 1);
  std::vector<uint8_t> saved = a->save_state();
  ASSERT_EQ(saved.size(), 22u);

  auto b = board_for(cartridge(1, 131072, 0));
  b->load_state(saved);
  EXPECT_EQ(b->save_state(), saved);
  // Mirroring has no byte of its own among the registers; it has to follow from the loaded control
  // value, whose low bits are 3.
  EXPECT_EQ(b->board().mirroring, Mirroring::Horizontal);
  EXPECT_EQ(*b->cpu_peek(0x8000), 5);

  // A record without its cycle stamps is refused whole.
  auto c = board_for(cartridge(1, 131072, 0));
  const auto fresh = c->save_state();
  // Six bytes cover the registers but cut off the 16 that follow.
  const auto short_load = c->load_state(std::span(saved).first(6));
  ASSERT_FALSE(short_load.has_value());
  EXPECT_EQ(short_load.error().full(), "MMC1 board record: unexpected end of input");
  // Comparing whole records shows that no register was changed before the load failed.
  EXPECT_EQ(c->save_state(), fresh);
  EXPECT_EQ(c->board().mirroring, Mirroring::SingleScreenLower);
}

TEST(Mmc1, LoadedStateIsMasked) {
  auto m = board_for(cartridge(1, 131072, 0));
  // Every field gets a value wider than the chip can hold; registers are cut to five bits, and the
  // impossible bit count discards the pending bits.
  std::vector<uint8_t> junk(22, 0xFF);
  m->load_state(junk);
  Regs r = regs(*m);
  EXPECT_EQ(r.count, 0);  // no chip state has more than four bits pending
  EXPECT_EQ(r.shift, 0);
  EXPECT_EQ(r.control, 0x1F);
  EXPECT_EQ(r.chr0, 0x1F);
  EXPECT_EQ(r.chr1, 0x1F);
  EXPECT_EQ(r.prg, 0x1F);
  // The port still works from there.
  m->cpu_tick();
  m->cpu_tick();
  m->cpu_write(0x8000, 1);
  EXPECT_EQ(regs(*m).count, 1);
}

}  // namespace
}  // namespace nes::mmc1_board_test
