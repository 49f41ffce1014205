#include "ntsc/ntsc_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace larkspire {

namespace {

constexpr std::size_t kDots = 256;
constexpr std::size_t kSamplesPerDot = 8;
constexpr std::size_t kLineSamples = 2728;  // 341 dots x 8
constexpr std::size_t kFirstOutput = 38;
constexpr std::size_t kOutputStep = 4;

uint32_t to_channel(double c) {
  c = std::clamp(c, 0.0, 1.0) * 255.0 + 0.5;
  return static_cast<uint32_t>(c);
}

void decode_line(CompositeTables& t, const uint16_t* line, unsigned start_phase, uint32_t* out) {
  float* sy = t.luma_sums.data();
  float* si = t.i_sums.data();
  float* sq = t.q_sums.data();
  const auto* composite = t.composite.data();
  const float* cosv = t.carrier_cos.data();
  const float* sinv = t.carrier_sin.data();

  float y = 0.0f, i = 0.0f, q = 0.0f;
  unsigned phase = start_phase;
  std::size_t j = 0;
  // Samples come in runs of eight per dot; the 24 samples beyond each end
  // repeat the line's first and last dot.
  for (int dot = -3; dot < static_cast<int>(kDots) + 3; ++dot) {
    const std::size_t src = static_cast<std::size_t>(std::clamp(dot, 0, static_cast<int>(kDots) - 1));
    const float* levels = composite[line[src] & 0x1FF].data();
    for (std::size_t s = 0; s < kSamplesPerDot; ++s, ++j) {
      const float level = levels[phase];
      y = y + level;
      i = i + cosv[phase] * level;
      q = q + level * sinv[phase];
      sy[j + 1] = y;
      si[j + 1] = i;
      sq[j + 1] = q;
      phase = phase == 11 ? 0 : phase + 1;
    }
  }

  for (std::size_t o = 0; o < kNtscWidth; ++o) {
    const std::size_t p = kFirstOutput + kOutputStep * o;
    const float yy = (sy[p - 6] - sy[p - 18]) / 12.0f;
    const float ii = (si[p] - si[p - 24]) / 24.0f;
    const float qq = (sq[p] - sq[p - 24]) / 24.0f;
    const double Y = yy, I = ii, Q = qq;
    const double r = Y + 0.946882 * I + 0.623557 * Q;
    const double g = Y - 0.274788 * I - 0.635691 * Q;
    const double b = Y - 1.108545 * I + 1.709007 * Q;
    out[o] = to_channel(r) << 16 | to_channel(g) << 8 | to_channel(b);
  }
}

}  // namespace

bool ntsc_decodable(std::span<const uint16_t> picture) {
  uint16_t any = 0;
  for (uint16_t v : picture) any |= v;
  return (any & 0x7E00) == 0;
}

void ntsc_decode(CompositeTables& tables, std::span<const uint16_t> picture, uint8_t frame_phase) {
  if (picture.size() != kDots * kNtscLines || tables.ntsc_image.size() != kNtscWidth * kNtscLines) return;
  const std::size_t p = frame_phase % 3;
  for (std::size_t line = 0; line < kNtscLines; ++line) {
    const unsigned start = static_cast<unsigned>((8 * p + 8 + kLineSamples * line) % 12);
    decode_line(tables, picture.data() + line * kDots, start, tables.ntsc_image.data() + line * kNtscWidth);
  }
}

void ntsc_scale(const CompositeTables& tables, std::span<uint32_t> out, uint32_t buffer_width,
                uint32_t buffer_height, const NtscTarget& target) {
  if (out.size() < static_cast<std::size_t>(buffer_width) * buffer_height || target.width == 0) return;
  // The visible columns of the scaled picture and the decoded column each
  // one shows; the letterbox is already in the buffer.
  const int64_t x0 = std::max<int64_t>(target.x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{target.x} + target.width, buffer_width);
  if (x0 >= x1) return;
  std::vector<uint16_t> source(static_cast<std::size_t>(x1 - x0));
  for (int64_t X = x0; X < x1; ++X)
    source[static_cast<std::size_t>(X - x0)] =
        static_cast<uint16_t>(static_cast<uint64_t>(X - target.x) * kNtscWidth / target.width);

  const uint32_t first = target.crop_overscan ? 8 : 0;
  const uint32_t lines = target.crop_overscan ? 224 : 240;
  const uint32_t n = std::max<uint32_t>(target.scale, 1);
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t* decoded = tables.ntsc_image.data() + static_cast<std::size_t>(first + i) * kNtscWidth;
    const int64_t row0 = int64_t{target.y} + int64_t{i} * n;
    uint32_t* written = nullptr;
    for (uint32_t k = 0; k < n; ++k) {
      const int64_t r = row0 + k;
      if (r < 0 || r >= buffer_height) continue;
      uint32_t* dst = out.data() + static_cast<std::size_t>(r) * buffer_width + x0;
      if (written) {
        std::memcpy(dst, written, source.size() * sizeof(uint32_t));
      } else {
        for (std::size_t c = 0; c < source.size(); ++c) dst[c] = decoded[source[c]];
        written = dst;
      }
    }
  }
}

}  // namespace larkspire
