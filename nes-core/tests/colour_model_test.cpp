/*
 * Checks the colours computed for palette entries with and without emphasis. Each test hands
 * palette_rgb a colour number, with the row in bits 4-5 and the hue column in bits 0-3, and a
 * three-bit emphasis mask. The result is one packed word, which is either split into channels by
 * unpack or compared whole. The tests share no state.
 */
#include "ppu/colour_model.h"

#include <gtest/gtest.h>

#include <tuple>

namespace nes::colour_model_test {
namespace {

struct Rgb {
  unsigned r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Red is the lowest byte, then green, then blue. Bits 24-31 are dropped, so comparisons through
// Rgb say nothing about them.
Rgb unpack(uint32_t v) { return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF}; }

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// Greys follow from the level table alone: (level - black) / (white - black).
// The hues and emphasised whites were worked out independently of the code.
TEST(ColourModel, ReferenceColours) {
  // Full emphasis is no single factor on the finished colour: white falls from 255 to 165 (about
  // 0.65), mid grey from 98 to 48 (about 0.49).
  const std::tuple<int, int, Rgb> cases[] = {
      {0x00, 0, {98, 98, 98}},                                                             // mid grey
      {0x10, 0, {171, 171, 171}}, {0x20, 0, {255, 255, 255}},                              // white
      {0x30, 0, {255, 255, 255}}, {0x0D, 0, {0, 0, 0}},                                    // below black
      {0x1D, 0, {0, 0, 0}},       {0x2D, 0, {78, 78, 78}},                                 // darker grey
      {0x3D, 0, {184, 184, 184}},                                                          // light grey
      {0x16, 0, {145, 62, 51}},                                                            // red
      {0x12, 0, {73, 71, 195}},                                                            // blue
      {0x1A, 0, {39, 123, 10}},                                                            // green
      {0x21, 0, {123, 172, 253}}, {0x28, 0, {179, 181, 53}},  {0x20, 1, {241, 197, 191}},  // red emphasis
      {0x20, 2, {185, 230, 170}},                                                          // green emphasis
      {0x20, 4, {203, 202, 255}},                                                          // blue emphasis
      {0x2A, 5, {76, 130, 58}},   {0x20, 7, {165, 165, 165}},  // every phase attenuated once
      {0x00, 7, {48, 48, 48}},
  };
  for (const auto& [colour, emphasis, want] : cases) {
    // The trace prints decimal, so a failure at colour 22 belongs to the row 0x16.
    SCOPED_TRACE(::testing::Message() << "colour " << colour << " emphasis " << emphasis);
    EXPECT_EQ(unpack(palette_rgb(static_cast<uint8_t>(colour), static_cast<uint8_t>(emphasis))), want);
  }
}

// Comparing the whole word with zero also requires the top byte to be clear.
TEST(ColourModel, ColumnsFourteenAndFifteenAreBlackUnderAnyEmphasis) {
  for (int row = 0; row < 4; ++row) {
    for (int hue : {14, 15}) {
      for (int e = 0; e < 8; ++e) {
        EXPECT_EQ(palette_rgb(static_cast<uint8_t>(row << 4 | hue), static_cast<uint8_t>(e)), 0u)
            << row << " " << hue << " " << e;
      }
    }
  }
}

// Only equality of the channels is checked here; the brightness under mask 7 is fixed by the
// reference table.
TEST(ColourModel, FullEmphasisKeepsGreysGrey) {
  for (int row = 0; row < 4; ++row) {
    for (int hue : {0, 13}) {
      const Rgb c = unpack(palette_rgb(static_cast<uint8_t>(row << 4 | hue), 7));
      EXPECT_EQ(c.r, c.g) << row << " " << hue;
      EXPECT_EQ(c.g, c.b) << row << " " << hue;
    }
  }
}

}  // namespace
}  // namespace nes::colour_model_test
