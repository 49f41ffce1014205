// Per-cycle mixing, averaging down to 48 kHz, output filters and 16-bit words.
#include <cstdint>

#include "apu/apu.h"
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
  const float y = high_pass ? (prev_output + x - prev_input) * coefficient
                            : (x - prev_output) * coefficient + prev_output;
  prev_input = x;
  prev_output = y;
  return y;
}

void Apu::mix_and_output(uint8_t p1, uint8_t p2, uint8_t tri, uint8_t noi, uint8_t dmc_level) {
  if (mute) [[unlikely]] {
    if (mute & kMutePulse1) p1 = 0;
    if (mute & kMutePulse2) p2 = 0;
    if (mute & kMuteTriangle) tri = 0;
    if (mute & kMuteNoise) noi = 0;
    if (mute & kMuteDmc) dmc_level = 0;
  }
  const uint32_t key = uint32_t{p1} | uint32_t{p2} << 4 | uint32_t{tri} << 8 | uint32_t{noi} << 12 |
                       uint32_t{dmc_level} << 16;
  if (key != mix_key_) [[unlikely]] {
    mix_key_ = key;
    const float tnd = tnd_mix(tri, noi, dmc_level);
    mix_value_ = tnd + pulse_mix_table()[p1 + p2];
  }
  sample_sum += mix_value_ + board_audio;
  sample_count += 1;

  resample_phase += kOutputRate;
  if (resample_phase >= cpu_rate) [[unlikely]] emit_sample();
}

void Apu::emit_sample() {
  resample_phase -= cpu_rate;
  const float s = sample_count != 0 ? sample_sum / static_cast<float>(sample_count) : 0.0f;
  sample_sum = 0.0f;
  sample_count = 0;
  const float y = lowpass_14k.process(highpass_440.process(highpass_90.process(s)));
  const int16_t v = base::saturate_cast<int16_t>(y * 38000.0f);
  const uint32_t half = static_cast<uint16_t>(v);
  samples.push_back(half | half << 16);
}

}  // namespace nes
