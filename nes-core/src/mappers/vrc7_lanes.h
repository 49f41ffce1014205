// The synthesizer's sine and power of ten as the C library's FMA paths
// work them out, for code built for processors with AVX2 and FMA. Only for
// the synthesizer's sources.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "common/vector_intrinsics.h"

#include <bit>
#include <cmath>
#include <cstdint>

#define LARKSPIRE_FAST_SINE 1

namespace nes::vrc7_lanes {

// The library's constants: 2^24 x 2/pi, pi/2, and the cosine (c0..c4) and
// sine (s1..s3) polynomial coefficients.
constexpr double kHalfPiInv = 0x1.45f306dc9c883p+23;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kC0 = 1.0;
constexpr double kC1 = -0x1.ffffffd0c621cp-2;
constexpr double kC2 = 0x1.55553e1068f19p-5;
constexpr double kC3 = -0x1.6c087e89a359dp-10;
constexpr double kC4 = 0x1.99343027bf8c3p-16;
constexpr double kS1 = -0x1.555545995a603p-3;
constexpr double kS2 = 0x1.1107605230bc4p-7;
constexpr double kS3 = -0x1.994eb3774cf24p-13;

// Lanes by the top 12 bits of |x| (exponent and first mantissa bits):
// up to kTiny the sine is x itself (the polynomial would lose the sign of
// -0), up to kReduced (below 120) a one-step reduction. The library skips
// the reduction below pi/4, where n is 0 and leaves x as it is anyway.
// Larger arguments, infinities and NaN go to the library.
constexpr int kTiny = 0x397;
constexpr int kReduced = 0x42E;

[[gnu::target("avx2,fma")]] inline __m128i top12(__m128 y) {
  return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7FF));
}

[[gnu::target("avx2,fma")]] inline bool beyond_reduction(__m128 lo, __m128 hi) {
  const __m128i limit = _mm_set1_epi32(kReduced);
  const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi32(top12(lo), limit), _mm_cmpgt_epi32(top12(hi), limit));
  return !_mm_testz_si128(beyond, beyond);
}

// The sine polynomials' constants, each as four doubles (the last two as
// integer lanes), by index.
enum SineConst : int {
  kSnHalfPiInv,
  kSnHalfPi,
  kSnS1,
  kSnS2,
  kSnS3,
  kSnC0,
  kSnC1,
  kSnC2,
  kSnC3,
  kSnC4,
  kSnRound,
  kSnTwo
};
// The constants made in registers (broadcasts the compiler may hoist).
struct SineSplats {
  [[gnu::target("avx2,fma"), gnu::always_inline]] __m256d at(int i) const {
    switch (i) {
      case kSnHalfPiInv: return _mm256_set1_pd(kHalfPiInv);
      case kSnHalfPi: return _mm256_set1_pd(kHalfPi);
      case kSnS1: return _mm256_set1_pd(kS1);
      case kSnS2: return _mm256_set1_pd(kS2);
      case kSnS3: return _mm256_set1_pd(kS3);
      case kSnC0: return _mm256_set1_pd(kC0);
      case kSnC1: return _mm256_set1_pd(kC1);
      case kSnC2: return _mm256_set1_pd(kC2);
      case kSnC3: return _mm256_set1_pd(kC3);
      case kSnC4: return _mm256_set1_pd(kC4);
      case kSnRound: return _mm256_castsi256_pd(_mm256_set1_epi32(0x800000));
      default: return _mm256_castsi256_pd(_mm256_set1_epi64x(2));
    }
  }
};
// The constants read from a table as memory operands, where keeping them
// in registers would push other values out.
alignas(32) constexpr double kSineQuads[12][4] = {
    {kHalfPiInv, kHalfPiInv, kHalfPiInv, kHalfPiInv},
    {kHalfPi, kHalfPi, kHalfPi, kHalfPi},
    {kS1, kS1, kS1, kS1},
    {kS2, kS2, kS2, kS2},
    {kS3, kS3, kS3, kS3},
    {kC0, kC0, kC0, kC0},
    {kC1, kC1, kC1, kC1},
    {kC2, kC2, kC2, kC2},
    {kC3, kC3, kC3, kC3},
    {kC4, kC4, kC4, kC4},
    {std::bit_cast<double>(0x0080000000800000ull), std::bit_cast<double>(0x0080000000800000ull),
     std::bit_cast<double>(0x0080000000800000ull), std::bit_cast<double>(0x0080000000800000ull)},
    {std::bit_cast<double>(uint64_t{2}), std::bit_cast<double>(uint64_t{2}), std::bit_cast<double>(uint64_t{2}),
     std::bit_cast<double>(uint64_t{2})},
};
struct SineTable {
  const double* q;
  [[gnu::target("avx2,fma"), gnu::always_inline]] __m256d at(int i) const { return _mm256_load_pd(q + 4 * i); }
};
[[gnu::target("avx2,fma"), gnu::always_inline]] inline SineTable sine_table() {
  const double* q = &kSineQuads[0][0];
  // Hidden from the compiler, so that it cannot turn the loads back into
  // constants.
  asm("" : "+r"(q));
  return {q};
}

