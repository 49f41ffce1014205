// Odd and broken input is skipped, never a fault.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "canvas/canvas.h"
#include "drawings/drawing.h"
#include "test_support.h"

namespace trellis::robustness_test {
namespace {

// Apart from the nesting part, nothing is compared: the test passes when parsing and drawing
// return for each text.
TEST(Robustness, BrokenDrawingTexts) {
  // The text with a zero byte is given its length, 14, because a plain literal would end at that
  // byte.
  const std::string texts[] = {
      "<",
      "<<<<",
      "<!--",
      "<!-",
      "<!---->",
      "</",
      "</g",
      "<g",
      "<svg width=",
      "<svg width=\"",
      "<path d=\"M",
      "<path d='M1 2L",
      "<rect x=\"\"/>",
      "<circle r=\"-5\"/>",
      "<path d=\"M1e99999 0L1 1\"/>",
      "<path d=\"C1 2 3\"/>",
      std::string("<rect x=\"1\0\"/>", 14),
      "<rect x=\xff\"1\xff/>",
      "<svg width=\"nan\" height=\"-inf\">",
      std::string(5000, '<') + "g" + std::string(5000, '>'),
  };
  Canvas c = test::make_canvas(64, 64);
  for (const auto& t : texts) {
    const Drawing d = parse_drawing(t);
    c.draw_drawing(d, 3, 3);
  }
  // Deep nesting just stacks styles; closing more than opened is ignored.
  std::string deep;
  // 2000 groups are opened and 3000 closed, so 1000 closings find nothing to undo. The first
  // rectangle takes its fill from the groups; the second comes after them and must be back at the
  // starting style, without a fill.
  for (int i = 0; i < 2000; ++i) deep += "<g fill=\"#000001\">";
  deep += "<rect width=\"2\" height=\"2\"/>";
  for (int i = 0; i < 3000; ++i) deep += "</g>";
  deep += "<rect width=\"2\" height=\"2\"/>";
  const Drawing d = parse_drawing(deep);
  // Stops the test here on a wrong count, since the next lines index both shapes.
  ASSERT_EQ(d.shapes.size(), 2u);
  EXPECT_TRUE(d.shapes[0].style.fill);
  EXPECT_FALSE(d.shapes[1].style.fill);
}

TEST(Robustness, NonFiniteShapesDrawNothing) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // One canvas takes all the bad calls, so a single look at its bytes afterwards covers them
  // together.
  Canvas c = test::make_canvas(16, 16);
  c.fill_rect(inf, 0, 4, 4, Rgb{255, 0, 0});
  c.fill_rect(0, 0, 4, -inf, Rgb{255, 0, 0});
  c.fill_rounded_rect(nan, 0, 4, 4, 1, 1, 1, 1, Rgb{255, 0, 0});
  c.fill_circle(inf, 3, 2, Rgb{255, 0, 0});
  c.stroke_rect(0, 0, inf, 3, 1, Rgb{255, 0, 0});
  c.stroke_dashed_rect(nan, 0, 3, 3, Rgb{255, 0, 0});
  auto p = PathBuilder::rect(1, 1, 5, 5);
  // The path itself is valid; only the transform is bad, here and in the next call.
  c.fill_path(*p, Rgb{255, 0, 0}, Transform{nan, 0, 0, 1, 0, 0});
  c.fill_path(*p, Rgb{255, 0, 0}, Transform::scale(0, 0));  // singular
  // A negative dash length must drop the whole stroke, not fall back to a solid line.
  const float bad_dash[] = {-1, 2};
  c.stroke_path(*p, 2, Rgb{255, 0, 0}, false, Transform::identity(), bad_dash);
  // A blank canvas is all zero bytes, fourth channel included, so even black ink would show.
  // ASSERT stops at the first wrong byte instead of reporting up to 16 * 16 * 4 = 1024 of them.
  for (auto b : c.pixels()) ASSERT_EQ(b, 0);
  // The canvas still draws afterwards.
  c.fill_rect(0, 0, 2, 2, Rgb{255, 0, 0});
  EXPECT_EQ(test::px(c, 1, 1)[3], 255);
}

TEST(Robustness, EmptyCanvasAcceptsEveryOperation) {
  // With no pixels at all, the operations have nowhere to write. The small pictures and tables
  // below have matching sizes, so the canvas is the odd part.
  Canvas c = test::make_canvas(0, 0);
  c.clear(Rgb{1, 2, 3});
  c.set_clip(IRect{0, 0, 5, 5});
  c.fill_rect(0, 0, 10, 10, Rgb{1, 2, 3});
  c.draw_text(0, 10, "abc", TextStyle{});
  const std::uint8_t rgb[] = {1, 2, 3};
  c.blit_rgb(rgb, 1, 1, 0, 0);
  const std::int16_t idx[] = {0};
  const std::uint32_t table[] = {0};
  c.blit_indexed(idx, 1, 1, table, 0, 0, 2);
  const std::uint8_t img[] = {1, 2, 3, 255};
  c.draw_pixmap(PixmapView{img, 1, 1}, 0, 0);
  c.draw_footer({}, std::nullopt, kLightTheme);
  c.draw_header("1", "x", std::nullopt, std::nullopt, kLightTheme);
  EXPECT_TRUE(c.pixels().empty());
}

TEST(Robustness, TextAtExtremePositionsAndSizes) {
  Canvas c = test::make_canvas(32, 32);
  // Still finite, as a float reaches about 3.4e38, so a test for infinity or NaN does not catch
  // it. Converting such a value to an integer type is undefined in C++, so the range has to be
  // handled first.
  constexpr float big = 3e38f;
  const TextStyle st{14, 0, Rgb{255, 255, 255}, 1, false};
  c.draw_text(big, big, "abc", st);
  c.draw_text(-big, -big, "abc", st);
  c.draw_text(std::numeric_limits<float>::quiet_NaN(), 10, "abc", st);
  c.draw_text(0, 10, "abc", TextStyle{std::numeric_limits<float>::infinity(), 0, Rgb{}, 1, false});
  c.draw_text(0, 10, "abc", TextStyle{-14, 0, Rgb{}, 1, false});
  c.draw_text(0, 10, std::string("\xF4\x90\x80\x80\xED\xA0\x80\xC0\xAF", 9), st);
  c.draw_text(0, 10, std::string("a\xC3\x28\xFF\xE2\x82\xDF", 7), TextStyle{14, 0, Rgb{}, 2, true});
  // The space parts two words of invalid bytes; both fit into 1000, so they share one line.
  EXPECT_EQ(c.fonts().wrap(TextStyle{14, 0, Rgb{}, 2, true}, std::string("\xFF \xFE", 3), 1000, 0).size(), 1u);
  // NaN x draws at column 0; the rest fall off the canvas or are empty.
  bool any = false;
  for (auto b : c.pixels()) any = any || b != 0;
  EXPECT_TRUE(any);
}

}  // namespace
}  // namespace trellis::robustness_test
