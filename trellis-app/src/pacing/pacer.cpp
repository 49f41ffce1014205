/*
 * Turns the gap between fill and target into a frame period: an empty ring shortens 16,000,000 ns
 * to 15,680,000, twice the target lengthens it to 16,320,000.
 */
#include "pacing/pacer.h"

namespace trellis {

std::chrono::nanoseconds adjust_frame_period(std::uint32_t period_ns, std::uint64_t fill, std::uint64_t target) {
  if (target == 0) return std::chrono::nanoseconds(period_ns);
  const double x =
      std::clamp((static_cast<double>(fill) - static_cast<double>(target)) / static_cast<double>(target), -1.0, 1.0);
  const double seconds = static_cast<double>(period_ns) / 1e9 * (1.0 + 0.02 * x);
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

}  // namespace trellis
