/*
 * Writes frames of 256 by 240 palette indices with write_png, then reads the files back through
 * libspng to compare header and pixels with the colour model. Each test works in a temporary
 * folder of its own, made before it and removed after it. The decoder reports no errors itself: an
 * unreadable header leaves an empty result, so tests assert sizes before they index pixels.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pixels/png_export.h"
#include "ppu/colour_model.h"

namespace larkspire::pixels_png_export_test {
namespace {

namespace fs = std::filesystem;

struct Decoded {
  uint32_t width = 0, height = 0;
  uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<uint8_t> rgb;
};

Decoded decode(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  // libspng reads from this buffer without copying it, so the bytes must outlive the context.
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) == 0) {
    d.width = ihdr.width;
    d.height = ihdr.height;
    d.bit_depth = ihdr.bit_depth;
    d.colour_type = ihdr.color_type;
    d.interlace = ihdr.interlace_method;
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    d.rgb.resize(size);
    spng_decode_image(ctx, d.rgb.data(), size, SPNG_FMT_RGB8, 0);
  }
  spng_ctx_free(ctx);
  return d;
}

class PngExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("larkspire-png-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(PngExport, PixelsAreTheColourTableEntries) {
  std::vector<uint16_t> frame(61440);
  // A fixed seed gives the same frame on every run.
  std::mt19937 rng(7);
  for (auto& v : frame) v = static_cast<uint16_t>(rng());  // high bits beyond 9 must be masked off
  const std::string path = (dir_ / "f.png").string();
  ASSERT_TRUE(write_png(path, frame).has_value());
  Decoded d = decode(path);
  ASSERT_EQ(d.width, 256u);
  ASSERT_EQ(d.height, 240u);
  EXPECT_EQ(d.bit_depth, 8);
  EXPECT_EQ(d.colour_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(d.interlace, 0);
  ASSERT_EQ(d.rgb.size(), 256u * 240 * 3);
  for (size_t i = 0; i < frame.size(); ++i) {
    // For example, 0xFE56 masks to 0x056: colour 0x16, emphasis 1.
    const uint16_t idx = frame[i] & 0x1FF;
    const uint32_t c = nes::palette_rgb(static_cast<uint8_t>(idx & 63), static_cast<uint8_t>(idx >> 6));
    ASSERT_EQ(d.rgb[i * 3], static_cast<uint8_t>(c)) << i;
    ASSERT_EQ(d.rgb[i * 3 + 1], static_cast<uint8_t>(c >> 8)) << i;
    ASSERT_EQ(d.rgb[i * 3 + 2], static_cast<uint8_t>(c >> 16)) << i;
  }
}

TEST_F(PngExport, ReplacesAnExistingFile) {
  const std::string path = (dir_ / "f.png").string();
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // write_png runs.
  std::ofstream(path) << std::string(500000, 'x');
  std::vector<uint16_t> zeros(61440, 0);
  ASSERT_TRUE(write_png(path, zeros).has_value());
  // Even uncompressed, the pixels take 184,320 bytes; a file of 500,000 would still carry the old
  // tail.
  EXPECT_LT(fs::file_size(path), 500000u);
  Decoded d = decode(path);
  ASSERT_EQ(d.rgb.size(), 256u * 240 * 3);
  // Compares each byte with the same channel of the first pixel: byte 7 with byte 1.
  for (size_t i = 3; i < d.rgb.size(); ++i) ASSERT_EQ(d.rgb[i], d.rgb[i % 3]);
}

TEST_F(PngExport, Failures) {
  std::vector<uint16_t> frame(61440, 0);
  // The folder "nope" is never created, so the file cannot be opened.
  auto missing = write_png((dir_ / "nope" / "f.png").string(), frame);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().full().empty());
  std::vector<uint16_t> short_frame(100, 0);
  EXPECT_FALSE(write_png((dir_ / "s.png").string(), short_frame).has_value());
}

}  // namespace
}  // namespace larkspire::pixels_png_export_test
