/*
 * Turns a 256x240 picture of colour indices into the window's 32-bit pixels, and can dim such a
 * picture or paint a prompt or toast into it. draw_game_picture chooses the scale, centres the
 * rectangle and fills the letterbox, then goes one of two ways: the composite decode, which
 * returns at once, or the palette scaling with at most one filter after it. The placement carries
 * the rectangle between the steps. It can reach past the buffer, so the letterbox, palette and
 * scanline steps clip it. The blend memory and the decoder's tables belong to the caller.
 */
#include "app/game_picture.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ntsc/ntsc_filter.h"
#include "overlay/mod.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

constexpr uint32_t kPictureDots = 256;
constexpr std::size_t kPictureSize = 256 * 240;

// Cropping hides 8 lines at the top and 8 at the bottom, 240 - 16 = 224; scale_through_palette
// skips the top 8 to match.
uint32_t shown_lines(bool crop_overscan) { return crop_overscan ? 224 : 240; }

// Paints the letterbox around the picture's rectangle; the rectangle itself
// is written by the scaling that follows.
void fill_letterbox(std::span<uint32_t> out, uint32_t W, uint32_t H, const PicturePlacement& pl) {
  // The offset is negative when the picture is larger than the buffer. A 200-wide buffer puts 256
  // dots at x = -28, so x0 = 0 and x1 = 200 and no side bars are painted.
  const int64_t x0 = std::clamp<int64_t>(pl.x, 0, W);
  const int64_t x1 = std::clamp<int64_t>(int64_t{pl.x} + pl.width, 0, W);
  const int64_t y0 = std::clamp<int64_t>(pl.y, 0, H);
  const int64_t y1 = std::clamp<int64_t>(int64_t{pl.y} + pl.height, 0, H);
  uint32_t* base = out.data();
  std::fill(base, base + y0 * W, kLetterbox);
  for (int64_t r = y0; r < y1; ++r) {
    uint32_t* row = base + r * W;
    std::fill(row, row + x0, kLetterbox);
    std::fill(row + x1, row + W, kLetterbox);
  }
  std::fill(base + y1 * W, base + int64_t{H} * W, kLetterbox);
}

// Scales the picture into the buffer through the palette: each picture line
// is converted once into its first visible row, the line's other rows are
// copies of it.
void scale_through_palette(std::span<uint32_t> out, uint32_t W, uint32_t H, std::span<const uint16_t> picture,
                           const PicturePlacement& pl, bool crop_overscan, const DisplayPalette& palette) {
  const int64_t x0 = std::max<int64_t>(pl.x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{pl.x} + pl.width, W);
  if (x0 >= x1) return;
  // Maps each visible column to its source dot once for the whole picture. With 8:7 pixels at
  // scale 2 the width is 585, and the last column gives 584 x 256 / 585 = 255, so the index stays
  // inside the line.
  std::vector<uint16_t> source(static_cast<std::size_t>(x1 - x0));
  for (int64_t X = x0; X < x1; ++X)
    source[static_cast<std::size_t>(X - x0)] =
        static_cast<uint16_t>(static_cast<uint64_t>(X - pl.x) * kPictureDots / pl.width);

  const uint32_t first = crop_overscan ? 8 : 0;
  const uint32_t lines = shown_lines(crop_overscan);
  std::array<uint32_t, kPictureDots> colours;
  for (uint32_t i = 0; i < lines; ++i) {
    const uint16_t* src = picture.data() + static_cast<std::size_t>(first + i) * kPictureDots;
    bool converted = false;
    const int64_t row0 = int64_t{pl.y} + int64_t{i} * pl.scale;
    uint32_t* written = nullptr;
    for (uint32_t k = 0; k < pl.scale; ++k) {
      const int64_t r = row0 + k;
      // Rows outside the buffer are skipped one by one, so a line cut by the top edge still shows
      // its lower rows.
      if (r < 0 || r >= H) continue;
      uint32_t* dst = out.data() + static_cast<std::size_t>(r) * W + x0;
      if (written) {
        std::memcpy(dst, written, source.size() * sizeof(uint32_t));
      } else {
        if (!converted) {
          for (uint32_t d = 0; d < kPictureDots; ++d) colours[d] = palette.lookup(src[d]);
          converted = true;
        }
        for (std::size_t c = 0; c < source.size(); ++c) dst[c] = colours[source[c]];
        written = dst;
      }
    }
  }
}

}  // namespace

