/*
 * Checks the picture processor's CPU-facing registers by writing and reading them on a fresh Ppu
 * and comparing its public fields and the returned bytes with worked values. The FakeBoard passed
 * to register calls and ticks supplies pattern memory and logs notifications. Where timing
 * matters, tests tick dots or whole frames between accesses, because buffer refills, latch decay
 * and the start of rendering depend on elapsed time. Some set fields such as v, oam or vblank
 * directly, to reach a state without the accesses that would normally lead there.
 */
#include <gtest/gtest.h>

#include "ppu/ppu.h"
#include "ppu_fake_board.h"

namespace nes::ppu_registers_test {
namespace {

using testing_support::FakeBoard;
using testing_support::run_to;
using testing_support::run_to_next_frame;
using testing_support::set_address;

// One register access in a scripted sequence. reg is the offset from $2000, and value is ignored
// when write is false.
struct Access {
  bool write;
  uint8_t reg;
  uint8_t value;
};

TEST(PpuRegisters, ScrollAndAddressLatches) {
  struct Case {
    const char* name;
    std::vector<Access> accesses;
    uint16_t t, v;
    uint8_t fine_x;
    bool toggle;
  };
  // In the scroll pair, 0x7D gives coarse X 15 and fine X 5, and 0x5E gives fine Y 6 and coarse Y
  // 11, so t is 0x6000 | 0x0160 | 0x000F = 0x616F. In the last row the scroll write has already
  // set the toggle, so 0x21 lands as the low address byte and t is copied to v at once.
  const Case cases[] = {
      {"scroll pair", {{true, 5, 0x7D}, {true, 5, 0x5E}}, 0x616F, 0, 5, false},
      {"ctrl nametable bits", {{true, 0, 0x03}}, 0x0C00, 0, 0, false},
      {"first scroll write only", {{true, 5, 0xFF}}, 0x001F, 0, 7, true},
      {"address pair copies t to v", {{true, 6, 0x3F}, {true, 6, 0x10}}, 0x3F10, 0x3F10, 0, false},
      {"address high byte loses bit 14", {{true, 6, 0xFF}}, 0x3F00, 0, 0, true},
      {"status read resets the toggle",
       {{true, 5, 0x08}, {false, 2, 0}, {true, 6, 0x21}, {true, 6, 0x08}},
       0x2108,
       0x2108,
       0,
       false},
      {"scroll then address share the toggle", {{true, 5, 0x08}, {true, 6, 0x21}}, 0x0021, 0x0021, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    Ppu ppu(Region::Ntsc);
    for (const Access& a : c.accesses) {
      if (a.write) {
        ppu.write_register(a.reg, a.value, board);
      } else {
        ppu.read_register(a.reg, board);
      }
    }
    EXPECT_EQ(ppu.t, c.t);
    EXPECT_EQ(ppu.v, c.v);
    EXPECT_EQ(ppu.fine_x, c.fine_x);
    EXPECT_EQ(ppu.write_toggle, c.toggle);
  }
}

TEST(PpuRegisters, BoardHearsRegisterWritesAndAddressMoves) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.write_register(0, 0x04, board);  // increment 32
  set_address(ppu, board, 0x2400);
  ppu.write_register(7, 0x11, board);
  ppu.read_register(7, board);
  const std::vector<std::pair<uint8_t, uint8_t>> writes = {{0, 0x04}, {6, 0x24}, {6, 0x00}, {7, 0x11}};
  EXPECT_EQ(board.register_writes, writes);
  // Only the second $2006 write moves v, so the pair gives one notice. The data write and the data
  // read then each add 32.
  EXPECT_EQ(board.address_changes, (std::vector<uint16_t>{0x2400, 0x2420, 0x2440}));
  EXPECT_EQ(ppu.nametable_ram[0x400], 0x11);
}

// The buffer is refilled at the start of the fourth dot after the read; a
// second read before then returns the old buffer and the refill is lost.
TEST(PpuRegisters, DataReadBufferRefillDelay) {
  struct Case {
    int gap;
    uint8_t second, third;
  };
  // The address advances on each read even when a refill is lost, so the third read gives the byte
  // at $2346 for every gap.
  const Case cases[] = {{1, 0x00, 0xBB}, {3, 0x00, 0xBB}, {4, 0xAA, 0xBB}, {10, 0xAA, 0xBB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    FakeBoard board;
    Ppu ppu(Region::Ntsc);
    ppu.nametable_ram[0x345] = 0xAA;
    ppu.nametable_ram[0x346] = 0xBB;
    set_address(ppu, board, 0x2345);
    EXPECT_EQ(ppu.read_register(7, board), 0x00);
    for (int i = 0; i < c.gap; ++i) ppu.tick(board);
    EXPECT_EQ(ppu.read_register(7, board), c.second);
    for (int i = 0; i < 4; ++i) ppu.tick(board);
    EXPECT_EQ(ppu.read_register(7, board), c.third);
  }
}

TEST(PpuRegisters, PaletteReadsAndMirrors) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.nametable_ram[0x701] = 0x77;  // $2F01 under vertical mirroring
  set_address(ppu, board, 0x3F01);
  ppu.write_register(7, 0xEA, board);  // stored as 6 bits
  EXPECT_EQ(ppu.palette_ram[1], 0x2A);

  set_address(ppu, board, 0x3F01);
  // This must follow set_address, whose own writes also drive the latch. Palette RAM supplies six
  // bits and the latch the top two: 0x2A | 0xC0 = 0xEA.
  ppu.write_register(2, 0xC0, board);  // drive the latch's top bits
  EXPECT_EQ(ppu.read_register(7, board), 0xEA);
  EXPECT_EQ(ppu.read_buffer, 0x77);  // filled from $2F01 at once

  ppu.write_register(1, 0x01, board);  // greyscale
  set_address(ppu, board, 0x3F01);
  ppu.write_register(2, 0x00, board);
  // Greyscale masks the value read, 0x2A & 0x30 = 0x20, and the latch now adds nothing.
  EXPECT_EQ(ppu.read_register(7, board), 0x20);

  // $3F10/$14/$18/$1C share storage with $3F00/$04/$08/$0C; $3F11 does not.
  const std::pair<uint16_t, uint16_t> shared[] = {
      {0x3F10, 0x3F00}, {0x3F14, 0x3F04}, {0x3F18, 0x3F08}, {0x3F1C, 0x3F0C}, {0x3F30, 0x3F10}};
  uint8_t value = 1;
  // A different value for each pair keeps one left by an earlier pair from satisfying the check.
  for (auto [write_at, read_at] : shared) {
    set_address(ppu, board, write_at);
    ppu.write_register(7, value, board);
    EXPECT_EQ(ppu.palette_ram[Ppu::palette_index(read_at)], value) << std::hex << write_at;
    ++value;
  }
  set_address(ppu, board, 0x3F11);
  ppu.write_register(7, 0x33, board);
  EXPECT_NE(ppu.palette_ram[Ppu::palette_index(0x3F01)], 0x33);
}

TEST(PpuRegisters, OamAttributeByteAndAddress) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.write_register(3, 0x02, board);
  ppu.write_register(4, 0xFF, board);
  EXPECT_EQ(ppu.oam_addr, 0x03);
  ppu.write_register(4, 0xFF, board);
  ppu.write_register(3, 0x02, board);
  // Bits 2-4 of a sprite's attribute byte are not stored, so 0xFF reads back as 0xE3, while byte 3
  // keeps all its bits.
  EXPECT_EQ(ppu.read_register(4, board), 0xE3);
  ppu.write_register(3, 0x03, board);
  EXPECT_EQ(ppu.read_register(4, board), 0xFF);
}

TEST(PpuRegisters, OamWritesDuringRenderingOnlyBumpTheAddress) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.oam.fill(0x55);
  ppu.write_register(1, 0x18, board);
  // The ticks give the mask write time to reach rendering(); the assertion stops the test if it
  // has not.
  for (int i = 0; i < 3; ++i) ppu.tick(board);
  ASSERT_TRUE(ppu.rendering());
  ppu.write_register(3, 0x05, board);
  ppu.write_register(4, 0x99, board);
  // The address goes from 5 to 8, the start of the next sprite, rather than to 6.
  EXPECT_EQ(ppu.oam_addr, 0x08);
  EXPECT_EQ(ppu.oam[5], 0x55);
}