// sin(n pi/2 + r) from r and the quarter turns n (64-bit lanes), in
// doubles: both polynomials, picked and signed by n.
template <class K = SineSplats>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d quarter_polys(__m256d r, __m256i n, const K& k = K{}) {
  const __m256d r2 = _mm256_mul_pd(r, r);

  // Sine polynomial (even n).
  const __m256d r3 = _mm256_mul_pd(r2, r);
  const __m256d s_hi = _mm256_fmadd_pd(r2, k.at(kSnS3), k.at(kSnS2));
  const __m256d r7 = _mm256_mul_pd(r3, r2);
  const __m256d s_lo = _mm256_fmadd_pd(r3, k.at(kSnS1), r);
  const __m256d sine = _mm256_fmadd_pd(s_hi, r7, s_lo);
  // Cosine polynomial (odd n).
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d c_lo = _mm256_fmadd_pd(r2, k.at(kSnC1), k.at(kSnC0));
  const __m256d c_hi = _mm256_fmadd_pd(r2, k.at(kSnC4), k.at(kSnC3));
  const __m256d r6 = _mm256_mul_pd(r2, r4);
  const __m256d c_mid = _mm256_fmadd_pd(r4, k.at(kSnC2), c_lo);
  const __m256d cosine = _mm256_fmadd_pd(c_hi, r6, c_mid);

  // Both polynomials are odd or even to the bit, so the library's sign and
  // table choices come down to negating the result when n & 2.
  // The blend reads only each lane's top bit: n's lowest bit moved there.
  const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(n, 63));
  const __m256i flip = _mm256_slli_epi64(_mm256_and_si256(n, _mm256_castpd_si256(k.at(kSnTwo))), 62);
  return _mm256_xor_pd(_mm256_blendv_pd(sine, cosine, odd), _mm256_castsi256_pd(flip));
}

// sine4 of lanes none of which is -0: up to kTiny the polynomial gives x
// itself too (x^3/6 is below a quarter of x's last place), and only -0
// comes out with the wrong sign.
template <class K = SineSplats>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 sine4_no_minus_zero(__m128 y, const K& k = K{}) {
  const __m256d x = _mm256_cvtps_pd(y);
  // n = nearest quarter turn, from the truncated 2^24-scaled product.
  __m128i n = _mm256_cvttpd_epi32(_mm256_mul_pd(x, k.at(kSnHalfPiInv)));
  n = _mm_srai_epi32(_mm_add_epi32(n, _mm256_castsi256_si128(_mm256_castpd_si256(k.at(kSnRound)))), 24);
  const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), k.at(kSnHalfPi), x);
  return _mm256_cvtpd_ps(quarter_polys(r, _mm256_cvtepi32_epi64(n), k));
}

