// Konami VRC2 and VRC4 board, and the VRC IRQ counter that the VRC4, VRC6
// and VRC7 share.
#pragma once

#include <cstdint>
#include <limits>

namespace nes {

// The VRC IRQ counter: an 8-bit up-counter clocked either every CPU cycle or
// once per scanline through a 341/3 prescaler.
struct VrcIrq {
  bool operator==(const VrcIrq&) const = default;
  int16_t prescaler = 0;
  uint8_t latch = 0;
  uint8_t counter = 0;
  bool enabled = false;
  bool enable_on_ack = false;
  bool cycle_mode = false;
  bool pending = false;

  void tick() {
    if (!enabled) return;
    if (!cycle_mode) {
      int p = prescaler - 3;
      if (p > 0) {
        prescaler = static_cast<int16_t>(p);
        return;
      }
      prescaler = static_cast<int16_t>(p + 341);
    }
    if (counter == 0xFF) {
      counter = latch;
      pending = true;
    } else {
      ++counter;
    }
  }
  // Ticks from now in which the IRQ line cannot rise: they only move the
  // prescaler and the counter. A raised line stays raised until a register
  // write, so then every tick is quiet. Exact but for a prescaler below 1,
  // which only a loaded state holds (0 then).
  uint64_t quiet_ticks() const {
    if (!enabled || pending) return std::numeric_limits<uint64_t>::max();
    const uint64_t to_raise = 0xFFu - counter;  // clocks that only count up
    if (cycle_mode) return to_raise;
    const int p = prescaler;
    if (p <= 0) return 0;
    // From a positive prescaler the c-th clock falls on tick
    // ceil((p + 341 (c - 1)) / 3): the prescaler loses 3 a tick and gains
    // 341 a clock, and each clock leaves it positive. The line rises at
    // clock to_raise + 1.
    return (static_cast<uint64_t>(p) - 1 + 341 * to_raise) / 3;
  }
  // `n` ticks at once.
  void skip(uint64_t n) {
    if (!enabled || n == 0) return;
    uint64_t clocks = n;
    if (!cycle_mode) {
      const int64_t q = int64_t{prescaler} - 3 * static_cast<int64_t>(n);
      // Most skips end before the next clock.
      if (q > 0) {
        prescaler = static_cast<int16_t>(q);
        return;
      }
      if (prescaler >= -337) {
        // Each clock adds 341 and leaves the prescaler in 1-341, so the
        // clocks are the fewest 341s that bring q above 0.
        clocks = static_cast<uint64_t>(341 - q) / 341;
        prescaler = static_cast<int16_t>(q + 341 * static_cast<int64_t>(clocks));
      } else {
        clocks = skip_low_prescaler(n);
      }
    }
    const uint64_t to_reload = 0x100u - counter;
    if (clocks < to_reload) {
      counter = static_cast<uint8_t>(counter + clocks);
      return;
    }
    pending = true;
    const uint64_t period = 0x100u - latch;
    counter = static_cast<uint8_t>(latch + (clocks - to_reload) % period);
  }
  // The prescaler part of skip from a prescaler so low (a loaded state)
  // that one clock does not bring it back above 0; returns the clocks.
  [[gnu::cold]] uint64_t skip_low_prescaler(uint64_t n) {
    int p = prescaler;
    uint64_t clocks = 0;
    for (;;) {
      const uint64_t t = ticks_to_clock(p);
      if (n < t) {
        p -= 3 * static_cast<int>(n);
        break;
      }
      n -= t;
      p = p - 3 * static_cast<int>(t) + 341;
      ++clocks;
    }
    prescaler = static_cast<int16_t>(p);
    return clocks;
  }
  // Ticks up to and including the one that clocks the counter in scanline
  // mode, from prescaler `p`.
  static uint64_t ticks_to_clock(int p) { return p > 3 ? static_cast<uint64_t>(p + 2) / 3 : 1; }
  void write_control(uint8_t v) {
    enable_on_ack = v & 1;
    enabled = v & 2;
    cycle_mode = v & 4;
    if (enabled) {
      counter = latch;
      prescaler = 341;
    }
    pending = false;
  }
  void acknowledge() {
    pending = false;
    enabled = enable_on_ack;
  }
  uint8_t flags() const { return uint8_t((enabled ? 1 : 0) | (enable_on_ack ? 2 : 0) | (cycle_mode ? 4 : 0)); }
  void set_flags(uint8_t f) {
    enabled = f & 1;
    enable_on_ack = f & 2;
    cycle_mode = f & 4;
  }

  // Its part of a board record: the three mode bits travel as one byte.
  template <class Ar, class Self>
  static void record(Ar& ar, Self& irq) {
    ar.u8(irq.latch);
    ar.u8(irq.counter);
    ar.i16(irq.prescaler);
    uint8_t mode = irq.flags();
    ar.u8(mode);
    if constexpr (Ar::kLoading) irq.set_flags(mode);
    ar.flag(irq.pending);
  }
};

}  // namespace nes
