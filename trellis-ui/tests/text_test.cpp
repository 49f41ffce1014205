/*
 * Checks text from measuring to pixels: widths, line wrapping, shortening with an ellipsis, the
 * choice of a fitting size, and the blending and placing of glyphs. Expected widths are mostly
 * measured with the same FontSet rather than written as numbers, so a limit is often exactly the
 * width of the text that should fit. Pixel tests draw on small blank canvases and compare whole
 * pictures or single glyph coverage. A change to measuring therefore moves both the limits and the
 * results of the wrapping tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "test_support.h"
#include "text/blend.h"

namespace trellis::text_test {
namespace {

using test::changed;
using test::make_canvas;
using test::px;
using test::Px;

using Lines = std::vector<std::string>;
// Every ordered comparison with NaN is false, so a test such as "width fits" fails for any text.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kEllipsis = "\u2026";

// Black text: measuring does not look at the colour.
TextStyle black_text(float size = 14, std::uint8_t font = 1, float tracking = 0, bool upper = false) {
  // The fields stand in another order than the parameters: tracking comes second here but third in
  // the call, so black_text(14, 1, 1.8f) is size 14, font 1, tracking 1.8.
  return TextStyle{size, tracking, Rgb{0, 0, 0}, font, upper};
}

// Each test gets its own FontSet. w() measures with size 14 and font 1 unless given a style, so a
// test with another style has to pass it.
class Text : public ::testing::Test {
 protected:
  FontSet fonts = FontSet::load_builtin();
  float w(std::string_view s, const TextStyle& st = black_text()) { return fonts.measure(st, s); }
};

TEST_F(Text, MeasureAddsTrackingBetweenCharactersOnly) {
  const TextStyle plain = black_text(14, 1);
  const TextStyle tracked = black_text(14, 1, 1.8f);
  const float a = w("a", plain), b = w("b", plain), c = w("c", plain);
  // Three characters have two gaps, 2 * 1.8 = 3.6. A single character has none, so tracking leaves
  // its width alone.
  EXPECT_NEAR(w("abc", tracked), a + b + c + 3.6f, 1e-4);
  EXPECT_FLOAT_EQ(w("a", tracked), a);
  EXPECT_EQ(w("", tracked), 0);
}

TEST_F(Text, MeasureOfMonospacedTextIsCountTimesAdvance) {
  const TextStyle mono = black_text(12.5f, 4);
  EXPECT_NEAR(w("iiiiiiii", mono), w("MMMMMMMM", mono), 1e-3);
  EXPECT_NEAR(w("0123456789", mono), 10 * w("0", mono), 1e-3);
}

TEST_F(Text, UpperCaseUsesTheFullMapping) {
  // The sharp s becomes two letters, so six characters turn into seven. The mapping has to come
  // before measuring, as it changes the count.
  EXPECT_FLOAT_EQ(w("stra\u00DFe", black_text(14, 2, 0, true)), w("STRASSE", black_text(14, 2)));
  EXPECT_FLOAT_EQ(w("abc", black_text(14, 2, 1.8f, true)), w("ABC", black_text(14, 2, 1.8f)));
}

TEST(TextBlend, Arithmetic) {
  struct Case {
    std::uint32_t d, k, v;
    std::uint8_t out;
  };
  // The result is background d moved towards colour k by v/255, with the fraction cut off: 100 -
  // 100 * 128 / 255 = 49.8 gives 49, not 50. Coverage 255 gives exactly k and 0 exactly d.
  const Case cases[] = {
      {100, 200, 128, 150}, {100, 0, 128, 49}, {100, 0, 255, 0}, {37, 200, 255, 200},
      {37, 200, 0, 37},     {255, 0, 1, 254},  {0, 255, 1, 1},   {254, 255, 254, 254},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(blend_text_channel(tc.d, tc.k, tc.v), tc.out) << tc.d << " " << tc.k << " " << tc.v;
}

TEST(TextDraw, BlendsUnderCoverageAndKeepsUntouchedPixels) {
  Canvas c = make_canvas(60, 40);
  // Grey with an unusual fourth byte, so untouched pixels show.
  for (std::size_t i = 0; i < c.pixels().size(); i += 4) {
    c.pixels()[i] = c.pixels()[i + 1] = c.pixels()[i + 2] = 100;
    c.pixels()[i + 3] = 7;
  }
  const TextStyle st{30, 0, Rgb{200, 0, 0}, 2, false};
  const GlyphRef g = c.fonts().glyph(2, 30, U'O');
  c.draw_text(10, 30, "O", st);
  // ymin counts upwards from the baseline while canvas rows count downwards, so the top row is the
  // baseline less ymin less the height.
  const std::int64_t left = 10 + g->xmin, top = 30 - g->ymin - static_cast<std::int64_t>(g->height);
  int partial = 0;
  for (std::uint32_t i = 0; i < g->height; ++i)
    for (std::uint32_t j = 0; j < g->width; ++j) {
      const std::uint8_t v = g->coverage[i * g->width + j];
      const Px p = px(c, static_cast<std::uint32_t>(left + j), static_cast<std::uint32_t>(top + i));
      // No coverage must leave all four bytes alone; blending would have set the fourth byte from
      // 7 to 255.
      if (v == 0) {
        EXPECT_EQ(p, (Px{100, 100, 100, 7}));
      } else {
        EXPECT_EQ(p, (Px{blend_text_channel(100, 200, v), blend_text_channel(100, 0, v), blend_text_channel(100, 0, v),
                         255}));
        // Counts the edge pixels with partial coverage, so that the check below proves the blend
        // was really exercised and not just full ink.
        partial += v < 255;
      }
    }
  EXPECT_GT(partial, 0);
  EXPECT_EQ(px(c, 0, 0), (Px{100, 100, 100, 7}));
}

TEST(TextDraw, ReturnsTheWidthNotTheEndPosition) {
  Canvas c = make_canvas(200, 40);
  const TextStyle st = black_text(16, 3);
  const float width = c.fonts().measure(st, "Larkspire");
  // Starting at 40 tells the two apart: an end position would be 40 + width.
  EXPECT_FLOAT_EQ(c.draw_text(40, 20, "Larkspire", st), width);
  EXPECT_FLOAT_EQ(c.draw_text_top(40, 20, "Larkspire", st), width);
  EXPECT_EQ(c.draw_text(40, 20, "", st), 0);
}

// The picture of a text drawn alone on a blank canvas.
std::vector<std::uint8_t> picture(float x, float y, std::string_view text, const TextStyle& st) {
  Canvas c = make_canvas(80, 50);
  c.draw_text(x, y, text, st);
  // Copies the bytes, because the canvas and its pixels end with this function.
  return {c.pixels().begin(), c.pixels().end()};
}

// Moves a picture by whole pixels. It works only for the 80x50 size that picture() uses.
std::vector<std::uint8_t> shifted(const std::vector<std::uint8_t>& pic, int dx, int dy) {
  std::vector<std::uint8_t> out(pic.size(), 0);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      // Looks up where the pixel came from; one that came from outside stays 0, as on a blank
      // canvas.
      const int sx = x - dx, sy = y - dy;
      if (sx < 0 || sy < 0 || sx >= 80 || sy >= 50) continue;
      for (int k = 0; k < 4; ++k) out[(y * 80 + x) * 4 + k] = pic[(sy * 80 + sx) * 4 + k];
    }
  return out;
}

TEST(TextDraw, BaselineAndGlyphPositionsRoundToWholePixels) {
  const TextStyle st = black_text(20, 1);
  // A baseline of 30.5 rounds up to row 31, and 30.4 rounds down to row 30.
  EXPECT_EQ(picture(10, 30.5f, "Hi", st), picture(10, 31, "Hi", st));
  EXPECT_EQ(picture(10, 30.4f, "Hi", st), picture(10, 30, "Hi", st));
  // Each glyph is snapped on its own: a single one moves by a whole pixel.
  EXPECT_EQ(picture(10.6f, 30, "H", st), shifted(picture(10.4f, 30, "H", st), 1, 0));
  // A whole-pixel step down moves both glyphs alike, so two letters can be compared here.
  EXPECT_EQ(picture(10, 31, "Hi", st), shifted(picture(10, 30, "Hi", st), 0, 1));
}

TEST(TextDraw, DrawTextTopPutsTheBaselineOneAscentBelow) {
  const TextStyle st = black_text(20, 3);
  // Source Serif's ascent at 20 px is 20.72: baseline 10 + 20.72, row 31.
  EXPECT_EQ(picture(5, 31, "Hx", st), [&] {
    Canvas c = make_canvas(80, 50);
    c.draw_text_top(5, 10, "Hx", st);
    return std::vector<std::uint8_t>(c.pixels().begin(), c.pixels().end());
  }());
}

TEST(TextDraw, ControlCharactersAreNoLineBreak) {
  FontSet fonts = FontSet::load_builtin();
  const TextStyle st = black_text(14, 1);
  // This character's width stands for a missing glyph. Newline and tab must measure the same, so
  // neither breaks the line or jumps to a tab stop.
  const float notdef = fonts.measure(st, "\u4E00");
  EXPECT_FLOAT_EQ(fonts.measure(st, "\n"), notdef);
  EXPECT_FLOAT_EQ(fonts.measure(st, "\t"), notdef);
}

TEST(TextDraw, InvalidUtf8DrawsWithoutFault) {
  Canvas c = make_canvas(60, 30);
  const std::string bad = "a\xC3\x28\xFF\xE2\x82";
  EXPECT_GT(c.draw_text(0, 20, bad, black_text(14, 1)), 0);
}

TEST_F(Text, WrapSplitsAtWhiteSpace) {
  const TextStyle st = black_text();
  // The limit is exactly the width of "aa bb", so a line as wide as the limit still has to fit.
  const float two_words = w("aa bb", st);
  struct Case {
    std::string text;
    float width;
    std::uint32_t max_lines;
    Lines expected;
  };
  // A limit of 0 lines means no limit: five words give three lines. Empty or blank text still
  // gives one empty line, and runs of white space, the no-break space included, become a single
  // space. Four words in two lines use up the limit with nothing left over, so no ellipsis
  // appears.
  const Case cases[] = {
      {"", 100, 0, {""}},
      {" \t\n ", 100, 0, {""}},
      {"aa bb cc", two_words, 0, {"aa bb", "cc"}},
      {"  aa   bb  cc ", two_words, 0, {"aa bb", "cc"}},
      {"aa\nbb", 1000, 0, {"aa bb"}},
      {"aa\u00A0bb", 1000, 0, {"aa bb"}},
      {"aa\u3000bb", 1000, 0, {"aa bb"}},
      {"aa bb cc dd ee", two_words, 0, {"aa bb", "cc dd", "ee"}},
      {"aa bb cc dd", two_words, 2, {"aa bb", "cc dd"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(fonts.wrap(st, tc.text, tc.width, tc.max_lines), tc.expected) << tc.text;
}

TEST_F(Text, WrapCutsOnlyTheLastAllowedLine) {
  const TextStyle st = black_text();
  const float width = w("aa bb");
  // The third line's "ee" has no room, so the rest is cut in line two, while line one stays as it
  // was.
  const Lines lines = fonts.wrap(st, "aa bb cc dd ee", width, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "aa bb");
  EXPECT_TRUE(lines[1].ends_with(kEllipsis)) << lines[1];
  EXPECT_TRUE(lines[1].starts_with("cc")) << lines[1];
  EXPECT_LE(w(lines[1]), width);
  // The rest is carried as far as it fits: "cc dd e…" or the like.
  EXPECT_EQ(fonts.wrap(st, "aa bb cc dd ee", width, 1), Lines{fonts.ellipsize_end(st, "aa bb cc dd ee", width)});
}

TEST_F(Text, WrapSplitsAWordWiderThanTheLine) {
  const TextStyle st = black_text();
  // A long word is filled up character by character: "abcdefgh" at the width of "abc" leaves "gh"
  // for the last line.
  EXPECT_EQ(fonts.wrap(st, "abcdef", w("abc"), 0), (Lines{"abc", "def"}));
  EXPECT_EQ(fonts.wrap(st, "abcdefgh", w("abc"), 0), (Lines{"abc", "def", "gh"}));
  // Not even the first character fits: it stands alone on its line.
  EXPECT_EQ(fonts.wrap(st, "ab", 1, 0), (Lines{"a", "b"}));
  // The rest of a cut word continues after the limit as a word of its own.
  const Lines cut = fonts.wrap(st, "abcdef gh", w("abc"), 1);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].ends_with(kEllipsis));
}

// As nothing fits, each line must still take one character, or wrapping would never move forward.
TEST_F(Text, WrapWithANaNWidthNeverFits) { EXPECT_EQ(fonts.wrap(black_text(), "ab", kNaN, 0), (Lines{"a", "b"})); }

TEST_F(Text, EllipsizeEndDropsTheSpaceBeforeTheEllipsis) {
  const TextStyle st = black_text();
  struct Case {
    std::string text;
    float width;
    std::string expected;
  };
  // With room for a little more than "abc…", the cut falls after "abc" and its trailing space is
  // dropped. The ellipsis comes back even when it is wider than the limit, so a caller may get
  // more than the width asked for. Empty text at width -1 does not fit either, as 0 is more than
  // -1.
  const Case cases[] = {
      {"abc def", w("abc def"), "abc def"},
      {"abc def", w("abc\u2026") + 0.01f, "abc\u2026"},
      {"abc defghij", w("abc d\u2026"), "abc d\u2026"},
      {"abcdef", w("ab\u2026"), "ab\u2026"},
      {"abcdef", 1, "\u2026"},
      {"a", 0.5f, "\u2026"},
      {"", -1, "\u2026"},
      {"abc", kNaN, "\u2026"},
  };
  for (const auto& tc : cases) EXPECT_EQ(fonts.ellipsize_end(st, tc.text, tc.width), tc.expected) << tc.text;
}

TEST_F(Text, EllipsizeMiddleKeepsMoreBeforeThanAfter) {
  const TextStyle st = black_text(12.5f, 4);  // monospaced: widths go by count
  struct Case {
    std::string text;
    float width;
    std::string expected;
  };
  // With n characters kept, the odd one goes in front: "abc…gh" keeps five, three before and two
  // after, and "a…" keeps one with nothing behind. Unlike the cut at the end, spaces beside the
  // ellipsis stay.
  const Case cases[] = {
      {"abcdefgh", w("abcdefgh", st), "abcdefgh"},
      {"abcdefgh", w("abc\u2026gh", st), "abc\u2026gh"},
      {"abcdefgh", w("ab\u2026gh", st) + 0.01f, "ab\u2026gh"},
      {"abcdefgh", w("a\u2026", st), "a\u2026"},
      {"a b c d", w("a \u2026 d", st), "a \u2026 d"},  // white space kept
      {"x", 0.5f, "\u2026"},
      {"abcdefgh", 0.5f, "\u2026"},
  };
  for (const auto& tc : cases) EXPECT_EQ(fonts.ellipsize_middle(st, tc.text, tc.width), tc.expected) << tc.text;
}

TEST_F(Text, WrapFittingTakesTheFirstSizeThatNeedsNoEllipsis) {
  const std::string text = "one two three four";
  const float sizes[] = {20, 16, 13};
  // The size 99 is never used; wrap_fitting takes its sizes from the list, in the given order.
  const TextStyle st = black_text(99, 1);
  const float wide = fonts.measure(black_text(20, 1), text);
  auto fit20 = fonts.wrap_fitting(st, text, wide, 1, sizes);
  EXPECT_EQ(fit20.size, 20);
  EXPECT_EQ(fit20.lines, Lines{text});
  const float at16 = fonts.measure(black_text(16, 1), text);
  // Size 20 is too wide for the one line and would be cut, so the next size, 16, is taken.
  auto fit16 = fonts.wrap_fitting(st, text, at16, 1, sizes);
  EXPECT_EQ(fit16.size, 16);
  EXPECT_EQ(fit16.lines, Lines{text});
  // No size fits into 30, so the last one is returned with its text cut.
  auto none = fonts.wrap_fitting(st, text, 30, 1, sizes);
  EXPECT_EQ(none.size, 13);
  ASSERT_EQ(none.lines.size(), 1u);
  EXPECT_TRUE(none.lines[0].ends_with(kEllipsis));
  // A text that itself ends with the ellipsis counts as cut.
  auto own = fonts.wrap_fitting(st, "wait\u2026", 1000, 1, sizes);
  // The width of 1000 is ample, yet the ending makes each size look cut, so the search runs to the
  // last.
  EXPECT_EQ(own.size, 13);
}

// A word broken in two counts as cut: a smaller size that holds it whole
// wins, and only the last size may break a word wider than the width.
TEST_F(Text, WrapFittingPrefersASmallerSizeToABrokenWord) {
  const float sizes[] = {20, 16, 13};
  const TextStyle st = black_text(99, 1);
  struct Case {
    const char* text;
    float width;
    float size;
    Lines lines;
  };
  const float at16 = fonts.measure(black_text(16, 1), "abcdefgh");
  const float at13 = fonts.measure(black_text(13, 1), "abcd");
  // A break at white space is no cut, so "xy" and "abcdefgh" on two lines are accepted at 16. In
  // the last row the word is too wide at each size, so 13 splits it.
  const Case cases[] = {
      {"abcdefgh", at16, 16, {"abcdefgh"}},
      {"xy abcdefgh", at16, 16, {"xy", "abcdefgh"}},
      {"abcdefgh", at13, 13, {"abcd", "efgh"}},
  };
  for (const Case& c : cases) {
    const FittedText fit = fonts.wrap_fitting(st, c.text, c.width, 0, sizes);
    EXPECT_EQ(fit.size, c.size) << c.text;
    EXPECT_EQ(fit.lines, c.lines) << c.text;
  }
}

TEST(TextDraw, DrawWrappedReturnsTheHeightUsed) {
  Canvas c = make_canvas(200, 100);
  const TextStyle st = black_text(10, 1);
  // Empty text still takes one line: 10 * 1.4 = 14. Two lines at 1.5 take 2 * 15 = 30.
  EXPECT_FLOAT_EQ(c.draw_wrapped(0, 0, 100, "", st, 1.4f, 0), 14);
  const float two = c.fonts().measure(st, "aa bb");
  EXPECT_FLOAT_EQ(c.draw_wrapped(0, 0, two, "aa bb cc", st, 1.5f, 0), 30);
}

TEST(TextDraw, DrawWrappedPlacesLinesOneLineHeightApart) {
  Canvas a = make_canvas(120, 60);
  const TextStyle st = black_text(10, 1);
  const float two = a.fonts().measure(st, "aa bb");
  a.draw_wrapped(4, 5, two, "aa bb cc", st, 2.0f, 0);
  Canvas b = make_canvas(120, 60);
  b.draw_text_top(4, 5, "aa bb", st);
  // The line height is 10 * 2.0 = 20, so the second line's top is at 5 + 20 = 25.
  b.draw_text_top(4, 25, "cc", st);
  // std::equal reads as many bytes from b as a has, so both canvases must have the same size.
  EXPECT_TRUE(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin()));
}

}  // namespace
}  // namespace trellis::text_test
