/*
 * Decodes PNG bytes with libspng into packed RGB, returning nothing at the first step that fails.
 * read_capture_png loads a file up to the size cap and passes its bytes to decode_capture_png,
 * which sets limits before parsing, checks the header, decodes, and then brings the pixels to
 * three bytes each.
 */
#include "library/capture/capture_png.h"

#include <spng.h>

#include <memory>

#include "prefs/files.h"

namespace trellis {

std::optional<RgbPicture> decode_capture_png(std::span<const uint8_t> png) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  // Bounded work and memory for any input: dimensions, chunk sizes and the
  // total of ancillary chunks kept in memory.
  spng_set_image_limits(ctx.get(), kMaxCaptureSide, kMaxCaptureSide);
  spng_set_chunk_limits(ctx.get(), 1u << 22, 1u << 22);
  // A checksum mismatch fails the decode, in critical and ancillary chunks alike.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (ihdr.bit_depth != 8 || ihdr.width == 0 || ihdr.height == 0) return std::nullopt;
  int channels = 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: channels = 1; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
    // Palette images and greyscale with alpha end here.
    default: return std::nullopt;
  }
  // SPNG_FMT_PNG: the image's own format, no conversion.
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0) return std::nullopt;
  const uint64_t pixels = uint64_t{ihdr.width} * ihdr.height;
  // The loop below indexes `raw` by pixels and channels, so the sizes must agree exactly: 160x144
  // RGBA has to be 92160 bytes.
  if (size != pixels * static_cast<uint64_t>(channels)) return std::nullopt;
  std::vector<uint8_t> raw(size);
  if (spng_decode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, 0) != 0) return std::nullopt;

  RgbPicture out;
  out.width = ihdr.width;
  out.height = ihdr.height;
  if (channels == 3) {
    out.rgb = std::move(raw);
  } else {
    out.rgb.resize(pixels * 3);
    for (uint64_t i = 0; i < pixels; ++i) {
      const uint8_t* p = raw.data() + i * static_cast<uint64_t>(channels);
      uint8_t* q = out.rgb.data() + i * 3;
      if (channels == 1) {
        q[0] = q[1] = q[2] = p[0];
      } else {
        // Alpha is dropped, not blended: a transparent pixel shows its stored colour.
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
  }
  return out;
}

std::optional<RgbPicture> read_capture_png(const std::filesystem::path& path) {
  auto bytes = read_file(path, kMaxCaptureFileBytes);
  if (!bytes) return std::nullopt;
  return decode_capture_png({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
}

}  // namespace trellis
