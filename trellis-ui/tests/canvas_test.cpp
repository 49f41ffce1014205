#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "canvas/canvas.h"
#include "drawings/drawing.h"
#include "test_support.h"

namespace trellis::canvas_test {
namespace {

using test::changed;
using test::make_canvas;
using test::px;
using test::Px;
using test::rect_cells;

constexpr Rgb kRed{255, 0, 0};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Canvas, NewCanvasIsTransparentBlackWithoutClip) {
  Canvas c = make_canvas(3, 2);
  EXPECT_EQ(c.pixels().size(), 3u * 2 * 4);
  for (auto b : c.pixels()) EXPECT_EQ(b, 0);
  EXPECT_FALSE(c.clip());
  EXPECT_FALSE(c.has_mask());
}

// The canvas is R,G,B,A in memory even though the rasteriser works in its
// own channel order.
TEST(Canvas, ShapesAndClearStoreBytesInRgbaOrder) {
  Canvas c = make_canvas(4, 4);
  c.clear(Rgb{1, 2, 3});
  EXPECT_EQ(px(c, 3, 3), (Px{1, 2, 3, 255}));
  // A size that is no power of two is cleared to its last pixel too.
  Canvas odd = make_canvas(5, 3);
  odd.clear(Rgb{4, 5, 6});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(px(odd, x, y), (Px{4, 5, 6, 255})) << x << "," << y;
  c.fill_rect(0, 0, 2, 2, Rgb{10, 20, 30});
  EXPECT_EQ(px(c, 1, 1), (Px{10, 20, 30, 255}));
  EXPECT_EQ(px(c, 2, 2), (Px{1, 2, 3, 255}));
}

struct SnapCase {
  float x, w;
  int full_column;  // column filled at full strength, -1 for none
  std::vector<int> untouched;
};

TEST(Canvas, FillRectSnapsSpansNarrowerThanAPixel) {
  const SnapCase cases[] = {
      {10.2f, 0.6f, 10, {9, 11}},
      {10.5f, 1.0f, 11, {10, 12}},
      {10.0f, 1.0f, 10, {9, 11}},
      {3.7f, 0.2f, 4, {3, 5}},
  };
  for (const auto& tc : cases) {
    Canvas c = make_canvas(20, 10);
    c.fill_rect(tc.x, 5, tc.w, 1, kRed);
    EXPECT_EQ(px(c, tc.full_column, 5), (Px{255, 0, 0, 255})) << tc.x;
    for (int col : tc.untouched) EXPECT_EQ(px(c, col, 5)[3], 0) << tc.x << " col " << col;
    EXPECT_EQ(px(c, tc.full_column, 4)[3], 0);
    EXPECT_EQ(px(c, tc.full_column, 6)[3], 0);
  }
}

TEST(Canvas, FillRectVerticalSnapping) {
  Canvas c = make_canvas(10, 20);
  c.fill_rect(2, 7.4f, 1, 0.5f, kRed);  // rounds to row 7
  EXPECT_EQ(px(c, 2, 7), (Px{255, 0, 0, 255}));
  EXPECT_EQ(px(c, 2, 6)[3], 0);
  EXPECT_EQ(px(c, 2, 8)[3], 0);
}

TEST(Canvas, FillRectWiderThanAPixelKeepsFractionalEdges) {
  Canvas c = make_canvas(20, 10);
  c.fill_rect(10.25f, 5, 2, 1, kRed);
  EXPECT_EQ(px(c, 11, 5), (Px{255, 0, 0, 255}));
  EXPECT_NEAR(px(c, 10, 5)[3], 191, 3);
  EXPECT_NEAR(px(c, 12, 5)[3], 64, 3);
  EXPECT_EQ(px(c, 10, 5)[0], px(c, 10, 5)[3]);  // premultiplied red
  EXPECT_EQ(px(c, 9, 5)[3], 0);
  EXPECT_EQ(px(c, 13, 5)[3], 0);
}

TEST(Canvas, FillRectClampsToTheCanvasAndSkipsEmptyRects) {
  struct Case {
    float x, y, w, h;
    int first, last;  // filled columns in row 0, or first > last for none
  };
  const Case cases[] = {
      {-5, 0, 10, 1, 0, 4}, {-20, 0, 10, 1, 1, 0}, {3, 0, 0, 1, 1, 0},
      {3, 0, -2, 1, 1, 0},  {25, 0, 10, 1, 1, 0},  {kNaN, 0, 5, 1, 0, 19},  // NaN edges: left 0, right the canvas width
      {2, 0, 3, 0, 1, 0},
  };
  for (const auto& tc : cases) {
    Canvas c = make_canvas(20, 4);
    c.fill_rect(tc.x, tc.y, tc.w, tc.h, kRed);
    for (int col = 0; col < 20; ++col) {
      const bool filled = col >= tc.first && col <= tc.last;
      EXPECT_EQ(px(c, col, 0)[3], filled ? 255 : 0) << tc.x << "," << tc.w << " col " << col;
    }
    EXPECT_EQ(px(c, 0, 1)[3], 0);
  }
}

TEST(Canvas, ClipRectangleLimitsShapesBlitsAndTextToTheSamePixels) {
  const auto inside = rect_cells(10, 10, 30, 30);
  std::vector<std::uint8_t> rgb(40 * 40 * 3, 200);
  std::vector<std::int16_t> idx(20 * 20, 0);
  const std::uint32_t table[] = {0x00FF00};

  Canvas c = make_canvas(40, 40);
  const std::vector<std::uint8_t> blank(c.pixels().begin(), c.pixels().end());
  c.set_clip(IRect{10, 10, 20, 20});
  ASSERT_TRUE(c.has_mask());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_EQ(c.mask_at(x, y), inside.count({x, y}) ? 255 : 0) << x << "," << y;

  c.fill_rect(0, 0, 40, 40, kRed);
  EXPECT_EQ(changed(c, blank), inside);

  Canvas b = make_canvas(40, 40);
  b.set_clip(IRect{10, 10, 20, 20});
  b.blit_rgb(rgb, 40, 40, 0, 0);
  EXPECT_EQ(changed(b, blank), inside);

  Canvas i = make_canvas(40, 40);
  i.set_clip(IRect{10, 10, 20, 20});
  i.blit_indexed(idx, 20, 20, table, 0, 0, 2);
  EXPECT_EQ(changed(i, blank), inside);

  Canvas s = make_canvas(40, 40);
  s.set_clip(IRect{10, 10, 20, 20});
  s.stroke_path(*PathBuilder::rect(-5, -5, 45, 45), 200, kRed, false);
  EXPECT_EQ(changed(s, blank), inside);

  // Text reaching past the clip is cut at the same edges.
  Canvas t = make_canvas(40, 40);
  t.set_clip(IRect{10, 10, 20, 20});
  t.draw_text(0, 38, "\u2588\u2588", TextStyle{60, 0, kRed, 4, false});
  for (const auto& cell : changed(t, blank)) EXPECT_TRUE(inside.count(cell)) << cell.first << "," << cell.second;

  // Clearing ignores the clip; removing the clip makes everything drawable.
  c.clear(Rgb{1, 1, 1});
  EXPECT_EQ(px(c, 0, 0), (Px{1, 1, 1, 255}));
  c.set_clip(std::nullopt);
  EXPECT_FALSE(c.has_mask());
  c.fill_rect(0, 0, 1, 1, kRed);
  EXPECT_EQ(px(c, 0, 0), (Px{255, 0, 0, 255}));
}

TEST(Canvas, ClipRectanglesReachingPastTheEdgeOrEmpty) {
  struct Case {
    IRect clip;
    std::set<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {{15, -5, 100, 10}, rect_cells(15, 0, 20, 5)},
      {{5, 5, 0, 4}, {}},
      {{5, 5, -3, 4}, {}},  // no mask can be built: nothing is drawn at all
      {{30, 30, 5, 5}, {}},
  };
  std::vector<std::uint8_t> rgb(20 * 20 * 3, 9);
  for (const auto& tc : cases) {
    Canvas shapes = make_canvas(20, 20);
    const std::vector<std::uint8_t> blank(shapes.pixels().begin(), shapes.pixels().end());
    shapes.set_clip(tc.clip);
    shapes.fill_rect(0, 0, 20, 20, kRed);
    shapes.fill_circle(10, 10, 30, kRed);
    EXPECT_EQ(changed(shapes, blank), tc.expected) << tc.clip.x << "," << tc.clip.width;
    Canvas blits = make_canvas(20, 20);
    blits.set_clip(tc.clip);
    blits.blit_rgb(rgb, 20, 20, 0, 0);
    EXPECT_EQ(changed(blits, blank), tc.expected) << tc.clip.x << "," << tc.clip.width;
  }
}

TEST(Canvas, ResizeKeepsTheSameSizeAndResetsAnother) {
  Canvas c = make_canvas(10, 10);
  c.clear(Rgb{5, 6, 7});
  c.set_clip(IRect{1, 1, 2, 2});
  c.resize(10, 10);
  EXPECT_EQ(px(c, 9, 9), (Px{5, 6, 7, 255}));
  EXPECT_TRUE(c.clip());
  EXPECT_TRUE(c.has_mask());
  c.resize(12, 8);
  EXPECT_EQ(c.width(), 12u);
  EXPECT_EQ(c.height(), 8u);
  EXPECT_EQ(c.pixels().size(), 12u * 8 * 4);
  for (auto b : c.pixels()) ASSERT_EQ(b, 0);
  EXPECT_FALSE(c.clip());
  EXPECT_FALSE(c.has_mask());
}

TEST(CanvasDeathTest, ResizeBeyondTheRowLimitStops) {
  Canvas c = make_canvas(1, 1);
  EXPECT_DEATH(c.resize(536'870'912, 0), "pixmap");
}

TEST(Canvas, BlitRgbCopiesOpaqueAndClipsToTheCanvas) {
  Canvas c = make_canvas(4, 3);
  // 3x2 picture placed so that its first column and last row fall off.
  const std::uint8_t rgb[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  //
                              10, 11, 12, 13, 14, 15, 16, 17, 18};
  c.blit_rgb(rgb, 3, 2, -1, 2);
  EXPECT_EQ(px(c, 0, 2), (Px{4, 5, 6, 255}));
  EXPECT_EQ(px(c, 1, 2), (Px{7, 8, 9, 255}));
  EXPECT_EQ(px(c, 2, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(px(c, 0, 1), (Px{0, 0, 0, 0}));
}

TEST(Canvas, BlitRgbSkipsRowsOutsideWithoutReadingThem) {
  Canvas c = make_canvas(4, 2);
  // Only one row of data although two rows are claimed: the second row lies
  // below the canvas and is never read.
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
  c.blit_rgb(rgb, 2, 2, 0, 1);
  EXPECT_EQ(px(c, 1, 1), (Px{4, 5, 6, 255}));
}

TEST(CanvasDeathTest, BlitRgbWithTooLittleDataStops) {
  Canvas c = make_canvas(4, 4);
  const std::uint8_t rgb[] = {1, 2, 3};
  EXPECT_DEATH(c.blit_rgb(rgb, 2, 1, 0, 0), "");
}

TEST(Canvas, BlitIndexedScaleTwoMakesBlocksWithTransparency) {
  Canvas c = make_canvas(6, 6);
  c.clear(Rgb{9, 9, 9});
  const std::int16_t idx[] = {0, -1, 1,  //
                              1, 0,  -5};
  const std::uint32_t table[] = {0x112233, 0xAABBCC};
  c.blit_indexed(idx, 3, 2, table, 0, 1, 2);
  const Px a{0x11, 0x22, 0x33, 255}, b{0xAA, 0xBB, 0xCC, 255}, bg{9, 9, 9, 255};
  const Px expected[6][6] = {
      {bg, bg, bg, bg, bg, bg},  //
      {a, a, bg, bg, b, b},      //
      {a, a, bg, bg, b, b},      //
      {b, b, a, a, bg, bg},      //
      {b, b, a, a, bg, bg},      //
      {bg, bg, bg, bg, bg, bg},
  };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(px(c, x, y), expected[y][x]) << x << "," << y;
}

TEST(Canvas, BlitIndexedClipsEachPixelOfABlock) {
  Canvas c = make_canvas(6, 4);
  c.set_clip(IRect{0, 0, 3, 3});  // right edge between the columns of block 1, bottom inside row block 1
  const std::int16_t idx[] = {0, 0, 0, 0};
  const std::uint32_t table[] = {0xFFFFFF};
  c.blit_indexed(idx, 2, 2, table, 0, 0, 2);
  const auto got = changed(c, std::vector<std::uint8_t>(6 * 4 * 4, 0));
  EXPECT_EQ(got, rect_cells(0, 0, 3, 3));
}

TEST(Canvas, BlitIndexedScaleOne) {
  Canvas c = make_canvas(3, 1);
  const std::int16_t idx[] = {1, -1, 0};
  const std::uint32_t table[] = {0x010203, 0x040506};
  c.blit_indexed(idx, 3, 1, table, 0, 0, 1);
  EXPECT_EQ(px(c, 0, 0), (Px{4, 5, 6, 255}));
  EXPECT_EQ(px(c, 1, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(px(c, 2, 0), (Px{1, 2, 3, 255}));
}

TEST(CanvasDeathTest, BlitIndexedIndexPastTheTableStops) {
  Canvas c = make_canvas(2, 2);
  const std::int16_t idx[] = {2};
  const std::uint32_t table[] = {0, 0};
  EXPECT_DEATH(c.blit_indexed(idx, 1, 1, table, 0, 0, 1), "");
}

TEST(Canvas, RoundedRectRadiiAreClampedPerCorner) {
  // 40 by 20 with radii 100: a stadium of end radius 10.
  Canvas c = make_canvas(60, 40);
  c.fill_rounded_rect(10, 10, 40, 20, 100, 100, 100, 100, kRed);
  EXPECT_EQ(px(c, 10, 10)[3], 0);    // corner cut away
  EXPECT_GT(px(c, 10, 19)[3], 200);  // middle of the left end
  EXPECT_EQ(px(c, 11, 19)[3], 255);
  EXPECT_EQ(px(c, 30, 10)[3], 255);  // top edge, straight part
  EXPECT_LT(px(c, 11, 12)[3], 128);  // well outside the arc of radius 10
  // Negative radius: a square corner. Radii (0, 8, 0, 8): top-right and
  // bottom-left rounded only.
  Canvas d = make_canvas(60, 40);
  d.fill_rounded_rect(10, 10, 30, 20, 0, 8, 0, 8, kRed);
  EXPECT_EQ(px(d, 10, 10)[3], 255);
  EXPECT_EQ(px(d, 39, 29)[3], 255);
  EXPECT_EQ(px(d, 39, 10)[3], 0);
  EXPECT_EQ(px(d, 10, 29)[3], 0);
  Canvas e = make_canvas(60, 40);
  e.fill_rounded_rect(10, 10, 30, 20, -4, -4, -4, -4, kRed);
  EXPECT_EQ(px(e, 10, 10)[3], 255);
}

TEST(Canvas, RoundedRectPathIsNoneForNonFiniteGeometry) {
  EXPECT_FALSE(rounded_rect_path(kNaN, 0, 10, 10, 1, 1, 1, 1));
  EXPECT_FALSE(rounded_rect_path(0, 0, std::numeric_limits<float>::infinity(), 10, 1, 1, 1, 1));
  const auto p = rounded_rect_path(0, 0, 10, 10, 0, 0, 0, 0);
  ASSERT_TRUE(p);
  // Four lines emitted even with no corners, then a close.
  EXPECT_EQ(p->verbs().size(), 6u);
}

// Width of a stroked vertical line through the middle of a row.
int stroke_coverage_columns(float width) {
  Canvas c = make_canvas(20, 20);
  PathBuilder pb;
  pb.move_to(10, 0);
  pb.line_to(10, 20);
  c.stroke_path(*std::move(pb).finish(), width, kRed, false);
  int sum = 0;
  for (int x = 0; x < 20; ++x) sum += px(c, x, 10)[3];
  return sum;
}

TEST(Canvas, StrokeWidthHasAFloorOf1_05) {
  EXPECT_NEAR(stroke_coverage_columns(0.5f), 1.05 * 255, 8);
  EXPECT_NEAR(stroke_coverage_columns(kNaN), 1.05 * 255, 8);
  EXPECT_NEAR(stroke_coverage_columns(3), 3 * 255, 8);
}

TEST(Canvas, DashedRectStartsWithADashAtTheTopLeft) {
  Canvas c = make_canvas(40, 30);
  c.stroke_dashed_rect(5, 5, 20, 10, kRed);
  // Along the top edge (row 5 straddles the line): dash over x 5..9, gap 9..13.
  EXPECT_GT(px(c, 6, 5)[3], 60);
  EXPECT_GT(px(c, 8, 5)[3], 60);
  EXPECT_EQ(px(c, 10, 5)[3], 0);
  EXPECT_EQ(px(c, 12, 5)[3], 0);
  EXPECT_GT(px(c, 14, 5)[3], 60);
}

TEST(Canvas, StrokeRectSkipsNegativeSizes) {
  Canvas c = make_canvas(20, 20);
  c.stroke_rect(5, 5, -3, 4, 2, kRed);
  c.stroke_dashed_rect(5, 5, 3, -4, kRed);
  for (auto b : c.pixels()) ASSERT_EQ(b, 0);
  c.stroke_rect(5, 5, 6, 6, 2, kRed);
  EXPECT_EQ(px(c, 5, 8)[3], 255);  // left edge, centred on x = 5
  EXPECT_EQ(px(c, 8, 8)[3], 0);    // hollow
}

TEST(Canvas, DrawPixmapLandsOnWholePixels) {
  std::vector<std::uint8_t> img = {10, 20, 30, 255, 40, 50, 60, 255};  // 2x1
  Canvas c = make_canvas(8, 2);
  c.draw_pixmap(PixmapView{img, 2, 1}, 3.9f, 0.2f);
  EXPECT_EQ(px(c, 3, 0), (Px{10, 20, 30, 255}));
  EXPECT_EQ(px(c, 4, 0), (Px{40, 50, 60, 255}));
  EXPECT_EQ(px(c, 2, 0)[3], 0);
  EXPECT_EQ(px(c, 5, 0)[3], 0);
  EXPECT_EQ(px(c, 3, 1)[3], 0);
}

TEST(Canvas, DrawPixmapBlendsByItsAlphaAndFollowsTheTransform) {
  std::vector<std::uint8_t> img = {64, 0, 0, 128};  // premultiplied half-transparent red
  Canvas c = make_canvas(6, 6);
  c.clear(Rgb{0, 0, 200});
  c.draw_pixmap(PixmapView{img, 1, 1}, 0, 0, Transform::translate(2, 3));
  const Px p = px(c, 2, 3);
  EXPECT_NEAR(p[0], 64, 1);
  EXPECT_NEAR(p[2], 100, 2);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(px(c, 0, 0), (Px{0, 0, 200, 255}));
  // Scaled by two, the one pixel covers a 2x2 block.
  std::vector<std::uint8_t> opaque = {0, 255, 0, 255};
  Canvas s = make_canvas(6, 6);
  s.draw_pixmap(PixmapView{opaque, 1, 1}, 1, 1, Transform::scale(2, 2));
  for (auto [x, y] : rect_cells(2, 2, 4, 4)) EXPECT_EQ(px(s, x, y), (Px{0, 255, 0, 255}));
  EXPECT_EQ(px(s, 4, 4)[3], 0);
}

TEST(Canvas, DrawDrawingMovesShapesAndFillsBeforeStroking) {
  const Drawing d = parse_drawing(
      "<svg width=\"20\" height=\"20\"><rect x=\"2\" y=\"2\" width=\"10\" height=\"10\" fill=\"#00FF00\" "
      "stroke=\"#0000FF\" stroke-width=\"2\"/></svg>");
  Canvas c = make_canvas(140, 80);
  c.draw_drawing(d, 100, 50);
  EXPECT_EQ(px(c, 107, 57), (Px{0, 255, 0, 255}));  // fill inside
  EXPECT_EQ(px(c, 102, 57), (Px{0, 0, 255, 255}));  // stroke over the fill's edge
  EXPECT_EQ(px(c, 101, 57), (Px{0, 0, 255, 255}));
  EXPECT_EQ(px(c, 112, 57), (Px{0, 0, 255, 255}));
  EXPECT_EQ(px(c, 114, 57)[3], 0);  // size unchanged
  EXPECT_EQ(px(c, 7, 7)[3], 0);
}

TEST(Canvas, BuildSegmentPathRules) {
  using S = std::vector<PathSegment>;
  EXPECT_FALSE(build_segment_path(S{}));
  EXPECT_FALSE(build_segment_path(S{MoveTo{1, 1}}));
  EXPECT_FALSE(build_segment_path(S{MoveTo{1, 1}, MoveTo{2, 2}}));
  EXPECT_FALSE(build_segment_path(S{MoveTo{1, 1}, LineTo{kNaN, 2}}));
  // A line with nothing before starts at the origin.
  const auto p = build_segment_path(S{LineTo{3, 4}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->points()[0], (Point{0, 0}));
  // After a close, a line starts a new subpath at the last move point; a
  // second close is dropped.
  const auto q = build_segment_path(S{MoveTo{5, 5}, LineTo{6, 5}, Close{}, Close{}, LineTo{7, 7}});
  ASSERT_TRUE(q);
  const std::vector<PathVerb> verbs(q->verbs().begin(), q->verbs().end());
  EXPECT_EQ(verbs,
            (std::vector<PathVerb>{PathVerb::Move, PathVerb::Line, PathVerb::Close, PathVerb::Move, PathVerb::Line}));
  EXPECT_EQ(q->points()[2], (Point{5, 5}));
}

TEST(Canvas, FillCircleWithoutPositiveRadiusDrawsNothing) {
  Canvas c = make_canvas(10, 10);
  c.fill_circle(5, 5, 0, kRed);
  c.fill_circle(5, 5, -1, kRed);
  c.fill_circle(5, 5, kNaN, kRed);
  for (auto b : c.pixels()) ASSERT_EQ(b, 0);
  c.fill_circle(5, 5, 3, kRed);
  EXPECT_EQ(px(c, 5, 5)[3], 255);
  EXPECT_EQ(px(c, 0, 0)[3], 0);
}

}  // namespace
}  // namespace trellis::canvas_test

namespace trellis::canvas_test {
namespace {

TEST(FillPathRgba, PaintsWithOpacityWithoutAClip) {
  Pixmap img = Pixmap::transparent(10, 10);
  const auto path = rounded_rect_path(2, 2, 6, 6, 0, 0, 0, 0);
  ASSERT_TRUE(path);
  fill_path_rgba(img, *path, Paint{Rgb{0, 0, 0}, 6});
  fill_path_rgba(img, *path, Paint{Rgb{0, 0, 0}, 6});
  auto at = [&](int x, int y) { return img.pixels[(y * 10 + x) * 4 + 3]; };
  EXPECT_NEAR(at(5, 5), 12, 1);  // two layers darken
  EXPECT_EQ(at(1, 1), 0);
  // Colour channels land in R,G,B order, premultiplied.
  Pixmap red = Pixmap::transparent(4, 4);
  fill_path_rgba(red, *PathBuilder::rect(0, 0, 4, 4), Paint{Rgb{200, 100, 0}, 255});
  EXPECT_EQ(red.pixels[0], 200);
  EXPECT_EQ(red.pixels[1], 100);
  EXPECT_EQ(red.pixels[2], 0);
  EXPECT_EQ(red.pixels[3], 255);
  // Without anti-aliasing a fractional edge is all or nothing.
  Pixmap crisp = Pixmap::transparent(4, 1);
  fill_path_rgba(crisp, *PathBuilder::rect(0.3f, 0, 2.6f, 1), Paint{Rgb{255, 255, 255}, 255, false});
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(crisp.pixels[x * 4 + 3] == 0 || crisp.pixels[x * 4 + 3] == 255) << x;
  // A buffer of the wrong size is left alone.
  std::vector<std::uint8_t> short_buf(15, 0);
  fill_path_rgba(short_buf, 2, 2, *path, Paint{});
  for (auto b : short_buf) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace trellis::canvas_test
