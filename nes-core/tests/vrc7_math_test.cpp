// The synthesizer's own sine and powers against a high-precision
// reference: each result must be within a hair over half a float's last
// place of the true value, that is the nearest float or, right at a
// rounding edge, its neighbour.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mappers/vrc7_math.h"

namespace nes::vrc7_math_test {
namespace {

using D2 = double __attribute__((vector_size(16)));
using F2 = float __attribute__((vector_size(8)));

// |got - exact| in units of the last place of the float nearest `exact`.
long double ulps_off(float got, long double exact) {
  const float nearest = float(exact);
  const long double ulp =
      nearest == 0.0f ? std::numeric_limits<float>::denorm_min()
                      : std::nextafter(std::fabs(nearest), std::numeric_limits<float>::max()) - std::fabs(nearest);
  return std::fabs(static_cast<long double>(got) - exact) / ulp;
}

struct Worst {
  long double ulps = 0;
  float at = 0;
  size_t not_nearest = 0;
  size_t count = 0;
  void add(float x, float got, long double exact) {
    const long double u = ulps_off(got, exact);
    if (u > ulps) {
      ulps = u;
      at = x;
    }
    not_nearest += got != float(exact);
    ++count;
  }
};

// Every `stride`-th float from 0 up to `limit`, both signs, and the floats
// around each multiple of pi/2 in range, where the reduction leaves the
// smallest arguments.
std::vector<float> arguments(float limit, uint32_t stride) {
  std::vector<float> xs;
  for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(limit); bits += stride) {
    xs.push_back(std::bit_cast<float>(bits));
    xs.push_back(-std::bit_cast<float>(bits));
  }
  for (long double k = 1; k * 1.5707963267948966L < limit; ++k) {
    const uint32_t bits = std::bit_cast<uint32_t>(float(k * 1.5707963267948966L));
    for (uint32_t d = 0; d < 8; ++d) xs.push_back(std::bit_cast<float>(bits + d - 4));
  }
  return xs;
}

TEST(Vrc7Math, SineAndCosineAreWithinHalfAnUlpAndAHair) {
  struct Case {
    const char* name;
    float limit;  // the synthesizer's arguments stay below it
    uint32_t stride;
    double shift;  // 0 the sine, 1/2 the cosine
  };
  const Case cases[] = {
      {"operator sines", 20.0f, 401, 0.0},
      {"vibrato sines", 21000.0f, 1999, 0.0},
      {"tremolo cosines", 21000.0f, 1999, 0.5},
  };
  for (const Case& c : cases) {
    Worst worst;
    for (const float x : arguments(c.limit, c.stride)) {
      const float got = float(vrc7_math::shifted_sine(double(x), c.shift));
      const long double exact =
          c.shift == 0.0 ? std::sin(static_cast<long double>(x)) : std::cos(static_cast<long double>(x));
      worst.add(x, got, exact);
    }
    EXPECT_LT(worst.ulps, 0.501L) << c.name << " at " << std::hexfloat << worst.at;
    // Nearly always the nearest float.
    EXPECT_LT(worst.not_nearest * 1000, worst.count) << c.name << ": " << worst.not_nearest << " of " << worst.count;
    std::printf("%s: largest error %.4Lf ulp at %a, %zu of %zu not the nearest float\n", c.name, worst.ulps,
                double(worst.at), worst.not_nearest, worst.count);
  }
}

// The modulators' sines take their phase in turns and round the half turns
// from it, not from the product with 2pi: near an odd quarter turn the two
// differ, and the sine must come out right either way.
TEST(Vrc7Math, TurnSinesAreWithinHalfAnUlpAndAHair) {
  constexpr float kTwoPi = 6.2831855f;
  std::vector<float> turns = arguments(4.0f, 1009);
  // Around every quarter turn in range.
  for (int q = -16; q <= 16; ++q) {
    const uint32_t bits = std::bit_cast<uint32_t>(q * 0.25f);
    for (uint32_t d = 0; d < 64; ++d) turns.push_back(std::bit_cast<float>(bits + d - 32));
  }
  Worst worst;
  for (const float u : turns) {
    const float x = u * kTwoPi;
    worst.add(u, vrc7_math::turn_sine<float, double>(u), std::sin(static_cast<long double>(x)));
  }
  EXPECT_LT(worst.ulps, 0.501L) << "at " << std::hexfloat << worst.at;
  EXPECT_LT(worst.not_nearest * 1000, worst.count) << worst.not_nearest << " of " << worst.count;
  std::printf("turn sines: largest error %.4Lf ulp at %a, %zu of %zu not the nearest float\n", worst.ulps,
              double(worst.at), worst.not_nearest, worst.count);
}

TEST(Vrc7Math, PowersAreWithinHalfAnUlpAndAHair) {
  Worst worst;
  // The amplitudes' exponents -4.8 to 0: every 331st float.
  for (uint32_t bits = std::bit_cast<uint32_t>(-0.0f); bits <= std::bit_cast<uint32_t>(-4.8f); bits += 997) {
    const float y = std::bit_cast<float>(bits);
    worst.add(y, float(vrc7_math::pow10(double(y))), std::pow(10.0L, static_cast<long double>(y)));
  }
  // The envelope rates' powers of two, every quarter from -1 to 15.
  for (int q = -4; q <= 60; ++q) {
    const long double z = q * 0.25L;
    const float got = float(vrc7_math::exp2(double(z)));
    EXPECT_EQ(got, float(std::exp2(z))) << "2^" << double(z);
    worst.add(float(z), got, std::exp2(z));
  }
  EXPECT_LT(worst.ulps, 0.501L) << "at " << std::hexfloat << worst.at;
  EXPECT_LT(worst.not_nearest * 1000, worst.count) << worst.not_nearest << " of " << worst.count;
  std::printf("powers: largest error %.4Lf ulp at %a, %zu of %zu not the nearest float\n", worst.ulps, double(worst.at),
              worst.not_nearest, worst.count);
}

// One lane or two: the same operations, the same bits.
TEST(Vrc7Math, LanesGiveTheBitsOfOneAtATime) {
  size_t wrong = 0;
  for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(21000.0f); bits += 4093) {
    const double x = std::bit_cast<float>(bits);
    const D2 xs = {x, -x * 0.25};
    const D2 sines = vrc7_math::sine(xs);
    const D2 cosines = vrc7_math::shifted_sine(xs, D2{} + 0.5);
    const D2 powers = vrc7_math::pow10(-xs * 0.0001);
    const F2 us = {float(x * 0.0001), float(-x * 0.00025)};
    const F2 turn_sines = vrc7_math::turn_sine<F2, D2>(us);
    for (int i = 0; i < 2; ++i) {
      wrong += std::bit_cast<uint64_t>(sines[i]) != std::bit_cast<uint64_t>(vrc7_math::sine(xs[i]));
      wrong += std::bit_cast<uint64_t>(cosines[i]) != std::bit_cast<uint64_t>(vrc7_math::shifted_sine(xs[i], 0.5));
      wrong += std::bit_cast<uint64_t>(powers[i]) != std::bit_cast<uint64_t>(vrc7_math::pow10(-xs[i] * 0.0001));
      wrong +=
          std::bit_cast<uint32_t>(turn_sines[i]) != std::bit_cast<uint32_t>(vrc7_math::turn_sine<float, double>(us[i]));
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace nes::vrc7_math_test
