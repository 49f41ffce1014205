/*
 * Checks the text and figures of the bench panel, then its drawing, against a console set up by
 * hand. The label, level and position helpers are called directly. For the drawing tests a frame
 * is run first, chosen values are written into the PPU and APU, and draw_bench paints a canvas in
 * memory and fills the list of channel rows. Single pixels are then read back through px, or the
 * whole canvas is hashed.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include "app/bench_panel.h"
#include "nrom_test_support.h"
#include "pixels/display_palette.h"
#include "screen_test_support.h"
#include "text/font_set.h"

#include <cstdio>

namespace larkspire::app_bench_panel_test {
namespace {

using test::looping_console;

// Packs a pixel as 0xRRGGBB and leaves out its fourth byte. Rows follow each other without
// padding, so x and y must lie inside the canvas: nothing here checks them.
uint32_t px(const trellis::Canvas& c, int x, int y) {
  const auto p = c.pixels().subspan((std::size_t(y) * c.width() + x) * 4, 3);
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// The pitch is clock / (16 * (period + 1)): period 253 gives 1789772.67 / 4064 = 440.4, shown as
// 440 Hz. Periods below 8 are silent, and so is a length of 0 whatever the period.
TEST(BenchPanel, PitchLabels) {
  const double ntsc = 21477272.0 / 12.0;
  struct Case {
    uint16_t period;
    uint8_t length;
    const char* text;
  };
  const Case cases[] = {
      {253, 10, "440 Hz"}, {8, 1, "12 429 Hz"}, {7, 10, "silent"},
      {253, 0, "silent"},  {0x7FF, 1, "55 Hz"}, {0, 1, "silent"},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_pitch_label(c.period, c.length, ntsc), c.text) << c.period;
  EXPECT_EQ(channel_pitch_label(8, 1, 1e30), "18 446 744 073 709 551 615 Hz");  // saturated
  EXPECT_EQ(channel_pitch_label(100, 1, 16 * 101 * 1234567.0), "1 234 567 Hz");
}

// Pulse 1 needs a running length counter, a period of at least 8 and a high duty step to give its
// constant volume of 15. Index 4 is the DMC's raw output, and an index past the channels gives 0.
TEST(BenchPanel, ChannelLevels) {
  auto nes = looping_console();
  auto& apu = nes.bus.apu;
  apu.pulse1.length.counter = 10;
  apu.pulse1.period = 253;
  apu.pulse1.duty = 2;
  apu.pulse1.duty_step = 1;
  apu.pulse1.envelope.constant = true;
  apu.pulse1.envelope.volume = 15;
  apu.dmc.output = 64;
  EXPECT_EQ(channel_level(nes, 0), 15);
  apu.pulse1.duty_step = 0;  // a low step of the duty cycle
  EXPECT_EQ(channel_level(nes, 0), 0);
  EXPECT_EQ(channel_level(nes, 1), 0);
  EXPECT_EQ(channel_level(nes, 4), 64);
  EXPECT_EQ(channel_level(nes, 9), 0);
}

TEST(BenchPanel, PositionMatchesTheTraceLine) {
  auto nes = looping_console();
  nes.step_frame();
  const auto pos = ppu_position(nes);
  const std::string trace = nes.trace_line();
  char want[16];
  // Padded to three places as the trace line is, or small numbers would not be found in it.
  std::snprintf(want, sizeof want, "PPU:%3d,%3u", pos.line, pos.dot);
  EXPECT_NE(trace.find(want), std::string::npos) << trace << " / " << want;
}

TEST(BenchPanel, DrawsPictureBarsAndRows) {
  auto nes = looping_console();
  nes.step_frame();
  // Filled after the frame has run, since running it would draw over these values.
  std::fill(nes.bus.ppu.frame_buffer.begin(), nes.bus.ppu.frame_buffer.end(), uint16_t{0x16});
  nes.bus.ppu.palette_ram[0] = 0x21;
  nes.bus.apu.dmc.output = 64;
  nes.bus.ppu.ctrl = 0x80;
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  // Starts with a stale row, so the size check below also shows that draw_bench replaces the list
  // instead of adding to it.
  std::vector<BenchChannelRow> rows = {{1, 2, 3, 4, 9}};
  const BenchView view{nes, true, "NROM", "battery", 60.1, 1.25, 16.6, std::nullopt};
  draw_bench(canvas, view, rows, 4, 0b00010);

  // The panel as a picture, for looking at by eye.
  test::write_canvas_png(canvas, std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "bench_panel.png");

  ASSERT_EQ(rows.size(), 5u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(rows[i], (BenchChannelRow{600, 235.0f + 22 * i, 90, 22, i}));

  const auto& pal = active_palette();
  EXPECT_EQ(px(canvas, 300, 700), 0x141414u);       // background
  EXPECT_EQ(px(canvas, 41, 74), pal.lookup(0x16));  // picture at double size
  EXPECT_EQ(px(canvas, 551, 552), pal.lookup(0x16));
  EXPECT_EQ(px(canvas, 45, 615), pal.lookup(0x21));        // first swatch
  EXPECT_EQ(px(canvas, 646 + 8, 99 + 8), 0xEDE6D6u);       // PPUCTRL bit 7 set
  EXPECT_EQ(px(canvas, 646 + 20 + 8, 99 + 8), 0x141414u);  // bit 6 clear: outline only

  // DMC at 64 of 127 lights 16 of 32 segments (pitch 13 at this width).
  const int dmc_y = 235 + 22 * 4 + 3 + 5;
  // 64 * 32 / 127 is 16.1, so segment 15 is the last one lit and segment 16 the first one dark.
  EXPECT_EQ(px(canvas, 700 + 15 * 13 + 5, dmc_y), 0xEDE6D6u);
  EXPECT_EQ(px(canvas, 700 + 16 * 13 + 5, dmc_y), 0x2F2C27u);
  // Pulse 2 is muted: its check box is empty.
  EXPECT_EQ(px(canvas, 607, 235 + 22 + 8), 0x141414u);
  EXPECT_EQ(px(canvas, 607, 235 + 8), 0xEDE6D6u);

  // A narrow canvas draws no bars and still lists the rows.
  trellis::Canvas narrow(840, 600, trellis::FontSet::load_bundled());
  draw_bench(narrow, view, rows, 0, 0);
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(px(narrow, 702, dmc_y), 0x141414u);
}

// Whole panels from the smallest window up, a game far into its run (every
// counter at many digits), checked against hashes of pictures that were
// looked at.
TEST(BenchPanel, GoldenPictures) {
  use_pal_palette.store(false);
  auto nes = looping_console();
  nes.step_frame();
  // A checkerboard of 16-pixel squares: i = 16 gives 0 + 1, odd, so 0x21; i = 4112 (row 16, column
  // 16) gives 1 + 1, even, so 0x16.
  for (std::size_t i = 0; i < nes.bus.ppu.frame_buffer.size(); ++i)
    nes.bus.ppu.frame_buffer[i] = static_cast<uint16_t>((i / 256 / 16 + i % 256 / 16) % 2 ? 0x21 : 0x16);
  for (uint8_t i = 0; i < 32; ++i) nes.bus.ppu.palette_ram[i] = static_cast<uint8_t>(i * 2);
  nes.bus.ppu.frame = 123'456'789;
  nes.bus.cpu_cycles = 1'234'567'890'123;
  nes.cpu.instructions = 987'654'321'098;
  nes.bus.ppu.mask = 0x1E;
  nes.bus.ppu.ctrl = 0xA0;
  // Fine Y 5, nametable 0, coarse Y 29 and coarse X 10: 0x5000 + 0x3A0 + 0xA.
  nes.bus.ppu.v = 0x53AA;
  nes.bus.apu.pulse1.period = 8;
  nes.bus.apu.pulse1.length.counter = 10;
  nes.bus.apu.dmc.output = 64;
  // The longest sample the DMC's length register can ask for, 255 * 16 + 1.
  nes.bus.apu.dmc.bytes_remaining = 4081;
  struct Case {
    const char* file;
    uint32_t w, h;
    bool paused;
    uint64_t hash;
  };
  const Case cases[] = {
      {"bench_640x480.png", 640, 480, false, 0x803158d4325c64f7},
      {"bench_640x540.png", 640, 540, true, 0xdb369c46c829c318},
      {"bench_1024x600.png", 1024, 600, false, 0x35cd99316546303b},
      {"bench_1280x800.png", 1280, 800, false, 0x7a629d12c4a310d6},
  };
  trellis::Canvas canvas(640, 480, trellis::FontSet::load_bundled());
  std::vector<BenchChannelRow> rows;
  for (const Case& c : cases) {
    canvas.resize(c.w, c.h);
    const BenchView view{nes, c.paused, "1F2E3D4C", "battery", 60.0988, 12.34, 16.64, uint64_t{123'456}};
    draw_bench(canvas, view, rows, 2, 0b00100);
    // Written before the hash is compared, so a mismatch leaves its picture to look at.
    test::write_canvas_png(canvas, std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / c.file);
    const uint64_t h = XXH3_64bits(canvas.pixels().data(), canvas.pixels().size());
    EXPECT_EQ(h, c.hash) << c.file << std::hex << " hash 0x" << h;
  }
}

}  // namespace
}  // namespace larkspire::app_bench_panel_test
