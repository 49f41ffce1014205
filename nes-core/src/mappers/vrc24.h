// Konami VRC2 and VRC4 board, and the VRC IRQ counter that the VRC4, VRC6
// and VRC7 share.
#pragma once

#include <cstdint>

namespace nes {

// The VRC IRQ counter: an 8-bit up-counter clocked either every CPU cycle or
// once per scanline through a 341/3 prescaler.
struct VrcIrq {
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
