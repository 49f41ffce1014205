#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "ppu/ppu.h"
#include "ppu_fake_board.h"

namespace nes::ppu_render_test {
namespace {

using testing_support::FakeBoard;
using testing_support::run_to;
using testing_support::run_to_next_frame;

// A scene: every background tile is tile 1, whose low plane is solid, so
// every background pixel has value 1. Tile 2 is solid in both planes
// (value 3). All sprites are parked below the screen.
struct Scene {
  FakeBoard board;
  Ppu ppu{Region::Ntsc};

  Scene() {
    for (int row = 0; row < 8; ++row) {
      board.chr[0x10 + row] = 0xFF;
      board.chr[0x20 + row] = 0xFF;
      board.chr[0x28 + row] = 0xFF;
    }
    for (int i = 0; i < 0x3C0; ++i) {
      ppu.nametable_ram[i] = 1;
      ppu.nametable_ram[0x400 + i] = 1;
    }
    ppu.oam.fill(0xF0);
    ppu.palette_ram[0] = 0x0F;
    ppu.palette_ram[1] = 0x16;
    ppu.palette_ram[0x13] = 0x2A;
  }
  // Renders one whole frame with the given PPUMASK and returns the sprite-0
  // hit flag as it stood at the end of the visible lines.
  bool render(uint8_t mask) {
    ppu.write_register(1, mask, board);
    run_to_next_frame(ppu, board);  // the pre-render line sets up scroll
    run_to(ppu, board, 240, 0);
    return ppu.sprite0_hit;
  }
  uint16_t pixel(int x, int y) const { return ppu.frame_buffer[y * 256 + x]; }
};

constexpr uint32_t kFrameDots = 341 * 262;

// The same dots through the stretch path (`fast`) and dot by dot (`exact`).
void run_both(Scene& fast, Scene& exact, uint32_t dots) {
  fast.ppu.run(dots, fast.board);
  for (uint32_t i = 0; i < dots; ++i) exact.ppu.tick(exact.board);
}

TEST(PpuRender, RenderingOffShowsBackdropOrPaletteAtAddress) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  ppu.palette_ram[0] = 0x21;
  ppu.palette_ram[5] = 0x3A;
  run_to(ppu, board, 5, 0);
  EXPECT_EQ(ppu.frame_buffer[4 * 256 + 10], 0x21);
  ppu.v = 0x3F05;
  ppu.write_register(1, 0xE1, board);  // greyscale and all emphasis, no rendering
  run_to(ppu, board, 6, 0);
  EXPECT_EQ(ppu.frame_buffer[5 * 256 + 0], (0x3A & 0x30) | 7 << 6);
  EXPECT_EQ(ppu.frame_buffer[5 * 256 + 255], (0x3A & 0x30) | 7 << 6);
}

TEST(PpuRender, BackgroundAndLeftClip) {
  struct Case {
    uint8_t mask;
    uint16_t left, right;
  };
  const Case cases[] = {
      {0x0A, 0x16, 0x16},
      {0x08, 0x0F, 0x16},
      {0x00, 0x0F, 0x0F},
      {0x4A, 0x16 | 2 << 6, 0x16 | 2 << 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    Scene s;
    s.render(c.mask);
    for (int y : {0, 100, 239}) {
      EXPECT_EQ(s.pixel(0, y), c.left);
      EXPECT_EQ(s.pixel(7, y), c.left);
      EXPECT_EQ(s.pixel(8, y), c.right);
      EXPECT_EQ(s.pixel(255, y), c.right);
    }
  }
}

// One opaque column per tile; fine X scroll moves it left within the tile.
TEST(PpuRender, FineXScroll) {
  for (uint8_t fine = 0; fine < 8; ++fine) {
    SCOPED_TRACE(static_cast<int>(fine));
    Scene s;
    for (int row = 0; row < 8; ++row) s.board.chr[0x10 + row] = 0x80;
    s.ppu.write_register(5, fine, s.board);
    s.ppu.write_register(5, 0, s.board);
    s.render(0x0A);
    for (int x = 0; x < 256; ++x) {
      const bool opaque = (x + fine) % 8 == 0;
      ASSERT_EQ(s.pixel(x, 50), opaque ? 0x16 : 0x0F) << x;
    }
  }
}

TEST(PpuRender, SpriteZeroHit) {
  struct Case {
    uint8_t x;
    uint8_t mask;
    bool hit;
  };
  const Case cases[] = {
      {100, 0x1E, true}, {254, 0x1E, true}, {255, 0x1E, false}, {0, 0x1E, true},    {0, 0x18, false},
      {0, 0x1C, false},  {0, 0x1A, false},  {4, 0x18, true},    {100, 0x16, false}, {100, 0x0E, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x " << int(c.x) << " mask " << int(c.mask));
    Scene s;
    s.ppu.oam[0] = 20;
    s.ppu.oam[1] = 2;
    s.ppu.oam[2] = 0;
    s.ppu.oam[3] = c.x;
    EXPECT_EQ(s.render(c.mask), c.hit);
  }
}

TEST(PpuRender, SpritePriorityAndPalette) {
  struct Case {
    uint8_t attr;
    bool transparent_bg;
    uint16_t want;
  };
  const Case cases[] = {
      {0x00, false, 0x2A},  // in front: sprite palette 0, colour 3
      {0x20, false, 0x16},  // behind an opaque background
      {0x20, true, 0x2A},   // behind, but the background is transparent there
      {0x01, false, 0x05},  // sprite palette 1, colour 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    Scene s;
    if (c.transparent_bg) {
      for (int row = 0; row < 8; ++row) s.board.chr[0x10 + row] = 0;
    }
    s.ppu.palette_ram[0x17] = 0x05;
    s.ppu.oam[4] = 30;  // sprite 1, drawn on lines 31-38
    s.ppu.oam[5] = 2;
    s.ppu.oam[6] = c.attr;
    s.ppu.oam[7] = 40;
    s.render(0x1E);
    EXPECT_EQ(s.pixel(40, 31), c.want);
    EXPECT_EQ(s.pixel(47, 38), c.want);
    EXPECT_EQ(s.pixel(48, 31), c.transparent_bg ? 0x0F : 0x16);
    EXPECT_EQ(s.pixel(40, 30), c.transparent_bg ? 0x0F : 0x16);
  }
}

// After eight sprites the search steps through OAM diagonally, so a ninth
// sprite's Y byte may be skipped and another byte taken for a Y instead.
TEST(PpuRender, SpriteOverflowDiagonalSearch) {
  struct Case {
    const char* name;
    int in_range;    // sprites 0..in_range-1 at Y 50
    int extra;       // a further sprite index, or -1
    int extra_byte;  // which of its bytes holds 50
    bool overflow;
  };
  const Case cases[] = {
      {"eight only", 8, -1, 0, false},
      {"nine in a row", 9, -1, 0, true},
      {"ninth after a gap is skipped", 8, 9, 0, false},
      {"byte read as Y after a gap", 8, 9, 1, true},
      {"seven plus one later", 7, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    for (int i = 0; i < c.in_range; ++i) s.ppu.oam[i * 4] = 50;
    if (c.extra >= 0) s.ppu.oam[c.extra * 4 + c.extra_byte] = 50;
    s.render(0x18);
    EXPECT_EQ(s.ppu.sprite_overflow, c.overflow);
  }
}

// Boards that watch the pattern address see eight sprite fetches per line,
// tile $FF of the cleared secondary OAM on an empty line.
TEST(PpuRender, EmptyLineStillFetchesEightSpritePatterns) {
  Scene s;
  s.ppu.oam.fill(0xFF);
  s.ppu.write_register(0, 0x08, s.board);  // sprites at $1000
  s.ppu.write_register(1, 0x18, s.board);
  run_to(s.ppu, s.board, 10, 257);
  s.board.log_reads = true;
  run_to(s.ppu, s.board, 10, 321);
  std::vector<uint16_t> pattern;
  for (uint16_t a : s.board.reads) {
    if (a < 0x2000) pattern.push_back(a);
  }
  std::vector<uint16_t> want;
  for (int i = 0; i < 8; ++i) {
    // Y $FF on line 10 is row 3; attribute $FF flips it to row 4.
    want.push_back(0x1FF4);
    want.push_back(0x1FFC);
  }
  EXPECT_EQ(pattern, want);
  EXPECT_EQ(s.board.reads.size(), 32u);
}

TEST(PpuRender, TallSpritesUseTheirTilesTable) {
  Scene s;
  // Tile 3 (odd: table $1000, tiles 2 and 3) on lines 61-76, flipped vertically.
  s.ppu.oam[0] = 60;
  s.ppu.oam[1] = 3;
  s.ppu.oam[2] = 0x80;
  s.ppu.oam[3] = 0;
  s.ppu.write_register(0, 0x20, s.board);
  s.ppu.write_register(1, 0x18, s.board);
  s.board.log_reads = true;
  run_to(s.ppu, s.board, 60, 257);
  s.board.reads.clear();
  run_to(s.ppu, s.board, 60, 265);
  // Row 0 flipped is row 15: the bottom tile (3), row 7.
  const std::vector<uint16_t> want = {0x2000, 0x2000, 0x1037, 0x103F};
  std::vector<uint16_t> got;
  for (uint16_t a : s.board.reads) got.push_back(a < 0x2000 ? a : 0x2000);
  EXPECT_EQ(got, want);
}

// Stretches of dots are drawn from a table of colours made from palette RAM
// and PPUMASK; a palette entry changed between stretches must show in them
// as it does dot by dot. Each entry is seen at its pixel.
TEST(PpuRender, StretchesSeePaletteChanges) {
  struct Case {
    uint8_t entry;
    int x;
    int y;
  };
  const Case cases[] = {
      {0x0D, 100, 100},  // background palette 3, colour 1
      {0x13, 80, 60},    // sprite palette 0, colour 3
      {0x1F, 40, 31},    // sprite palette 3, colour 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Scene fast;
    Scene exact;
    for (Scene* s : {&fast, &exact}) {
      for (int i = 0x3C0; i < 0x400; ++i) s->ppu.nametable_ram[i] = s->ppu.nametable_ram[0x400 + i] = 0xFF;
      const uint8_t sprites[] = {30, 2, 0x03, 40, 59, 2, 0x00, 80};
      std::copy(std::begin(sprites), std::end(sprites), s->ppu.oam.begin() + 4);
      s->ppu.write_register(1, 0x1E, s->board);
    }
    run_both(fast, exact, 2 * kFrameDots);
    fast.ppu.palette_ram[c.entry] = exact.ppu.palette_ram[c.entry] = 0x21;
    run_both(fast, exact, kFrameDots);
    EXPECT_EQ(exact.pixel(c.x, c.y), 0x21);
    EXPECT_TRUE(fast.ppu.frame_buffer == exact.ppu.frame_buffer);
  }
}

// Stretches draw through the pages a board lends only when it lends all
// four pattern pages of the background table and all four nametable
// quarters; with any one of them held back they must still come out as
// they do dot by dot.
TEST(PpuRender, StretchesDrawOnlyFromLentPages) {
  struct Case {
    const char* name;
    int quarter;  // nametable quarter held back, or -1
    int page;     // pattern page held back, or -1
    uint8_t ctrl;
  };
  const Case cases[] = {
      {"quarter 0", 0, -1, 0x00}, {"quarter 1", 1, -1, 0x00}, {"quarter 2", 2, -1, 0x02}, {"quarter 3", 3, -1, 0x02},
      {"page 0", -1, 0, 0x00},    {"page 3", -1, 3, 0x00},    {"page 4", -1, 4, 0x10},    {"page 7", -1, 7, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fast;
    Scene exact;
    for (Scene* s : {&fast, &exact}) {
      for (int i = 0; i < 0x2000; ++i) s->board.chr[i] = static_cast<uint8_t>(i * 37 ^ i >> 5);
      for (int i = 0; i < 0x800; ++i) s->ppu.nametable_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
      for (int i = 0; i < 32; ++i) s->ppu.palette_ram[i] = static_cast<uint8_t>(i + 1);
      s->ppu.write_register(0, c.ctrl, s->board);
      s->ppu.write_register(5, 100, s->board);  // each line reads two nametables
      s->ppu.write_register(5, 0, s->board);
      s->ppu.write_register(1, 0x0A, s->board);
    }
    fast.board.lend_pages();
    if (c.quarter >= 0) fast.board.withhold_nametable(static_cast<unsigned>(c.quarter));
    if (c.page >= 0) fast.board.withhold_pattern(static_cast<unsigned>(c.page));
    run_both(fast, exact, 2 * kFrameDots);
    EXPECT_TRUE(fast.ppu.frame_buffer == exact.ppu.frame_buffer);
  }
}

// The line's last group (dots 250-256) is drawn in one go only when no
// sprite shows or starts in it; sprites running, starting or ending there,
// with a full line of eight (no empty unit left waiting) or with fewer, must
// come out as they do dot by dot.
TEST(PpuRender, SpritesAtTheLineEndMatchTheDotPath) {
  struct Case {
    const char* name;
    std::vector<uint8_t> xs;  // sprites on lines 100-107
  };
  const Case cases[] = {
      {"eight, one running through", {8, 40, 80, 120, 160, 200, 230, 246}},
      {"eight, one starting in it", {8, 40, 80, 120, 160, 200, 230, 252}},
      {"eight, the last at its last dot", {8, 40, 80, 120, 160, 200, 230, 255}},
      {"eight, all done before it", {8, 40, 80, 120, 160, 200, 230, 240}},
      {"one running through", {246}},
      {"one starting in it", {251}},
      {"one at the group's last dot", {255}},
      {"three around it", {242, 247, 253}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fast;
    Scene exact;
    for (Scene* s : {&fast, &exact}) {
      for (size_t i = 0; i < c.xs.size(); ++i) {
        const uint8_t sprite[] = {99, 2, static_cast<uint8_t>(i & 3), c.xs[i]};
        std::copy(std::begin(sprite), std::end(sprite), s->ppu.oam.begin() + 4 * i);
      }
      s->ppu.write_register(1, 0x1E, s->board);
    }
    fast.board.lend_pages();
    run_both(fast, exact, 2 * kFrameDots);
    EXPECT_NE(exact.pixel(c.xs.back(), 100), exact.pixel(c.xs.back(), 99));
    EXPECT_TRUE(fast.ppu.frame_buffer == exact.ppu.frame_buffer);
  }
}

// Stretches take the sprites in range on a line from OAM as it stands: a
// Y written through $2004 with rendering off, a new sprite height, or a
// change to OAM between frames shows on the lines after it as it does dot
// by dot.
TEST(PpuRender, StretchesSeeOamChanges) {
  struct Case {
    const char* name;
    uint8_t start_y;     // sprite 1's Y before the change
    uint32_t at;         // dots after two frames
    bool rendering_off;  // around the change, for two lines
    void (*change)(Ppu&, Mapper&);
    int y;  // a line the sprite shows on only after the change
  };
  const Case cases[] = {
      {"Y through $2004", 0xF0, 341 * 100, true,
       [](Ppu& p, Mapper& b) {
         p.write_register(3, 4, b);
         p.write_register(4, 150, b);
         p.write_register(3, 0, b);
       },
       151},
      {"taller sprites", 150, 341 * 100, false, [](Ppu& p, Mapper& b) { p.write_register(0, 0x20, b); }, 165},
      {"OAM between frames", 0xF0, 0, false, [](Ppu& p, Mapper&) { p.oam[4] = 150; }, 151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fast;
    Scene exact;
    const auto run = [&](uint32_t dots) { run_both(fast, exact, dots); };
    for (Scene* s : {&fast, &exact}) {
      // Tile 3, the lower half of an 8x16 sprite of tile 2, solid too.
      for (int row = 0; row < 16; ++row) s->board.chr[0x30 + row] = 0xFF;
      const uint8_t sprite[] = {c.start_y, 2, 0, 40};
      std::copy(std::begin(sprite), std::end(sprite), s->ppu.oam.begin() + 4);
      s->ppu.write_register(1, 0x1E, s->board);
    }
    run(2 * kFrameDots + c.at);
    if (c.rendering_off) {
      for (Scene* s : {&fast, &exact}) s->ppu.write_register(1, 0x00, s->board);
      run(2 * 341);
    }
    for (Scene* s : {&fast, &exact}) c.change(s->ppu, s->board);
    if (c.rendering_off) {
      for (Scene* s : {&fast, &exact}) s->ppu.write_register(1, 0x1E, s->board);
    }
    run(kFrameDots);
    EXPECT_EQ(exact.pixel(40, c.y), 0x2A);
    EXPECT_TRUE(fast.ppu.frame_buffer == exact.ppu.frame_buffer);
  }
}

}  // namespace
}  // namespace nes::ppu_render_test
