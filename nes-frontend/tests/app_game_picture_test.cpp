/*
 * Draws small synthetic pictures into a window buffer and checks single pixels and placements
 * against numbers worked out by hand. A picture is 256 x 240 palette indices; drawing picks a
 * whole-number scale, centres the result, fills the rest with the letterbox colour and applies the
 * chosen filter. The fixture keeps the output, the previous frame and the composite tables between
 * draws, so successive draws on one fixture behave like successive frames. Dimming, toasts and the
 * resume prompt are checked on the index layers themselves, before any scaling.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/game_picture.h"
#include "ntsc/composite_tables.h"
#include "overlay/mod.h"
#include "pixels/display_palette.h"

namespace larkspire::app_game_picture_test {
namespace {

// `previous` outlives a draw because the frame blend needs the last frame, so a check that must
// start without history needs a new fixture.
struct Fixture {
  CompositeTables tables = CompositeTables::build();
  std::vector<uint32_t> out;
  std::vector<uint32_t> previous;
  const DisplayPalette& palette = palette_table_ntsc();

  PicturePlacement draw(uint32_t W, uint32_t H, const std::vector<uint16_t>& pic, PictureOptions o = {}) {
    return draw_game_picture(out, W, H, pic, o, palette, previous, tables);
  }
  // W must be the width given to the last draw, since the buffer is one run of rows with no width
  // of its own.
  uint32_t at(uint32_t W, uint32_t x, uint32_t y) const { return out[y * W + x]; }
};

// Each dot's index names its column (low 6 bits) so scaling is visible.
std::vector<uint16_t> column_picture() {
  // 61440 is 256 x 240, one index for each dot.
  std::vector<uint16_t> pic(61440);
  for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint16_t>((i % 256) & 63);
  return pic;
}

TEST(GamePicture, ScaleAndPlacement) {
  struct Case {
    uint32_t W, H;
    bool crop;
    uint8_t aspect;
    std::optional<uint32_t> fixed;
    PicturePlacement want;
  };
  // The scale is the largest whole number that fits both ways: 1280 x 800 gives 800 / 240 = 3, so
  // 768 x 720 at (1280 - 768) / 2 = 256 and (800 - 720) / 2 = 40. Cropping the overscan leaves 224
  // lines, hence 672. The scale never falls below 1, even for a fixed scale of 0, so a small
  // window gets negative offsets. These round towards zero: (1 - 256) / 2 is -127, not -128.
  const Case cases[] = {
      {1280, 800, false, kAspectSquare, {}, {true, 256, 40, 768, 720, 3}},
      {1280, 800, false, kAspect8To7, {}, {true, 201, 40, 878, 720, 3}},
      {1280, 800, true, kAspectSquare, {}, {true, 256, 64, 768, 672, 3}},
      {1000, 1000, false, kAspect8To7, {}, {true, 61, 140, 878, 720, 3}},
      {100, 100, false, kAspectSquare, {}, {true, -78, -70, 256, 240, 1}},
      {2000, 1000, false, kAspectSquare, 2u, {true, 744, 260, 512, 480, 2}},
      {2000, 1000, false, kAspectSquare, 0u, {true, 872, 380, 256, 240, 1}},
      {1, 1, false, kAspectSquare, {}, {true, -127, -119, 256, 240, 1}},
  };
  for (const auto& c : cases) {
    Fixture fx;
    PictureOptions o;
    o.crop_overscan = c.crop;
    o.pixel_aspect = c.aspect;
    o.fixed_scale = c.fixed;
    const auto pl = fx.draw(c.W, c.H, column_picture(), o);
    EXPECT_EQ(pl.x, c.want.x) << c.W << "x" << c.H;
    EXPECT_EQ(pl.y, c.want.y) << c.W << "x" << c.H;
    EXPECT_EQ(pl.width, c.want.width) << c.W << "x" << c.H;
    EXPECT_EQ(pl.height, c.want.height) << c.W << "x" << c.H;
    EXPECT_EQ(pl.scale, c.want.scale) << c.W << "x" << c.H;
    EXPECT_TRUE(pl.valid);
    EXPECT_EQ(fx.out.size(), std::size_t{c.W} * c.H);
  }
  // The 8:7 width is rounded to the nearest pixel: 256 * 8 / 7 = 292.57 gives 293, and twice that,
  // 585.14, gives 585.
  for (uint32_t n = 1; n <= 5; ++n)
    EXPECT_EQ(picture_width(n, kAspect8To7), (std::array<uint32_t, 5>{293, 585, 878, 1170, 1463}[n - 1]));
}

TEST(GamePicture, LetterboxAndPixels) {
  Fixture fx;
  std::vector<uint16_t> pic = column_picture();
  pic[8 * 256 + 5] = 0x30;  // first shown line with the overscan cropped
  PictureOptions o;
  o.crop_overscan = true;
  const auto pl = fx.draw(1280, 800, pic, o);
  ASSERT_EQ(pl.y, 64);
  // The picture covers x 256 to 1023 and y 64 to 735, so four of these points lie one pixel
  // outside its edges and two are window corners.
  for (auto [x, y] : {std::pair{0u, 0u}, {255u, 400u}, {1024u, 400u}, {600u, 63u}, {600u, 736u}, {1279u, 799u}})
    EXPECT_EQ(fx.at(1280, x, y), kLetterbox) << x << "," << y;
  EXPECT_EQ(fx.at(1280, 256, 64), fx.palette.lookup(0));
  // Dot 5 starts 5 * 3 = 15 pixels in, and its first line covers three rows, so row 2 still shows
  // it.
  EXPECT_EQ(fx.at(1280, 256 + 15, 64 + 2), fx.palette.lookup(0x30));
  EXPECT_EQ(fx.at(1280, 1023, 735), fx.palette.lookup(255 & 63));

  // A picture larger than the window is cut, never wrapped.
  fx.draw(100, 100, pic);
  // The placement is x -78, so window column 0 shows picture column 78, index 78 & 63 = 14.
  EXPECT_EQ(fx.at(100, 0, 0), fx.palette.lookup(78 & 63));
  EXPECT_EQ(fx.at(100, 99, 99), fx.palette.lookup((78 + 99) & 63));
}

TEST(GamePicture, Scanlines) {
  Fixture fx;
  std::vector<uint16_t> pic(61440, 0x30);  // white
  PictureOptions o;
  o.filter = kFilterScanlines;
  auto pl = fx.draw(1280, 800, pic, o);
  ASSERT_EQ(pl.scale, 3u);
  EXPECT_EQ(fx.at(1280, 300, 40), 0xFFFFFFu);
  EXPECT_EQ(fx.at(1280, 300, 41), 0xFFFFFFu);
  // The last row of each scaled line is dimmed to three fifths: 42 is 40 + 2, and 759 is the
  // picture's last row.
  EXPECT_EQ(fx.at(1280, 300, 42), 0x999999u);  // 255 -> 153
  EXPECT_EQ(fx.at(1280, 300, 759), 0x999999u);
  EXPECT_EQ(fx.at(1280, 255, 42), kLetterbox);

  // At scale 1 nothing changes.
  fx.draw(300, 300, pic, o);
  for (uint32_t y = 30; y < 270; ++y) EXPECT_EQ(fx.at(300, 100, y), 0xFFFFFFu);

  std::vector<uint32_t> row = {0x00C8C8C8};
  // The picture starts one row above the window, so window row 0 is the second of the two rows of
  // a line at scale 2. Counting from the window's top instead would leave it bright.
  apply_scanlines(row, 1, 2, PicturePlacement{true, 0, -1, 1, 2, 2}, 1);
  EXPECT_EQ(row[0], 0x787878u);  // 200 -> 120
}

TEST(GamePicture, FrameBlend) {
  Fixture fx;
  PictureOptions o;
  o.filter = kFilterFrameBlend;
  std::vector<uint16_t> a(61440, 0x30), b(61440, 0x0F);
  fx.draw(600, 500, a, o);
  EXPECT_EQ(fx.at(600, 300, 250), 0xFFFFFFu);  // first frame: nothing to blend with
  fx.draw(600, 500, a, o);
  EXPECT_EQ(fx.at(600, 300, 250), 0xFFFFFFu);  // a still picture stays
  fx.draw(600, 500, b, o);
  // White and black average to 127.5 in each channel, rounded down to 0x7F.
  EXPECT_EQ(fx.at(600, 300, 250), 0x7F7F7Fu);
  EXPECT_EQ(fx.at(600, 0, 0), kLetterbox);
  fx.draw(600, 500, b, o);
  EXPECT_EQ(fx.at(600, 300, 250), 0u);  // the memory keeps the unblended frame
  // A new window size starts over without blending.
  fx.draw(640, 500, a, o);
  EXPECT_EQ(fx.at(640, 320, 250), 0xFFFFFFu);

  std::vector<uint32_t> cur = {0x00FF0102}, prev = {0x00010203};
  apply_frame_blend(cur, prev);
  // This is the average of each channel rounded down, without a carry between channels: the mask
  // drops bits shifted in from the channel above. Here FF and 01 give 80, 01 and 02 give 01, 02
  // and 03 give 02, so 0x800102.
  EXPECT_EQ(cur[0], (0x00FF0102u & 0x00010203u) + (((0x00FF0102u ^ 0x00010203u) >> 1) & 0x7F7F7F));
  EXPECT_EQ(prev[0], 0x00FF0102u);
}

TEST(GamePicture, NtscOnlyForPlainGameFrames) {
  Fixture fx;
  PictureOptions o;
  o.filter = kFilterNtsc;
  std::vector<uint16_t> pic(61440, 0x16);
  fx.draw(1280, 800, pic, o);
  const uint32_t decoded = fx.at(1280, 600, 400);
  // Window row 400 is picture line (400 - 40) / 3 = 120. The columns need not correspond, because
  // the picture is one flat colour.
  EXPECT_EQ(fx.tables.ntsc_image[120 * 512 + 200], decoded);
  EXPECT_EQ(fx.at(1280, 0, 0), kLetterbox);

  // A toast (interface colours) sends the frame through the palette.
  pic[0] = kUiInk;
  // With the decoded image zeroed, the last check below can tell that the decoder was not run
  // again.
  fx.tables.ntsc_image.assign(fx.tables.ntsc_image.size(), 0);
  fx.draw(1280, 800, pic, o);
  EXPECT_EQ(fx.at(1280, 600, 400), fx.palette.lookup(0x16));
  EXPECT_EQ(fx.at(1280, 256, 40), fx.palette.lookup(kUiInk));
  EXPECT_EQ(fx.tables.ntsc_image[120 * 512 + 200], 0u);
}

TEST(GamePicture, DimPicture) {
  std::vector<uint16_t> pic = {0x00, 0x16, 0x1FF, 0x8016, 512 + 3, 1024 + 7, 1539, 0x4000};
  dim_picture(pic);
  // Indices below 512 move up by 0x200 and those already at 512 or more stay, so dimming twice
  // changes nothing more. 0x8016 loses its top bit first and ends as 0x216, while 0x4000 is left
  // alone.
  EXPECT_EQ(pic, (std::vector<uint16_t>{0x200, 0x216, 0x3FF, 0x216, 512 + 3, 1024 + 7, 1539, 0x4000}));
}

TEST(GamePicture, ToastAndResumePrompt) {
  // "SAVED TO SLOT 3": 15 characters, 89 dots wide, a 103 x 19 panel at 76.
  auto layer = new_overlay_layer();
  draw_toast(layer, "SAVED TO SLOT 3");
  const auto at = [&](int x, int y) { return layer[y * 256 + x]; };
  // The panel is the text plus 14 dots, centred: (256 - 103) / 2 = 76. Its last column is 76 + 103
  // - 1 = 178 and its last row 205 + 19 - 1 = 223.
  EXPECT_EQ(at(76, 205), kUiInk);
  EXPECT_EQ(at(75, 205), 0);
  EXPECT_EQ(at(178, 223), kUiInk);
  EXPECT_EQ(at(179, 223), 0);
  EXPECT_EQ(at(83, 212), kUiPaper);  // the S: its top row starts one dot in
  EXPECT_EQ(at(84, 212), kUiInk);
  EXPECT_EQ(at(83, 213), kUiInk);

  // The longest toast: a panel 241 dots wide at x 7.
  auto wide = new_overlay_layer();
  // Sixty characters at six dots each would not fit in 256. The 241-dot panel leaves 227 for text,
  // which is 38 characters (38 * 6 - 1).
  draw_toast(wide, std::string(60, 'W'));
  EXPECT_EQ(wide[205 * 256 + 7], kUiInk);
  EXPECT_EQ(wide[205 * 256 + 247], kUiInk);
  EXPECT_EQ(wide[205 * 256 + 248], 0);

  auto empty = new_overlay_layer();
  draw_toast(empty, "");
  EXPECT_EQ(empty[205 * 256 + 121], kUiInk);  // a 14-dot panel at 121

  auto prompt = new_overlay_layer();
  draw_resume_prompt(prompt);
  // These two corners mirror each other about the centre of the layer: 32 + 223 = 255 and 103 +
  // 136 = 239.
  EXPECT_EQ(prompt[103 * 256 + 32], kUiInk);
  EXPECT_EQ(prompt[136 * 256 + 223], kUiInk);
  EXPECT_EQ(prompt[(110 + 13) * 256 + 86], kUiRed);  // the A of "A RESUME"
  EXPECT_EQ(prompt[(110 + 12) * 256 + 87], kUiRed);
  EXPECT_EQ(prompt[110 * 256 + 40], kUiInk);  // the R of the question
}

TEST(GamePicture, WrongSizedPictureLeavesTheLetterbox) {
  Fixture fx;
  // A picture of 100 dots instead of 61440 is not drawn at all, not even in part, yet the
  // placement still counts as valid.
  const auto pl = fx.draw(640, 480, std::vector<uint16_t>(100, 0x30));
  EXPECT_TRUE(pl.valid);
  EXPECT_EQ(fx.out, std::vector<uint32_t>(640 * 480, kLetterbox));
}

}  // namespace
}  // namespace larkspire::app_game_picture_test
