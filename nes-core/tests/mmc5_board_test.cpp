// MMC5 board through the Mapper interface with generated images and a
// fetch sequence shaped like the picture processor's.
#include <gtest/gtest.h>

#include "cart/cartridge.h"

#include "mappers/boards.h"
#include "mappers/mmc5.h"

namespace nes::mmc5_board_test {
namespace {

// PRG bytes hold their 8 KB bank number, CHR bytes their 1 KB bank number.
std::unique_ptr<Mapper> build(size_t prg_kb = 128, size_t chr_kb = 256, size_t prg_ram = 0, bool battery = false) {
  BoardBase b;
  b.header.mapper = 5;
  b.prg_rom.resize(prg_kb * 1024);
  for (size_t i = 0; i < b.prg_rom.size(); ++i) b.prg_rom[i] = static_cast<uint8_t>(0x80 | (i / 8192));
  b.chr_rom.resize(chr_kb * 1024);
  for (size_t i = 0; i < b.chr_rom.size(); ++i) b.chr_rom[i] = static_cast<uint8_t>(i / 1024);
  if (b.chr_rom.empty()) b.chr_ram.assign(8192, 0);
  b.prg_ram.assign(prg_ram, 0);
  b.battery = battery;
  auto r = make_mmc5(std::move(b));
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : nullptr;
}

// Fetches of one rendered line. The line starts with the third read of
// `x`, the scanline mark; it ends with the two dummy reads of `x` that make
// the next line's first fetch the mark again.
struct Line {
  std::vector<uint8_t> bg_pattern, sprite_pattern, attributes;
};

Line run_line(Mapper& m, NametableRam& nt, uint16_t x = 0x2002) {
  Line l;
  for (int t = 0; t < 32; ++t) {
    m.ppu_read(t == 0 ? x : static_cast<uint16_t>(0x2000 + t + 2), nt);
    l.attributes.push_back(m.ppu_read(static_cast<uint16_t>(0x23C0 + t / 4), nt));
    l.bg_pattern.push_back(m.ppu_read(static_cast<uint16_t>(0x0000 + t * 0x40), nt));
    m.ppu_read(static_cast<uint16_t>(0x0008 + t * 0x40), nt);
  }
  for (int s = 0; s < 8; ++s) {
    m.ppu_read(static_cast<uint16_t>(0x2100 + 2 * s), nt);
    m.ppu_read(static_cast<uint16_t>(0x2101 + 2 * s), nt);
    l.sprite_pattern.push_back(m.ppu_read(static_cast<uint16_t>(0x1000 + (s & 3) * 0x400), nt));
    m.ppu_read(static_cast<uint16_t>(0x1008 + (s & 3) * 0x400), nt);
  }
  for (int t = 0; t < 2; ++t) {
    m.ppu_read(static_cast<uint16_t>(0x2000 + t), nt);
    m.ppu_read(0x23C0, nt);
    m.ppu_read(0x0000, nt);
    m.ppu_read(0x0008, nt);
  }
  m.ppu_read(x, nt);
  m.ppu_read(x, nt);
  return l;
}

void start_frame(Mapper& m, NametableRam& nt, uint16_t x = 0x2002) {
  m.ppu_read(x, nt);
  m.ppu_read(x, nt);
}

TEST(Mmc5Board, PowerOnPrgLayout) {
  auto m = build();
  EXPECT_EQ(m->board().prg_ram.size(), 65536u);
  EXPECT_EQ(m->cpu_peek(0xE000), 0x8F);
  for (uint16_t a : {0x6000, 0x8000, 0xA000, 0xC000}) EXPECT_EQ(m->cpu_peek(a), 0) << std::hex << a;
}

TEST(Mmc5Board, PrgModes) {
  struct Case {
    uint8_t mode;
    std::array<uint8_t, 4> expect;  // $8000, $A000, $C000, $E000
  };
  // $5114 = ROM 3, $5115 = ROM 5, $5116 = ROM 9, $5117 = 14.
  const Case cases[] = {
      {0, {0x8C, 0x8D, 0x8E, 0x8F}},
      {1, {0x84, 0x85, 0x8E, 0x8F}},
      {2, {0x84, 0x85, 0x89, 0x8E}},
      {3, {0x83, 0x85, 0x89, 0x8E}},
  };
  for (const auto& c : cases) {
    auto m = build();
    m->cpu_write(0x5114, 0x83);
    m->cpu_write(0x5115, 0x85);
    m->cpu_write(0x5116, 0x89);
    m->cpu_write(0x5117, 0x0E);  // bit 7 clear: still ROM
    m->cpu_write(0x5100, c.mode);
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(m->cpu_peek(static_cast<uint16_t>(0x8000 + w * 0x2000)), c.expect[w]) << int(c.mode) << " " << w;
    }
  }
}

TEST(Mmc5Board, PrgRamProtectionAndBanks) {
  auto m = build(128, 256, 65536, true);
  m->cpu_write(0x6000, 1);
  EXPECT_EQ(m->cpu_peek(0x6000), 0);
  m->cpu_write(0x5102, 6);  // & 3 = 2
  m->cpu_write(0x5103, 1);
  m->cpu_write(0x6000, 0x11);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x11);
  EXPECT_TRUE(m->board().dirty);
  m->cpu_write(0x5113, 9);  // RAM bank 1 at $6000
  m->cpu_write(0x6000, 0x22);
  EXPECT_EQ(m->board().prg_ram[8192], 0x22);
  m->cpu_write(0x5115, 0x02);  // mode 3: $A000 = RAM bank 2
  m->cpu_write(0xA001, 0x33);
  EXPECT_EQ(m->board().prg_ram[2 * 8192 + 1], 0x33);
  m->cpu_write(0xE000, 0x44);  // ROM: dropped
  EXPECT_EQ(m->cpu_peek(0xE000), 0x8F);
}

