// The multi-number board through the Mapper interface with generated images.
#include <gtest/gtest.h>

#include "cart/cartridge.h"
#include "cart_fixture.h"

#include "mappers/boards.h"
#include "mappers/more.h"

namespace nes::more_board_test {
namespace {

// Builds boards from generated ROM images, drives them through register writes and clock ticks,
// and checks what the CPU and PPU then see. An Image goes through base_for and build into
// make_more_board; prg_view and chr_view then read one byte per window, and that byte names the
// mapped bank. Other tests look straight at bytes of save_state, so the offsets used here are tied
// to the record's layout. The last two tests start from whole iNES images, through parse_ines and
// create_mapper, and the final one feeds random input.
struct Image {
  uint16_t mapper;
  size_t prg_kb = 128;
  size_t chr_kb = 128;  // 0: CHR RAM
  uint8_t submapper = 0;
  size_t prg_ram = 8192;
  bool battery = false;
};

// PRG bytes hold their 8 KB bank number, CHR bytes their 1 KB bank number.
BoardBase base_for(const Image& im) {
  BoardBase b;
  b.header.mapper = im.mapper;
  b.header.submapper = im.submapper;
  b.header.prg_ram_size = im.prg_ram;
  b.prg_rom.resize(im.prg_kb * 1024);
  // The default 128 KB gives banks 0 to 15, so a fixed last bank reads as 15 and the one before it
  // as 14.
  for (size_t i = 0; i < b.prg_rom.size(); ++i) b.prg_rom[i] = static_cast<uint8_t>(i / 8192);
  b.chr_rom.resize(im.chr_kb * 1024);
  // A byte can name 256 banks, so 256 KB of CHR is the largest image in which each 1 KB bank still
  // has its own number.
  for (size_t i = 0; i < b.chr_rom.size(); ++i) b.chr_rom[i] = static_cast<uint8_t>(i / 1024);
  if (b.chr_rom.empty()) b.chr_ram.assign(8192, 0);
  b.prg_ram.assign(im.prg_ram, 0);
  b.battery = im.battery;
  b.mirroring = Mirroring::Vertical;
  return b;
}

// For boards that must be accepted. A fatal gtest assertion cannot be used in a function that
// returns a value, so a refusal is recorded with EXPECT and null comes back. Tests that expect a
// refusal call make_more_board themselves.
std::unique_ptr<Mapper> build(const Image& im) {
  auto r = make_more_board(base_for(im));
  EXPECT_TRUE(r.has_value()) << im.mapper;
  return r ? std::move(*r) : nullptr;
}

// Samples the first byte of each 8 KB window. The optionals are dereferenced unchecked, so all
// four addresses must be mapped on the board under test.
std::array<uint8_t, 4> prg_view(Mapper& m) {
  return {*m.cpu_peek(0x8000), *m.cpu_peek(0xA000), *m.cpu_peek(0xC000), *m.cpu_peek(0xE000)};
}

// Samples the first byte of each 1 KB pattern window, $0000 to $1C00. The blank nametable RAM is
// there only because ppu_peek takes one.
std::array<uint8_t, 8> chr_view(Mapper& m) {
  NametableRam nt{};
  std::array<uint8_t, 8> v{};
  for (int s = 0; s < 8; ++s) v[s] = m.ppu_peek(static_cast<uint16_t>(s * 0x400), nt);
  return v;
}

struct Write {
  uint16_t addr;
  uint8_t value;
};

// Each row lists writes, applied in order, and the banks expected in the four PRG and eight CHR
// windows afterwards. Windows that no write touched show the board's starting banks.
TEST(MoreBoard, BankWindowsPerNumber) {
  struct Case {
    Image im;
    std::vector<Write> writes;
    std::array<uint8_t, 4> prg;
    std::array<uint8_t, 8> chr;
  };
  // Expected numbers are 8 KB PRG and 1 KB CHR banks, whatever unit the board switches. On 70, $23
  // selects 16 KB bank 2, seen as 4 and 5, and 8 KB CHR bank 3, seen as 24 to 31. On 75, $9000 = 6
  // adds a high bit to both CHR registers: 1 becomes $11, and 17 * 4 = 68; 2 becomes $12, and 18 *
  // 4 = 72. PRG numbers wrap at 16, so $2C on 18 shows bank 12.
  const Case cases[] = {
      {{18},
       {{0x8000, 0xC}, {0x8001, 0x2}, {0x8002, 3}, {0x9000, 5}, {0xA000, 9}, {0xA001, 1}, {0xD003, 2}},
       {0x2C % 16, 3, 5, 15},
       {0x19, 1, 2, 3, 4, 5, 6, 0x27}},
      {{32}, {{0x8000, 4}, {0xA000, 6}, {0xB003, 0x33}}, {4, 6, 14, 15}, {0, 1, 2, 0x33, 4, 5, 6, 7}},
      {{32}, {{0x8000, 4}, {0x9000, 2}}, {14, 1, 4, 15}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{33}, {{0x8000, 0x45}, {0x8001, 7}, {0x8002, 3}, {0xA003, 0x70}}, {5, 7, 14, 15}, {6, 7, 2, 3, 2, 3, 4, 0x70}},
      {{65}, {{0x8000, 2}, {0xA000, 3}, {0xC000, 4}, {0xB007, 0x55}}, {2, 3, 4, 15}, {0, 1, 2, 3, 4, 5, 6, 0x55}},
      {{67}, {{0xF800, 3}, {0x8800, 2}, {0xB800, 5}, {0x8000, 9}}, {6, 7, 14, 15}, {4, 5, 2, 3, 4, 5, 10, 11}},
      {{68}, {{0xF000, 2}, {0x9000, 1}}, {4, 5, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{70}, {{0x8000, 0x23}}, {4, 5, 14, 15}, {24, 25, 26, 27, 28, 29, 30, 31}},
      {{75},
       {{0x8000, 1}, {0xA000, 2}, {0xC000, 3}, {0xE000, 1}, {0xF000, 2}, {0x9000, 6}},
       {1, 2, 3, 15},
       {68, 69, 70, 71, 72, 73, 74, 75}},
      {{76}, {{0x8000, 2}, {0x8001, 4}, {0x8000, 6}, {0x8001, 3}}, {3, 1, 14, 15}, {8, 9, 2, 3, 4, 5, 6, 7}},
      {{77}, {{0x8000, 0x21}}, {4, 5, 6, 7}, {4, 5, 0, 0, 0, 0, 0, 0}},
      {{78}, {{0x8000, 0x13}}, {6, 7, 14, 15}, {8, 9, 10, 11, 12, 13, 14, 15}},
      {{88}, {{0x8000, 2}, {0x8001, 0x05}}, {0, 1, 14, 15}, {0, 1, 0, 1, 0x45, 0x43, 0x44, 0x45}},
      {{95}, {{0x8000, 2}, {0x8001, 0x05}}, {0, 1, 14, 15}, {0, 1, 0, 1, 0x05, 3, 4, 5}},
      {{89}, {{0x8000, 0xA1}}, {4, 5, 14, 15}, {72, 73, 74, 75, 76, 77, 78, 79}},
      {{92}, {{0x8000, 0x83}}, {0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{93}, {{0x8000, 0x30}}, {6, 7, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{152}, {{0x8000, 0x21}}, {4, 5, 14, 15}, {8, 9, 10, 11, 12, 13, 14, 15}},
      {{184}, {{0x6000, 0x73}}, {0, 1, 2, 3}, {12, 13, 14, 15, 28, 29, 30, 31}},
      {{210}, {{0xE000, 3}, {0xE800, 4}, {0xF000, 5}, {0x8800, 0x21}}, {3, 4, 5, 15}, {0, 0x21, 2, 3, 4, 5, 6, 7}},
      {{82}, {{0x7EF0, 4}, {0x7EF2, 9}, {0x7EFA, 8}}, {2, 1, 0xFE % 16, 15}, {4, 5, 0, 1, 9, 3, 4, 5}},
      {{80}, {{0x7EF0, 4}, {0x7EF2, 9}, {0x7EFA, 8}}, {8, 1, 0xFE % 16, 15}, {4, 5, 2, 3, 9, 3, 4, 5}},
  };
  // A new board for each row keeps one row's registers out of the next.
  for (const auto& c : cases) {
    auto m = build(c.im);
    for (const auto& w : c.writes) m->cpu_write(w.addr, w.value);
    EXPECT_EQ(prg_view(*m), c.prg) << "mapper " << c.im.mapper;
    EXPECT_EQ(chr_view(*m), c.chr) << "mapper " << c.im.mapper;
  }
}

TEST(MoreBoard, MirroringWrites) {
  struct Case {
    Image im;
    Write w;
    Mirroring expect;
  };
  // Boards start out Vertical from base_for. The fourth value of an Image is the submapper: 32 and
  // 210 each appear twice with the same write, which gives Horizontal on submapper 0 and Vertical
  // on submapper 1.
  const Case cases[] = {
      {{18}, {0xF002, 2}, Mirroring::SingleScreenLower},
      {{18}, {0xF002, 0}, Mirroring::Horizontal},
      {{32}, {0x9000, 1}, Mirroring::Horizontal},
      {{32, 128, 128, 1}, {0x9000, 1}, Mirroring::Vertical},
      {{33}, {0x8000, 0x40}, Mirroring::Horizontal},
      {{48}, {0xE000, 0x40}, Mirroring::Horizontal},
      {{65}, {0x9001, 0x80}, Mirroring::Horizontal},
      {{67}, {0xE800, 3}, Mirroring::SingleScreenUpper},
      {{68}, {0xE000, 1}, Mirroring::Horizontal},
      {{75}, {0x9000, 1}, Mirroring::Horizontal},
      {{78}, {0x8000, 8}, Mirroring::SingleScreenUpper},
      {{78, 128, 128, 3}, {0x8000, 0}, Mirroring::Horizontal},
      {{80}, {0x7EF6, 0}, Mirroring::Horizontal},
      {{82}, {0x7EF6, 1}, Mirroring::Vertical},
      {{89}, {0x8000, 8}, Mirroring::SingleScreenUpper},
      {{152}, {0x8000, 0x80}, Mirroring::SingleScreenUpper},
      {{154}, {0xC000, 0x40}, Mirroring::SingleScreenUpper},
      {{210}, {0xE000, 0xC0}, Mirroring::Horizontal},
      {{210, 128, 128, 1}, {0xE000, 0xC0}, Mirroring::Vertical},
  };
  for (const auto& c : cases) {
    auto m = build(c.im);
    m->cpu_write(c.w.addr, c.w.value);
    EXPECT_EQ(m->board().mirroring, c.expect) << "mapper " << c.im.mapper;
  }
}

// Only the low four bits of each write count: $2C supplies the low nibble C and $35 the high
// nibble 5, so the register in byte 0 of the record becomes $5C.
TEST(MoreBoard, NibbleWritesOn18) {
  auto m = build({18});
  m->cpu_write(0x8000, 0x2C);
  m->cpu_write(0x8001, 0x35);
  EXPECT_EQ(m->save_state()[0], 0x5C);
}

TEST(MoreBoard, Counter18Widths) {
  auto m = build({18});
  // The reload value goes in as four nibbles, lowest first: 5, 3, 2, 1 make $1235.
  for (int i = 0; i < 4; ++i) m->cpu_write(static_cast<uint16_t>(0xE000 + i), std::array<uint8_t, 4>{5, 3, 2, 1}[i]);
  m->cpu_write(0xF000, 0);     // counter = $1235
  m->cpu_write(0xF001, 0x09);  // enabled, 4-bit
  std::vector<bool> fired;
  for (int i = 0; i < 7; ++i) {
    m->cpu_tick();
    fired.push_back(m->irq());
  }
  // In 4-bit mode only the low nibble counts, from 5 down to 0, so the request comes on the fifth
  // tick and then stays up.
  EXPECT_EQ(fired, (std::vector<bool>{false, false, false, false, true, true, true}));
  const auto s = m->save_state();
  // Bytes 30 and 31 hold the counter, low byte first. The upper twelve bits are untouched, and the
  // two ticks after the request did not move it on from $1230.
  EXPECT_EQ(s[30] | (s[31] << 8), 0x1230);
  m->cpu_write(0xF001, 0x09);  // acknowledge: nothing new
  m->cpu_tick();
  EXPECT_FALSE(m->irq());
}

TEST(MoreBoard, Counter65And67) {
  auto m65 = build({65});
  // $9005 takes the high byte of the reload value and $9006 the low one, giving $0100. The write
  // to $9004 has to follow them, since it copies that value into the counter before $9003 enables
  // it.
  m65->cpu_write(0x9005, 0x01);
  m65->cpu_write(0x9006, 0x00);
  m65->cpu_write(0x9004, 0);
  m65->cpu_write(0x9003, 0x80);
  int n = 0;
  // The limit of 1000 ticks turns a counter that does not fire into a failed check instead of an
  // endless loop.
  while (!m65->irq() && n < 1000) {
    m65->cpu_tick();
    ++n;
  }
  EXPECT_EQ(n, 256);

  auto m67 = build({67});
  // Both halves go through the same address, high byte first, so the counter starts at 3. Three
  // ticks bring it to 0 without a request; the fourth wraps it and raises one.
  m67->cpu_write(0xC800, 0x00);
  m67->cpu_write(0xC800, 0x03);
  m67->cpu_write(0xD800, 0x10);
  for (int i = 0; i < 3; ++i) m67->cpu_tick();
  EXPECT_FALSE(m67->irq());
  m67->cpu_tick();
  EXPECT_TRUE(m67->irq());
  EXPECT_EQ(m67->save_state()[34], 0);  // disabled by the wrap
}

TEST(MoreBoard, Counter48OnA12) {
  auto m = build({48});
  // One low-to-high move of PPU address bit 12. The number of CPU ticks spent low decides whether
  // the rise is counted: 3 are too few, 4 are enough.
  auto pulse = [&](int low) {
    m->ppu_address_changed(0x0000);
    for (int i = 0; i < low; ++i) m->cpu_tick();
    m->ppu_address_changed(0x1000);
  };
  // The latch takes the complement of the written byte: ~$FE = 1. The first counted rise loads it
  // and the next brings it to 0, which raises the request.
  m->cpu_write(0xC000, 0xFE);  // latch 1
  m->cpu_write(0xC001, 0);
  m->cpu_write(0xC002, 0);
  pulse(8);  // loads 1
  EXPECT_FALSE(m->irq());
  pulse(3);  // filtered
  EXPECT_FALSE(m->irq());
  pulse(4);  // counts to 0
  EXPECT_TRUE(m->irq());
  m->cpu_write(0xC003, 0);
  EXPECT_FALSE(m->irq());
}

// The register in byte 0 loads only when bit 7 goes from 0 to 1. The write of $00 lowers the bit
// so that the second $85 is a fresh edge; without such a write, $85 after $83 leaves 3 in place.
TEST(MoreBoard, RisingBitLatches72And92) {
  for (uint16_t mapper : {72, 92}) {
    auto m = build({mapper});
    m->cpu_write(0x8000, 0x85);
    m->cpu_write(0x8000, 0x00);
    m->cpu_write(0x8000, 0x85);
    EXPECT_EQ(m->save_state()[0], 5);
    auto m2 = build({mapper});
    m2->cpu_write(0x8000, 0x83);
    m2->cpu_write(0x8000, 0x85);  // bit 7 already high: no load
    EXPECT_EQ(m2->save_state()[0], 3);
  }
}

TEST(MoreBoard, BusConflicts) {
  // A write of $FF over a ROM byte of $03: CR0 (low byte at offset 4) or,
  // for 185, the control byte (offset 22) shows what arrived.
  struct Case {
    uint16_t mapper;
    uint8_t submapper;
    size_t offset;
    uint8_t expect;
  };
  // With a conflict the board receives $FF & $03 = $03. Without one, 70 and 152 show $0F because
  // that register keeps four bits, while 13 shows the whole $FF.
  const Case cases[] = {{185, 0, 22, 0x03}, {70, 2, 4, 0x03}, {70, 0, 4, 0x0F}, {152, 2, 4, 0x03},
                        {152, 0, 4, 0x0F},  {13, 2, 4, 0x03}, {13, 0, 4, 0xFF}};
  for (const auto& c : cases) {
    auto b = base_for({c.mapper, 32, 32, c.submapper});
    b.prg_rom[0x0010] = 0x03;  // bank 0, visible at $8010 in every mode here
    auto m = std::move(*make_more_board(std::move(b)));
    m->cpu_write(0x8010, 0xFF);
    EXPECT_EQ(m->save_state()[c.offset], c.expect) << c.mapper << "/" << int(c.submapper);
  }
}

// Address $0400 is used because its ROM byte is 1, which cannot be mistaken for the $FF of
// disabled CHR. On submapper 0 the first two reads are blanked and the third gets through.
TEST(MoreBoard, Gate185) {
  NametableRam nt{};
  auto m = build({185, 32, 8});
  EXPECT_EQ(m->ppu_peek(0x0400, nt), 0xFF);  // gated, and a peek does not count
  EXPECT_EQ(m->ppu_read(0x0400, nt), 0xFF);
  EXPECT_EQ(m->ppu_read(0x0400, nt), 0xFF);
  EXPECT_EQ(m->ppu_read(0x0400, nt), 1);
  auto b = base_for({185, 32, 8, 5});
  // Bank 0 is otherwise filled with zeros, and ANDing with a zero would turn each value written
  // below into 0.
  b.prg_rom[0x10] = 0xFF;  // no bus conflict on this byte
  auto m5 = std::move(*make_more_board(std::move(b)));
  for (uint8_t v : {0, 1, 2, 3, 5}) {
    m5->cpu_write(0x8010, v);
    // On submapper 5 only the low two bits matter and they must equal 1, so 1 and 5 enable CHR
    // while 0, 2 and 3 do not.
    EXPECT_EQ(m5->ppu_read(0x0400, nt), (v & 3) == 1 ? 1 : 0xFF) << int(v);
  }
}
TEST(MoreBoard, RomNametables68AndPages95) {
  NametableRam nt{};
  nt[0x400] = 0xAB;
  // Needs 256 KB of CHR: with the default 128 KB there would be no 1 KB bank $83 to tell apart
  // from bank 3.
  auto m68 = build({68, 128, 256});
  m68->cpu_write(0xD000, 0x03);  // NR1 = $83
  m68->cpu_write(0xE000, 0x10);  // vertical, ROM nametables
  EXPECT_EQ(m68->ppu_peek(0x2400, nt), 0x83);
  // A write to a nametable that comes from ROM must be dropped. The same nt is used for 95 below,
  // so the $AB checks there also show that nt[0x400] was left alone.
  m68->ppu_write(0x2400, 0x11, nt);
  EXPECT_EQ(nt[0], 0);

  auto m95 = build({95});
  m95->cpu_write(0x8000, 0);
  // Bit 5 of this CHR register picks the nametable page for $2000 and $2400, so both read
  // nt[0x400]. $2800 follows another register, still 0, and reads the first page.
  m95->cpu_write(0x8001, 0x20);  // NR0 = 1
  EXPECT_EQ(m95->ppu_peek(0x2000, nt), 0xAB);
  EXPECT_EQ(m95->ppu_peek(0x2400, nt), 0xAB);
  EXPECT_EQ(m95->ppu_peek(0x2800, nt), 0);
}

TEST(MoreBoard, Swap82AndRamWindows) {
  // The image asks for no PRG RAM, yet the board brings its own 5 KB, which ends at $73FF; $7400
  // is therefore open bus.
  auto m = build({82, 128, 256, 0, 0, true});
  ASSERT_EQ(m->board().prg_ram.size(), 5120u);
  m->cpu_write(0x7EF2, 0x21);
  // Bit 1 swaps the two CHR halves, so the register at $7EF2, which normally serves $1000, now
  // shows at $0000.
  m->cpu_write(0x7EF6, 0x02);
  NametableRam nt{};
  EXPECT_EQ(m->ppu_peek(0x0000, nt), 0x21);
  EXPECT_EQ(m->cpu_peek(0x7400), std::nullopt);
  m->cpu_write(0x6000, 0x44);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x44);
  EXPECT_TRUE(m->board().dirty);

  auto m80 = build({80, 128, 128, 0, 0});
  ASSERT_EQ(m80->board().prg_ram.size(), 128u);
  m80->cpu_write(0x7F00, 0x66);
  // Only 128 bytes exist, so $7F80 is a mirror of $7F00.
  EXPECT_EQ(m80->cpu_peek(0x7F80), 0x66);
  EXPECT_EQ(m80->cpu_peek(0x6000), std::nullopt);
}

// Writes to what reads as open bus on 80 and 82 must not reach the battery RAM.
TEST(MoreBoard, OpenBusWritesSpareBatteryRam) {
  struct Case {
    uint16_t mapper;
    uint16_t addr;
  };
  // The addresses sit at the edges of the RAM and register ranges. $7F00 is listed for 82 only,
  // because on 80 it is RAM.
  const Case cases[] = {{80, 0x6000}, {80, 0x7E00}, {80, 0x7EEF}, {82, 0x7400},
                        {82, 0x7EEF}, {82, 0x7F00}, {82, 0x7FFF}};
  for (const auto& c : cases) {
    auto m = build({c.mapper, 128, 128, 0, 0, true});
    // This is a copy of the RAM, not a reference, so a stray write would show up as a difference.
    const auto before = m->board().prg_ram;
    m->cpu_write(c.addr, 0x5A);
    EXPECT_EQ(m->board().prg_ram, before) << c.mapper << " " << std::hex << c.addr;
    EXPECT_FALSE(m->board().dirty);
  }
}

TEST(MoreBoard, TinyPrgRomRefusedWhereItCannotMap) {
  for (uint16_t mapper : {13, 184, 185}) {
    auto b = base_for({mapper, 0, 8});
    b.prg_rom.assign(4096, 0);
    auto r = make_more_board(std::move(b));
    ASSERT_FALSE(r.has_value()) << mapper;
    EXPECT_EQ(r.error().kind, LoadError::Kind::BadHeader);
  }
  auto b = base_for({70, 0, 8});
  // With 4 KB of PRG, 70 is still accepted, and the filler $42 shows that the small ROM is what
  // appears at $E000.
  b.prg_rom.assign(4096, 0x42);
  auto r = make_more_board(std::move(b));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->cpu_peek(0xE000), 0x42);
}

TEST(MoreBoard, ChrRamOf13And77) {
  NametableRam nt{};
  auto m13 = build({13, 32, 8});
  ASSERT_EQ(m13->board().chr_ram.size(), 16384u);
  // Selects 4 KB bank 2 for $1000, so the write there lands at 2 * $1000 = $2000 in the 16 KB of
  // CHR RAM.
  m13->cpu_write(0x8000, 2);
  m13->ppu_write(0x1000, 0x99, nt);
  EXPECT_EQ(m13->board().chr_ram[0x2000], 0x99);
  auto m77 = build({77});
  // On 77 the RAM begins at PPU address $0800, above the 2 KB ROM window, and that address is
  // offset 0 of chr_ram.
  m77->ppu_write(0x0800, 0x31, nt);
  EXPECT_EQ(m77->ppu_peek(0x0800, nt), 0x31);
  EXPECT_EQ(m77->board().chr_ram[0], 0x31);
}

TEST(MoreBoard, StateRoundTripAndBounds) {
  auto m = build({76});
  m->cpu_write(0x8000, 5);
  m->cpu_write(0x8001, 0x21);
  const auto saved = m->save_state();
  ASSERT_EQ(saved.size(), 54u);
  auto other = build({76});
  ASSERT_TRUE(other->load_state(saved).has_value());
  EXPECT_EQ(other->save_state(), saved);

  // Every byte at its widest, the flags set.
  std::vector<uint8_t> wild(54, 0xFF);
  // Bytes 34 to 37 are flags and get 1, so that the record is accepted while the other bytes stay
  // at $FF.
  for (size_t flag = 34; flag <= 37; ++flag) wild[flag] = 1;
  ASSERT_TRUE(other->load_state(wild).has_value());
  other->cpu_write(0x8001, 0x12);  // register index bounded to 7: PR1
  EXPECT_EQ(other->save_state()[1], 0x12);
  auto m95 = build({95});
  ASSERT_TRUE(m95->load_state(wild).has_value());
  NametableRam nt{};
  nt[0x7FF] = 0x77;
  // With all page bits set, the page must still come out as 1: $400 + $3FF = $7FF, the end of the
  // second 1 KB page.
  EXPECT_EQ(m95->ppu_peek(0x23FF, nt), 0x77);
}

}  // namespace
}  // namespace nes::more_board_test

namespace nes::more_board_test {
namespace {

TEST(MoreBoard, FactoryRefusesTinyPrgForFirst32KbNumbers) {
  // The size byte $28 holds exponent 10 in its upper six bits and multiplier code 0, meaning 1, in
  // the lower two. The $0F in byte 9 selects this form for PRG, and the 8 in byte 7 marks the
  // header as NES 2.0.
  for (uint16_t mapper : {13, 184, 185}) {
    // NES 2.0 exponent form: 2^10 x 1 = 1 KB of PRG ROM.
    std::vector<uint8_t> img = {'N',
                                'E',
                                'S',
                                0x1A,
                                0x28,
                                1,
                                static_cast<uint8_t>((mapper & 0x0F) << 4),
                                static_cast<uint8_t>((mapper & 0xF0) | 0x08),
                                0,
                                0x0F,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0};
    img.resize(16 + 1024 + 8192, 0xEA);
    // The parser has to accept the image, so that the refusal checked below comes from
    // create_mapper.
    auto cart = parse_ines(img);
    ASSERT_TRUE(cart.has_value()) << cart.error().message();
    ASSERT_EQ(cart->prg_rom.size(), 1024u);
    auto board = create_mapper(std::move(*cart));
    ASSERT_FALSE(board.has_value()) << mapper;
    EXPECT_EQ(board.error().message(),
              "bad iNES header: PRG ROM smaller than 8 KB for mapper " + std::to_string(mapper));
  }
}

}  // namespace
}  // namespace nes::more_board_test

namespace nes::more_board_test {
namespace {

// Random register writes, fetches and damaged state records on every served
// number and a few image shapes: nothing may read or write out of range
// (run under the sanitizers to see it).
TEST(BoardsRandomInput, NoAccessOutOfRange) {
  // Sizes in units of 16 KB PRG and 8 KB CHR. {1, 0} has no CHR ROM, and {3, 3} is not a power of
  // two, so bank numbers cannot be wrapped there with a simple mask.
  struct Shape {
    uint8_t prg16, chr8;
  };
  const Shape shapes[] = {{1, 0}, {2, 1}, {8, 16}, {3, 3}};
  uint32_t seed = 0;
  // A fixed linear congruential generator, so a failure repeats on each run. The low eight bits
  // are dropped because they cycle with short periods; the 24 left supply a 16-bit address and a
  // separate 8-bit value.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const uint16_t mapper : kServedMappers) {
    // Each number its own stream: a row added to the table changes what
    // no other board gets.
    seed = 12345u + mapper * 2654435761u;
    for (const Shape& s : shapes) {
      auto cart = parse_ines(testing::ines_image(
          {.mapper = mapper, .nes2_submapper = {}, .prg = s.prg16 * 16384u, .chr = s.chr8 * 8192u}));
      ASSERT_TRUE(cart.has_value());
      auto board = create_mapper(std::move(*cart));
      ASSERT_TRUE(board.has_value()) << mapper;
      Mapper& m = **board;
      NametableRam nt{};
      for (int i = 0; i < 4000; ++i) {
        const uint32_t r = next();
        const uint16_t addr = static_cast<uint16_t>(r);
        const uint8_t v = static_cast<uint8_t>(r >> 16);
        switch (r % 7) {
          // $4020 + $BFDF = $FFFF, so the writes cover the cartridge's whole CPU range and stay
          // out of the console's own registers. The PPU cases stop below $3F00, where the palette
          // starts.
          case 0: m.cpu_write(static_cast<uint16_t>(0x4020 + addr % 0xBFE0), v); break;
          case 1: m.cpu_read(addr); break;
          case 2: m.ppu_read(addr % 0x3F00, nt); break;
          case 3: m.ppu_write(addr % 0x3F00, v, nt); break;
          case 4:
            m.ppu_address_changed(addr & 0x3FFF);
            m.ppu_register_written(v & 7, v);
            break;
          case 5:
            m.cpu_tick();
            m.audio_sample();
            m.irq();
            break;
          default: {
            // Up to 1199 random bytes, possibly none. The result of the load is ignored: whether
            // the record is refused or taken, the board must withstand the accesses that follow.
            std::vector<uint8_t> junk(next() % 1200);
            for (auto& b : junk) b = static_cast<uint8_t>(next());
            m.load_state(junk);
            break;
          }
        }
      }
      // A record saved now loads back to the same bytes.
      const auto saved = m.save_state();
      m.load_state(saved);
      EXPECT_EQ(m.save_state(), saved) << mapper;
    }
  }
}

}  // namespace
}  // namespace nes::more_board_test
