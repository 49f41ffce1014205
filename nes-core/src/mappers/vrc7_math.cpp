/*
 * Computes sines, cosines and powers of ten for single floats, and sines or cosines for arrays of
 * eight, with AVX2 and FMA lane kernels where LARKSPIRE_FAST_SINE is defined and with the standard
 * library elsewhere. The array routines overwrite their input and need no alignment. In the fast
 * build the entry points run those instructions without testing the processor, so callers must ask
 * fast_math_usable first; the wide flag likewise only picks a path.
 */
#include "mappers/vrc7_math.h"

#include <bit>
#include <cmath>

#include "mappers/vrc7_lanes.h"

namespace nes {

#if defined(LARKSPIRE_FAST_SINE)

namespace {

using namespace vrc7_lanes;

// Arguments past the one-step reduction: never in the synthesizer's range.
[[gnu::noinline, gnu::cold]] void library_lanes(float* arg) {
  for (int i = 0; i < 8; ++i) arg[i] = std::sin(arg[i]);
}

[[gnu::target("avx2,fma")]] void sine_lanes_avx2(float* arg) {
  const __m128 lo = _mm_loadu_ps(arg);
  const __m128 hi = _mm_loadu_ps(arg + 4);
  // One test covers both halves before either is stored, so a single large lane sends all eight
  // original arguments to the library.
  if (beyond_reduction(lo, hi)) [[unlikely]] {
    library_lanes(arg);
    return;
  }
  _mm_storeu_ps(arg, sine4(lo));
  _mm_storeu_ps(arg + 4, sine4(hi));
}

}  // namespace

[[gnu::target("avx2,fma")]] float pow10(float y) { return pow10_lane(y); }
[[gnu::target("avx2,fma")]] float sine(float y) { return sine1(y); }
[[gnu::target("avx2,fma")]] float cosine(float y) { return cosine1(y); }

bool fast_math_usable() {
  // The library picks its FMA sine on exactly these processors.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void sine_lanes(float* arg) { sine_lanes_avx2(arg); }

// Has no range test and no library fallback, unlike sine_lanes_avx2, so the caller must keep the
// arguments within the kernel's range.
[[gnu::target("avx2,fma")]] void sine_lanes_no_minus_zero(float* arg) {
  _mm_storeu_ps(arg, sine4_no_minus_zero(_mm_loadu_ps(arg)));
  _mm_storeu_ps(arg + 4, sine4_no_minus_zero(_mm_loadu_ps(arg + 4)));
}

#if defined(LARKSPIRE_WIDE_LANES)
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] void turn_sine_lanes_wide(float* turns) {
  const __m256 t = _mm256_loadu_ps(turns);
  __m256 out;
  turn_sines_wide<1>(&t, &out);
  _mm256_storeu_ps(turns, out);
}
#endif
[[gnu::target("avx2,fma")]] void turn_sine_lanes_avx2(float* turns) {
  _mm_storeu_ps(turns, turn_sine4_no_minus_zero(_mm_loadu_ps(turns)));
  _mm_storeu_ps(turns + 4, turn_sine4_no_minus_zero(_mm_loadu_ps(turns + 4)));
}

void turn_sine_lanes(float* turns, bool wide) {
#if defined(LARKSPIRE_WIDE_LANES)
  // Without LARKSPIRE_WIDE_LANES the flag has no effect and the AVX2 version runs.
  if (wide) {
    turn_sine_lanes_wide(turns);
    return;
  }
#endif
  turn_sine_lanes_avx2(turns);
}

#if defined(LARKSPIRE_WIDE_LANES)
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] void lfo_lanes_wide(float* arg, bool cosine) {
  const __m256 y = _mm256_loadu_ps(arg);
  // One flag serves all eight lanes, so the choice is made once, outside the arithmetic.
  _mm256_storeu_ps(arg, cosine ? lfo_trig8_wide<true>(y) : lfo_trig8_wide<false>(y));
}
#endif
[[gnu::target("avx2,fma")]] void lfo_lanes_avx2(float* arg, bool cosine) {
  const __m256 y = _mm256_loadu_ps(arg);
  _mm256_storeu_ps(arg, cosine ? lfo_trig8<true>(y) : lfo_trig8<false>(y));
}

void lfo_lanes(float* arg, bool cosine, bool wide) {
#if defined(LARKSPIRE_WIDE_LANES)
  if (wide) {
    lfo_lanes_wide(arg, cosine);
    return;
  }
#endif
  (void)wide;
  lfo_lanes_avx2(arg, cosine);
}

#else

bool fast_math_usable() { return false; }

float pow10(float y) { return std::pow(10.0f, y); }
float sine(float y) { return std::sin(y); }
float cosine(float y) { return std::cos(y); }

void sine_lanes(float* arg) {
  for (int i = 0; i < 8; ++i) arg[i] = std::sin(arg[i]);
}

void sine_lanes_no_minus_zero(float* arg) { sine_lanes(arg); }

void turn_sine_lanes(float* turns, bool) {
  // Turns become radians in float: 0.25 gives about 1.5708, whose sine is 1.
  for (int i = 0; i < 8; ++i) turns[i] = std::sin(turns[i] * 6.2831855f);
}

void lfo_lanes(float* arg, bool cosine, bool) {
  for (int i = 0; i < 8; ++i) arg[i] = cosine ? std::cos(arg[i]) : std::sin(arg[i]);
}

#endif

}  // namespace nes
