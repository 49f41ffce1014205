// Konami VRC7 sound: six two-operator FM channels with fifteen built-in
// instruments and one programmable one, synthesised once every 36 CPU cycles.
#pragma once

#include <array>
#include <cstdint>

namespace nes {

enum class EnvState : uint8_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };

struct FmChannel {
  float fb_prev = 0;
  float fb_last = 0;
  float mod_phase = 0;
  float mod_level = 0;
  float car_phase = 0;
  float car_level = 0;
  EnvState mod_state = EnvState::Off;
  EnvState car_state = EnvState::Off;
  uint16_t fnum = 0;
  uint8_t block = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  bool key_on = false;
  bool sustain = false;
};

// The synthesizer's register file and running state.
class Vrc7Fm {
 public:
  Vrc7Fm();

  // A write to sound register `reg` (wrapped to 0-63).
  void write(uint8_t reg, uint8_t value);
  // Every channel, the custom instrument, the registers and the LFO back to 0.
  void reset();
  // One synthesis step; `silenced` is the board's sound-reset bit.
  void step(bool silenced);

  float output() const { return output_; }
  const std::array<uint8_t, 64>& regs() const { return regs_; }
  const FmChannel& channel(int i) const { return channels_[i]; }

 private:
  float env_step_size(unsigned nibble, unsigned ksr) const;
  void envelope(float& level, EnvState& state, unsigned attack, unsigned decay, unsigned sustain_level,
                unsigned release, unsigned ksr, bool hold) const;

  std::array<FmChannel, 6> channels_{};
  std::array<uint8_t, 8> custom_patch_{};
  std::array<uint8_t, 64> regs_{};
  float lfo_time_ = 0;
  float output_ = 0;
  // Envelope step size by min(4 x rate + scaling, 63); built once per board.
  std::array<float, 64> rate_table_{};
  // Last attenuation -> amplitude of each operator (modulator, carrier per
  // channel): held notes keep their attenuation for many steps.
  struct AmpCache {
    float att = -1.0f;  // attenuations are never negative
    float amp = 0.0f;
  };
  std::array<AmpCache, 12> amp_cache_{};
  float amplitude(AmpCache& c, float att);
};

}  // namespace nes