// Setting bit 9 turns 0x016 into 0x216. A second pass changes nothing, because bit 9 is then among
// the tested bits.
void dim_picture(std::span<uint16_t> picture) {
  for (uint16_t& v : picture)
    if ((v & 0x7E00) == 0) v = static_cast<uint16_t>((v & 0x1FF) | 0x200);
}

void draw_resume_prompt(std::span<uint16_t> layer) {
  const auto [ox, oy] = overlay_panel(layer, 32, 103, 192, 34);
  overlay_text(layer, ox, oy, "RESUME WHERE YOU LEFT OFF?", kUiInk, 1);
  overlay_text(layer, 86, oy + 12, "A RESUME", kUiRed, 1);
  overlay_text(layer, 146, oy + 12, "B START OVER", kUiInk, 1);
}

void draw_toast(std::span<uint16_t> layer, std::string_view text) {
  const std::string t = shorten_text(text);
  const int32_t count = static_cast<int32_t>(trellis::decode_utf8(t).size());
  const int32_t w = count > 0 ? 6 * count - 1 : 0;
  const auto [ox, oy] = overlay_panel(layer, (242 - w) / 2, 205, w + 14, 19);
  overlay_text(layer, ox, oy, t, kUiInk, 1);
}

// Adding 3 before dividing by 7 rounds to the nearest whole pixel: scale 3 gives 6147 / 7 = 878,
// for an exact 877.71.
uint32_t picture_width(uint32_t n, uint8_t pixel_aspect) {
  return pixel_aspect == kAspect8To7 ? (2048 * n + 3) / 7 : 256 * n;
}

// Height sets the upper limit and width lowers it. A 1024x960 buffer allows 4 by height, but with
// 8:7 pixels that is 1170 wide, so the result is 3. A buffer too small even for scale 1 still gets
// 1.
uint32_t picture_scale(uint32_t W, uint32_t H, const PictureOptions& options) {
  const uint32_t most = H / shown_lines(options.crop_overscan);
  uint32_t n = 1;
  if (most >= 2) {
    n = most;
    while (n > 1 && picture_width(n, options.pixel_aspect) > W) --n;
  }
  // The fixed scale can only lower the result, and a fixed scale of 0 counts as 1.
  if (options.fixed_scale) n = std::max<uint32_t>(std::min(n, *options.fixed_scale), 1);
  return n;
}

void apply_scanlines(std::span<uint32_t> out, uint32_t W, uint32_t H, const PicturePlacement& pl, uint32_t lines) {
  // At scale 1 the darkened last row of each line would be the whole picture.
  if (pl.scale < 2) return;
  const int64_t x0 = std::max<int64_t>(pl.x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{pl.x} + pl.width, W);
  if (x0 >= x1) return;
  for (uint32_t i = 0; i < lines; ++i) {
    const int64_t r = int64_t{pl.y} + (pl.scale - 1) + int64_t{i} * pl.scale;
    if (r < 0 || r >= H) continue;
    uint32_t* row = out.data() + static_cast<std::size_t>(r) * W;
    int64_t X = x0;
#if defined(__SSE2__)
    // Each channel byte widened to 16 bits: (v x 39,324) >> 16 is the high
    // half of the product.
    const __m128i zero = _mm_setzero_si128();
    // 39324 / 65536 is about 0.6, so 255 becomes 153. The value doesn't fit a signed short, but
    // the unsigned multiply reads the same bits as 39324.
    const __m128i factor = _mm_set1_epi16(static_cast<short>(39324));
    const __m128i rgb_mask = _mm_set1_epi32(0xFFFFFF);
    for (; X + 4 <= x1; X += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + X));
      const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(v, zero), factor);
      const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(v, zero), factor);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + X), _mm_and_si128(_mm_packus_epi16(lo, hi), rgb_mask));
    }
