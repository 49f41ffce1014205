#include "mappers/vrc7_sine.h"

#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LARKSPIRE_FAST_SINE 1
#endif

namespace nes {

#if defined(LARKSPIRE_FAST_SINE)

namespace {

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
// up to kTiny the sine is x itself, up to kQuarter (below pi/4) no
// reduction, up to kReduced (below 120) a one-step reduction. Larger
// arguments, infinities and NaN go to the library.
constexpr int kTiny = 0x397;
constexpr int kQuarter = 0x3F3;
constexpr int kReduced = 0x42E;

[[gnu::target("avx2,fma")]] inline __m128i top12(__m128 y) {
  return _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7FF));
}

[[gnu::target("avx2,fma")]] inline bool beyond_reduction(__m128 lo, __m128 hi) {
  const __m128i limit = _mm_set1_epi32(kReduced);
  const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi32(top12(lo), limit), _mm_cmpgt_epi32(top12(hi), limit));
  return !_mm_testz_si128(beyond, beyond);
}

// Lanes within the one-step reduction.
[[gnu::target("avx2,fma")]] inline __m128 sine4(__m128 y) {
  const __m128i top = top12(y);
  const __m128i tiny = _mm_cmpgt_epi32(_mm_set1_epi32(kTiny + 1), top);
  const __m128i quarter = _mm_cmpgt_epi32(_mm_set1_epi32(kQuarter + 1), top);

  const __m256d x = _mm256_cvtps_pd(y);
  // n = nearest quarter turn, from the truncated 2^24-scaled product.
  __m128i n = _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kHalfPiInv)));
  n = _mm_srai_epi32(_mm_add_epi32(n, _mm_set1_epi32(0x800000)), 24);
  n = _mm_andnot_si128(quarter, n);
  const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), _mm256_set1_pd(kHalfPi), x);
  const __m256d r2 = _mm256_mul_pd(r, r);

  // Sine polynomial (even n).
  const __m256d r3 = _mm256_mul_pd(r2, r);
  const __m256d s_hi = _mm256_fmadd_pd(r2, _mm256_set1_pd(kS3), _mm256_set1_pd(kS2));
  const __m256d r7 = _mm256_mul_pd(r3, r2);
  const __m256d s_lo = _mm256_fmadd_pd(r3, _mm256_set1_pd(kS1), r);
  const __m256d sine = _mm256_fmadd_pd(s_hi, r7, s_lo);
  // Cosine polynomial (odd n).
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d c_lo = _mm256_fmadd_pd(r2, _mm256_set1_pd(kC1), _mm256_set1_pd(kC0));
  const __m256d c_hi = _mm256_fmadd_pd(r2, _mm256_set1_pd(kC4), _mm256_set1_pd(kC3));
  const __m256d r6 = _mm256_mul_pd(r2, r4);
  const __m256d c_mid = _mm256_fmadd_pd(r4, _mm256_set1_pd(kC2), c_lo);
  const __m256d cosine = _mm256_fmadd_pd(c_hi, r6, c_mid);

  // Both polynomials are odd or even to the bit, so the library's sign and
  // table choices come down to negating the result when n & 2.
  const __m256i n64 = _mm256_cvtepi32_epi64(n);
  const __m256d odd = _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_setzero_si256(),
                                                           _mm256_and_si256(n64, _mm256_set1_epi64x(1))));
  const __m256i flip = _mm256_slli_epi64(_mm256_and_si256(n64, _mm256_set1_epi64x(2)), 62);
  const __m256d v = _mm256_xor_pd(_mm256_blendv_pd(sine, cosine, odd), _mm256_castsi256_pd(flip));
  return _mm_blendv_ps(_mm256_cvtpd_ps(v), y, _mm_castsi128_ps(tiny));
}

// Arguments past the one-step reduction: never in the synthesizer's range.
[[gnu::noinline, gnu::cold]] void library_lanes(float* arg) {
  for (int i = 0; i < 8; ++i) arg[i] = std::sin(arg[i]);
}

[[gnu::target("avx2,fma")]] void sine_lanes_avx2(float* arg) {
  const __m128 lo = _mm_loadu_ps(arg);
  const __m128 hi = _mm_loadu_ps(arg + 4);
  if (beyond_reduction(lo, hi)) [[unlikely]] {
    library_lanes(arg);
    return;
  }
  _mm_storeu_ps(arg, sine4(lo));
  _mm_storeu_ps(arg + 4, sine4(hi));
}

}  // namespace

bool fast_sine_usable() {
  // The library picks its FMA sine on exactly these processors.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void sine_lanes(float* arg) { sine_lanes_avx2(arg); }

#else

bool fast_sine_usable() { return false; }

void sine_lanes(float* arg) {
  for (int i = 0; i < 8; ++i) arg[i] = std::sin(arg[i]);
}

#endif

}  // namespace nes