// sine4_no_minus_zero of the arguments `turns` x 6.2831855f (each product
// rounded to a float), for turns within ±4: the quarter turn n is four
// times the turns rounded, ready as soon as the product, where the
// library's way to n waits for the product's widening and three steps
// more. The two n differ only at a few turns next to odd eighths, where
// the other n's polynomial gives the same float (Vrc7Sine tests every turn
// there).
template <class K = SineSplats>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 turn_sine4_no_minus_zero(__m128 turns, const K& k = K{}) {
  const __m256d x = _mm256_cvtps_pd(_mm_mul_ps(turns, _mm_set1_ps(6.2831855f)));
  // x - n pi/2 with the exact product n pi/2 of the fused operation.
  const __m128 quarters =
      _mm_round_ps(_mm_mul_ps(turns, _mm_set1_ps(4.0f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r = _mm256_fnmadd_pd(_mm256_cvtps_pd(quarters), k.at(kSnHalfPi), x);
  return _mm256_cvtpd_ps(quarter_polys(r, _mm256_cvtepi32_epi64(_mm_cvttps_epi32(quarters)), k));
}

// Lanes within the one-step reduction.
[[gnu::target("avx2,fma")]] inline __m128 sine4(__m128 y) {
  const __m128i tiny = _mm_cmpgt_epi32(_mm_set1_epi32(kTiny + 1), top12(y));
  return _mm_blendv_ps(sine4_no_minus_zero(y), y, _mm_castsi128_ps(tiny));
}

// One argument, as the library works out sinf and cosf: its 2/pi bits for
// arguments past the one-step reduction (the LFO's grow past it after a
// few seconds of sound), taken 32 bits at a time from the exponent's byte.
constexpr uint32_t kTwoOverPi[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041,
};
// pi/2 x 2^-62: the long reduction's fraction is in 62-bit fixed point.
constexpr double kHalfPiFixed = 0x1.921fb54442d18p-62;
// The reduction of arguments below 2^17 (top12 up to kNearTop) in two
// parts: 2/pi, pi/2 less kHalfPi, and the shift that rounds to a whole
// number (1.5 x 2^52).
constexpr int kNearTop = 0x47F;
constexpr double kTwoOverPi1 = 0x1.45f306dc9c883p-1;
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kRoundShift = 0x1.8p52;

// |x| (finite, past kTiny) less n quarter turns.
struct Reduced {
  double r;
  unsigned quarter;  // n; only n mod 4 counts
};
[[gnu::target("avx2,fma")]] inline Reduced reduce1(uint32_t bits) {
  if ((bits >> 20) <= uint32_t(kReduced)) {
    const double x = std::bit_cast<float>(bits);
    const int32_t n = (int32_t(x * kHalfPiInv) + 0x800000) >> 24;
    return {__builtin_fma(-double(n), kHalfPi, x), unsigned(n)};
  }
  const uint32_t* two_over_pi = &kTwoOverPi[(bits >> 26) & 15];
  const uint32_t m = ((bits & 0xFFFFFF) | 0x800000) << ((bits >> 23) & 7);
  uint64_t fraction = (uint64_t(m) * two_over_pi[8]) >> 32 | uint64_t(m * two_over_pi[0]) << 32;
  fraction += uint64_t(m) * two_over_pi[4];
  const uint64_t n = (fraction + (1ull << 61)) >> 62;
  fraction -= n << 62;
  return {double(int64_t(fraction)) * kHalfPiFixed, unsigned(n)};
}

// The sine polynomial for even quarter turns, the cosine one for odd, the
// result negated when quarter & 2 (as sine4 does lane by lane).
[[gnu::target("avx2,fma")]] inline double quarter_poly(double r, unsigned quarter) {
  const double r2 = r * r;
  double v;
  if ((quarter & 1) == 0) {
    const double r3 = r2 * r;
    v = __builtin_fma(__builtin_fma(r2, kS3, kS2), r3 * r2, __builtin_fma(r3, kS1, r));
  } else {
    const double r4 = r2 * r2;
    v = __builtin_fma(__builtin_fma(r2, kC4, kC3), r2 * r4, __builtin_fma(r4, kC2, __builtin_fma(r2, kC1, kC0)));
  }
  return (quarter & 2) ? -v : v;
}

[[gnu::target("avx2,fma")]] inline float sine1(float y) {
  const uint32_t bits = std::bit_cast<uint32_t>(y);
  const uint32_t top = (bits >> 20) & 0x7FF;
  if (top <= uint32_t(kTiny)) return y;
  if (top >= 0x7F8) [[unlikely]]
    return std::sin(y);
  const Reduced x = reduce1(bits & 0x7FFFFFFF);
  const float v = float(quarter_poly(x.r, x.quarter));
  return (bits >> 31) ? -v : v;
}

[[gnu::target("avx2,fma")]] inline float cosine1(float y) {
  const uint32_t bits = std::bit_cast<uint32_t>(y);
  const uint32_t top = (bits >> 20) & 0x7FF;
  if (top <= uint32_t(kTiny)) return 1.0f;
  if (top >= 0x7F8) [[unlikely]]
    return std::cos(y);
  // cos x = sin(x + pi/2): one quarter turn more.
  const Reduced x = reduce1(bits & 0x7FFFFFFF);
  return float(quarter_poly(x.r, x.quarter + 1));
}

// sine1 (or cosine1 when `kCosine`) of four finite lanes, the short and
// the long reduction side by side (the LFO, eight steps at a time).
template <bool kCosine>
[[gnu::target("avx2,fma")]] inline __m128 trig4(__m128 y) {
  const __m128i bits = _mm_castps_si128(y);
  const __m128i abs = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
  const __m128i top = _mm_srli_epi32(abs, 20);
  const __m128i tiny = _mm_cmpgt_epi32(_mm_set1_epi32(kTiny + 1), top);
  const __m128i beyond = _mm_cmpgt_epi32(top, _mm_set1_epi32(kReduced));

  // One reduction step, as reduce1 does below kReduced.
  const __m256d x = _mm256_cvtps_pd(_mm_castsi128_ps(abs));
  __m128i n32 = _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kHalfPiInv)));
  n32 = _mm_srai_epi32(_mm_add_epi32(n32, _mm_set1_epi32(0x800000)), 24);
  __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n32), _mm256_set1_pd(kHalfPi), x);
  __m256i n = _mm256_cvtepi32_epi64(n32);
  const __m128i far = _mm_cmpgt_epi32(top, _mm_set1_epi32(kNearTop));
  if (!_mm_testz_si128(beyond, beyond) && _mm_testz_si128(far, far)) [[likely]] {
    // As trig8_wide: below 2^17, in two parts of pi/2.
    const __m256d shifted = _mm256_fmadd_pd(x, _mm256_set1_pd(kTwoOverPi1), _mm256_set1_pd(kRoundShift));
    const __m256d quarters = _mm256_sub_pd(shifted, _mm256_set1_pd(kRoundShift));
    const __m256d r_near =
        _mm256_fnmadd_pd(quarters, _mm256_set1_pd(kHalfPiLo), _mm256_fnmadd_pd(quarters, _mm256_set1_pd(kHalfPi), x));
    const __m256i beyond64 = _mm256_cvtepi32_epi64(beyond);
    n = _mm256_blendv_epi8(n, _mm256_castpd_si256(shifted), beyond64);
    r = _mm256_blendv_pd(r, r_near, _mm256_castsi256_pd(beyond64));
  } else if (!_mm_testz_si128(beyond, beyond)) {
    // reduce1's long reduction: three 32-bit words of 2/pi by the exponent.
    const __m128i idx = _mm_and_si128(_mm_srli_epi32(abs, 26), _mm_set1_epi32(15));
    const auto* table = reinterpret_cast<const int*>(kTwoOverPi);
    const __m256i w0 = _mm256_cvtepu32_epi64(_mm_i32gather_epi32(table, idx, 4));
    const __m256i w4 = _mm256_cvtepu32_epi64(_mm_i32gather_epi32(table + 4, idx, 4));
    const __m256i w8 = _mm256_cvtepu32_epi64(_mm_i32gather_epi32(table + 8, idx, 4));
    const __m128i m32 =
        _mm_sllv_epi32(_mm_or_si128(_mm_and_si128(abs, _mm_set1_epi32(0xFFFFFF)), _mm_set1_epi32(0x800000)),
                       _mm_and_si128(_mm_srli_epi32(abs, 23), _mm_set1_epi32(7)));
    const __m256i m = _mm256_cvtepu32_epi64(m32);
    __m256i fraction =
        _mm256_or_si256(_mm256_srli_epi64(_mm256_mul_epu32(m, w8), 32), _mm256_slli_epi64(_mm256_mul_epu32(m, w0), 32));
    fraction = _mm256_add_epi64(fraction, _mm256_mul_epu32(m, w4));
    const __m256i n_long = _mm256_srli_epi64(_mm256_add_epi64(fraction, _mm256_set1_epi64x(1ll << 61)), 62);
    fraction = _mm256_sub_epi64(fraction, _mm256_slli_epi64(n_long, 62));
    // The signed 64-bit fraction as a double, rounded once: its signed top
    // and unsigned bottom halves are exact doubles (2^52 + the half, the
    // top's sign bit flipped), added with one rounding.
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    const __m256d lo =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(fraction, _mm256_set1_epi64x(0xFFFFFFFF)),
                                                          _mm256_castpd_si256(two52))),
                      two52);
    const __m256d hi =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(
                          _mm256_xor_si256(_mm256_srli_epi64(fraction, 32), _mm256_set1_epi64x(0x80000000)),
                          _mm256_castpd_si256(two52))),
                      _mm256_set1_pd(0x1p52 + 0x1p31));
    const __m256d wide = _mm256_add_pd(_mm256_mul_pd(hi, _mm256_set1_pd(0x1p32)), lo);
    const __m256i beyond64 = _mm256_cvtepi32_epi64(beyond);
    n = _mm256_blendv_epi8(n, n_long, beyond64);
    r = _mm256_blendv_pd(r, _mm256_mul_pd(wide, _mm256_set1_pd(kHalfPiFixed)), _mm256_castsi256_pd(beyond64));
  }
  // cos x = sin(x + pi/2): one quarter turn more.
  if constexpr (kCosine) n = _mm256_add_epi64(n, _mm256_set1_epi64x(1));

  __m256d v = quarter_polys(r, n);
  // The sine is odd: the argument's sign too.
  if constexpr (!kCosine) {
    v = _mm256_xor_pd(v, _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_srli_epi32(bits, 31)), 63)));
  }
  return _mm_blendv_ps(_mm256_cvtpd_ps(v), kCosine ? _mm_set1_ps(1.0f) : y, _mm_castsi128_ps(tiny));
}

