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
  // The level added to the console's mix, PCM byte included.
  float output(uint8_t pcm_level) const { return pulse_level_ + static_cast<float>(pcm_level) * kPcmStep; }

  static constexpr float kPcmStep = 0.0016470588f;

  // Channel and sequencer state as bytes, and back; a short input leaves
  // everything unchanged, fields are kept to their widths.
  static constexpr size_t kStateBytes = 27;
  void save(std::vector<uint8_t>& out) const;
  void load(std::span<const uint8_t> in);
};

}  // namespace nes
