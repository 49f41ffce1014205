// Konami VRC7 sound: six two-operator FM channels with fifteen built-in
// instruments and one programmable one, synthesised once every 36 CPU cycles.
#pragma once

#include <array>
#include <cstddef>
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
  // What one operator's envelope steps by, from its patch nibbles and the
  // channel's registers.
  struct EnvRates {
    float attack = 0;   // step size of the attack rate (unused when `instant`)
    float decay = 0;
    float release = 0;  // of the release nibble in force
    float sustain = 0;  // level where decay ends: 3 x the sustain nibble
    bool instant = false;  // attack rate 15
    bool hold = false;     // the sustain state holds its level
  };
  // Everything of a channel that only the registers and the patch decide,
  // worked out again after each sound register write.
  struct Voice {
    EnvRates mod;
    EnvRates car;
    float mod_step = 0;  // phase step of each operator before vibrato
    float car_step = 0;
    float mod_total = 0;  // modulator total level in dB
    float mod_keyscale = 0;
    float car_keyscale = 0;
    float car_volume = 0;
    float feedback = 0;  // 2^(feedback - 1), or 0 without feedback
    bool mod_vibrato = false;
    bool car_vibrato = false;
    bool mod_tremolo = false;
    bool car_tremolo = false;
    bool mod_half = false;
    bool car_half = false;
    bool still = false;  // no pitch: the phases cannot move
  };

  float env_step_size(unsigned nibble, unsigned ksr) const;
  EnvRates env_rates(unsigned attack, unsigned decay, unsigned sustain_level, unsigned release, unsigned ksr,
                     bool hold) const;
  static void envelope(float& level, EnvState& state, const EnvRates& r);
  void derive(size_t ch);
  void derive_all();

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
  std::array<Voice, 6> voices_{};
  bool any_tremolo_ = false;  // some operator follows the tremolo
  bool any_vibrato_ = false;
};

}  // namespace nes
