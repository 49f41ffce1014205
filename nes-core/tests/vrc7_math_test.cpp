// The synthesizer's own sines and powers of ten must give the C library's
// bits: they replace its calls in a step whose output is fingerprinted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mappers/vrc7_fm.h"
#include "mappers/vrc7_math.h"

namespace nes::vrc7_math_test {
namespace {

void expect_library_bits(const std::vector<float>& xs, void (*lanes_sine)(float*) = sine_lanes) {
  size_t wrong = 0;
  for (size_t at = 0; at < xs.size(); at += 8) {
    std::array<float, 8> lanes{};
    for (size_t i = 0; i < 8 && at + i < xs.size(); ++i) lanes[i] = xs[at + i];
    const std::array<float, 8> in = lanes;
    lanes_sine(lanes.data());
    for (size_t i = 0; i < 8; ++i) {
      const float want = std::sin(in[i]);
      const bool same =
          std::isnan(want) ? std::isnan(lanes[i]) : std::bit_cast<uint32_t>(lanes[i]) == std::bit_cast<uint32_t>(want);
      if (!same && ++wrong <= 5) {
        ADD_FAILURE() << std::hexfloat << "sin(" << in[i] << ") gave " << lanes[i] << ", the library " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << xs.size() << " arguments";
}

TEST(Vrc7Sine, EdgesOfEachRangeGiveTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine";
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> xs = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f,
                           kInf, -kInf, std::numeric_limits<float>::quiet_NaN()};
  // Around the bounds between the ways a lane is worked out (x itself, no
  // reduction, one reduction step, the library's own path) and around
  // multiples of pi/4, where the quarter turn n changes.
  std::vector<float> centres = {0x1p-12f, 0x1p-11f, 0.785398f, 120.0f};
  for (int k = 1; k <= 152; ++k) centres.push_back(float(k) * 0.78539816f);
  for (const float c : centres) {
    for (const float sign : {1.0f, -1.0f}) {
      const uint32_t bits = std::bit_cast<uint32_t>(c);
      for (uint32_t d = 0; d < 64; ++d) {
        xs.push_back(sign * std::bit_cast<float>(bits + d - 32));
      }
    }
  }
  expect_library_bits(xs);
}

// The step's sines skip the blend that keeps tiny arguments as they are:
// the polynomial must give them itself, down to the smallest subnormal.
TEST(Vrc7Sine, TinyArgumentsComeOutAsThemselvesWithoutTheBlend) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine";
  std::vector<float> xs = {0.0f, std::numeric_limits<float>::denorm_min()};
  // Every exponent up to and past the blend's bound, each with mantissas
  // at both ends and a spread between.
  for (uint32_t exponent = 0; exponent <= 0x74; ++exponent) {
    for (const uint32_t mantissa : {0u, 1u, 2u, 0x2AAAABu, 0x400000u, 0x555555u, 0x7FFFFEu, 0x7FFFFFu}) {
      const float x = std::bit_cast<float>(exponent << 23 | mantissa);
      xs.push_back(x);
      xs.push_back(-x);
    }
  }
  for (uint32_t bits = 0x39000000; bits < 0x3A000000; bits += 4099) {
    xs.push_back(std::bit_cast<float>(bits));
    xs.push_back(-std::bit_cast<float>(bits));
  }
  xs.erase(std::remove_if(xs.begin(), xs.end(), [](float x) { return std::bit_cast<uint32_t>(x) == 0x80000000u; }),
           xs.end());
  expect_library_bits(xs, sine_lanes_no_minus_zero);
}

TEST(Vrc7Sine, SweepOfTheSynthesizersRangeGivesTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine";
  // Sine arguments of the synthesizer lie within ±20; every 1021st float of
  // ±128 (some two million values) covers each binade densely.
  std::vector<float> xs;
  for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(128.0f); bits += 1021) {
    xs.push_back(std::bit_cast<float>(bits));
    xs.push_back(-std::bit_cast<float>(bits));
  }
  expect_library_bits(xs);
}

// The LFO's arguments and the edges of each way of working them out.
std::vector<float> lfo_arguments() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> xs = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           kInf,
                           -kInf,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::max()};
  // The bounds between the ways an argument is worked out (x or 1, no
  // reduction, one reduction step, the long reduction whose 2/pi bits move
  // with the exponent) and quarter turns far out, where the long
  // reduction's n changes.
  std::vector<float> centres = {0x1p-12f, 0.785398f, 120.0f, 1e9f, 1e30f};
  for (int e = 7; e < 128; e += 3) centres.push_back(std::ldexp(1.0f, e));
  for (const double k : {77.0, 1000.0, 40961.0, 1234567.0, 98765432.0})
    centres.push_back(float(k * 1.5707963267948966));
  for (const float c : centres) {
    for (const float sign : {1.0f, -1.0f}) {
      const uint32_t bits = std::bit_cast<uint32_t>(c);
      for (uint32_t d = 0; d < 64; ++d) xs.push_back(sign * std::bit_cast<float>(bits + d - 32));
    }
  }
  // The LFO's arguments grow to some 20000 over minutes of sound: every
  // 1021st float up to 65536 (some a million values).
  for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(65536.0f); bits += 1021) {
    xs.push_back(std::bit_cast<float>(bits));
    xs.push_back(-std::bit_cast<float>(bits));
  }
  return xs;
}