TEST(Mmc5Board, NametableMapAndMirroring) {
  auto m = build();
  NametableRam nt{};
  nt[0x005] = 0xA1;
  nt[0x405] = 0xB2;
  m->cpu_write(0x5104, 2);
  m->cpu_write(0x5C05, 0xC3);
  m->cpu_write(0x5106, 0xD4);
  m->cpu_write(0x5107, 0x02);
  const Mirroring before = m->board().mirroring;
  m->cpu_write(0x5105, 0xE4);
  EXPECT_EQ(m->board().mirroring, before);
  m->cpu_write(0x5104, 0);  // exram as a nametable
  EXPECT_EQ(m->ppu_peek(0x2005, nt), 0xA1);
  EXPECT_EQ(m->ppu_peek(0x2405, nt), 0xB2);
  EXPECT_EQ(m->ppu_peek(0x2805, nt), 0xC3);
  EXPECT_EQ(m->ppu_peek(0x2C05, nt), 0xD4);
  EXPECT_EQ(m->ppu_peek(0x2FC5, nt), 0xAA);
  m->ppu_write(0x2C05, 0x00, nt);  // fill: dropped
  EXPECT_EQ(m->ppu_peek(0x2C05, nt), 0xD4);
  struct MirrorCase {
    uint8_t value;
    Mirroring expect;
  };
  for (auto c : {MirrorCase{0x00, Mirroring::SingleScreenLower}, MirrorCase{0x44, Mirroring::Vertical},
                 MirrorCase{0x50, Mirroring::Horizontal}, MirrorCase{0x55, Mirroring::SingleScreenUpper}}) {
    m->cpu_write(0x5105, c.value);
    EXPECT_EQ(m->board().mirroring, c.expect);
  }
}

