// Channel output levels as the mixer sees them each cycle.
#pragma once

#include <cstdint>

#include "apu/apu.h"
#include "apu/tables.h"

namespace nes {

inline uint8_t envelope_level(const Envelope& e) {
  return (e.constant ? e.volume : e.decay) & 15;
}

// 0..15; silent while the length counter is 0, below period 8, or when the
// sweep target would overflow (checked even with the sweep off).
inline uint8_t pulse_output(const Pulse& p) {
  if (p.length.counter == 0 || p.period < 8) return 0;
  if (!p.sweep_negate && uint32_t{p.period} + (uint32_t{p.period} >> (p.sweep_shift & 31)) > 0x7FF) {
    return 0;
  }
  if (((apu_tables::kDuty[p.duty & 3] >> (p.duty_step & 7)) & 1) == 0) return 0;
  return envelope_level(p.envelope);
}

// The counters only stop the sequence; the level holds.
inline uint8_t triangle_output(const Triangle& t) { return apu_tables::kTriangle[t.step & 31]; }

inline uint8_t noise_output(const Noise& n) {
  if (n.length.counter == 0 || (n.shift & 1) != 0) return 0;
  return envelope_level(n.envelope);
}

inline uint8_t dmc_output(const Dmc& d) { return d.output & 0x7F; }

}  // namespace nes
