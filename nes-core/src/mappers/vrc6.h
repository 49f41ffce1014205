// Konami VRC6 sound: two pulse channels with eight duty settings and a
// sawtooth, clocked once per CPU cycle.
#pragma once

#include <bit>
#include <cstdint>

namespace nes {

struct Vrc6Pulse {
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
};

struct Vrc6Saw {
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
};

// Level of one step of the channel sum; the exact float bits matter.
inline constexpr float kVrc6LevelScale = std::bit_cast<float>(0x3C232F44u);

}  // namespace nes
