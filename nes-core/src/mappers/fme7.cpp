// Sunsoft FME-7 with the 5B sound part: 8 KB PRG banks (one of them at
// $6000, ROM or RAM), 1 KB CHR banks, a 16-bit down-counting IRQ, and the
// three-channel sound generator.
#include "mappers/fme7.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/shift_register.h"
#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/fast_board.h"
#include "mappers/quiet_plan.h"

namespace nes {

Sunsoft5b::Sunsoft5b() {
  for (int v = 0; v < 32; ++v) {
    amp_[v] = v < 2 ? 0.0f : std::pow(10.0f, float(v - 31) * 1.5f / 20.0f) * 0.15f;
  }
}

void Sunsoft5b::write(uint8_t reg, uint8_t value) {
  const uint8_t r = reg & 0x0F;
  regs[r] = value;
  if (r == 13) {
    env_step = 0;
    env_holding = false;
    env_timer = 0;
  }
  refresh();
}

void Sunsoft5b::tick() {
  if ((++prescaler & 15) == 0) clock();
}

namespace {

// Sound clocks until a period counter at `timer` fires (at least 1).
uint64_t clocks_to_fire(unsigned timer, unsigned period) { return timer + 1 >= period ? 1 : period - timer; }

// `clocks` clocks of a period counter (counts up, fires and restarts from 0
// on reaching `period`); returns how often it fired.
uint64_t run_counter(unsigned& timer, unsigned period, uint64_t clocks) {
  const uint64_t first = clocks_to_fire(timer, period);
  if (clocks < first) {
    timer += static_cast<unsigned>(clocks);
    return 0;
  }
  const uint64_t rest = clocks - first;
  if (rest < period) {
    timer = static_cast<unsigned>(rest);
    return 1;
  }
  timer = static_cast<unsigned>(rest % period);
  return 1 + rest / period;
}

// The noise register after `f` shifts, in strides where the run is long.
uint32_t noise_shifted_by(uint32_t lfsr, uint64_t f) {
  if (f == 0) return lfsr;
  if (lfsr == 0 || lfsr >> 17 != 0) [[unlikely]] {  // the power-on 0 counts as 1; wider only from a state
    const uint32_t v = lfsr == 0 ? 1 : lfsr;
    lfsr = ((((v >> 3) ^ v) & 1) << 16) | (v >> 1);
    return noise_shifted_by(lfsr, f - 1);
  }
  return xor_shifted_by(lfsr, 17, 3, f);
}

}  // namespace

// Only a firing that can reach the mix ends the quiet: a square whose tone
// is on, the noise when some channel hears it, the envelope while some
// channel follows it and it has not settled.
uint64_t Sunsoft5b::quiet_ticks() const {
  const uint8_t mixer = regs[7];
  uint64_t clocks = std::numeric_limits<uint64_t>::max();
  for (int t = 0; t < 3; ++t) {
    if ((mixer >> t) & 1) continue;
    unsigned period = ((regs[2 * t + 1] & 0x0F) << 8) | regs[2 * t];
    if (period == 0) period = 1;
    clocks = std::min(clocks, clocks_to_fire(tone_timers[t], period));
  }
  if (((mixer >> 3) & 7) != 7) {
    unsigned noise_period = regs[6] & 0x1F;
    if (noise_period < 2) noise_period = 1;
    clocks = std::min(clocks, clocks_to_fire(noise_timer, noise_period));
  }
  if (!env_holding && ((regs[8] | regs[9] | regs[10]) & 0x10)) {
    unsigned env_period = (unsigned(regs[12]) << 8) | regs[11];
    if (env_period == 0) env_period = 1;
    clocks = std::min(clocks, clocks_to_fire(env_timer, env_period));
  }
  if (clocks == std::numeric_limits<uint64_t>::max()) return clocks;
  const uint64_t first = 16 - (prescaler & 15);  // ticks up to the next clock
  return first - 1 + 16 * (clocks - 1);
}

void Sunsoft5b::skip(uint64_t n) {
  const uint64_t first = 16 - (prescaler & 15);
  prescaler = static_cast<uint8_t>(prescaler + n);
  if (n < first) return;
  const uint64_t clocks = 1 + (n - first) / 16;
  // The counters move by arithmetic; the mix is worked out once at the end,
  // not once per clock.
  for (int t = 0; t < 3; ++t) {
    unsigned period = ((regs[2 * t + 1] & 0x0F) << 8) | regs[2 * t];
    if (period == 0) period = 1;
    unsigned timer = tone_timers[t];
    if (run_counter(timer, period, clocks) & 1) tone_high[t] = !tone_high[t];
    tone_timers[t] = static_cast<uint16_t>(timer);
  }
  unsigned noise_period = regs[6] & 0x1F;
  if (noise_period < 2) noise_period = 1;
  unsigned noise = noise_timer;
  noise_lfsr = noise_shifted_by(noise_lfsr, run_counter(noise, noise_period, clocks));
  noise_timer = static_cast<uint8_t>(noise);
  unsigned env_period = (unsigned(regs[12]) << 8) | regs[11];
  if (env_period == 0) env_period = 1;
  unsigned env = env_timer;
  const uint64_t steps = run_counter(env, env_period, clocks);
  env_timer = static_cast<uint16_t>(env);
  if (steps != 0 && !env_holding) {
    // Steps run 0-31; past 31 the shape either starts over or holds at 31.
    const uint64_t to = env_step + steps;
    if (to < 32) {
      env_step = static_cast<uint8_t>(to);
    } else if ((regs[13] & 9) == 8) {
      env_step = static_cast<uint8_t>(to & 31);
    } else {
      env_holding = true;
      env_step = 31;
    }
  }
  refresh();
}

void Sunsoft5b::clock() {
  for (int t = 0; t < 3; ++t) {
    ++tone_timers[t];
    unsigned period = ((regs[2 * t + 1] & 0x0F) << 8) | regs[2 * t];
    if (period == 0) period = 1;
    if (tone_timers[t] >= period) {
      tone_timers[t] = 0;
      tone_high[t] = !tone_high[t];
    }
  }
  ++noise_timer;
  unsigned noise_period = regs[6] & 0x1F;
  if (noise_period < 2) noise_period = 1;
  if (noise_timer >= noise_period) {
    noise_timer = 0;
    const uint32_t v = noise_lfsr == 0 ? 1 : noise_lfsr;
    noise_lfsr = ((((v >> 3) ^ v) & 1) << 16) | (v >> 1);
  }
  ++env_timer;
  unsigned env_period = (unsigned(regs[12]) << 8) | regs[11];
  if (env_period == 0) env_period = 1;
  if (env_timer >= env_period) {
    env_timer = 0;
    if (!env_holding) ++env_step;
    if (env_step >= 32) {
      if ((regs[13] & 9) == 8) {
        env_step = 0;
      } else {
        env_holding = true;
        env_step = 31;
      }
    }
  }
  refresh();
}

float Sunsoft5b::mix() const {
  const uint8_t mixer = regs[7];
  const uint8_t shape = regs[13];
  float sum = 0;
  for (int t = 0; t < 3; ++t) {
    const bool tone = ((mixer >> t) & 1) || tone_high[t];
    const bool noise = ((mixer >> (3 + t)) & 1) || (noise_lfsr & 1);
    if (!tone || !noise) continue;
    const uint8_t vol = regs[8 + t];
    unsigned v;
    if (!(vol & 0x10)) {
      v = 2u * (vol & 0x0F) + 1;
    } else if (!env_holding) {
      v = (shape & 4) ? env_step : 31u - env_step;
    } else {
      v = ((shape & 8) && (((shape >> 1) ^ (shape >> 2)) & 1)) ? 31 : 0;
    }
    sum += amp_[v & 31];
  }
  return sum;
}

namespace {

class Fme7 final : public BoardOf<Fme7, FastBoard> {
 public:
  bool operator==(const Fme7&) const = default;
  explicit Fme7(BoardBase base) : BoardOf<Fme7, FastBoard>(std::move(base)) {
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    caps_.skips_ticks = true;
    // Only the IRQ and sound registers look at the ticks; a sound write
    // moves only the level.
    caps_.quiet_writes = true;
    caps_.level_writes = true;
    caps_.irq_ahead = true;
    map_pages();
  }

