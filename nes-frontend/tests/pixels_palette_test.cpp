/*
 * Checks the tables that turn 16-bit picture indices into 0x00RRGGBB, using the colour model as
 * the reference. Indices 0 to 511 hold a colour in the low six bits and emphasis in the three
 * above; adding 512 asks for the dimmed form, 1024 for the grey one, and 1536 to 1541 are fixed
 * colours. One process-wide flag decides whether indices_to_rgb reads the NTSC or the PAL table,
 * so tests that set it do so through a guard.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pixels/display_palette.h"
#include "ppu/colour_model.h"

namespace larkspire::pixels_palette_test {
namespace {

// Game colour of the colour model as 0x00RRGGBB.
uint32_t model_rgb(uint8_t colour, uint8_t emphasis) {
  // The model keeps red in the low byte, so the outer bytes trade places: 0x332211 becomes
  // 0x112233.
  const uint32_t c = nes::palette_rgb(colour, emphasis);
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Restores the process-wide flag after a test that changes it.
struct PalFlag {
  explicit PalFlag(bool on) : saved(use_pal_palette.load()) { use_pal_palette = on; }
  // Runs on an early return from a failed ASSERT too, so the flag does not leak into later tests.
  ~PalFlag() { use_pal_palette = saved; }
  bool saved;
};

TEST(DisplayPalette, KnownEntries) {
  struct Case {
    uint16_t index;
    uint32_t rgb;
  };
  const Case cases[] = {
      {0x20, 0xFFFFFF}, {0x20 + 512, 0x707070}, {0x20 + 1024, 0xFFFFFF}, {0x00, 0x626262},
      {0x0F, 0x000000}, {1536, 0xF0E8D8},       {1537, 0xB8B0A0},        {1538, 0x181818},
      {1539, 0xD03828}, {1540, 0x686058},       {1541, 0xD8D0C0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(palette_table_ntsc().lookup(c.index), c.rgb) << c.index;
    EXPECT_EQ(palette_table_pal().lookup(c.index), c.rgb) << c.index;
  }
}

TEST(DisplayPalette, DimAndGreyFollowTheGameColour) {
  const auto& p = palette_table_ntsc();
  // 0x156 is colour 0x16 with emphasis 5, so an emphasised colour is covered as well.
  for (uint16_t i : {0x16, 0x21, 0x1A, 0x156}) {
    const uint32_t c = p.lookup(i);
    const uint32_t r = c >> 16, g = c >> 8 & 0xFF, b = c & 0xFF;
    // The weights add up to 1000, so white stays 255; the 500 rounds to nearest.
    const uint32_t grey = (299 * r + 587 * g + 114 * b + 500) / 1000;
    EXPECT_EQ(p.lookup(i + 1024), grey * 0x010101) << i;
    // The product is divided before the subtraction, which fixes the rounding: 255 gives 255 - 143
    // = 112, the 0x70 expected for index 0x20 + 512.
    const auto dim = [](uint32_t v) { return v - v * 9 / 16; };
    EXPECT_EQ(p.lookup(i + 512), dim(r) << 16 | dim(g) << 8 | dim(b)) << i;
  }
}

TEST(DisplayPalette, PalOrderSwapsRedAndGreenEmphasis) {
  // Index bit 6 is red emphasis on NTSC, green on PAL; bit 8 (blue) stays.
  EXPECT_EQ(palette_table_ntsc().lookup(0x56), model_rgb(0x16, 1));
  EXPECT_EQ(palette_table_pal().lookup(0x56), model_rgb(0x16, 2));
  EXPECT_EQ(palette_table_ntsc().lookup(0x96), model_rgb(0x16, 2));
  EXPECT_EQ(palette_table_pal().lookup(0x96), model_rgb(0x16, 1));
  EXPECT_EQ(palette_table_pal().lookup(0x116), model_rgb(0x16, 4));
  // If both emphases gave the same colour, the swap checks above would prove nothing.
  EXPECT_NE(palette_table_ntsc().lookup(0x56), palette_table_pal().lookup(0x56));
  for (uint16_t i = 0; i < 512; ++i) EXPECT_EQ(palette_table_ntsc().lookup(i), model_rgb(i & 63, i >> 6)) << i;
}

TEST(DisplayPalette, IndicesToRgbFollowsTheFlag) {
  const std::vector<uint16_t> picture = {0x56, 0x20, 0x8000 | 0x56, 1539};
  {
    PalFlag ntsc(false);
    const auto rgb = indices_to_rgb(picture);
    // Stops here on a wrong size, as the iterator ranges below need all four three-byte pixels.
    ASSERT_EQ(rgb.size(), 12u);
    const uint32_t c = model_rgb(0x16, 1);
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}),
              std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3));
    // Bit 15 is ignored.
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + 3, rgb.begin() + 6));
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3, rgb.begin() + 6), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 9, rgb.end()), (std::vector<uint8_t>{0xD0, 0x38, 0x28}));
  }
  {
    PalFlag pal(true);
    const uint32_t c = model_rgb(0x16, 2);
    const auto rgb = indices_to_rgb(picture);
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}),
              std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3));
  }
}

// 1542 is the first index after the fixed colours. With bit 15 dropped, 40000 becomes 7232, still
// past the end.
TEST(DisplayPalette, IndicesPastTheTableShowBlack) {
  // A thumbnail read from a damaged file may hold any 16-bit value.
  const std::vector<uint16_t> picture = {1542, 0x7FFF, 0xFFFF, 40000};
  const auto rgb = indices_to_rgb(picture);
  EXPECT_EQ(rgb, std::vector<uint8_t>(12, 0));
  EXPECT_EQ(palette_table_ntsc().lookup(0x7FFF), 0u);
  EXPECT_TRUE(indices_to_rgb({}).empty());
}

// GoogleTest runs suites whose names end in DeathTest first, so this one comes before the test
// that starts threads.
TEST(DisplayPaletteDeathTest, WrongColourCountStops) {
  std::vector<Rgb8> colours(511);
  EXPECT_DEATH(display_palette(colours), "512 game colours");
}

TEST(DisplayPaletteThreads, SharedTablesAreBuiltOnceForAllThreads) {
  std::vector<const DisplayPalette*> seen(8);
  std::vector<std::vector<uint8_t>> out(8);
  const std::vector<uint16_t> picture(256, 0x21);
  {
    // The jthreads join when this block ends, so the results are complete before they are
    // compared. Each thread writes only its own elements.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        seen[t] = t % 2 ? &palette_table_pal() : &palette_table_ntsc();
        out[t] = indices_to_rgb(picture);
      });
  }
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], t % 2 ? &palette_table_pal() : &palette_table_ntsc());
    EXPECT_EQ(out[t], out[0]);
  }
}

}  // namespace
}  // namespace larkspire::pixels_palette_test
