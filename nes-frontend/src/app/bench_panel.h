// The developer bench: a dark panel over a running game with its picture
// (at double size where the window holds it), the palette RAM, the PPU and
// CPU registers with their flag bits, the five sound channels with levels
// and pitches, and the next instruction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"
#include "core/nes.h"

namespace larkspire {

inline constexpr const trellis::Theme& bench_theme = trellis::kDarkTheme;

// The clickable area of one sound-channel row (channel 0..4: pulse 1,
// pulse 2, triangle, noise, DMC).
struct BenchChannelRow {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  unsigned channel = 0;
  friend bool operator==(const BenchChannelRow&, const BenchChannelRow&) = default;
};

// What the panel shows of the running game besides its console.
struct BenchView {
  const nes::Nes& console;
  bool paused = false;
  std::string_view board;
  std::string_view save_kind;
  double frame_rate = 0;
  double emulation_ms = 0;
  double frame_interval_ms = 0;
  // The audio ring's underrun count, when the game has an audio output.
  std::optional<uint64_t> underruns;
  // What a key just asked for came to, in the footer for a while: a
  // failure over the key hints, anything else before them.
  std::optional<trellis::FooterNote> message = std::nullopt;
};

// Draws the whole panel at the canvas's size and refills `bench_rows` with
// the channel rows; `bench_channel` is highlighted, `bench_muted` (bit i =
// channel i) greys bars and clears check boxes.
void draw_bench(trellis::Canvas& canvas, const BenchView& view, std::vector<BenchChannelRow>& bench_rows,
                unsigned bench_channel, uint8_t bench_muted);

// "silent" below period 8 or with a zero length counter, else the pitch in
// hertz, grouped.
std::string channel_pitch_label(uint16_t period, uint8_t length_counter, double cpu_hz);

struct PpuPosition {
  int32_t line = 0;
  uint32_t dot = 0;
  friend bool operator==(const PpuPosition&, const PpuPosition&) = default;
};
// The line and dot the CPU has reached, as the trace lines show them.
PpuPosition ppu_position(const nes::Nes& console);

// A channel's output level as the mixer takes it: 0..15, the DMC 0..127.
uint8_t channel_level(const nes::Nes& console, unsigned channel);

}  // namespace larkspire
