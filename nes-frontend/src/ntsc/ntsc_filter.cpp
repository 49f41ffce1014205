#include "ntsc/ntsc_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspire {

namespace {

constexpr std::size_t kDots = 256;
constexpr std::size_t kSamplesPerDot = 8;
constexpr std::size_t kLineSamples = 2728;  // 341 dots x 8

#if !defined(__SSE2__)
uint32_t to_channel(double c) {
  c = c > 0.0 ? c : 0.0;
  c = c < 1.0 ? c : 1.0;
  return static_cast<uint32_t>(c * 255.0 + 0.5);
}
#endif

// Lines decoded side by side: each line's running sums are one long chain
// of dependent additions, so several lines at once keep the adder busy.
constexpr std::size_t kLanes = 4;

// Running sums are kept only where the outputs read them: luma at sample
// positions divisible by 4, the colour sums at positions 2 more than that.
// Sum k of lane l is stored at k * kLanes + l.
void decode_lines(CompositeTables& t, const uint16_t* lines, const unsigned* start_phase, uint32_t* out) {
  float* sy = t.luma_sums.data();
  float* si = t.i_sums.data();
  float* sq = t.q_sums.data();
  const CompositeTables::SignalRow* rows = t.signal_rows.data();

  float y[kLanes] = {}, i[kLanes] = {}, q[kLanes] = {};
  unsigned phase[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) phase[l] = start_phase[l];

  // Eight samples per dot; the 24 samples before the line repeat dot 0.
  // The last output reads position 2,082, inside dot 257's samples, so
  // later samples are not generated.
  for (int dot = -3; dot < static_cast<int>(kDots) + 2; ++dot) {
    const std::size_t src = static_cast<std::size_t>(std::clamp(dot, 0, static_cast<int>(kDots) - 1));
    const CompositeTables::SignalRow* r[kLanes];
#pragma GCC unroll 4
    for (std::size_t l = 0; l < kLanes; ++l) r[l] = &rows[lines[l * kDots + src] & 0x1FF];
    const std::size_t k = 2 * static_cast<std::size_t>(dot + 3);
#pragma GCC unroll 8
    for (std::size_t s = 0; s < kSamplesPerDot; ++s) {
#pragma GCC unroll 4
      for (std::size_t l = 0; l < kLanes; ++l) {
        const unsigned ph = phase[l] + static_cast<unsigned>(s);
        y[l] = y[l] + r[l]->level[ph];
        i[l] = i[l] + r[l]->cos_level[ph];
        q[l] = q[l] + r[l]->sin_level[ph];
      }
      // Sample s of this dot ends at position 8 (dot + 3) + s + 1.
      if (s == 1 || s == 5) {
#pragma GCC unroll 4
        for (std::size_t l = 0; l < kLanes; ++l) {
          si[(k + s / 4) * kLanes + l] = i[l];
          sq[(k + s / 4) * kLanes + l] = q[l];
        }
      } else if (s == 3 || s == 7) {
#pragma GCC unroll 4
        for (std::size_t l = 0; l < kLanes; ++l) sy[(k + 1 + s / 4) * kLanes + l] = y[l];
      }
    }
#pragma GCC unroll 4
    for (std::size_t l = 0; l < kLanes; ++l) phase[l] = phase[l] >= 4 ? phase[l] - 4 : phase[l] + 8;
  }

#if defined(__SSE2__)
  // The four lanes' sums of one output lie side by side: one vector each.
  // Packed arithmetic rounds exactly like the scalar form below.
  const __m128 twelve = _mm_set1_ps(12.0f);
  const __m128 twenty_four = _mm_set1_ps(24.0f);
  for (std::size_t o = 0; o < kNtscWidth; ++o) {
    const __m128 yv =
        _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(sy + (8 + o) * kLanes), _mm_loadu_ps(sy + (5 + o) * kLanes)), twelve);
    const __m128 iv =
        _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(si + (9 + o) * kLanes), _mm_loadu_ps(si + (3 + o) * kLanes)), twenty_four);
    const __m128 qv =
        _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(sq + (9 + o) * kLanes), _mm_loadu_ps(sq + (3 + o) * kLanes)), twenty_four);
    for (std::size_t half = 0; half < 2; ++half) {
      const __m128d Y = _mm_cvtps_pd(half ? _mm_movehl_ps(yv, yv) : yv);
      const __m128d I = _mm_cvtps_pd(half ? _mm_movehl_ps(iv, iv) : iv);
      const __m128d Q = _mm_cvtps_pd(half ? _mm_movehl_ps(qv, qv) : qv);
      const __m128d red =
          _mm_add_pd(_mm_add_pd(Y, _mm_mul_pd(_mm_set1_pd(0.946882), I)), _mm_mul_pd(_mm_set1_pd(0.623557), Q));
      const __m128d green =
          _mm_sub_pd(_mm_sub_pd(Y, _mm_mul_pd(_mm_set1_pd(0.274788), I)), _mm_mul_pd(_mm_set1_pd(0.635691), Q));
      const __m128d blue =
          _mm_add_pd(_mm_sub_pd(Y, _mm_mul_pd(_mm_set1_pd(1.108545), I)), _mm_mul_pd(_mm_set1_pd(1.709007), Q));
      const auto channel = [](__m128d c) {
        c = _mm_min_pd(_mm_max_pd(c, _mm_setzero_pd()), _mm_set1_pd(1.0));
        return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(c, _mm_set1_pd(255.0)), _mm_set1_pd(0.5)));
      };
      const __m128i rgb = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi32(channel(red), 16), _mm_slli_epi32(channel(green), 8)), channel(blue));
      alignas(16) uint32_t words[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(words), rgb);
      out[(2 * half) * kNtscWidth + o] = words[0];
      out[(2 * half + 1) * kNtscWidth + o] = words[1];
    }
  }
#else
  for (std::size_t l = 0; l < kLanes; ++l) {
    uint32_t* dst = out + l * kNtscWidth;
    for (std::size_t o = 0; o < kNtscWidth; ++o) {
      // Luma over positions 4o + 20 .. 4o + 31, colour over 4o + 14 .. 4o + 37.
      const float yy = (sy[(8 + o) * kLanes + l] - sy[(5 + o) * kLanes + l]) / 12.0f;
      const float ii = (si[(9 + o) * kLanes + l] - si[(3 + o) * kLanes + l]) / 24.0f;
      const float qq = (sq[(9 + o) * kLanes + l] - sq[(3 + o) * kLanes + l]) / 24.0f;
      const double Y = yy, I = ii, Q = qq;
      const double red = Y + 0.946882 * I + 0.623557 * Q;
      const double green = Y - 0.274788 * I - 0.635691 * Q;
      const double blue = Y - 1.108545 * I + 1.709007 * Q;
      dst[o] = to_channel(red) << 16 | to_channel(green) << 8 | to_channel(blue);
    }
  }
#endif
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
  static_assert(kNtscLines % kLanes == 0);
  for (std::size_t line = 0; line < kNtscLines; line += kLanes) {
    unsigned start[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l)
      start[l] = static_cast<unsigned>((8 * p + 8 + kLineSamples * (line + l)) % 12);
    decode_lines(tables, picture.data() + line * kDots, start, tables.ntsc_image.data() + line * kNtscWidth);
  }
}

void ntsc_scale(const CompositeTables& tables, std::span<uint32_t> out, uint32_t buffer_width, uint32_t buffer_height,
                const NtscTarget& target) {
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
