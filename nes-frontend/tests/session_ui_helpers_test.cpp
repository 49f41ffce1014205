/*
 * Checks the UI helpers on fixed inputs: which rectangle a point hits, which typed characters get
 * appended to a string, how a folder path becomes a short label, and which pixels a rounded
 * rectangle touches. Hit testing and labels run as tables of cases through parameterized tests,
 * and no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "session/ui_helpers.h"

namespace larkspire::session_ui_helpers_test {
namespace {

struct HitCase {
  const char* name;
  float x, y;
  std::optional<size_t> expected;
};

class HitTest : public testing::TestWithParam<HitCase> {};

TEST_P(HitTest, FindsFirstContainingRect) {
  // Each rect is x, y, width, height, so these span 10 to 30 and 20 to 40 on both axes. Left and
  // top edges count as inside, right and bottom ones do not: x = 30 misses the first rect. The
  // point (25, 25) lies in both, and the lower index wins.
  const std::vector<HitRect> rects = {{10, 10, 20, 20}, {20, 20, 20, 20}};
  EXPECT_EQ(hit_test(rects, GetParam().x, GetParam().y), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HitTest,
                         testing::Values(HitCase{"left_top_edge", 10, 10, 0},
                                         HitCase{"right_edge", 30, 15, std::nullopt},
                                         HitCase{"bottom_edge", 15, 30, std::nullopt},
                                         HitCase{"overlap_earlier_wins", 25, 25, 0}, HitCase{"second_only", 35, 35, 1},
                                         HitCase{"outside", 0, 0, std::nullopt}, HitCase{"nan", NAN, 15, std::nullopt}),
                         [](const testing::TestParamInfo<HitCase>& info) { return info.param.name; });

TEST(HitTest, EmptyListHitsNothing) { EXPECT_EQ(hit_test({}, 1, 1), std::nullopt); }

TEST(PushTextChars, DropsControlCharacters) {
  std::string text = "ab";
  // 0x85 and 0x9F are control codes above ASCII and are dropped too; 0xA0 is the first code point
  // past them and stays, as the UTF-8 bytes C2 A0.
  const std::vector<char32_t> typed = {U'\t', U'\r', 8, 127, 0x85, U'c', 233, 0x1F600, 0x9F, 0xA0};
  push_text_chars(text, typed);
  EXPECT_EQ(text, "abc\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0");
}

struct LabelCase {
  const char* path;
  const char* label;
};

class FolderLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(FolderLabel, NamesLastComponent) { EXPECT_EQ(folder_label(GetParam().path), GetParam().label); }

// A path without a usable last name, such as / or one ending in .., comes back whole with no slash
// added.
INSTANTIATE_TEST_SUITE_P(Cases, FolderLabel,
                         testing::Values(LabelCase{"/games/NES", "NES/"}, LabelCase{"/roms/Famicom/", "Famicom/"},
                                         LabelCase{"/", "/"}, LabelCase{"/games/..", "/games/.."},
                                         LabelCase{"/games/bad\xFF", "bad\xEF\xBF\xBD/"}));

TEST(PaintRoundedRect, FillsInsideAndLeavesCornersAndZeroWidth) {
  trellis::Pixmap image = trellis::Pixmap::transparent(40, 20);
  const trellis::Paint paint{{255, 0, 0}, 255, false};
  paint_rounded_rect(image, 0, 0, 40, 20, 50, paint);  // radius clamps to half the height
  // Pixels take four bytes with alpha last, so (20, 10) reads byte (10 * 40 + 20) * 4 + 3 = 1683.
  auto alpha = [&](int x, int y) { return image.pixels[(static_cast<size_t>(y) * 40 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(20, 10), 255);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(39, 19), 0);

  trellis::Pixmap empty = trellis::Pixmap::transparent(8, 8);
  paint_rounded_rect(empty, 0, 0, 0, 8, 2, paint);
  for (uint8_t b : empty.pixels) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace larkspire::session_ui_helpers_test
