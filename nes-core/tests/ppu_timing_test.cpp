/*
 * Steps a Ppu dot by dot against a fake board and pins down the dot on which its flags, NMI
 * output, rendering mask and frame length change. A beam position given to run_to names the dot
 * that the next tick will run, so one check before and one after a single tick bracket a change.
 * Register reads and writes fall between ticks, and their distance from the deciding dot is what
 * the case tables vary. Each test builds its own Ppu and board, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "ppu/ppu.h"
#include "ppu_fake_board.h"

namespace nes::ppu_timing_test {
namespace {

using testing_support::FakeBoard;
using testing_support::run_to;
using testing_support::run_to_next_frame;

// Ticks three dots after the write because the rendering bits take that long to reach render_mask.
// The beam has then moved by 3, which callers that count dots must add back.
void enable_rendering(Ppu& ppu, FakeBoard& board, uint8_t mask = 0x18) {
  ppu.write_register(1, mask, board);
  for (int i = 0; i < 3; ++i) ppu.tick(board);
}

TEST(PpuTiming, VBlankStartsAndEndsAtDotOnePerRegion) {
  struct Case {
    Region region;
    uint32_t vblank_line, prerender_line;
  };
  for (const Case c : {Case{Region::Ntsc, 241, 261}, Case{Region::Pal, 241, 311}, Case{Region::Dendy, 291, 311}}) {
    SCOPED_TRACE(static_cast<int>(c.region));
    FakeBoard board;
    Ppu ppu(c.region);
    ppu.write_register(0, 0x80, board);
    // Dot 1 is still to run here, so the flags must be clear; the single tick below runs it.
    run_to(ppu, board, c.vblank_line, 1);
    EXPECT_FALSE(ppu.vblank);
    EXPECT_FALSE(ppu.frame_done);
    ppu.tick(board);
    EXPECT_TRUE(ppu.vblank);
    EXPECT_TRUE(ppu.nmi_output);
    EXPECT_TRUE(ppu.frame_done);
    // Set by hand, since nothing is drawn here that would raise them; the pre-render line must
    // clear both together with VBlank.
    ppu.sprite0_hit = ppu.sprite_overflow = true;
    run_to(ppu, board, c.prerender_line, 1);
    EXPECT_TRUE(ppu.vblank);
    ppu.tick(board);
    EXPECT_FALSE(ppu.vblank);
    EXPECT_FALSE(ppu.nmi_output);
    EXPECT_FALSE(ppu.sprite0_hit);
    EXPECT_FALSE(ppu.sprite_overflow);
  }
}

// Status reads around the start of VBlank, by the dot that comes next.
TEST(PpuTiming, StatusReadRacingVBlank) {
  struct Case {
    uint32_t next_dot;
    uint8_t bit7;
    bool vblank_after, nmi_after;
  };
  const Case cases[] = {
      {0, 0x00, true, true},    // well before: VBlank and NMI still come
      {1, 0x00, false, false},  // just before: suppressed for the frame
      {2, 0x80, false, false},  // just after: read clears it, NMI dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next_dot);
    FakeBoard board;
    Ppu ppu(Region::Ntsc);
    ppu.write_register(0, 0x80, board);
    run_to(ppu, board, 241, c.next_dot);
    EXPECT_EQ(ppu.read_register(2, board) & 0x80, c.bit7);
    // Dot 3 lies past the dot that sets VBlank, so the outcome of the race is settled. Even a
    // suppressed VBlank ends the frame, and the suppression must be used up by then.
    run_to(ppu, board, 241, 3);
    EXPECT_EQ(ppu.vblank, c.vblank_after);
    EXPECT_EQ(ppu.nmi_output, c.nmi_after);
    EXPECT_TRUE(ppu.frame_done);
    EXPECT_FALSE(ppu.vblank_suppress);
  }
}

// The NMI output is the VBlank flag combined with control bit 7, so it follows a change of either
// at once, without a tick.
TEST(PpuTiming, NmiFollowsControlDuringVBlank) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  run_to(ppu, board, 250, 0);
  EXPECT_FALSE(ppu.nmi_output);
  ppu.write_register(0, 0x80, board);
  EXPECT_TRUE(ppu.nmi_output);
  ppu.write_register(0, 0x00, board);
  EXPECT_FALSE(ppu.nmi_output);
  ppu.write_register(0, 0x80, board);
  ppu.read_register(2, board);
  EXPECT_FALSE(ppu.nmi_output);
  ppu.write_register(0, 0x80, board);  // VBlank flag already read away
  EXPECT_FALSE(ppu.nmi_output);
}

TEST(PpuTiming, StatusReadJustBeforePrerenderDotOneHidesSpriteFlags) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  run_to(ppu, board, 261, 1);
  ppu.sprite0_hit = ppu.sprite_overflow = true;
  EXPECT_EQ(ppu.read_register(2, board) & 0x60, 0x00);
  ppu.sprite0_hit = ppu.sprite_overflow = true;
  // The beam already stands at dot 1 of this line, so this runs on to the next frame's pre-render
  // line. Dot 1 clears the flags on the way, hence they are set again.
  run_to(ppu, board, 261, 0);
  ppu.sprite0_hit = ppu.sprite_overflow = true;
  EXPECT_EQ(ppu.read_register(2, board) & 0x60, 0x60);
}

// Frame lengths in dots, the first frame counted from power-on.
TEST(PpuTiming, OddFrameDotSkip) {
  struct Case {
    Region region;
    bool render;
    long first, second, third;
    // The expected frame_phase after each frame, which is the total of dots so far modulo 3: 89342
    // leaves 2, and 89341 more brings it to 0.
    uint8_t phases[3];
  };
  const Case cases[] = {
      {Region::Ntsc, false, 89342, 89342, 89342, {2, 1, 0}},
      {Region::Ntsc, true, 89342, 89341, 89342, {2, 0, 2}},
      {Region::Pal, true, 106392, 106392, 106392, {0, 0, 0}},
      {Region::Dendy, true, 106392, 106392, 106392, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.region) << " " << c.render);
    FakeBoard board;
    Ppu ppu(c.region);
    if (c.render) enable_rendering(ppu, board);
    // The dots enable_rendering has already run in the first frame.
    const long head = c.render ? 3 : 0;
    EXPECT_EQ(run_to_next_frame(ppu, board) + head, c.first);
    EXPECT_EQ(ppu.frame_phase, c.phases[0]);
    EXPECT_TRUE(ppu.odd_frame);
    EXPECT_EQ(run_to_next_frame(ppu, board), c.second);
    EXPECT_EQ(ppu.frame_phase, c.phases[1]);
    EXPECT_FALSE(ppu.dot_skipped);
    EXPECT_EQ(run_to_next_frame(ppu, board), c.third);
    EXPECT_EQ(ppu.frame_phase, c.phases[2]);
  }
}

// Turning rendering off near the end of the odd pre-render line: the skip is
// decided by the bits that will be in force at dot 340.
TEST(PpuTiming, DisablingRenderingLatePreventsSkipOnlyIfDueInTime) {
  struct Case {
    uint32_t write_before_dot;
    long length;
  };
  for (const Case c : {Case{337, 89342}, Case{338, 89342}, Case{339, 89341}}) {
    SCOPED_TRACE(c.write_before_dot);
    FakeBoard board;
    Ppu ppu(Region::Ntsc);
    enable_rendering(ppu, board);
    run_to_next_frame(ppu, board);
    ASSERT_TRUE(ppu.odd_frame);
    run_to(ppu, board, 261, c.write_before_dot);
    ppu.write_register(1, 0x00, board);
    long dots = 0;
    const uint64_t frame = ppu.frame;
    while (ppu.frame == frame) {
      ppu.tick(board);
      ++dots;
    }
    // Adds the part of the frame before the write: 261 full lines and the dots of this one. With
    // the write before dot 338 its third dot is 340, just in time, so 3 dots remain and 89001 +
    // 338 + 3 = 89342; before dot 339 it comes too late and one dot remains.
    EXPECT_EQ(dots + 261L * 341 + c.write_before_dot, c.length);
  }
}

TEST(PpuTiming, MaskRenderingBitsReachRenderMaskOnTheThirdDot) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  run_to(ppu, board, 10, 100);
  ppu.write_register(1, 0xFE, board);
  EXPECT_EQ(ppu.mask, 0xFE);
  ppu.tick(board);
  ppu.tick(board);
  EXPECT_EQ(ppu.render_mask, 0);
  ppu.tick(board);
  // Only bits 3 and 4 of the written $FE arrive here, while mask took the whole byte at once.
  EXPECT_EQ(ppu.render_mask, 0x18);
  EXPECT_FALSE(ppu.mask_change.has_value());
}

TEST(PpuTiming, RenderingOffStaysOffThroughTheWholeFrame) {
  FakeBoard board;
  Ppu ppu(Region::Ntsc);
  board.log_reads = true;
  run_to_next_frame(ppu, board);
  EXPECT_TRUE(board.reads.empty());
  EXPECT_EQ(ppu.v, 0);
}

}  // namespace
}  // namespace nes::ppu_timing_test
