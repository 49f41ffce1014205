// The FM synthesizer's sine and power of two, of our own: plain additions
// and multiplications in doubles, in a fixed order and never fused, so one
// lane (a double) and many (a GCC vector of doubles) give the same bits on
// every processor and with every C library. Both are accurate to some 2^-35
// of the result, so their floats are almost always the nearest ones.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace nes::vrc7_math {

// The signed integers of the same width and lanes as D, floats or doubles
// (a comparison's result for a vector).
template <class D>
using Ints = std::conditional_t<
    std::is_same_v<D, double>, int64_t,
    std::conditional_t<std::is_same_v<D, float>, int32_t, decltype(std::declval<D>() < std::declval<D>())>>;

// The doubles of the lanes of F (floats), and back.
template <class D, class F>
[[gnu::always_inline]] constexpr D convert(F x) {
  if constexpr (std::is_arithmetic_v<F>) {
    return static_cast<D>(x);
  } else {
    return __builtin_convertvector(x, D);
  }
}
// The widening of floats to doubles D where no set of instructions has a
// quicker one of its own.
template <class D>
struct Widen {
  template <class F>
  [[gnu::always_inline]] static constexpr D widen(F x) {
    return convert<D>(x);
  }
};

// The routines' constants, by index into kConstants.
enum Constant : int {
  // 1.5 x 2^52: x + it rounds x to a whole number (ties to even) for |x|
  // below 2^51, which the sum's low bits hold in two's complement.
  kRound,
  // 1/pi, and pi in two parts: the first of 39 bits, so that a whole
  // number of half turns below 2^13 (or one less a half) times it is exact.
  kInvPi,
  kPi1,
  kPi2,
  // sin r = r + r^3 x (s1 + s2 r^2 + ... + s5 r^8) for |r| <= pi/2, within
  // 2.5 x 10^-11 of the result (fitted by scripts/vrc7-fit-math.py).
  kSin1,
  kSin5 = kSin1 + 4,
  // 2^f = 1 + f x (e1 + e2 f + ... + e7 f^6) for |f| <= 1/2, within
  // 5.4 x 10^-11 of the result.
  kExp2One,
  kExp2First,
  kExp2Last = kExp2First + 6,
  kLog2Of10,
  kConstantCount
};
inline constexpr double kConstants[kConstantCount] = {
    0x1.8p52,
    0x1.45f306dc9c883p-2,
    0x1.921fb5444p1,
    0x1.68c234c4c6629p-38,
    -0x1.55555546e40edp-3,
    0x1.11110c2ddc24fp-7,
    -0x1.a017d1b5ab218p-13,
    0x1.716f9714c0b63p-19,
    -0x1.9a55a555bedabp-26,
    1.0,
    0x1.62e42ff19c172p-1,
    0x1.ebfbe0798b12fp-3,
    0x1.c6b089a131fa7p-5,
    0x1.3b29f224fa4c3p-7,
    0x1.5d8b7f9df52a6p-10,
    0x1.445d850c544dcp-13,
    0x1.fce10aebbfcddp-17,
    0x1.a934f0979a371p1,
};

// Where a routine reads its constants: plain numbers, which the compiler
// spreads over the lanes itself...
struct Numbers {
  constexpr double operator[](int i) const { return kConstants[i]; }
};

// ... or, for vectors, whole vectors read from memory as operands of the
// lane operations (numbers would each be spread again before each use
// where registers run short). Each constant eight times over.
alignas(64) inline constexpr auto kRepeated = [] {
  std::array<std::array<double, 8>, kConstantCount> t{};
  for (int i = 0; i < kConstantCount; ++i) t[i].fill(kConstants[i]);
  return t;
}();
template <class D>
struct Vectors {
  const double* at;
  [[gnu::always_inline]] D operator[](int i) const {
    D v;
    std::memcpy(&v, at + 8 * i, sizeof v);
    return v;
  }
};
template <class D>
[[gnu::always_inline]] inline Vectors<D> vectors() {
  const double* at = kRepeated[0].data();
  asm("" : "+r"(at));  // hidden, so that the loads stay loads
  return {at};
}