// trig4 of any eight lanes: with some infinite or NaN, lane by lane.
template <bool kCosine>
[[gnu::target("avx2,fma")]] inline __m256 trig8_any(__m256 y) {
  const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(y), 20), _mm256_set1_epi32(0x7FF));
  const __m256i wild = _mm256_cmpgt_epi32(top, _mm256_set1_epi32(0x7F7));
  if (!_mm256_testz_si256(wild, wild)) [[unlikely]] {
    alignas(32) float v[8];
    _mm256_store_ps(v, y);
    for (float& x : v) x = kCosine ? cosine1(x) : sine1(x);
    return _mm256_load_ps(v);
  }
  return _mm256_set_m128(trig4<kCosine>(_mm256_extractf128_ps(y, 1)), trig4<kCosine>(_mm256_castps256_ps128(y)));
}

// trig4 of four lanes that all take its one-step reduction, none
// negative (the LFO in its first seconds), as those lanes take it there.
template <bool kCosine>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 trig4_short(__m128 y) {
  const __m256d x = _mm256_cvtps_pd(y);
  __m128i n32 = _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kHalfPiInv)));
  n32 = _mm_srai_epi32(_mm_add_epi32(n32, _mm_set1_epi32(0x800000)), 24);
  const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n32), _mm256_set1_pd(kHalfPi), x);
  __m256i n = _mm256_cvtepi32_epi64(n32);
  if constexpr (kCosine) n = _mm256_add_epi64(n, _mm256_set1_epi64x(1));
  return _mm256_cvtpd_ps(quarter_polys(r, n));
}

// trig4 of four lanes that all lie past the one-step reduction and below
// 2^17, none negative (the LFO after its first seconds): the two-part
// reduction alone.
template <bool kCosine>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 trig4_near(__m128 y) {
  const __m256d x = _mm256_cvtps_pd(y);
  const __m256d shifted = _mm256_fmadd_pd(x, _mm256_set1_pd(kTwoOverPi1), _mm256_set1_pd(kRoundShift));
  const __m256d quarters = _mm256_sub_pd(shifted, _mm256_set1_pd(kRoundShift));
  const __m256d r =
      _mm256_fnmadd_pd(quarters, _mm256_set1_pd(kHalfPiLo), _mm256_fnmadd_pd(quarters, _mm256_set1_pd(kHalfPi), x));
  __m256i n = _mm256_castpd_si256(shifted);
  if constexpr (kCosine) n = _mm256_add_epi64(n, _mm256_set1_epi64x(1));
  return _mm256_cvtpd_ps(quarter_polys(r, n));
}

// Whether every lane's bits lie within lo to hi (as signed integers, so
// no negative lane does).
[[gnu::target("avx2,fma")]] inline bool all_within8(__m256i bits, int32_t lo, int32_t hi) {
  const __m256i out =
      _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), bits), _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(hi)));
  return _mm256_testz_si256(out, out);
}

// The LFO's sine (or cosine when `kCosine`) of eight lanes: trig8_any, or
// one of trig4's reductions alone where every lane takes it (every fill
// but those where the arguments cross from one to the next).
template <bool kCosine>
[[gnu::target("avx2,fma")]] inline __m256 lfo_trig8(__m256 y) {
  const __m256i bits = _mm256_castps_si256(y);
  if (all_within8(bits, (kReduced + 1) << 20, (kNearTop << 20) | 0xFFFFF)) [[likely]] {
    return _mm256_set_m128(trig4_near<kCosine>(_mm256_extractf128_ps(y, 1)),
                           trig4_near<kCosine>(_mm256_castps256_ps128(y)));
  }
  if (all_within8(bits, (kTiny + 1) << 20, (kReduced << 20) | 0xFFFFF)) {
    return _mm256_set_m128(trig4_short<kCosine>(_mm256_extractf128_ps(y, 1)),
                           trig4_short<kCosine>(_mm256_castps256_ps128(y)));
  }
  return trig8_any<kCosine>(y);
}

