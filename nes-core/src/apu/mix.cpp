// Mixing, averaging down to 48 kHz, output filters and 16-bit words.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "apu/apu.h"
#include "apu/channels.h"
#include "base/saturate.h"

namespace nes {

const std::array<float, 31>& pulse_mix_table() {
  // Function-local static: the first caller builds it, concurrent callers wait.
  static const std::array<float, 31> table = [] {
    std::array<float, 31> t{};
    for (int n = 1; n < 31; ++n) t[n] = 95.88f / (8128.0f / static_cast<float>(n) + 100.0f);
    return t;
  }();
  return table;
}

float tnd_mix(uint8_t triangle, uint8_t noise, uint8_t dmc) {
  const float x = static_cast<float>(triangle) / 8227.0f + static_cast<float>(noise) / 12241.0f +
                  static_cast<float>(dmc) / 22638.0f;
  if (x == 0.0f) return 0.0f;
  return 159.79f / (1.0f / x + 100.0f);
}

float OnePoleFilter::process(float x) {
  const float y =
      high_pass ? (prev_output + x - prev_input) * coefficient : (x - prev_output) * coefficient + prev_output;
  prev_input = x;
  prev_output = y;
  return y;
}

namespace {

// Key layout: pulse 1 bits 0-3, pulse 2 bits 4-7, triangle 8-11, noise
// 12-15, DMC 16-22. Mute bits clear a channel's field.
constexpr std::array<uint32_t, 32> make_mute_masks() {
  std::array<uint32_t, 32> masks{};
  for (uint32_t m = 0; m < 32; ++m) {
    uint32_t keep = 0x7FFFFF;
    if (m & kMutePulse1) keep &= ~0x00000Fu;
    if (m & kMutePulse2) keep &= ~0x0000F0u;
    if (m & kMuteTriangle) keep &= ~0x000F00u;
    if (m & kMuteNoise) keep &= ~0x00F000u;
    if (m & kMuteDmc) keep &= ~0x7F0000u;
    masks[m] = keep;
  }
  return masks;
}
constexpr std::array<uint32_t, 32> kMuteMasks = make_mute_masks();

}  // namespace

void Apu::update_levels() {
  levels_dirty_ = false;
  mute_seen_ = mute;
  const uint32_t key =
      (uint32_t{pulse_output(pulse1)} | uint32_t{pulse_output(pulse2)} << 4 | uint32_t{triangle_output(triangle)} << 8 |
       uint32_t{noise_output(noise)} << 12 | uint32_t{dmc_output(dmc)} << 16) &
      kMuteMasks[mute & 31];
  if (key != mix_key_) update_mix(key);
}

void Apu::update_mix(uint32_t key) {
  mix_key_ = key;
  const float tnd = tnd_mix((key >> 8) & 15, (key >> 12) & 15, static_cast<uint8_t>(key >> 16));
  mix_value_ = tnd + pulse_mix_table()[(key & 15) + ((key >> 4) & 15)];
}

uint64_t Apu::quiet_samples(uint64_t n, float add) {
  while (cycles + n >= emit_at_) {
    const uint64_t m = emit_at_ - cycles;
    const uint32_t add_bits = std::bit_cast<uint32_t>(add);
    // A whole sample at the held mix starts from 0 and adds the same value
    // the same number of times as the one before: its sum is kept.
    const uint64_t slot = m - block_cycles_;
    if (std::bit_cast<uint32_t>(sample_sum) == 0 && block_cycles_ != 0 && slot < 2 && add_bits == block_add_bits_) {
      sample_sum = block_sum_[slot];
      cycles += m;
      n -= m;
      // No chain of adds to run beside: finished at once.
      emit_sample_now();
      continue;
    } else if (std::bit_cast<uint32_t>(sample_sum) == 0 && m >= 2) {
      block_add_bits_ = add_bits;
      block_cycles_ = m - 1;
      block_sum_[0] = repeated_sum(0.0f, add, m - 1);
      block_sum_[1] = block_sum_[0] + add;
      sample_sum = block_sum_[1];
    } else {
      sample_sum = repeated_sum(sample_sum, add, m);
    }
    cycles += m;
    n -= m;
    emit_sample();
  }
  next_slow_ = std::min(channel_next_, emit_at_ - 1);
  return n;
}

void Apu::run_quiet_paired(uint64_t n) {
  const uint64_t c = cycles;
  // A whole sample at one level may be a kept sum: the plain path.
  if (c + n < emit_at_ || std::bit_cast<uint32_t>(sample_sum) == 0) {
    run_quiet(n);
    return;
  }
  const float add = mix_value_ + board_audio;
  const uint64_t m = emit_at_ - c;
  const uint64_t rest = n - m;
  float sum = sample_sum;
  float next = 0.0f;
  paired_sums(sum, next, add, m, rest);
  sample_sum = sum;
  cycles = c + m;
  emit_sample_inline();
  if (cycles + rest >= emit_at_) {
    // A further sample ends: its sum is made again the plain way.
    run_quiet(rest);
    return;
  }
  sample_sum = next;
  cycles += rest;
  dmc.cycle = cycles - 1;
  next_slow_ = std::min(channel_next_, emit_at_ - 1);
}

void Apu::emit_sample() { emit_sample_inline(); }

// Spelled out, not emit_sample() and a finish: that form costs every ROM
// about 15k instructions a frame, as kept sums take this path often.
void Apu::emit_sample_now() {
  sync_samples();
  resample_phase -= cpu_rate;
  if (held_sample_) samples.push_back(filtered_word(held_sum_, held_count_));
  held_sample_ = false;
  samples.push_back(filtered_word(sample_sum, sample_count));
  sample_sum = 0.0f;
  sample_count = 0;
  base_count_ = 0;
  base_phase_ = resample_phase;
  plan_sample();
}

void Apu::finish_sample() {
  held_sample_ = false;
  samples.push_back(filtered_word(held_sum_, held_count_));
}

}  // namespace nes