TEST(Mmc5Board, ExramWriteModes) {
  struct Case {
    uint8_t mode;
    std::optional<uint8_t> read;  // what $5C10 reads after writing $77 outside rendering
    uint8_t stored;
  };
  const Case cases[] = {{0, std::nullopt, 0}, {1, std::nullopt, 0}, {2, 0x77, 0x77}, {3, 0x00, 0x00}};
  for (const auto& c : cases) {
    auto m = build();
    m->cpu_write(0x5104, c.mode);
    m->cpu_write(0x5C10, 0x77);
    EXPECT_EQ(m->cpu_peek(0x5C10), c.read) << int(c.mode);
    EXPECT_EQ(m->save_state()[0x10], c.stored) << int(c.mode);
  }
}

TEST(Mmc5Board, ScanlineIrqAndStatus) {
  auto m = build();
  NametableRam nt{};
  m->cpu_write(0x5203, 3);
  m->cpu_write(0x5204, 0x80);
  start_frame(*m, nt);
  for (int line = 0; line < 3; ++line) {
    run_line(*m, nt);
    EXPECT_FALSE(m->irq()) << line;
  }
  EXPECT_EQ(m->cpu_peek(0x5204), 0x40);
  m->ppu_read(0x2002, nt);  // mark of line 3
  EXPECT_TRUE(m->irq());
  EXPECT_EQ(m->cpu_peek(0x5204), 0xC0);
  EXPECT_EQ(m->cpu_peek(0x5204), 0xC0);  // peek acknowledges nothing
  EXPECT_EQ(m->cpu_read(0x5204), 0xC0);
  EXPECT_EQ(m->cpu_read(0x5204), 0x40);
  EXPECT_FALSE(m->irq());
  // Three idle CPU cycles end the frame.
  for (int i = 0; i < 3; ++i) m->cpu_tick();
  EXPECT_EQ(m->cpu_peek(0x5204), 0x00);
}

TEST(Mmc5Board, IrqGatingAndFrameEnd) {
  auto m = build();
  NametableRam nt{};
  m->cpu_write(0x5203, 1);
  start_frame(*m, nt);
  run_line(*m, nt);
  m->ppu_read(0x2002, nt);  // line 1: match while disabled
  EXPECT_FALSE(m->irq());
  m->cpu_write(0x5204, 0x80);  // enabling raises the pending match at once
  EXPECT_TRUE(m->irq());
  m->cpu_read(0xFFFA);  // the NMI vector read ends the frame and acknowledges
  EXPECT_FALSE(m->irq());
  EXPECT_EQ(m->cpu_peek(0x5204), 0x00);

  auto zero = build();
  zero->cpu_write(0x5203, 0);
  zero->cpu_write(0x5204, 0x80);
  start_frame(*zero, nt);
  for (int i = 0; i < 300; ++i) run_line(*zero, nt);  // the line count wraps through 0
  EXPECT_FALSE(zero->irq());
}

TEST(Mmc5Board, TallSpritesUseSetAForSpriteFetches) {
  auto m = build();
  NametableRam nt{};
  m->cpu_write(0x5101, 3);
  for (int i = 0; i < 8; ++i) m->cpu_write(static_cast<uint16_t>(0x5120 + i), static_cast<uint8_t>(0x10 + i));
  for (int i = 0; i < 4; ++i) m->cpu_write(static_cast<uint16_t>(0x5128 + i), static_cast<uint8_t>(0x20 + i));
  m->ppu_register_written(0, 0x20);
  m->ppu_register_written(1, 0x18);
  start_frame(*m, nt);
  const Line l = run_line(*m, nt);
  for (int s = 0; s < 8; ++s) EXPECT_EQ(l.sprite_pattern[s], 0x14 + (s & 3)) << s;  // $1000-$1FFF of set A
  for (int t = 0; t < 32; ++t) EXPECT_EQ(l.bg_pattern[t], 0x20 + (t / 16)) << t;    // set B
  // 8x8 sprites: the set last written serves everything.
  m->ppu_register_written(0, 0x00);
  const Line l8 = run_line(*m, nt);
  EXPECT_EQ(l8.sprite_pattern[0], 0x20);
  m->cpu_write(0x5120, 0x10);
  EXPECT_EQ(m->ppu_peek(0x0000, nt), 0x10);
}