// log2(10) as the library's powf works it out for a base of 10 (its table
// of 16 logarithms and a polynomial); only the exponent varies here.
constexpr double kLog2Of10 = 0x1.a934f0979b22dp+1;
// 2^(i/32) less the table index in the exponent bits, the rounding shift
// 1.5 x 2^47 and the polynomial of 2^r for the exponent's rest.
constexpr uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kExp2Shift = 0x1.8p+47;
constexpr double kExp2C0 = 0x1.c6af84b912394p-5;
constexpr double kExp2C1 = 0x1.ebfce50fac4f3p-3;
constexpr double kExp2C2 = 0x1.62e42ff0c52d6p-1;

[[gnu::target("avx2,fma")]] inline float pow10_fma(float yf) {
  const double ylogx = double(yf) * kLog2Of10;
  const double kd_shifted = ylogx + kExp2Shift;
  const uint64_t ki = std::bit_cast<uint64_t>(kd_shifted);
  const double r = ylogx - (kd_shifted - kExp2Shift);
  const double s = std::bit_cast<double>(kExp2Table[ki & 31] + (ki << 47));
  const double z = __builtin_fma(r, kExp2C0, kExp2C1);
  const double r2 = r * r;
  const double y = __builtin_fma(z, r2, __builtin_fma(r, kExp2C2, 1.0));
  return float(y * s);
}

// pow10_fma of four lanes, all within -32 to 0.
[[gnu::target("avx2,fma")]] inline __m128 pow10_4(__m128 yf) {
  const __m256d ylogx = _mm256_mul_pd(_mm256_cvtps_pd(yf), _mm256_set1_pd(kLog2Of10));
  const __m256d kd_shifted = _mm256_add_pd(ylogx, _mm256_set1_pd(kExp2Shift));
  const __m256i ki = _mm256_castpd_si256(kd_shifted);
  const __m256d r = _mm256_sub_pd(ylogx, _mm256_sub_pd(kd_shifted, _mm256_set1_pd(kExp2Shift)));
  const __m256i entry = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExp2Table),
                                               _mm256_and_si256(ki, _mm256_set1_epi64x(31)), 8);
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
  const __m256d z = _mm256_fmadd_pd(r, _mm256_set1_pd(kExp2C0), _mm256_set1_pd(kExp2C1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d y = _mm256_fmadd_pd(z, r2, _mm256_fmadd_pd(r, _mm256_set1_pd(kExp2C2), _mm256_set1_pd(1.0)));
  return _mm256_cvtpd_ps(_mm256_mul_pd(y, s));
}

[[gnu::target("avx2,fma")]] inline float pow10_lane(float y) {
  // Far from 0 the library's exponent and its special cases differ; the
  // synthesizer's attenuations give -4.8 to 0.
  if (!(y >= -32.0f && y <= 0.0f)) [[unlikely]]
    return std::pow(10.0f, y);
  return pow10_fma(y);
}

// Eight lanes: whether any lies past the one-step reduction, and the sines.
[[gnu::target("avx2,fma")]] inline bool beyond_reduction8(__m256 y) {
  const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(y), 20), _mm256_set1_epi32(0x7FF));
  const __m256i beyond = _mm256_cmpgt_epi32(top, _mm256_set1_epi32(kReduced));
  return !_mm256_testz_si256(beyond, beyond);
}
[[gnu::target("avx2,fma")]] inline __m256 sine8(__m256 y) {
  return _mm256_set_m128(sine4(_mm256_extractf128_ps(y, 1)), sine4(_mm256_castps256_ps128(y)));
}

// Eight lanes in one register of doubles, for processors with AVX-512:
// each lane sees sine4's operations, and the powers pow10_fma's.
#define LARKSPIRE_WIDE_LANES 1
#define LARKSPIRE_WIDE_TARGET "avx512f,avx512dq,avx512vl,avx2,fma"

// The sine and cosine polynomials of `kN` registers of reduced arguments,
// each operation on all of them before the next: their latencies overlap.
template <int kN>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void quarter_polys_wide(const __m512d* r,
                                                                                          __m512d* sine,
                                                                                          __m512d* cosine) {
  __m512d r2[kN], r3[kN], r4[kN], r6[kN], r7[kN], s_hi[kN], s_lo[kN], c_lo[kN], c_hi[kN], c_mid[kN];
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) r2[j] = _mm512_mul_pd(r[j], r[j]);
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    r3[j] = _mm512_mul_pd(r2[j], r[j]);
    r4[j] = _mm512_mul_pd(r2[j], r2[j]);
    s_hi[j] = _mm512_fmadd_pd(r2[j], _mm512_set1_pd(kS3), _mm512_set1_pd(kS2));
    c_lo[j] = _mm512_fmadd_pd(r2[j], _mm512_set1_pd(kC1), _mm512_set1_pd(kC0));
    c_hi[j] = _mm512_fmadd_pd(r2[j], _mm512_set1_pd(kC4), _mm512_set1_pd(kC3));
  }
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    r7[j] = _mm512_mul_pd(r3[j], r2[j]);
    s_lo[j] = _mm512_fmadd_pd(r3[j], _mm512_set1_pd(kS1), r[j]);
    r6[j] = _mm512_mul_pd(r2[j], r4[j]);
    c_mid[j] = _mm512_fmadd_pd(r4[j], _mm512_set1_pd(kC2), c_lo[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    sine[j] = _mm512_fmadd_pd(s_hi[j], r7[j], s_lo[j]);
    cosine[j] = _mm512_fmadd_pd(c_hi[j], r6[j], c_mid[j]);
  }
}

