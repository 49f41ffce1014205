// Channel output levels as the mixer sees them each cycle, and the timer
// arithmetic shared by the per-cycle and the skipping paths.
#pragma once

#include <cstdint>

#include "apu/apu.h"
#include "apu/tables.h"
#include "common/shift_register.h"

namespace nes {

inline uint8_t envelope_level(const Envelope& e) { return (e.constant ? e.volume : e.decay) & 15; }

// Whether the duty step reaches the output: not while the length counter
// is 0, below period 8, when the sweep target would overflow (checked even
// with the sweep off), or at volume 0.
inline bool pulse_gate_open(const Pulse& p) {
  if (p.length.counter == 0 || p.period < 8) return false;
  if (!p.sweep_negate && uint32_t{p.period} + (uint32_t{p.period} >> (p.sweep_shift & 31)) > 0x7FF) {
    return false;
  }
  return envelope_level(p.envelope) != 0;
}

// 0..15.
inline uint8_t pulse_output(const Pulse& p) {
  if (!pulse_gate_open(p)) return 0;
  if (((apu_tables::kDuty[p.duty & 3] >> (p.duty_step & 7)) & 1) == 0) return 0;
  return envelope_level(p.envelope);
}

// Whether a timer expiry moves the triangle's sequence.
inline bool triangle_steps(const Triangle& t) { return t.length.counter != 0 && t.linear_counter != 0; }

// The counters only stop the sequence; the level holds.
inline uint8_t triangle_output(const Triangle& t) { return apu_tables::kTriangle[t.step & 31]; }

inline uint8_t noise_output(const Noise& n) {
  if (n.length.counter == 0 || (n.shift & 1) != 0) return 0;
  return envelope_level(n.envelope);
}

inline uint8_t dmc_output(const Dmc& d) { return d.output & 0x7F; }

// The noise register after one shift.
inline uint16_t noise_shifted(const Noise& n) {
  const uint16_t tap = n.mode ? 6 : 1;
  const uint16_t feedback = (n.shift ^ (n.shift >> tap)) & 1;
  return static_cast<uint16_t>((n.shift >> 1) | feedback << 14);
}

// The noise register after `w` shifts, in strides where the run is long.
inline uint16_t noise_shifted_by(uint16_t shift, bool mode, uint64_t w) {
  if (w == 0) return shift;
  if (shift & 0x8000) [[unlikely]] {  // only a register restored as such
    Noise n;
    n.mode = mode;
    n.shift = shift;
    shift = noise_shifted(n);
    --w;
  }
  return static_cast<uint16_t>(xor_shifted_by(shift, 15, mode ? 6 : 1, w));
}

// Timer reload values of the channels clocked on odd cycles.
inline uint16_t noise_reload(const Noise& n) { return static_cast<uint16_t>(n.period / 2 - 1); }
inline uint16_t dmc_reload(const Dmc& d) { return static_cast<uint16_t>(d.rate / 2 - 1); }

// Output-unit steps until the DMC's bit counter next reaches 0, where a
// waiting byte is loaded (a counter restored as 0 wraps through 255 first).
inline uint64_t dmc_steps_to_load(const Dmc& d) { return d.bits_remaining == 0 ? 256 : d.bits_remaining; }

// `w` output-unit steps of a silent DMC that load no byte: the register
// shifts out and the bit counter runs down, back to 8 each time it reaches
// 0 with nothing to load. The level and the silence flag hold.
inline void dmc_silent_steps(Dmc& d, uint64_t w) {
  d.shift = w >= 8 ? 0 : static_cast<uint8_t>(d.shift >> w);
  const uint64_t to_load = dmc_steps_to_load(d);
  d.bits_remaining =
      w < to_load ? static_cast<uint8_t>(d.bits_remaining - w) : static_cast<uint8_t>(8 - (w - to_load) % 8);
}

// Counts a timer that expires at 0 and reloads down by `m` clocks; returns
// how many times it expired.
inline uint64_t count_down(uint16_t& timer, uint32_t reload, uint64_t m) {
  if (m <= timer) {
    timer = static_cast<uint16_t>(timer - m);
    return 0;
  }
  m -= uint64_t{timer} + 1;
  const uint64_t len = uint64_t{reload} + 1;
  timer = static_cast<uint16_t>(reload - m % len);
  return 1 + m / len;
}

}  // namespace nes