TEST(Mmc5Board, ChrModesAndUpperBits) {
  struct Case {
    uint8_t mode;
    std::array<uint8_t, 8> a;  // 1 KB slots with set A (registers $5120+i = 8 * i + 1)
  };
  const Case cases[] = {
      {2, {18, 19, 50, 51, 82, 83, 114, 115}},
      {3, {1, 9, 17, 25, 33, 41, 49, 57}},
  };
  auto m = build(128, 256);
  NametableRam nt{};
  for (int i = 0; i < 8; ++i) m->cpu_write(static_cast<uint16_t>(0x5120 + i), static_cast<uint8_t>(8 * i + 1));
  for (const auto& c : cases) {
    m->cpu_write(0x5101, c.mode);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(m->ppu_peek(static_cast<uint16_t>(s * 0x400), nt), c.a[s]) << int(c.mode);
  }
  m->cpu_write(0x5101, 1);  // 4 KB: $5123 = 25, $5127 = 57 -> 1 KB banks 100.., 228..
  EXPECT_EQ(m->ppu_peek(0x0000, nt), 100);
  EXPECT_EQ(m->ppu_peek(0x1C00, nt), 231);
  m->cpu_write(0x5101, 0);  // 8 KB: $5127 = 57 -> 1 KB bank 456 mod 256 banks
  EXPECT_EQ(m->ppu_peek(0x0000, nt), (57 * 8) % 256);

  m->cpu_write(0x5130, 1);
  m->cpu_write(0x5120, 3);
  const auto s = m->save_state();
  EXPECT_EQ(s[1037] | (s[1038] << 8), 0x103);
}

TEST(Mmc5Board, ExtendedAttributes) {
  auto m = build(128, 256);
  NametableRam nt{};
  m->cpu_write(0x5104, 2);
  for (int t = 0; t < 32; ++t)
    m->cpu_write(static_cast<uint16_t>(0x5C00 + t + 2), static_cast<uint8_t>((t & 3) << 6 | t));
  m->cpu_write(0x5104, 1);
  m->ppu_register_written(1, 0x18);
  start_frame(*m, nt);
  const Line l = run_line(*m, nt);
  for (int t = 1; t < 32; ++t) {
    EXPECT_EQ(l.attributes[t], (t & 3) * 0x55) << t;
    EXPECT_EQ(l.bg_pattern[t], (t * 4) + ((t * 0x40) & 0xFFF) / 1024) << t;  // 4 KB bank t
  }
}

TEST(Mmc5Board, MultiplierAndPcm) {
  auto m = build();
  EXPECT_EQ(m->cpu_peek(0x5205), 0x01);
  EXPECT_EQ(m->cpu_peek(0x5206), 0xFE);
  m->cpu_write(0x5205, 0x12);
  m->cpu_write(0x5206, 0x34);
  EXPECT_EQ(m->cpu_peek(0x5205), (0x12 * 0x34) & 0xFF);
  EXPECT_EQ(m->cpu_peek(0x5206), (0x12 * 0x34) >> 8);
  m->cpu_write(0x5011, 0x80);
  m->cpu_write(0x5011, 0x00);  // ignored
  EXPECT_EQ(m->save_state()[1072], 0x80);
}

// The bytes the bus reads quietly, without asking the board: none where a
// read must reach it.
std::optional<uint8_t> quiet_byte(const Mapper& m, uint16_t addr) {
  for (const FastBoard::QuietBytes& w : m.fast()->quiet_bytes()) {
    const unsigned at = static_cast<uint16_t>(addr - w.base);
    if (at < w.len) return w.bytes[at];
  }
  return std::nullopt;
}