#endif
    // Takes the up to three pixels left after the groups of four, or the whole row without SSE2,
    // with the same results.
    for (; X < x1; ++X) {
      const uint32_t v = row[X];
      const uint32_t red = ((v >> 16 & 0xFF) * 39324) >> 16;
      const uint32_t green = ((v >> 8 & 0xFF) * 39324) >> 16;
      const uint32_t blue = ((v & 0xFF) * 39324) >> 16;
      row[X] = red << 16 | green << 8 | blue;
    }
  }
}

void apply_frame_blend(std::span<uint32_t> out, std::vector<uint32_t>& previous) {
  // With no earlier frame of this size there is nothing to blend, so this frame is stored and
  // shown as it is.
  if (previous.size() != out.size()) {
    previous.assign(out.begin(), out.end());
    return;
  }
  uint32_t* prev = previous.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four words at a time, the same integer arithmetic.
  const __m128i low7 = _mm_set1_epi32(0x7F7F7F);
  for (; i + 4 <= out.size(); i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out.data() + i));
    const __m128i avg = _mm_add_epi32(_mm_and_si128(p, q), _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(p, q), 1), low7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), avg);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + i), q);
  }
#endif
  for (; i < out.size(); ++i) {
    const uint32_t p = prev[i];
    const uint32_t q = out[i];
    // Averages the three channels at once, rounding down: 0x10 and 0x21 share no bits, and half
    // their difference 0x31 is 0x18. The mask removes the bit each channel would shift into its
    // neighbour.
    out[i] = (p & q) + (((p ^ q) >> 1) & 0x7F7F7F);
    // The unblended pixel is kept, so a frame mixes with one predecessor and leaves no longer
    // trail.
    prev[i] = q;
  }
}

PicturePlacement draw_game_picture(std::vector<uint32_t>& out, uint32_t W, uint32_t H,
                                   std::span<const uint16_t> picture, const PictureOptions& options,
                                   const DisplayPalette& palette, std::vector<uint32_t>& blend_previous,
                                   CompositeTables& tables) {
  // A zero size counts as 1, so the buffer has at least one pixel.
  W = std::max<uint32_t>(W, 1);
  H = std::max<uint32_t>(H, 1);
  const std::size_t size = static_cast<std::size_t>(W) * H;
  if (out.size() != size) out.assign(size, 0);

  const uint32_t n = picture_scale(W, H, options);
  const uint32_t lines = shown_lines(options.crop_overscan);
  PicturePlacement pl;
  pl.valid = true;
  pl.width = picture_width(n, options.pixel_aspect);
  pl.height = lines * n;
  // Signed 64-bit arithmetic lets the offset go negative; in a larger buffer an odd spare pixel
  // falls to the right or bottom.
  pl.x = static_cast<int32_t>((int64_t{W} - pl.width) / 2);
  pl.y = static_cast<int32_t>((int64_t{H} - pl.height) / 2);
  pl.scale = n;
  // Only a whole console frame can be drawn; anything else leaves the
  // letterbox alone.
  if (picture.size() != kPictureSize) {
    std::fill(out.begin(), out.end(), kLetterbox);
    return pl;
  }
  fill_letterbox(out, W, H, pl);

  // A picture the decoder can't take falls through to the plain palette, with no filter. Otherwise
  // the decode must come first, as the scaling reads its result from the tables.
  if (options.filter == kFilterNtsc && ntsc_decodable(picture)) {
    ntsc_decode(tables, picture, options.frame_phase);
    ntsc_scale(tables, out, W, H, NtscTarget{pl.x, pl.y, pl.width, pl.height, n, options.crop_overscan});
    return pl;
  }
  scale_through_palette(out, W, H, picture, pl, options.crop_overscan, palette);
  if (options.filter == kFilterScanlines) apply_scanlines(out, W, H, pl, lines);
  if (options.filter == kFilterFrameBlend) apply_frame_blend(out, blend_previous);
  return pl;
}

}  // namespace larkspire