  void map_pages() override {
    for (unsigned slot = 0; slot < 3; ++slot) map_prg_page(slot, b_.prg_rom, prg_banks_[slot + 1] & 0x3F, 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
    for (unsigned slot = 0; slot < 8; ++slot) map_chr_page(slot, b_.chr_mem(), chr_[slot]);
    map_nametable_pages(b_.mirroring);
    // RAM selected and enabled; a ROM bank there is left to cpu_read.
    const unsigned ram = (prg_banks_[0] & 0xC0) == 0xC0 ? 0xF : 0;
    map_ram_pages(b_.prg_ram, 0, ram, ram);
  }
  // $4020-$7FFF only stores a work RAM byte, and the two select registers
  // only choose what the next parameter write goes to. A command that keeps
  // its bank or arrangement reaches nothing.
  uint8_t write_reach(uint16_t addr, uint8_t v) const override {
    switch (addr >> 13) {
      case 4:
      case 6: return 0;
      case 5: break;
      case 7: return kReachesLevel;  // the sound
      default: return 0;
    }
    if (command_ < 8) return chr_[command_] == v ? 0 : kReachesPpu;
    if (command_ == 8) return prg_banks_[0] == v ? 0 : kReachesPrg;  // ROM or RAM at $6000
    if (command_ < 12) return ((prg_banks_[command_ - 8] ^ v) & 0x3F) == 0 ? 0 : kReachesPrg;
    if (command_ == 12) return kMirroring[v & 3] == b_.mirroring ? 0 : kReachesPpu;
    return kReachesIrq;  // it counts CPU cycles
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0xE000) return fast_prg_read(b_, b_.prg_banks(8192) - 1, 8192, addr);
    if (addr >= 0x8000) return fast_prg_read(b_, prg_banks_[((addr >> 13) & 3) + 1] & 0x3F, 8192, addr);
    if (addr >= 0x6000) {
      const uint8_t w = prg_banks_[0];
      if (!(w & 0x40)) return fast_prg_read(b_, w & 0x3F, 8192, addr);
      if (w & 0x80) return b_.prg_ram_read(addr);
    }
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr < 0x6000) return;
    plan_.stale = true;
    if (addr < 0x8000) {
      if (prg_banks_[0] >= 0xC0) b_.prg_ram_write(addr, v);
      return;
    }
    switch (addr >> 13) {
      case 4: command_ = v & 0x0F; break;
      case 5:
        write_command(v);
        if (command_ < 13) map_pages();
        break;
      case 6: sound_select_ = v; break;
      default: snd_.write(sound_select_ & 0x0F, v); break;
    }
  }

  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    if (addr < 0x2000) return fast_chr_read(b_, chr_[addr >> 10], 1024, addr);
    return b_.nametable_read(addr, nt);
  }
  void ppu_write(uint16_t addr, uint8_t v, NametableRam& nt) override {
    if (addr < 0x2000) {
      fast_chr_write(b_, chr_[addr >> 10], 1024, addr, v);
    } else {
      b_.nametable(addr, nt) = v;
    }
  }