TEST(Vrc7Lfo, OneArgumentSineAndCosineGiveTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine and cosine";
  const std::vector<float> xs = lfo_arguments();
  size_t wrong = 0;
  for (const float x : xs) {
    const float want[2] = {std::sin(x), std::cos(x)};
    const float got[2] = {sine(x), cosine(x)};
    for (int f = 0; f < 2; ++f) {
      const bool same = std::isnan(want[f]) ? std::isnan(got[f])
                                            : std::bit_cast<uint32_t>(got[f]) == std::bit_cast<uint32_t>(want[f]);
      if (!same && ++wrong <= 5) {
        ADD_FAILURE() << std::hexfloat << (f == 0 ? "sin(" : "cos(") << x << ") gave " << got[f] << ", the library "
                      << want[f];
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << xs.size() << " arguments";
}

// lfo_lanes of `xs` on each usable path, sines and cosines, against the
// library; the first few wrong ones are reported.
void expect_lfo_lanes_library_bits(const std::vector<float>& xs) {
  size_t wrong = 0;
  for (const FmMath math : {FmMath::Fma, FmMath::Wide}) {
    if (!fm_math_usable(math)) continue;
    const bool wide = math == FmMath::Wide;
    for (const bool cosine : {false, true}) {
      for (size_t at = 0; at < xs.size(); at += 8) {
        std::array<float, 8> lanes{};
        for (size_t i = 0; i < 8 && at + i < xs.size(); ++i) lanes[i] = xs[at + i];
        const std::array<float, 8> in = lanes;
        lfo_lanes(lanes.data(), cosine, wide);
        for (size_t i = 0; i < 8; ++i) {
          const float want = cosine ? std::cos(in[i]) : std::sin(in[i]);
          const bool same = std::isnan(want) ? std::isnan(lanes[i])
                                             : std::bit_cast<uint32_t>(lanes[i]) == std::bit_cast<uint32_t>(want);
          if (!same && ++wrong <= 5) {
            ADD_FAILURE() << std::hexfloat << (wide ? "eight-lane " : "four-lane ") << (cosine ? "cos(" : "sin(")
                          << in[i] << ") gave " << lanes[i] << ", the library " << want;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << xs.size() << " arguments, each way";
}

// Eight steps' LFO at once: neighbouring arguments share a lane group, so
// lanes of different ways (x or 1, one step, the long reduction, the
// library's) meet in one call.
TEST(Vrc7Lfo, EightLanesAtOnceGiveTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine and cosine";
  expect_lfo_lanes_library_bits(lfo_arguments());
}

// Up to 2^17 the LFO reduces in two parts of pi/2, an r a last place or so
// off the library's long reduction: its sines and cosines must still round
// to the library's floats. Every 61st float of the range, and the
// arguments whose results lie closest to a rounding edge where the two r
// differ (each a few of the double's last places from it); each sign in
// runs of its own, as the LFO's eight steps (all of one sign, and all past
// the one-step reduction after its first seconds) take a way of their own.
TEST(Vrc7Lfo, TwoPartReductionGivesTheLibrarysBitsUpTo2To17) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine and cosine";
  std::vector<float> xs;
  for (const float sign : {1.0f, -1.0f}) {
    for (const uint32_t bits : {0x4368d704u, 0x478cb854u, 0x43ef68c6u, 0x46b2ef48u, 0x4524e694u, 0x4436bec9u,
                                0x47732ac5u, 0x471c9d78u, 0x46756516u, 0x477833ebu, 0x474bf97eu, 0x47e106ccu}) {
      for (uint32_t d = 0; d < 8; ++d) xs.push_back(sign * std::bit_cast<float>(bits + d - 4));
    }
    for (uint32_t bits = std::bit_cast<uint32_t>(112.0f); bits <= std::bit_cast<uint32_t>(0x1p17f) + 64; bits += 61) {
      xs.push_back(sign * std::bit_cast<float>(bits));
    }
  }
  expect_lfo_lanes_library_bits(xs);
}

// The LFO's first seconds: arguments up to 120 take one reduction step,
// eight lanes of one sign at a time as the LFO's steps give them. Every
// 251st float from where the sine stops being x itself.
TEST(Vrc7Lfo, OneStepReductionInRunsOfOneSignGivesTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine and cosine";
  std::vector<float> xs;
  for (const float sign : {1.0f, -1.0f}) {
    for (uint32_t bits = std::bit_cast<uint32_t>(0x1p-12f); bits <= std::bit_cast<uint32_t>(120.0f) + 64; bits += 251) {
      xs.push_back(sign * std::bit_cast<float>(bits));
    }
  }
  expect_lfo_lanes_library_bits(xs);
}

// The in-line steps take the quarter turn from four times the turns: next
// to odd eighths it can differ from the library's, and must still give its
// bits. Every turn there (the few where the two differ lie within ten
// floats of an eighth) and a sweep of the range, on each usable path.
TEST(Vrc7Sine, SinesFromTurnsGiveTheLibrarysBits) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own sine";
  std::vector<float> turns = {0.0f, std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min()};
  // Tiny turns of every exponent, which come out as themselves.
  for (uint32_t exponent = 0; exponent <= 0x74; ++exponent) {
    for (const uint32_t mantissa : {1u, 0x2AAAABu, 0x7FFFFFu}) {
      turns.push_back(std::bit_cast<float>(exponent << 23 | mantissa));
      turns.push_back(-std::bit_cast<float>(exponent << 23 | mantissa));
    }
  }
  for (int k = 1; k < 32; k += 2) {
    for (const float sign : {1.0f, -1.0f}) {
      const uint32_t bits = std::bit_cast<uint32_t>(float(k) / 8.0f);
      for (uint32_t d = 0; d < 256; ++d) turns.push_back(sign * std::bit_cast<float>(bits + d - 128));
    }
  }
  // The step's turns are never -0.
  for (uint32_t bits = 4093; bits <= std::bit_cast<uint32_t>(4.0f); bits += 4093) {
    turns.push_back(std::bit_cast<float>(bits));
    turns.push_back(-std::bit_cast<float>(bits));
  }
  size_t wrong = 0;
  for (const FmMath math : {FmMath::Fma, FmMath::Wide}) {
    if (!fm_math_usable(math)) continue;
    for (size_t at = 0; at < turns.size(); at += 8) {
      std::array<float, 8> lanes{};
      for (size_t i = 0; i < 8 && at + i < turns.size(); ++i) lanes[i] = turns[at + i];
      const std::array<float, 8> in = lanes;
      turn_sine_lanes(lanes.data(), math == FmMath::Wide);
      for (size_t i = 0; i < 8; ++i) {
        const float want = std::sin(in[i] * 6.2831855f);
        if (std::bit_cast<uint32_t>(lanes[i]) != std::bit_cast<uint32_t>(want) && ++wrong <= 5) {
          ADD_FAILURE() << std::hexfloat << "sin(" << in[i] << " turns) gave " << lanes[i] << ", the library " << want
                        << (math == FmMath::Wide ? " (eight lanes)" : " (four lanes)");
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << turns.size() << " arguments on each path";
}

TEST(Vrc7Pow10, GivesTheLibrarysBitsOverTheAttenuationsAndBeyond) {
  if (!fast_math_usable()) GTEST_SKIP() << "this processor takes the library's own power";
  // The synthesizer's exponents are -4.8 to 0: every 97th float of -40 to 0
  // (some ten million values), the ends of the range worked out in line and
  // values the library works out itself.
  std::vector<float> ys = {0.0f,
                           -0.0f,
                           -4.8f,
                           -32.0f,
                           std::nextafter(-32.0f, -64.0f),
                           -100.0f,
                           1.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::infinity()};
  for (uint32_t bits = std::bit_cast<uint32_t>(-0.0f); bits <= std::bit_cast<uint32_t>(-40.0f); bits += 97) {
    ys.push_back(std::bit_cast<float>(bits));
  }
  size_t wrong = 0;
  for (const float y : ys) {
    const float got = pow10(y);
    const float want = std::pow(10.0f, y);
    if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(want) && ++wrong <= 5) {
      ADD_FAILURE() << std::hexfloat << "10^" << y << " gave " << got << ", the library " << want;
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << ys.size() << " exponents";
}

}  // namespace
}  // namespace nes::vrc7_math_test
