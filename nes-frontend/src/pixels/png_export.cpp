/*
 * Encodes pictures as PNG in memory and saves frames to disk. The RGB and RGBA entry points differ
 * just in the colour type they give `encode_png`. A colour-index frame is first expanded to RGB
 * through a 512-entry table, and `write_png` hands the finished bytes to the atomic writer, so a
 * failed encode leaves the target path untouched. Encoder failures come back as errors carrying
 * spng's own text.
 */
#include "pixels/png_export.h"

#include <spng.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "ppu/colour_model.h"
#include "prefs/write_atomic.h"

namespace larkspire {

namespace {

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 240;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

base::Error encoder_error(int code) { return base::Error(std::string("PNG encoder: ") + spng_strerror(code)); }

}  // namespace

namespace {

base::Result<std::vector<uint8_t>> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                              uint8_t colour_type) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return base::fail("PNG encoder: out of memory");
  // Has to be set before encoding: it makes spng collect its output in memory, where
  // `spng_get_png_buffer` finds it.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return std::unexpected(encoder_error(rc));
  // spng checks the pixel byte count against the header's size, which is how a wrong length is
  // refused.
  if (int rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return std::unexpected(encoder_error(rc));
  size_t len = 0;
  int rc = 0;
  // The buffer now belongs to the caller and comes from malloc, hence `std::free`; the bytes are
  // copied out before it goes.
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &len, &rc), &std::free);
  if (!png) return std::unexpected(encoder_error(rc));
  const auto* p = static_cast<const uint8_t*>(png.get());
  return std::vector<uint8_t>(p, p + len);
}

}  // namespace

base::Result<std::vector<uint8_t>> encode_rgb_png(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
  return encode_png(rgb, width, height, SPNG_COLOR_TYPE_TRUECOLOR);
}

base::Result<std::vector<uint8_t>> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  return encode_png(rgba, width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
}

base::Result<std::vector<uint8_t>> encode_frame_png(std::span<const uint16_t> frame) {
  std::array<std::array<uint8_t, 3>, 512> table{};
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t rgb = nes::palette_rgb(static_cast<uint8_t>(i & 63), static_cast<uint8_t>(i >> 6));
    table[i] = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
  }
  std::vector<uint8_t> rgb;
  rgb.reserve(frame.size() * 3);
  for (uint16_t index : frame) {
    // The mask keeps the lookup inside the table; index 513 is drawn as colour 1, without its
    // dimming.
    const auto& c = table[index & 0x1FF];
    rgb.insert(rgb.end(), c.begin(), c.end());
  }
  return encode_rgb_png(rgb, kWidth, kHeight);
}

base::Result<void> write_png(const std::string& path, std::span<const uint16_t> frame,
                             const trellis::WriteOptions& options) {
  base::Result<std::vector<uint8_t>> png = encode_frame_png(frame);
  if (!png) return std::unexpected(std::move(png.error()));
  return trellis::write_atomic(path, *png, options);
}

}  // namespace larkspire