// Quiet bytes are exactly the multiplier's product and, in modes 2 and 3,
// the extra RAM, and read what a read would, also after a state load into
// a board that never saw the writes.
TEST(Mmc5Board, QuietBytesFollowWritesAndLoads) {
  struct Write {
    uint16_t addr;
    uint8_t value;
  };
  const std::vector<Write> cases[] = {
      {},
      {{0x5205, 0x12}, {0x5206, 0x34}},
      {{0x5206, 0x00}},
      {{0x5104, 2}, {0x5C10, 0x77}, {0x5FFF, 0x12}, {0x5205, 3}},
      {{0x5104, 2}, {0x5C10, 0x77}, {0x5104, 3}},
      {{0x5104, 3}, {0x5104, 1}, {0x5206, 0x80}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto m = build();
    for (const Write& w : cases[i]) m->cpu_write(w.addr, w.value);
    auto loaded = build();
    ASSERT_TRUE(loaded->load_state(m->save_state()).has_value());
    for (const Mapper* b : {m.get(), loaded.get()}) {
      const bool ram = b->save_state()[1028] >= 2;
      for (unsigned addr = 0x4020; addr < 0x6000; ++addr) {
        const auto a = static_cast<uint16_t>(addr);
        const bool quiet = a == 0x5205 || a == 0x5206 || (ram && a >= 0x5C00);
        const std::optional<uint8_t> q = quiet_byte(*b, a);
        ASSERT_EQ(q.has_value(), quiet) << i << std::hex << " $" << addr;
        if (quiet) {
          ASSERT_EQ(q, b->cpu_peek(a)) << i << std::hex << " $" << addr;
        }
      }
    }
  }
}

TEST(Mmc5Board, StateRoundTripAndMasks) {
  auto m = build();
  m->cpu_write(0x5100, 1);
  m->cpu_write(0x5104, 2);
  m->cpu_write(0x5C00, 0x5A);
  m->cpu_write(0x5127, 0x42);
  const auto saved = m->save_state();
  ASSERT_EQ(saved.size(), 1073u + 27u + 7u);  // registers, the sound unit, the fetch watch
  auto other = build();
  ASSERT_TRUE(other->load_state(saved).has_value());
  EXPECT_EQ(other->save_state(), saved);

  // Every byte at its widest, the flags set.
  std::vector<uint8_t> wild(saved.size(), 0xFF);
  for (size_t flag : {1062, 1064, 1065, 1066, 1070, 1071, 1073 + 22}) wild[flag] = 1;
  ASSERT_TRUE(other->load_state(wild).has_value());
  const auto s = other->save_state();
  EXPECT_EQ(s[1024], 3);
  EXPECT_EQ(s[1025], 3);
  EXPECT_EQ(s[1028], 3);
  EXPECT_EQ(s[1038], 0x03);  // CHR bank registers keep 10 bits
  NametableRam nt{};
  other->ppu_peek(0x1FFF, nt);
  other->cpu_peek(0xFFFF);
}

}  // namespace
}  // namespace nes::mmc5_board_test

