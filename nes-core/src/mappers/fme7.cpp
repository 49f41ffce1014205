// Sunsoft FME-7 with the 5B sound part: 8 KB PRG banks (one of them at
// $6000, ROM or RAM), 1 KB CHR banks, a 16-bit down-counting IRQ, and the
// three-channel sound generator.
#include "mappers/fme7.h"

#include <cmath>

#include "mappers/board_record.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"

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

class Fme7 final : public Mapper {
 public:
  explicit Fme7(BoardBase base) : b_(std::move(base)) {
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    traits_.cpu_tick = true;
    traits_.irq = true;
    traits_.audio = true;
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
    if (addr < 0x8000) {
      if (prg_banks_[0] >= 0xC0) b_.prg_ram_write(addr, v);
      return;
    }
    switch (addr >> 13) {
      case 4: command_ = v & 0x0F; break;
      case 5: write_command(v); break;
      case 6: sound_select_ = v; break;
      default: snd_.write(sound_select_ & 0x0F, v); break;
    }
  }

  std::optional<uint8_t> cpu_read(uint16_t addr) override { return cpu_peek(addr); }
  // Fetches skip the second dispatch through the interface's defaults.
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override { return ppu_peek(addr, nt); }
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
    if (irq_control_ & 0x80) {
      if (irq_counter_-- == 0 && (irq_control_ & 1)) irq_pending_ = true;
    }
    snd_.tick();
  }
  bool irq() const override { return irq_pending_; }

  const BoardBase& board() const override { return b_; }
  BoardBase& board_mut() override { return b_; }

  std::vector<uint8_t> save_state() const override { return BoardRecord::save(*this); }
  std::string check_state(std::span<const uint8_t> in) const override { return BoardRecord::check(*this, in); }
  base::Result<void> load_state(std::span<const uint8_t> in) override { return BoardRecord::load(*this, in); }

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
  }
  void after_load() {
    command_ &= 0x0F;
    snd_.refresh();
  }

  static constexpr Mirroring kMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal,
                                              Mirroring::SingleScreenLower, Mirroring::SingleScreenUpper};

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

  BoardBase b_;
  Sunsoft5b snd_;
  std::array<uint8_t, 8> chr_{};
  std::array<uint8_t, 4> prg_banks_{};
  uint16_t irq_counter_ = 0;
  uint8_t command_ = 0;
  uint8_t irq_control_ = 0;
  uint8_t sound_select_ = 0;
  bool irq_pending_ = false;
};

}  // namespace

BoardResult make_fme7(BoardBase base) { return std::make_unique<Fme7>(std::move(base)); }

}  // namespace nes