TEST(PpuRegisters, DataWriteDuringRenderingStepsCoarseXAndY) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.write_register(1, 0x08, board);
  for (int i = 0; i < 3; ++i) ppu.tick(board);
  ASSERT_TRUE(ppu.rendering());
  ppu.v = 0x001F;  // coarse X 31, fine Y 0
  board.address_changes.clear();
  ppu.write_register(7, 0x00, board);
  // Coarse X wraps from 31 to 0 and flips the horizontal nametable bit, 0x0400, while fine Y goes
  // from 0 to 1, which is 0x1000. The usual increment of 1 or 32 is not applied.
  EXPECT_EQ(ppu.v, 0x0400 | 0x1000);
  EXPECT_TRUE(board.address_changes.empty());
}

// A latch bit survives 35 frame wraps after it was driven and decays at the
// 36th; a status read refreshes only bits 5-7.
TEST(PpuRegisters, IoLatchDecay) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.write_register(0, 0x10, board);
  EXPECT_EQ(ppu.read_register(0, board), 0x10);
  for (int f = 0; f < 35; ++f) run_to_next_frame(ppu, board);
  EXPECT_EQ(ppu.read_register(5, board), 0x10);
  run_to_next_frame(ppu, board);
  EXPECT_EQ(ppu.read_register(5, board), 0x00);

  ppu.write_register(2, 0xFF, board);
  for (int f = 0; f < 20; ++f) run_to_next_frame(ppu, board);
  // Set by hand so that bit 7 reads as 1 wherever the frame stands.
  ppu.vblank = true;
  EXPECT_EQ(ppu.read_register(2, board), 0x9F);  // refreshes bit 7, clears 5-6
  // Bits 0-4 were last driven 20 + 16 = 36 wraps ago and are gone; bit 7 was refreshed 16 wraps
  // ago and stays.
  for (int f = 0; f < 16; ++f) run_to_next_frame(ppu, board);
  EXPECT_EQ(ppu.peek_register(0), 0x80);
}

