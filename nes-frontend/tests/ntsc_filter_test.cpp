/*
 * Checks the composite video filter from its tables up to the scaled picture. The table tests pin
 * the signal levels and the carrier, and show that averaging one carrier cycle of a flat colour
 * gives the console's colour model. The decode tests then compare the filter bit for bit with a
 * slow decode written out here, and the scale tests follow single pixels to their place in the
 * window. ntsc_decode writes its picture into the tables object, and ntsc_scale reads it from
 * there, so tests that decode or scale build their own tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ntsc/composite_tables.h"
#include "ntsc/ntsc_filter.h"
#include "pixels/display_palette.h"
#include "ppu/colour_model.h"

namespace larkspire::ntsc_filter_test {
namespace {

// Built once and shared by the tests that only read it; const keeps a decode from writing into it.
const CompositeTables& tables() {
  static const CompositeTables t = CompositeTables::build();
  return t;
}

// Expected values are worked out in double and narrowed once, so that they can be compared with
// the table's floats exactly.
float f(double v) { return static_cast<float>(v); }

TEST(CompositeTables, SignalLevels) {
  const float grey = f(0.3857868015766144);
  const float below_black = f(-0.10659898817539215);
  // Levels are scaled so that 0.312 becomes 0 and 1.1 becomes 1. With emphasis the raw level is
  // first multiplied by 0.746: 0.228 x 0.746 = 0.170, and (0.170 - 0.312) / 0.788 is about -0.18.
  const float red_low = f((0.228 * 0.746 - 0.312) / 0.788);
  const float white_all = f((1.1 * 0.746 - 0.312) / 0.788);
  struct Case {
    uint16_t n;
    std::array<float, 12> levels;
  };
  const auto all = [](float v) {
    std::array<float, 12> a;
    a.fill(v);
    return a;
  };
  // The low six bits are the colour and the three above them the emphasis: 0x4D is colour 0x0D
  // with the lowest emphasis bit, which dims phases 0 to 5 only. 0x1E0 is colour 0x20 with all
  // three bits, so all 12 phases are dimmed.
  const Case cases[] = {
      {0x00, all(grey)},
      {0x01,
       {grey, grey, grey, grey, grey, below_black, below_black, below_black, below_black, below_black, below_black,
        grey}},
      {0x20, all(1.0f)},
      {0x30, all(1.0f)},
      {0x0D, all(below_black)},
      {0x4D,
       {red_low, red_low, red_low, red_low, red_low, red_low, below_black, below_black, below_black, below_black,
        below_black, below_black}},
      {0x1E0, all(white_all)},
  };
  const auto& t = tables();
  ASSERT_EQ(t.composite.size(), 512u);
  for (const auto& c : cases) EXPECT_EQ(t.composite[c.n], c.levels) << std::hex << c.n;
  // Hues 14 and 15 carry nothing, whatever the emphasis.
  for (uint16_t n = 0; n < 512; ++n)
    if ((n & 15) >= 14) {
      EXPECT_EQ(t.composite[n], all(0.0f)) << n;
    }
}

TEST(CompositeTables, Carrier) {
  const auto& t = tables();
  const float r3 = f(std::sqrt(3.0) / 2.0);
  const std::array<float, 12> cosv = {-0.5f, -r3, -1.0f, -r3, -0.5f, f(-1.8369701e-16),
                                      0.5f,  r3,  1.0f,  r3,  0.5f,  f(1.1943401e-15)};
  const std::array<float, 12> sinv = {r3,  0.5f,  f(1.2246469e-16),  -0.5f, -r3, -1.0f,
                                      -r3, -0.5f, f(-2.4492937e-16), 0.5f,  r3,  1.0f};
  // Entry k is the angle (k + 4) x 30 degrees: k = 0 is 120 degrees, with cosine -0.5, and k = 8
  // is a full turn. The tiny values are what rounding leaves where the exact result is 0; a true 0
  // would fail, since the comparison allows only a few float steps.
  for (int k = 0; k < 12; ++k) {
    EXPECT_FLOAT_EQ(t.carrier_cos[k], cosv[k]) << k;
    EXPECT_FLOAT_EQ(t.carrier_sin[k], sinv[k]) << k;
  }
  EXPECT_EQ(t.carrier_cos[0], -0.5f);
  EXPECT_EQ(t.carrier_cos[8], 1.0f);
  EXPECT_EQ(t.carrier_sin[11], 1.0f);
}

TEST(CompositeTables, FlatDecodeOfEveryIndexIsTheColourModel) {
  const auto& t = tables();
  // Adding 0.5 before cutting off the fraction rounds to the nearest step: 0.5 gives 127.5 + 0.5 =
  // 128. The clamp comes first, as levels below black are negative.
  const auto channel = [](double c) { return static_cast<uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); };
  for (unsigned n = 0; n < 512; ++n) {
    double y = 0, i = 0, q = 0;
    for (int k = 0; k < 12; ++k) {
      // Over the 12 phases of one cycle the carrier averages out, so the plain mean is the
      // brightness, and the means of the products with cosine and sine are the two colour parts.
      y += t.composite[n][k];
      i += double{t.composite[n][k]} * t.carrier_cos[k];
      q += double{t.composite[n][k]} * t.carrier_sin[k];
    }
    y /= 12, i /= 12, q /= 12;
    // Red is in the low byte here, as palette_rgb has it; the decoded picture has red in bits 16
    // to 23.
    const uint32_t rgb = channel(y + 0.946882 * i + 0.623557 * q) | channel(y - 0.274788 * i - 0.635691 * q) << 8 |
                         channel(y - 1.108545 * i + 1.709007 * q) << 16;
    EXPECT_EQ(rgb, nes::palette_rgb(n & 63, n >> 6)) << n;
  }
}

TEST(CompositeTables, FreshScratchIsZero) {
  const auto& t = tables();
  for (const auto* v : {&t.luma_sums, &t.i_sums, &t.q_sums}) {
    // Running sums over the 2096 samples of a line, 256 x 8 plus 24 at either side, with a leading
    // 0 in front.
    EXPECT_EQ(v->size(), 2097u);
    EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](float x) { return x == 0.0f; }));
  }
  EXPECT_EQ(t.ntsc_image, std::vector<uint32_t>(512 * 240, 0));
}

// The decode written out literally, sample by sample, as the filter is
// defined; the filter's own loop must give the same bits.
std::vector<uint32_t> reference_decode(const CompositeTables& t, const std::vector<uint16_t>& pic, unsigned p) {
  std::vector<uint32_t> out(512 * 240);
  // Element 0 stays 0, so the sum of samples a to b - 1 is sum[b] - sum[a]. Each line starts again
  // from that 0 and overwrites the rest.
  std::vector<float> sy(2097), si(2097), sq(2097);
  const auto channel = [](double c) { return static_cast<uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); };
  for (int line = 0; line < 240; ++line) {
    for (int j = 0; j < 2096; ++j) {
      const int s = j - 24;
      // Samples in the margins repeat the edge dot: j = 0 gives s = -24, dot -3, clamped to 0.
      // floor is needed because integer division would round negative values towards 0.
      const int dot = std::clamp(static_cast<int>(std::floor(s / 8.0)), 0, 255);
      const int colour = pic[line * 256 + dot] & 0x1FF;
      const int phase = static_cast<int>((8 * p + 8 + 2728L * line + j) % 12);
      const float level = t.composite[colour][phase];
      sy[j + 1] = sy[j] + level;
      si[j + 1] = si[j] + t.carrier_cos[phase] * level;
      sq[j + 1] = sq[j] + level * t.carrier_sin[phase];
    }
    // (2082 - 38) / 4 + 1 = 512 pixels. Brightness averages 12 samples, one carrier cycle, and
    // colour 24, two cycles; both windows are centred on j - 12.5. For j = 38 that is s = 1.5, the
    // middle of the first four samples.
    for (int j = 38; j <= 2082; j += 4) {
      const float y = (sy[j - 6] - sy[j - 18]) / 12.0f;
      const float i = (si[j] - si[j - 24]) / 24.0f;
      const float q = (sq[j] - sq[j - 24]) / 24.0f;
      // The sums stay in float and the matrix works in double; another mix would round differently
      // and break the exact match.
      const double Y = y, I = i, Q = q;
      out[line * 512 + (j - 38) / 4] = channel(Y + 0.946882 * I + 0.623557 * Q) << 16 |
                                       channel(Y - 0.274788 * I - 0.635691 * Q) << 8 |
                                       channel(Y - 1.108545 * I + 1.709007 * Q);
    }
  }
  return out;
}

TEST(NtscDecode, MatchesTheSampleBySampleDefinition) {
  std::mt19937 rng(11);
  std::vector<uint16_t> pic(61440);
  // Runs of colours with emphasis, and bits above 8 that must be masked off.
  for (std::size_t i = 0; i < pic.size(); i += 3) {
    // The mask keeps the nine colour bits and bit 15, which the decode has to ignore.
    const uint16_t v = static_cast<uint16_t>(rng() & 0x81FF);
    for (std::size_t k = i; k < std::min(i + 3, pic.size()); ++k) pic[k] = v;
  }
  CompositeTables t = CompositeTables::build();
  for (unsigned phase = 0; phase < 3; ++phase) {
    // The same tables serve all three phases, so sums left over from one decode must not show in
    // the next.
    ntsc_decode(t, pic, static_cast<uint8_t>(phase));
    EXPECT_EQ(t.ntsc_image, reference_decode(t, pic, phase)) << "phase " << phase;
  }
}

TEST(NtscDecode, FlatFields) {
  CompositeTables t = CompositeTables::build();
  struct Case {
    uint16_t colour;
    uint32_t rgb;
  };
  // White stays at 1.0 in all phases, 0x0D lies below black and is clamped to 0, and 0x0F carries
  // no signal at all.
  for (const Case c : {Case{0x30, 0xFFFFFF}, Case{0x0D, 0x000000}, Case{0x0F, 0x000000}}) {
    for (uint8_t phase = 0; phase < 3; ++phase) {
      ntsc_decode(t, std::vector<uint16_t>(61440, c.colour), phase);
      EXPECT_EQ(t.ntsc_image, std::vector<uint32_t>(512 * 240, c.rgb)) << c.colour << " phase " << int(phase);
    }
  }
  // Inside a flat field of a hue, the decode is within one step of the
  // plain colour table.
  ntsc_decode(t, std::vector<uint16_t>(61440, 0x16), 1);
  const uint32_t want = palette_table_ntsc().lookup(0x16);
  for (int shift : {0, 8, 16}) {
    const int got = static_cast<int>(t.ntsc_image[100 * 512 + 200] >> shift & 0xFF);
    EXPECT_NEAR(got, static_cast<int>(want >> shift & 0xFF), 1);
  }
}

TEST(NtscDecode, WrongSizedPictureChangesNothing) {
  CompositeTables t = CompositeTables::build();
  // One dot short of 256 x 240. A decode would have painted white, so the zeros from build() show
  // that nothing was written.
  ntsc_decode(t, std::vector<uint16_t>(61439, 0x30), 0);
  EXPECT_EQ(t.ntsc_image, std::vector<uint32_t>(512 * 240, 0));
}

TEST(NtscDecode, OnlyGameColoursAreDecodable) {
  std::vector<uint16_t> pic(61440, 0x1FF);
  EXPECT_TRUE(ntsc_decodable(pic));
  pic[61439] = 0x8000;  // bit 15 is not a palette bit
  EXPECT_TRUE(ntsc_decodable(pic));
  // These set bits between 9 and 14, which lie outside the 512 colours; bit 15 alone is ignored.
  for (uint16_t v : {uint16_t{512 + 0x20}, uint16_t{1024}, uint16_t{1539}, uint16_t{0x4000}}) {
    pic[30000] = v;
    EXPECT_FALSE(ntsc_decodable(pic)) << v;
    pic[30000] = 0;
  }
}

TEST(NtscScale, ColumnsAndRows) {
  CompositeTables t = CompositeTables::build();
  // Each pixel holds its own line and column, so an output pixel tells where it was taken from.
  for (uint32_t line = 0; line < 240; ++line)
    for (uint32_t o = 0; o < 512; ++o) t.ntsc_image[line * 512 + o] = line << 16 | o;

  // Scale 4 with 8:7 pixels: 1170 wide.
  const uint32_t W = 1200, H = 1000;
  std::vector<uint32_t> out(W * H, 0x141414);
  ntsc_scale(t, out, W, H, NtscTarget{15, 20, 1170, 960, 4, false});
  const auto at = [&](uint32_t x, uint32_t y) { return out[y * W + x]; };
  EXPECT_EQ(at(15, 20), 0u);
  EXPECT_EQ(at(16, 20), 0u);
  EXPECT_EQ(at(17, 20), 0u);
  // Column x takes source x * 512 / 1170, rounded down: 2 gives 0.88, so 0, and 3 gives 1.31, so
  // 1. The last, 1169, gives 511.
  EXPECT_EQ(at(18, 20), 1u);
  EXPECT_EQ(at(15 + 1169, 20), 511u);
  EXPECT_EQ(at(15 + 1170, 20), 0x141414u);
  EXPECT_EQ(at(14, 20), 0x141414u);
  EXPECT_EQ(at(15, 19), 0x141414u);
  EXPECT_EQ(at(15, 23), 0u);
  EXPECT_EQ(at(15, 24), 1u << 16);
  EXPECT_EQ(at(15 + 1169, 20 + 959), 239u << 16 | 511);
  EXPECT_EQ(at(15, 980), 0x141414u);

  // Cropped overscan starts at line 8; a picture larger than the buffer is
  // cut at every edge.
  std::vector<uint32_t> small(100 * 100, 7);
  ntsc_scale(t, small, 100, 100, NtscTarget{-78, -62, 256, 224, 1, true});
  EXPECT_EQ(small[0], (8u + 62) << 16 | (78 * 512 / 256));
  EXPECT_EQ(small[99 * 100 + 99], (8u + 62 + 99) << 16 | ((78 + 99) * 512 / 256));
}

}  // namespace
}  // namespace larkspire::ntsc_filter_test
