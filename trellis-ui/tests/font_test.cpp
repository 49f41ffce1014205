/*
 * Checks the built-in fonts and the glyph cache that each FontSet keeps. A request for a glyph is
 * turned into a key of font, size in tenths of a pixel and character; equal keys return the same
 * shared bitmap. The tests cover the rounding of that key, the sharing, the shape and position of
 * the bitmaps, and what happens for sizes, characters and font indexes outside the usual range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/font_set.h"

namespace trellis::font_test {
namespace {

TEST(FontSet, BuiltinFontMetricsArePinned) {
  FontSet fonts = FontSet::load_builtin();
  // One value per font in index order. The loop reads an entry for each index below kFontCount, so
  // a new font needs a new number here.
  const float ascents[] = {878, 878, 878, 1036, 1025, 1025, 1025};
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) {
    const FontMetrics& m = fonts.metrics(f);
    EXPECT_TRUE(m.has_line_metrics) << int(f);
    EXPECT_EQ(m.units_per_em, 1000) << int(f);
    EXPECT_EQ(m.ascent, ascents[f]) << int(f);
    EXPECT_LT(m.descent, 0) << int(f);
  }
  // The baselines below a top edge that the chrome relies on.
  EXPECT_FLOAT_EQ(fonts.ascent_px(0, 10), 8.78f);
  // The ascent in pixels is the font's ascent times size over units per em: 1036 * 10 / 1000 =
  // 10.36.
  EXPECT_FLOAT_EQ(fonts.ascent_px(3, 10), 10.36f);
  EXPECT_FLOAT_EQ(fonts.ascent_px(6, 10), 10.25f);
}

TEST(GlyphKey, SizeTenthsRoundHalfAwayAndSaturate) {
  struct Case {
    float size;
    std::uint32_t tenths;
  };
  // 13.54 gives 135.4 and rounds down, while 12.25 gives 122.5 and rounds up to 123. Negative
  // sizes and NaN become 0 and huge ones the largest value, because converting a float outside the
  // integer's range is undefined in C++.
  const Case cases[] = {
      {13.5f, 135},
      {13.54f, 135},
      {13.55f, 136},
      {12.25f, 123},
      {0.05f, 1},
      {0, 0},
      {-3, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e30f, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& tc : cases) EXPECT_EQ(GlyphKey::make(1, tc.size, U'A').size_tenths, tc.tenths) << tc.size;
}

TEST(FontSet, SizesWithinATenthShareOneCachedGlyph) {
  FontSet fonts = FontSet::load_builtin();
  // The three sizes give 135, 135 and 136 tenths, so the first two share a bitmap and the cache
  // ends up with two entries.
  const GlyphRef a = fonts.glyph(1, 13.5f, U'A');
  const GlyphRef b = fonts.glyph(1, 13.54f, U'A');
  const GlyphRef c = fonts.glyph(1, 13.55f, U'A');
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(fonts.cached_glyphs(), 2u);
  // The cache and both callers share the one bitmap.
  EXPECT_EQ(a.use_count(), 3u);
  EXPECT_GT(a->width, 0u);
  EXPECT_GT(a->advance, 0);
}

TEST(FontSet, GlyphsAtZeroOrNegativeSizeAreEmpty) {
  FontSet fonts = FontSet::load_builtin();
  const GlyphRef neg = fonts.glyph(2, -4, U'W');
  const GlyphRef zero = fonts.glyph(2, 0, U'W');
  // Both sizes become 0 tenths and therefore share one key, which gives the same empty glyph.
  EXPECT_EQ(neg.get(), zero.get());
  EXPECT_EQ(neg->width, 0u);
  EXPECT_EQ(neg->height, 0u);
  EXPECT_EQ(neg->advance, 0);
}

TEST(FontSet, AdvanceScalesLinearlyWithSize) {
  FontSet fonts = FontSet::load_builtin();
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) {
    const float a10 = fonts.glyph(f, 10, U'm')->advance;
    const float a20 = fonts.glyph(f, 20, U'm')->advance;
    EXPECT_GT(a10, 0);
    // Twice the size must give twice the advance. Advances rounded to whole pixels would miss this
    // tolerance.
    EXPECT_NEAR(a20, 2 * a10, 1e-4) << int(f);
  }
}

TEST(FontSet, GlyphBitmapSitsOnTheBaseline) {
  FontSet fonts = FontSet::load_builtin();
  // A capital without descender: bottom at the baseline, top about the cap
  // height above it.
  const GlyphRef h = fonts.glyph(2, 40, U'H');
  // ymin is the bottom row of the bitmap relative to the baseline, counted upwards. One row below
  // is allowed for a soft edge.
  EXPECT_GE(h->ymin, -1);
  EXPECT_LE(h->ymin, 0);
  // ymin plus height is the top edge, which for a capital at size 40 must lie above half the size
  // and below the full size.
  EXPECT_GT(h->ymin + static_cast<int>(h->height), 20);
  EXPECT_LT(h->ymin + static_cast<int>(h->height), 40);
  // A descender reaches below it.
  EXPECT_LT(fonts.glyph(2, 40, U'p')->ymin, -3);
  // Counts fully covered pixels. Without them text would never reach its exact colour, and
  // searches for that colour would fail.
  std::uint32_t full = 0;
  for (auto v : h->coverage) full += v == 255;
  EXPECT_GT(full, 50u);
}

TEST(FontSet, MissingCharactersUseGlyphZero) {
  FontSet fonts = FontSet::load_builtin();
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) {
    // Two characters none of the fonts covers draw the same missing-glyph shape.
    const GlyphRef a = fonts.glyph(f, 20, U'\u4E00');
    // The key holds the character and not the glyph it maps to, so two missing characters take two
    // cache entries with equal contents.
    const GlyphRef b = fonts.glyph(f, 20, U'\uAC00');
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->advance, b->advance) << int(f);
    EXPECT_EQ(a->coverage, b->coverage) << int(f);
    EXPECT_GT(a->advance, 0) << int(f);
  }
}

TEST(FontSet, KerningIsZeroInEveryBuiltinFont) {
  FontSet fonts = FontSet::load_builtin();
  // A and V are a pair that fonts often move together, so a font with kerning would probably show
  // it here.
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) EXPECT_EQ(fonts.kerning(f, 20, U'A', U'V'), 0) << int(f);
}

TEST(FontSet, TwoSetsKeepSeparateCaches) {
  FontSet a = FontSet::load_builtin();
  FontSet b = FontSet::load_builtin();
  const GlyphRef ga = a.glyph(4, 12, U'x');
  // Filling the first set's cache must leave the second one empty.
  EXPECT_EQ(b.cached_glyphs(), 0u);
  const GlyphRef gb = b.glyph(4, 12, U'x');
  EXPECT_NE(ga.get(), gb.get());
  EXPECT_EQ(ga->coverage, gb->coverage);
}

TEST(FontSetDeathTest, FontIndexPastTheSetStops) {
  FontSet fonts = FontSet::load_builtin();
  // Valid indexes run from 0 to 6, so 7 is the first one past the end. EXPECT_DEATH runs the call
  // in a child process, which lets the same set be used again below, and matches the text against
  // its error output.
  EXPECT_DEATH(fonts.glyph(7, 12, U'a'), "font index");
  EXPECT_DEATH(fonts.kerning(9, 12, U'a', U'b'), "font index");
  EXPECT_DEATH(fonts.measure(TextStyle{12, 0, {}, 7, false}, "a"), "font index");
}

}  // namespace
}  // namespace trellis::font_test

namespace trellis::font_test {
namespace {

TEST(FontSet, EveryFontCoversTheLatinLetters) {
  FontSet fonts = FontSet::load_builtin();
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) {
    // The shape drawn for a missing character serves as the reference: a letter whose bitmap
    // equals it is not in the font.
    const GlyphRef notdef = fonts.glyph(f, 24, U'\u4E00');
    // Accented letters and the ellipsis are included along with a plain A; the ellipsis is what
    // shortened labels end in.
    for (char32_t ch : {U'A', U'\u00E9', U'\u00DF', U'\u0141', U'\u0151', U'\u2026'}) {
      const GlyphRef g = fonts.glyph(f, 24, ch);
      EXPECT_NE(g->coverage, notdef->coverage) << int(f) << " U+" << std::hex << static_cast<std::uint32_t>(ch);
    }
  }
}

}  // namespace
}  // namespace trellis::font_test
