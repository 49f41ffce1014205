// Konami VRC6 sound: two pulse channels with eight duty settings and a
// sawtooth, clocked once per CPU cycle.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace nes {

inline constexpr uint64_t kVrc6Never = std::numeric_limits<uint64_t>::max();

// A channel timer counting down to 0 and reloading with `reload` on the
// tick after; `steps` of them in `n` ticks. Shared by the three channels.
inline uint64_t vrc6_count_down(uint16_t& timer, uint64_t reload, uint64_t n) {
  if (n <= timer) {
    timer = static_cast<uint16_t>(timer - n);
    return 0;
  }
  n -= uint64_t{timer} + 1;
  timer = static_cast<uint16_t>(reload - n % (reload + 1));
  return 1 + n / (reload + 1);
}

// Ticks before the one that makes the `j`-th step (j >= 1).
inline uint64_t vrc6_ticks_before_step(uint16_t timer, uint64_t reload, uint64_t j) {
  return timer + (j - 1) * (reload + 1);
}

struct Vrc6Pulse {
  bool operator==(const Vrc6Pulse&) const = default;
  uint16_t period = 0;
  uint16_t timer = 0;
  uint8_t volume = 0;
  uint8_t duty = 0;
  uint8_t step = 0;
  bool ignore_duty = false;
  bool enabled = false;

  // True when the step moved (the output may have changed).
  bool clock(uint8_t shift) {
    if (!enabled) return false;
    if (timer != 0) {
      --timer;
      return false;
    }
    timer = uint16_t(period >> shift);
    step = (step + 1) & 15;
    return true;
  }
  uint8_t output() const { return (enabled && (ignore_duty || step <= duty)) ? volume : 0; }

  // Ticks from now that leave the output as it is (kVrc6Never: all).
  uint64_t quiet_ticks(uint8_t shift) const {
    if (!enabled || ignore_duty || volume == 0) return kVrc6Never;
    const bool high = step <= duty;
    uint64_t j = 1;  // duty is 0-7, so both halves come within 16 steps
    while (((((step + j) & 15) <= duty)) == high) ++j;
    return vrc6_ticks_before_step(timer, period >> shift, j);
  }
  // `n` ticks at once.
  void skip(uint64_t n, uint8_t shift) {
    if (!enabled) return;
    const uint64_t w = vrc6_count_down(timer, period >> shift, n);
    step = static_cast<uint8_t>((step + w) & 15);
  }
};

struct Vrc6Saw {
  bool operator==(const Vrc6Saw&) const = default;
  uint16_t period = 0;
  uint16_t timer = 0;
  uint8_t rate = 0;
  uint8_t accumulator = 0;
  uint8_t step = 0;
  bool enabled = false;

  // True when the step moved (the output may have changed).
  bool clock(uint8_t shift) {
    if (!enabled) return false;
    if (timer != 0) {
      --timer;
      return false;
    }
    timer = uint16_t(period >> shift);
    const uint8_t before = step++;
    if (step >= 14) {
      accumulator = 0;
      step = 0;
    } else if (before & 1) {
      accumulator = uint8_t(accumulator + rate);
    }
    return true;
  }
  uint8_t output() const { return accumulator >> 3; }

  // `w` steps at once: the accumulator adds `rate` on each step from an
  // odd position and restarts when the position reaches 14.
  void advance(uint64_t w) {
    const uint64_t to = step + w;
    if (to >= 14) {
      step = static_cast<uint8_t>(to % 14);
      accumulator = static_cast<uint8_t>(uint64_t{rate} * (step / 2));
    } else {
      accumulator = static_cast<uint8_t>(accumulator + uint64_t{rate} * (to / 2 - step / 2));
      step = static_cast<uint8_t>(to);
    }
  }
  // Ticks from now that leave the output as it is (kVrc6Never: all).
  uint64_t quiet_ticks(uint8_t shift) const {
    if (!enabled) return kVrc6Never;
    // Within two rounds of 14 steps the sequence has restarted and repeated.
    Vrc6Saw ahead = *this;
    for (uint64_t j = 1; j <= 28; ++j) {
      ahead.advance(1);
      if (ahead.output() != output()) return vrc6_ticks_before_step(timer, period >> shift, j);
    }
    return kVrc6Never;
  }
  // `n` ticks at once.
  void skip(uint64_t n, uint8_t shift) {
    if (!enabled) return;
    advance(vrc6_count_down(timer, period >> shift, n));
  }
};

// Level of one step of the channel sum; the exact float bits matter.
inline constexpr float kVrc6LevelScale = std::bit_cast<float>(0x3C232F44u);

}  // namespace nes