// `kN` registers of eight lanes at once, each operation on all of them
// before the next: their latencies overlap.
template <int kN>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void sines_wide(const __m256* y, __m256* out) {
  __mmask8 tiny[kN];
  __m512d x[kN], r[kN], sine[kN], cosine[kN];
  __m512i n[kN];
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) x[j] = _mm512_cvtps_pd(y[j]);
    // n in 64-bit lanes: the truncated product is below 2^31 either way, and
    // no conversion crosses between the halves.
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) n[j] = _mm512_cvttpd_epi64(_mm512_mul_pd(x[j], _mm512_set1_pd(kHalfPiInv)));
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) n[j] = _mm512_srai_epi64(_mm512_add_epi64(n[j], _mm512_set1_epi64(0x800000)), 24);
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) r[j] = _mm512_fnmadd_pd(_mm512_cvtepi64_pd(n[j]), _mm512_set1_pd(kHalfPi), x[j]);
  quarter_polys_wide<kN>(r, sine, cosine);
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    const __mmask8 odd = _mm512_test_epi64_mask(n[j], _mm512_set1_epi64(1));
    const __m512i flip = _mm512_slli_epi64(_mm512_and_si512(n[j], _mm512_set1_epi64(2)), 62);
    x[j] = _mm512_xor_pd(_mm512_mask_blend_pd(odd, sine[j], cosine[j]), _mm512_castsi512_pd(flip));
  }
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(y[j]), 20), _mm256_set1_epi32(0x7FF));
    tiny[j] = _mm256_cmpgt_epi32_mask(_mm256_set1_epi32(kTiny + 1), top);
    out[j] = _mm256_mask_blend_ps(tiny[j], _mm512_cvtpd_ps(x[j]), y[j]);
  }
}

// sines_wide of the arguments `turns` x kTurn (each product rounded to a
// float), for turns within ±4. The product times 2/pi is four times the
// turns within 2 x 10^-6, so four times the turns rounded gives the quarter
// turn n without waiting for the product, its widening and the library's
// way to n. The two n differ only at a few turns next to odd eighths, where
// the other n's polynomial gives the same float (Vrc7Sine tests every turn
// there). No turns may be -0 (as sine4_no_minus_zero: tiny ones come out
// as themselves without a blend).
constexpr float kTurn = 6.2831855f;
template <int kN>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void turn_sines_wide(const __m256* turns,
                                                                                       __m256* out) {
  __m256 y[kN];
  __m256i n[kN];
  __m512d r[kN], sine[kN], cosine[kN], v[kN];
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    y[j] = _mm256_mul_ps(turns[j], _mm256_set1_ps(kTurn));
    // The turns to the nearest quarter (n/4) in one rounding, as soon as
    // the product: x - (n/4) x 2pi is x - n pi/2, the same exact product.
    const __m256 quarter_turns =
        _mm256_roundscale_ps(turns[j], (2 << 4) | _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    n[j] = _mm256_cvttps_epi32(_mm256_mul_ps(quarter_turns, _mm256_set1_ps(4.0f)));
    r[j] = _mm512_fnmadd_pd(_mm512_cvtps_pd(quarter_turns), _mm512_set1_pd(4.0 * kHalfPi), _mm512_cvtps_pd(y[j]));
  }
  quarter_polys_wide<kN>(r, sine, cosine);
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) {
    // The cosine's polynomial for odd n, negated when n & 2.
    v[j] = _mm512_mask_blend_pd(_mm256_test_epi32_mask(n[j], _mm256_set1_epi32(1)), sine[j], cosine[j]);
    v[j] = _mm512_mask_xor_pd(v[j], _mm256_test_epi32_mask(n[j], _mm256_set1_epi32(2)), v[j], _mm512_set1_pd(-0.0));
  }
#pragma GCC unroll 4
  for (int j = 0; j < kN; ++j) out[j] = _mm512_cvtpd_ps(v[j]);
}

[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline __m256 sine8_wide(__m256 y) {
  __m256 out;
  sines_wide<1>(&y, &out);
  return out;
}

// pow10_fma of eight lanes, all within -32 to 0.
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline __m256 pow10_wide(__m256 yf) {
  const __m512d ylogx = _mm512_mul_pd(_mm512_cvtps_pd(yf), _mm512_set1_pd(kLog2Of10));
  const __m512d kd_shifted = _mm512_add_pd(ylogx, _mm512_set1_pd(kExp2Shift));
  const __m512i ki = _mm512_castpd_si512(kd_shifted);
  const __m512d r = _mm512_sub_pd(ylogx, _mm512_sub_pd(kd_shifted, _mm512_set1_pd(kExp2Shift)));
  // The table's 32 entries from four registers by the index's low five bits.
  const __m512i* table = reinterpret_cast<const __m512i*>(kExp2Table);
  const __m512i low = _mm512_permutex2var_epi64(_mm512_loadu_si512(table), ki, _mm512_loadu_si512(table + 1));
  const __m512i high = _mm512_permutex2var_epi64(_mm512_loadu_si512(table + 2), ki, _mm512_loadu_si512(table + 3));
  const __m512i entry = _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, _mm512_set1_epi64(16)), low, high);
  const __m512d s = _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_slli_epi64(ki, 47)));
  const __m512d z = _mm512_fmadd_pd(r, _mm512_set1_pd(kExp2C0), _mm512_set1_pd(kExp2C1));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d y = _mm512_fmadd_pd(z, r2, _mm512_fmadd_pd(r, _mm512_set1_pd(kExp2C2), _mm512_set1_pd(1.0)));
  return _mm512_cvtpd_ps(_mm512_mul_pd(y, s));
}