TEST(PpuRegisters, PeekHasNoSideEffects) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.vblank = true;
  ppu.write_register(5, 0x01, board);
  ppu.oam[0] = 0x42;
  // Written after the scroll write so that the latch holds 0x1F, which supplies the low bits of
  // the status peek and the whole of the $2007 peek.
  ppu.write_register(2, 0x1F, board);
  EXPECT_EQ(ppu.peek_register(2), 0x9F);
  EXPECT_EQ(ppu.peek_register(4), 0x42);
  EXPECT_EQ(ppu.peek_register(7), 0x1F);
  // A real status read would have cleared both of these.
  EXPECT_TRUE(ppu.vblank);
  EXPECT_TRUE(ppu.write_toggle);
}

TEST(PpuRegisters, ResetClearsControlButKeepsMemories) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.write_register(0, 0x80, board);
  ppu.write_register(1, 0x1E, board);
  ppu.write_register(5, 0x10, board);
  ppu.oam[3] = 9;
  ppu.reset();
  EXPECT_EQ(ppu.ctrl, 0);
  EXPECT_EQ(ppu.mask, 0);
  EXPECT_EQ(ppu.render_mask, 0);
  EXPECT_FALSE(ppu.mask_change.has_value());
  EXPECT_FALSE(ppu.write_toggle);
  EXPECT_EQ(ppu.oam[3], 9);
  EXPECT_EQ(ppu.fine_x, 0);
  // The scroll write of 0x10 put coarse X 2 in t, and reset leaves it there.
  EXPECT_EQ(ppu.t, 0x0002);
}

TEST(PpuRegisters, RestoreStateKeepsFrameBuffer) {
  Ppu live(Region::Ntsc);
  live.frame_buffer[100] = 0x1AB;
  live.frame_phase = 2;
  const uint16_t* storage = live.frame_buffer.data();
  Ppu decoded;
  decoded.scanline = 77;
  decoded.oam[1] = 5;
  live.restore_state(decoded);
  // The picture must stay in the same storage, not merely keep equal contents, so a pointer taken
  // before the restore remains good.
  EXPECT_EQ(live.frame_buffer.data(), storage);
  EXPECT_EQ(live.frame_buffer[100], 0x1AB);
  EXPECT_EQ(live.scanline, 77u);
  EXPECT_EQ(live.oam[1], 5);
  // Unlike the picture, the live phase of 2 does not survive the restore.
  EXPECT_EQ(live.frame_phase, 0);
}

}  // namespace
}  // namespace nes::ppu_registers_test

namespace nes::ppu_registers_test {
namespace {

// With rendering on, OAMDATA reads show what the sprite machinery is working
// on at the dot last processed.
TEST(PpuRegisters, OamDataReadsFollowTheSpritePipeline) {
  struct Case {
    // run_to stops before next_dot is processed, so the read reflects next_dot - 1. Sprite slots
    // take eight dots each from dot 257: next_dot 258 shows slot 0's first byte and 266 shows slot
    // 1's.
    uint32_t line, next_dot;
    uint8_t want;
  };
  const Case cases[] = {
      {10, 30, 0xFF},   // clearing secondary OAM
      {10, 258, 10},    // slot 0: Y
      {10, 259, 0x21},  // tile
      {10, 261, 0x33},  // X
      {10, 265, 0x33},  // X held for the rest of the slot
      {10, 266, 0xF0},  // slot 1: the next Y examined, out of range
      {10, 330, 10},    // after the sprite fetches: byte 0
      {261, 30, 0x77},  // pre-render line: OAM at OAMADDR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line << "," << c.next_dot);
    FakeBoard board;
    Ppu ppu(Region::Ntsc);
    ppu.oam.fill(0xF0);
    ppu.oam[0] = 10;
    ppu.oam[1] = 0x21;
    ppu.oam[2] = 0x02;
    ppu.oam[3] = 0x33;
    ppu.write_register(1, 0x18, board);
    run_to(ppu, board, c.line, c.next_dot);
    // Changed only after the run, so evaluation has worked on the original OAM. No other byte is
    // 0x77, so reading it shows that the value came straight from OAMADDR.
    ppu.oam_addr = 5;
    ppu.oam[5] = 0x77;
    EXPECT_EQ(ppu.read_register(4, board), c.want);
  }
}

}  // namespace
}  // namespace nes::ppu_registers_test