// sin r from the reduced argument r (|r| <= pi/2 and a hair): the
// polynomial in r^2 split in two, so that a step's modulator sines, which
// wait for the step before, wait for as few results one after another as
// may be.
template <class D, class K>
[[gnu::always_inline]] constexpr D reduced_sine(D r, K k) {
  const D z = r * r;
  const D z2 = z * z;
  const D rz = r * z;
  const D low = k[kSin1] + k[kSin1 + 1] * z;
  const D high = (k[kSin1 + 2] + k[kSin1 + 3] * z) + z2 * k[kSin5];
  return (r + rz * low) + (rz * z2) * high;
}

// (-1)^n sin x from a whole number n of half turns nearest x or next to
// it: x less n half turns, the first product and the difference exact.
template <class D, class K>
[[gnu::always_inline]] constexpr D half_turn_sine(D x, D n, K k) {
  return reduced_sine((x - n * k[kPi1]) - n * k[kPi2], k);
}

// sin x for |x| below 25,000 (the synthesizer's arguments stay below
// 21,000): x less the nearest whole number n of half turns, whose sine
// changes sign with n.
template <class D, class K = Numbers>
[[gnu::always_inline]] constexpr D sine(D x, K k = {}) {
  const D t = x * k[kInvPi] + k[kRound];
  const D v = half_turn_sine(x, t - k[kRound], k);
  return std::bit_cast<D>(std::bit_cast<Ints<D>>(v) ^ (std::bit_cast<Ints<D>>(t) << 63));
}

// sin(x + shift x pi) for shift 0 (the sine) or 1/2 (the cosine), by lane:
// the nearest whole number n to x/pi + shift, and x less n - shift half
// turns (exact).
template <class D, class K = Numbers>
[[gnu::always_inline]] constexpr D shifted_sine(D x, D shift, K k = {}) {
  const D t = (x * k[kInvPi] + shift) + k[kRound];
  const D v = half_turn_sine(x, (t - k[kRound]) - shift, k);
  return std::bit_cast<D>(std::bit_cast<Ints<D>>(v) ^ (std::bit_cast<Ints<D>>(t) << 63));
}

// The float sin(u x 2pi), the product rounded to a float first, for |u|
// below 2^21 turns (floats F, worked out in doubles D). The half turns are
// rounded from 2u beside the product, not from the product: the modulators'
// sines follow their feedback, and so each step the last, and this takes
// the rounding off that path. Near an odd quarter turn the two may differ
// by one, which leaves the sine a hair past pi/2 and its sign turned with
// it.
template <class F, class D, class K = Numbers, class W = Widen<D>>
[[gnu::always_inline]] inline F turn_sine(F u, K k = {}) {
  constexpr float kTwoPi = 6.2831855f;
  // 1.5 x 2^23: as kRound for floats below 2^22.
  constexpr float kRoundFloat = 0x1.8p23f;
  const F x = u * kTwoPi;
  const F t = (u + u) + kRoundFloat;
  const F v = convert<F>(half_turn_sine(W::widen(x), W::widen(t - kRoundFloat), k));
  return std::bit_cast<F>(std::bit_cast<Ints<F>>(v) ^ (std::bit_cast<Ints<F>>(t) << 31));
}

// 2^z for |z| below 1000: 2^k x 2^f for the nearest whole number k, k put
// straight into the exponent.
template <class D, class K = Numbers>
[[gnu::always_inline]] constexpr D exp2(D z, K k = {}) {
  const D t = z + k[kRound];
  const D whole = t - k[kRound];
  const D f = z - whole;
  // The polynomial in pairs of terms (Estrin's order), for the same reason
  // as the sine's: a tremolo's amplitude waits for it each step.
  const D f2 = f * f;
  const D f4 = f2 * f2;
  const D low = (k[kExp2First] + k[kExp2First + 1] * f) + f2 * (k[kExp2First + 2] + k[kExp2First + 3] * f);
  const D high = (k[kExp2First + 4] + k[kExp2First + 5] * f) + f2 * k[kExp2Last];
  const D v = k[kExp2One] + f * (low + f4 * high);
  return std::bit_cast<D>(std::bit_cast<Ints<D>>(v) +
                          ((std::bit_cast<Ints<D>>(t) - std::bit_cast<int64_t>(kConstants[kRound])) << 52));
}

// 10^y for the synthesizer's amplitudes (y from -4.8 to 0).
template <class D, class K = Numbers>
[[gnu::always_inline]] constexpr D pow10(D y, K k = {}) {
  return exp2(y * k[kLog2Of10], k);
}

}  // namespace nes::vrc7_math