// kTwoOverPi[idx + k] of eight lanes (idx in the low eight 32-bit lanes),
// in 64-bit lanes.
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline __m512i two_over_pi_word8(__m512i table_lo, __m512i table_hi, __m512i idx,
                                                                        int k) {
  const __m512i at = _mm512_add_epi32(idx, _mm512_set1_epi32(k));
  return _mm512_cvtepu32_epi64(_mm512_castsi512_si256(_mm512_permutex2var_epi32(table_lo, at, table_hi)));
}

// sine1 (or cosine1 when `kCosine`) of eight finite lanes, the short and
// the long reduction side by side: the LFO's arguments, worked out eight
// steps at a time.
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 trig8_wide(__m256 y) {
  const __m256i bits = _mm256_castps_si256(y);
  const __m256i abs = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
  const __m256i top = _mm256_srli_epi32(abs, 20);
  const __mmask8 tiny = _mm256_cmpgt_epi32_mask(_mm256_set1_epi32(kTiny + 1), top);
  const __mmask8 beyond = _mm256_cmpgt_epi32_mask(top, _mm256_set1_epi32(kReduced));

  __m512i n;
  __m512d r;
  if (beyond != 0xFF) {
    // One reduction step, as reduce1 does below kReduced.
    const __m512d x = _mm512_cvtps_pd(_mm256_castsi256_ps(abs));
    n = _mm512_cvttpd_epi64(_mm512_mul_pd(x, _mm512_set1_pd(kHalfPiInv)));
    n = _mm512_srai_epi64(_mm512_add_epi64(n, _mm512_set1_epi64(0x800000)), 24);
    r = _mm512_fnmadd_pd(_mm512_cvtepi64_pd(n), _mm512_set1_pd(kHalfPi), x);
  } else {
    // Every lane past it (the LFO after its first seconds): the two-part
    // or the long reduction alone.
    n = _mm512_setzero_si512();
    r = _mm512_setzero_pd();
  }
  if (beyond != 0 && _mm256_cmpgt_epi32_mask(top, _mm256_set1_epi32(kNearTop)) == 0) [[likely]] {
    // Past the one-step reduction but below 2^17 (the LFO's arguments stay
    // below 20600): x less n pi/2 in two parts. The first leaves a multiple
    // of 2^-52 under 1, exact; the second, the rest of pi/2, rounds once.
    // This r is not the long reduction's to the bit, but its sine and
    // cosine are, for every float there (Vrc7Lfo tests them all).
    const __m512d x = _mm512_cvtps_pd(_mm256_castsi256_ps(abs));
    // n in the low bits of the rounding shift's sum.
    const __m512d shifted = _mm512_fmadd_pd(x, _mm512_set1_pd(kTwoOverPi1), _mm512_set1_pd(kRoundShift));
    const __m512d quarters = _mm512_sub_pd(shifted, _mm512_set1_pd(kRoundShift));
    const __m512d r_near =
        _mm512_fnmadd_pd(quarters, _mm512_set1_pd(kHalfPiLo), _mm512_fnmadd_pd(quarters, _mm512_set1_pd(kHalfPi), x));
    n = _mm512_mask_blend_epi64(beyond, n, _mm512_castpd_si512(shifted));
    r = _mm512_mask_blend_pd(beyond, r, r_near);
  } else if (beyond != 0) {
    // reduce1's long reduction: three 32-bit words of 2/pi by the exponent.
    const __m512i table_lo = _mm512_loadu_si512(kTwoOverPi);
    const __m512i table_hi = _mm512_maskz_loadu_epi32(0xFF, kTwoOverPi + 16);
    const __m512i idx = _mm512_zextsi256_si512(_mm256_and_si256(_mm256_srli_epi32(abs, 26), _mm256_set1_epi32(15)));
    const __m256i m32 = _mm256_sllv_epi32(
        _mm256_or_si256(_mm256_and_si256(abs, _mm256_set1_epi32(0xFFFFFF)), _mm256_set1_epi32(0x800000)),
        _mm256_and_si256(_mm256_srli_epi32(abs, 23), _mm256_set1_epi32(7)));
    const __m512i m = _mm512_cvtepu32_epi64(m32);
    __m512i fraction =
        _mm512_or_si512(_mm512_srli_epi64(_mm512_mul_epu32(m, two_over_pi_word8(table_lo, table_hi, idx, 8)), 32),
                        _mm512_slli_epi64(_mm512_mul_epu32(m, two_over_pi_word8(table_lo, table_hi, idx, 0)), 32));
    fraction = _mm512_add_epi64(fraction, _mm512_mul_epu32(m, two_over_pi_word8(table_lo, table_hi, idx, 4)));
    const __m512i n_long = _mm512_srli_epi64(_mm512_add_epi64(fraction, _mm512_set1_epi64(1ll << 61)), 62);
    fraction = _mm512_sub_epi64(fraction, _mm512_slli_epi64(n_long, 62));
    n = _mm512_mask_blend_epi64(beyond, n, n_long);
    r = _mm512_mask_blend_pd(beyond, r, _mm512_mul_pd(_mm512_cvtepi64_pd(fraction), _mm512_set1_pd(kHalfPiFixed)));
  }
  // cos x = sin(x + pi/2): one quarter turn more.
  if constexpr (kCosine) n = _mm512_add_epi64(n, _mm512_set1_epi64(1));

  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d r3 = _mm512_mul_pd(r2, r);
  const __m512d s_hi = _mm512_fmadd_pd(r2, _mm512_set1_pd(kS3), _mm512_set1_pd(kS2));
  const __m512d r7 = _mm512_mul_pd(r3, r2);
  const __m512d s_lo = _mm512_fmadd_pd(r3, _mm512_set1_pd(kS1), r);
  const __m512d sine = _mm512_fmadd_pd(s_hi, r7, s_lo);
  const __m512d r4 = _mm512_mul_pd(r2, r2);
  const __m512d c_lo = _mm512_fmadd_pd(r2, _mm512_set1_pd(kC1), _mm512_set1_pd(kC0));
  const __m512d c_hi = _mm512_fmadd_pd(r2, _mm512_set1_pd(kC4), _mm512_set1_pd(kC3));
  const __m512d r6 = _mm512_mul_pd(r2, r4);
  const __m512d c_mid = _mm512_fmadd_pd(r4, _mm512_set1_pd(kC2), c_lo);
  const __m512d cosine = _mm512_fmadd_pd(c_hi, r6, c_mid);

  const __mmask8 odd = _mm512_test_epi64_mask(n, _mm512_set1_epi64(1));
  __m512i flip = _mm512_slli_epi64(_mm512_and_si512(n, _mm512_set1_epi64(2)), 62);
  // The sine is odd: the argument's sign too (negation commutes with the
  // rounding to float).
  if constexpr (!kCosine)
    flip = _mm512_xor_si512(flip, _mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm256_srli_epi32(bits, 31)), 63));
  const __m512d v = _mm512_xor_pd(_mm512_mask_blend_pd(odd, sine, cosine), _mm512_castsi512_pd(flip));
  return _mm256_mask_blend_ps(tiny, _mm512_cvtpd_ps(v), kCosine ? _mm256_set1_ps(1.0f) : y);
}

