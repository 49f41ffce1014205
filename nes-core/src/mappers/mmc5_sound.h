// The MMC5's sound unit: two pulse channels like the console's own, without
// sweep, clocked by a fixed 7457-cycle sequencer, plus the raw PCM level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nes {

struct Mmc5Pulse {
  bool operator==(const Mmc5Pulse&) const = default;
  bool envelope_start = false;
  bool envelope_loop = false;
  bool constant_volume = false;
  uint8_t volume = 0;
  uint8_t envelope_divider = 0;
  uint8_t envelope_decay = 0;
  uint16_t period = 0;
  uint16_t timer = 0;
  bool length_halt = false;
  bool enabled = false;
  uint8_t length = 0;
  uint8_t duty = 0;
  uint8_t step = 0;

  uint8_t output() const;
  bool clock_timer();  // true when the sequence moved on
  void clock_envelope_and_length();
};

struct Mmc5Sound {
  bool operator==(const Mmc5Sound&) const = default;
  std::array<Mmc5Pulse, 2> pulse;
  bool half_cycle = false;
  uint32_t frame_divider = 0;
  // Pulse part of the mix, kept current by every change of the channels
  // so the per-cycle read is a load.
  float pulse_level_ = 0.0f;
  void refresh();
  void write_register(uint16_t addr, uint8_t value);

  // $5000-$5007 and $5015.
  void write(uint16_t addr, uint8_t value);
  // $5015 read: which channels still have a length.
  uint8_t status() const;
  // Once per CPU cycle.
  void clock();
  // Cycles from now that leave the mix and the status as they are (a lower
  // bound): the pulses' duty steps up to the first that moves a level, and
  // the sequencer up to its next clock.
  uint64_t quiet_cycles() const;
  // While one pulse alone moves the level, its moves come at fixed strides:
  // its output flips between two values, each held for a fixed number of
  // ticks (each duty byte has one run of ones), so those moves can be
  // counted without stepping the channels.
  struct Cadence {
    bool operator==(const Cadence&) const = default;
    uint64_t last = 0;               // ticks from now through which nothing else moves the level
    std::array<uint64_t, 2> hold{};  // ticks from a move to the next, alternately
    std::array<float, 2> level{};    // pulse part of the mix after a move, alternately
    bool on = false;                 // the move that ends quiet_cycles() is the first
  };
  // quiet_cycles(), and the cadence that follows it when one pulse moves
  // first and alone.
  uint64_t quiet_cycles(Cadence& cadence) const;
  // `n` cycles at once; n <= quiet_cycles().
  void skip(uint64_t n);
  // The level added to the console's mix, PCM byte included.
  float output(uint8_t pcm_level) const { return pulse_level_ + static_cast<float>(pcm_level) * kPcmStep; }

  static constexpr float kPcmStep = 0.0016470588f;

  // Channel and sequencer state, its part of the MMC5's board record; the
  // five flags of a channel travel as one byte.
  template <class Ar, class Self>
  static void record(Ar& ar, Self& sound) {
    for (auto& p : sound.pulse) {
      uint8_t flags = static_cast<uint8_t>(p.envelope_start | (p.envelope_loop << 1) | (p.constant_volume << 2) |
                                           (p.length_halt << 3) | (p.enabled << 4));
      ar.u8(flags);
      if constexpr (Ar::kLoading) {
        p.envelope_start = flags & 1;
        p.envelope_loop = flags & 2;
        p.constant_volume = flags & 4;
        p.length_halt = flags & 8;
        p.enabled = flags & 16;
      }
      ar.u8(p.volume);
      ar.u8(p.envelope_divider);
      ar.u8(p.envelope_decay);
      ar.u16(p.period);
      ar.u16(p.timer);
      ar.u8(p.length);
      ar.u8(p.duty);
      ar.u8(p.step);
    }
    ar.flag(sound.half_cycle);
    ar.u32(sound.frame_divider);
  }
  // Keeps loaded fields to their widths and redoes the mix level.
  void after_load();
};

}  // namespace nes