  float audio_sample() override { return snd_.sample(); }

  void cpu_tick() override {
    plan_.tick();
    if (irq_ahead_ != 0) [[unlikely]] {
      --irq_ahead_;
    } else if (irq_control_ & 0x80) {
      if (irq_counter_-- == 0 && (irq_control_ & 1)) irq_pending_ = true;
    }
    snd_.tick();
  }
  // The counter is not readable: only its rise ends the quiet. The level
  // holds until the sound's next change.
  uint64_t quiet_ticks() const override { return irq_rises() ? irq_counter_ : std::numeric_limits<uint64_t>::max(); }
  uint64_t level_ticks() const override {
    if (plan_.stale) plan_.set(snd_.quiet_ticks());
    return plan_.quiet();
  }
  void skip_ticks(uint64_t n) override {
    plan_.skip(n);
    const uint64_t had = std::min(n, irq_ahead_);
    irq_ahead_ -= had;
    skip_irq(n - had);
    snd_.skip(n);
  }
  void irq_ticks_ahead(uint64_t n) override {
    skip_irq(n - irq_ahead_);
    irq_ahead_ = n;
  }
  bool irq() const override { return irq_pending_; }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "FME-7";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.u8(self.command_);
    ar.u8(self.irq_control_);
    ar.flag(self.irq_pending_);
    ar.u8(self.sound_select_);
    ar.raw(self.chr_);
    ar.raw(self.prg_banks_);
    ar.u16(self.irq_counter_);
    ar.raw(self.snd_.regs);
    // Images written before the record carried the running sound end here;
    // the sound then plays on from where it stands.
    ar.later_items([&] { Sunsoft5b::running_record(ar, self.snd_); });
  }
  void after_load() {
    command_ &= 0x0F;
    snd_.after_load();
    plan_.stale = true;
  }

  void skip_irq(uint64_t n) {
    if (irq_control_ & 0x80) {
      if (irq_rises() && n > irq_counter_) irq_pending_ = true;
      irq_counter_ = static_cast<uint16_t>(irq_counter_ - n);
    }
  }
  // The counter runs and its wrap would raise a line not yet raised.
  bool irq_rises() const { return (irq_control_ & 0x81) == 0x81 && !irq_pending_; }

  static constexpr Mirroring kMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                              Mirroring::SingleScreenUpper};

  void write_command(uint8_t v) {
    if (command_ < 8) {
      chr_[command_] = v;
    } else if (command_ < 12) {
      prg_banks_[command_ - 8] = v;
    } else if (command_ == 12) {
      b_.mirroring = kMirroring[v & 3];
    } else if (command_ == 13) {
      irq_control_ = v;
      irq_pending_ = false;
    } else if (command_ == 14) {
      irq_counter_ = uint16_t((irq_counter_ & 0xFF00) | v);
    } else {
      irq_counter_ = uint16_t((irq_counter_ & 0x00FF) | (v << 8));
    }
  }

  Sunsoft5b snd_;
  std::array<uint8_t, 8> chr_{};
  std::array<uint8_t, 4> prg_banks_{};
  uint16_t irq_counter_ = 0;
  uint8_t command_ = 0;
  uint8_t irq_control_ = 0;
  uint8_t sound_select_ = 0;
  bool irq_pending_ = false;
  uint64_t irq_ahead_ = 0;  // ticks the IRQ counter took by irq_ticks_ahead that the rest has not
  mutable QuietPlan plan_;
};

}  // namespace

BoardResult make_fme7(BoardBase base) { return std::make_unique<Fme7>(std::move(base)); }

}  // namespace nes