namespace nes::mmc5_board_test {
namespace {

// A frame as the picture processor fetches it, with the CPU cycles in
// between (two to every three fetches): `lines` lines after the first mark,
// then the idle cycles that end the frame. An op is a fetch at `addr`, or a
// CPU cycle.
struct Op {
  bool tick;
  uint16_t addr;
};

std::vector<Op> frame_ops(int lines) {
  std::vector<Op> ops;
  int fetches = 0;
  const auto fetch = [&](unsigned addr) {
    ops.push_back({false, static_cast<uint16_t>(addr)});
    if (++fetches % 3 != 0) ops.push_back({true, 0});
  };
  fetch(0x2002);
  fetch(0x2002);
  for (int line = 0; line < lines; ++line) {
    for (unsigned t = 0; t < 32; ++t) {
      fetch(t == 0 ? 0x2002 : 0x2002 + t);
      fetch(0x23C0 + t / 4);
      fetch(t * 0x40);
      fetch(t * 0x40 + 8);
    }
    for (unsigned s = 0; s < 8; ++s) {
      fetch(0x2100 + 2 * s);
      fetch(0x2101 + 2 * s);
      fetch(0x1000 + (s & 3) * 0x400);
      fetch(0x1008 + (s & 3) * 0x400);
    }
    for (unsigned t = 0; t < 2; ++t) {
      fetch(0x2000 + t);
      fetch(0x23C0);
      fetch(0x0000);
      fetch(0x0008);
    }
    fetch(0x2002);
    fetch(0x2002);
  }
  for (int i = 0; i < 8; ++i) ops.push_back({true, 0});
  return ops;
}

// A board loaded from the record goes on watching the fetches where the
// saving board was: the scanline count (and so the IRQ), the extended
// attributes and tall sprites of a line begun, the frame's end.
struct WatchCase {
  const char* when;
  int fetches;  // made before the save
  int ticks;    // CPU cycles after them
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.when; }

constexpr int kFetchesPerLine = 34 * 4 + 2;
const WatchCase kWatchCases[] = {
    {"between a line's end and the next line's mark", 2 + kFetchesPerLine, 0},
    {"inside a line, after a name fetch", 2 + kFetchesPerLine + 4 * 5 + 1, 0},
    {"inside a line's sprite fetches", 2 + 2 * kFetchesPerLine + 32 * 4 + 6, 0},
    {"a cycle after the frame's last fetch", 2 + 4 * kFetchesPerLine, 1},
};

class Mmc5FetchWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Mmc5FetchWatch, GoesOnInALoadedBoard) {
  const std::vector<Op> ops = frame_ops(4);
  size_t saved_at = 0;
  for (int seen = 0; seen < GetParam().fetches; ++saved_at) seen += ops[saved_at].tick ? 0 : 1;
  saved_at += static_cast<size_t>(GetParam().ticks);
  auto saving = build();
  saving->cpu_write(0x5104, 2);
  for (unsigned i = 0; i < 64; ++i) saving->cpu_write(static_cast<uint16_t>(0x5C00 + i), static_cast<uint8_t>(i * 37));
  saving->cpu_write(0x5104, 1);  // extended attributes
  saving->cpu_write(0x5203, 2);
  saving->cpu_write(0x5204, 0x80);
  for (int i = 0; i < 8; ++i) saving->cpu_write(static_cast<uint16_t>(0x5120 + i), static_cast<uint8_t>(0x10 + i));
  saving->ppu_register_written(0, 0x20);  // tall sprites
  saving->ppu_register_written(1, 0x18);
  NametableRam nt{};
  for (size_t i = 0; i < saved_at; ++i) {
    if (ops[i].tick) {
      saving->cpu_tick();
    } else {
      saving->ppu_read(ops[i].addr, nt);
    }
  }
  auto loaded = build();
  ASSERT_TRUE(loaded->load_state(saving->save_state()).has_value());
  for (size_t i = saved_at; i < ops.size(); ++i) {
    if (ops[i].tick) {
      saving->cpu_tick();
      loaded->cpu_tick();
    } else {
      ASSERT_EQ(saving->ppu_read(ops[i].addr, nt), loaded->ppu_read(ops[i].addr, nt)) << "op " << i;
    }
    ASSERT_EQ(saving->irq(), loaded->irq()) << "op " << i;
    ASSERT_EQ(saving->cpu_peek(0x5204), loaded->cpu_peek(0x5204)) << "op " << i;
  }
  EXPECT_EQ(saving->save_state(), loaded->save_state());
}

INSTANTIATE_TEST_SUITE_P(SavePoints, Mmc5FetchWatch, ::testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::to_string(info.index); });

// A state load replaces the common part first; the bank arithmetic must
// follow the memories in place when the board's own record is loaded.
TEST(Mmc5Board, BankMapsFollowReplacedMemories) {
  auto m = build(128, 256, 3 * 8192);
  m->cpu_write(0x5113, 5);  // RAM bank 5: offset 40960, 16384 in 24 KB
  const auto record = m->save_state();
  auto& base = m->board_mut();
  base.prg_ram.assign(65536, 0);
  base.prg_ram[40960] = 0x5E;
  ASSERT_TRUE(m->load_state(record).has_value());
  EXPECT_EQ(m->cpu_peek(0x6000), 0x5E);
}

}  // namespace
}  // namespace nes::mmc5_board_test
