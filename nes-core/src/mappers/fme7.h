// Sunsoft 5B sound: three square tones, one noise source and one envelope
// generator with logarithmic volume, stepped every 16 CPU cycles.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace nes {

struct Sunsoft5b {
  bool operator==(const Sunsoft5b&) const = default;
  std::array<uint8_t, 16> regs{};
  uint32_t noise_lfsr = 0;
  std::array<uint16_t, 3> tone_timers{};
  uint16_t env_timer = 0;
  uint8_t noise_timer = 0;
  uint8_t env_step = 0;
  uint8_t prescaler = 0;
  std::array<bool, 3> tone_high{};
  bool env_holding = false;

  Sunsoft5b();
  void write(uint8_t reg, uint8_t value);
  void tick();  // once per CPU cycle
  // Ticks from now that leave the mix as it is (a lower bound; the maximum
  // of uint64_t when nothing can move it).
  uint64_t quiet_ticks() const;
  // `n` ticks at once.
  void skip(uint64_t n);
  // The mix; it only changes on a sound clock or a register write, so it is
  // kept ready. Call refresh() after changing `regs` directly.
  float sample() const { return level_; }
  void refresh() { level_ = mix(); }

  // The running sound (counters, square levels, noise register, envelope
  // position): its part of the board's record, after the registers.
  template <class Ar, class Self>
  static void running_record(Ar& ar, Self& s) {
    ar.u32(s.noise_lfsr);
    for (auto& timer : s.tone_timers) ar.u16(timer);
    ar.u16(s.env_timer);
    ar.u8(s.noise_timer);
    ar.u8(s.env_step);
    ar.u8(s.prescaler);
    for (auto& high : s.tone_high) ar.flag(high);
    ar.flag(s.env_holding);
  }
  // Keeps loaded fields to their widths and redoes the mix.
  void after_load() {
    noise_lfsr &= 0x1FFFF;
    env_step &= 31;
    refresh();
  }

 private:
  void clock();
  float mix() const;
  float level_ = 0.0f;
  // Amplitude of each level 0-31 (1.5 dB per step).
  std::array<float, 32> amp_{};
};

}  // namespace nes
