// Float-to-integer conversion with NaN giving 0 and out-of-range values
// clamped to the target's limits; a plain cast would be undefined there.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace base {

template <std::integral To, std::floating_point From>
constexpr To saturate_cast(From v) {
  if (std::isnan(v)) return 0;
  constexpr auto lo = std::numeric_limits<To>::min();
  constexpr auto hi = std::numeric_limits<To>::max();
  if (v <= static_cast<From>(lo)) return lo;
  // hi may round up when converted to From; compare with >= to stay in range.
  if (v >= static_cast<From>(hi)) return hi;
  return static_cast<To>(v);
}

}  // namespace base