// trig8_wide's polynomials from the reduced argument `r` and its quarter
// turns `n`, for lanes not negative.
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 quarter_turns_wide(__m512d r, __m512i n) {
  if constexpr (kCosine) n = _mm512_add_epi64(n, _mm512_set1_epi64(1));
  __m512d sine, cosine;
  quarter_polys_wide<1>(&r, &sine, &cosine);
  const __mmask8 odd = _mm512_test_epi64_mask(n, _mm512_set1_epi64(1));
  const __m512i flip = _mm512_slli_epi64(_mm512_and_si512(n, _mm512_set1_epi64(2)), 62);
  return _mm512_cvtpd_ps(_mm512_xor_pd(_mm512_mask_blend_pd(odd, sine, cosine), _mm512_castsi512_pd(flip)));
}

// trig8_wide of eight lanes that all lie past the one-step reduction and
// below 2^17, none negative (the LFO after its first seconds), as those
// lanes take it there: the two-part reduction alone.
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 trig8_near_wide(__m256 y) {
  const __m512d x = _mm512_cvtps_pd(y);
  const __m512d shifted = _mm512_fmadd_pd(x, _mm512_set1_pd(kTwoOverPi1), _mm512_set1_pd(kRoundShift));
  const __m512d quarters = _mm512_sub_pd(shifted, _mm512_set1_pd(kRoundShift));
  const __m512d r =
      _mm512_fnmadd_pd(quarters, _mm512_set1_pd(kHalfPiLo), _mm512_fnmadd_pd(quarters, _mm512_set1_pd(kHalfPi), x));
  return quarter_turns_wide<kCosine>(r, _mm512_castpd_si512(shifted));
}

// trig8_wide of eight lanes that all take its one-step reduction, none
// negative (the LFO in its first seconds), as those lanes take it there.
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 trig8_short_wide(__m256 y) {
  const __m512d x = _mm512_cvtps_pd(y);
  __m512i n = _mm512_cvttpd_epi64(_mm512_mul_pd(x, _mm512_set1_pd(kHalfPiInv)));
  n = _mm512_srai_epi64(_mm512_add_epi64(n, _mm512_set1_epi64(0x800000)), 24);
  return quarter_turns_wide<kCosine>(_mm512_fnmadd_pd(_mm512_cvtepi64_pd(n), _mm512_set1_pd(kHalfPi), x), n);
}

// Whether every lane's bits lie within lo to hi as unsigned integers (so
// no negative lane does).
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline bool all_within8_wide(__m256 y, uint32_t lo, uint32_t hi) {
  const __m256i bits = _mm256_castps_si256(y);
  return (_mm256_cmplt_epu32_mask(bits, _mm256_set1_epi32(int(lo))) |
          _mm256_cmpgt_epu32_mask(bits, _mm256_set1_epi32(int(hi)))) == 0;
}

// Eight lanes of which some are infinite or NaN (the library's own path).
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline bool any_not_finite8(__m256 y) {
  const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(y), 20), _mm256_set1_epi32(0x7FF));
  return _mm256_cmpgt_epi32_mask(top, _mm256_set1_epi32(0x7F7)) != 0;
}

// trig8_wide of any eight lanes: with some infinite or NaN, lane by lane.
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 trig8_any_wide(__m256 y) {
  if (any_not_finite8(y)) [[unlikely]] {
    alignas(32) float v[8];
    _mm256_store_ps(v, y);
    for (float& x : v) x = kCosine ? cosine1(x) : sine1(x);
    return _mm256_load_ps(v);
  }
  return trig8_wide<kCosine>(y);
}

// The LFO's sine (or cosine when `kCosine`) of eight lanes: trig8_any_wide,
// or one of its reductions alone where all lanes take it (every fill but
// those where the arguments cross from one to the next).
template <bool kCosine>
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 lfo_trig8_wide(__m256 y) {
  if (all_within8_wide(y, (kReduced + 1) << 20, (kNearTop << 20) | 0xFFFFF)) [[likely]]
    return trig8_near_wide<kCosine>(y);
  if (all_within8_wide(y, (kTiny + 1) << 20, (kReduced << 20) | 0xFFFFF)) return trig8_short_wide<kCosine>(y);
  return trig8_any_wide<kCosine>(y);
}

}  // namespace nes::vrc7_lanes

#endif
