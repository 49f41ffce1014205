// Konami VRC7: 8 KB PRG banks, 1 KB CHR banks, the VRC IRQ and a six-channel
// FM synthesizer. The synthesizer runs at its own rate (one step every 36
// CPU cycles); between steps the board hands out the stored level.
#include "mappers/vrc7.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "mappers/board_record.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/vrc24.h"

namespace nes {

namespace {

constexpr uint8_t kPatches[16][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // instrument 0 is the custom one
    {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27},
    {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
    {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12},
    {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28},
    {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07},
    {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
    {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01},
    {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12},
    {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
    {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02},
    {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
    {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06},
};

constexpr float kMultiple[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
constexpr float kKeyScale[4] = {0.0f, 1.5f, 3.0f, 6.0f};
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// x - trunc(x) for x >= 0; phases plus their steps stay below 3, and below
// 2 the subtraction is the same one trunc would lead to.
float frac(float x) {
  if (x < 1.0f) return x;
  if (x < 2.0f) return x - 1.0f;
  return x - std::trunc(x);
}

}  // namespace

Vrc7Fm::Vrc7Fm() {
  for (int i = 0; i < 64; ++i) rate_table_[i] = 0.87771267f / std::exp2(float(60 - i) * 0.25f);
  derive_all();
}

float Vrc7Fm::env_step_size(unsigned nibble, unsigned ksr) const {
  if (nibble == 0) return 0.0f;
  return rate_table_[std::min(4 * nibble + ksr, 63u)];
}

Vrc7Fm::EnvRates Vrc7Fm::env_rates(unsigned attack, unsigned decay, unsigned sustain_level, unsigned release,
                                   unsigned ksr, bool hold) const {
  EnvRates r;
  r.attack = env_step_size(attack, ksr);
  r.decay = env_step_size(decay, ksr);
  r.release = env_step_size(release, ksr);
  r.sustain = 3.0f * float(sustain_level);
  r.instant = attack == 15;
  r.hold = hold;
  return r;
}

[[gnu::always_inline]] inline void Vrc7Fm::envelope(float& level, EnvState& state, const EnvRates& r) {
  switch (state) {
    case EnvState::Attack:
      if (r.instant) {
        level = 0;
        state = EnvState::Decay;
      } else {
        level = level - (level / 6.0f + 1.0f) * r.attack;
        if (level <= 0) {
          level = 0;
          state = EnvState::Decay;
        } else if (level >= 48) {
          level = 48;
        }
      }
      return;
    case EnvState::Decay:
      level += r.decay;
      if (level >= r.sustain) {
        level = r.sustain;
        state = EnvState::Sustain;
      }
      break;
    case EnvState::Sustain:
      if (!r.hold) level += r.release;
      break;
    case EnvState::Release: level += r.release; break;
    case EnvState::Off: level = 48; return;
  }
  if (level >= 48) {
    level = 48;
    state = EnvState::Off;
  }
}

[[gnu::always_inline]] inline float Vrc7Fm::amplitude(AmpCache& c, float att) {
  if (att != c.att) {
    c.att = att;
    c.amp = std::pow(10.0f, std::min(att, 96.0f) / -20.0f);
  }
  return c.amp;
}

// The arithmetic is the synthesis step's own, in the same order, so the
// step gives the same bits as working everything out each time.
void Vrc7Fm::derive(size_t ch) {
  const FmChannel& c = channels_[ch];
  Voice& v = voices_[ch];
  const uint8_t* p = c.instrument == 0 ? custom_patch_.data() : kPatches[c.instrument & 15];
  const float base = float(1u << c.block) * float(c.fnum) * 1.9073486e-6f;
  const unsigned kc = (unsigned(c.block) << 1) | (c.fnum >> 8);
  const unsigned ksr_m = (p[0] & 0x10) ? kc : (c.block >> 1);
  const unsigned ksr_c = (p[1] & 0x10) ? kc : (c.block >> 1);
  const bool hold_m = c.key_on && ((p[0] & 0x20) || c.sustain);
  const bool hold_c = c.key_on && ((p[1] & 0x20) || c.sustain);
  const bool own_release = c.key_on || !c.sustain;
  const unsigned rel_m = own_release ? (p[6] & 15u) : 5u;
  const unsigned rel_c = own_release ? (p[7] & 15u) : 5u;
  v.mod = env_rates(p[4] >> 4, p[4] & 15u, p[6] >> 4, rel_m, ksr_m, hold_m);
  v.car = env_rates(p[5] >> 4, p[5] & 15u, p[7] >> 4, rel_c, ksr_c, hold_c);
  v.mod_step = kMultiple[p[0] & 15] * base * 0.5f;
  v.car_step = kMultiple[p[1] & 15] * base * 0.5f;
  const float ksl = std::max(0.0f, float(c.block) + float(c.fnum) * 0.001953125f - 2.0f);
  v.mod_total = float(p[2] & 0x3F) * 0.75f;
  v.mod_keyscale = kKeyScale[p[2] >> 6] * ksl;
  v.car_keyscale = kKeyScale[p[3] >> 6] * ksl;
  v.car_volume = float(c.volume) * 3.0f;
  const unsigned f = p[3] & 7;
  v.feedback = f != 0 ? float(1u << (f - 1)) : 0.0f;
  v.mod_vibrato = p[0] & 0x40;
  v.car_vibrato = p[1] & 0x40;
  v.mod_tremolo = p[0] & 0x80;
  v.car_tremolo = p[1] & 0x80;
  v.mod_half = p[3] & 0x08;
  v.car_half = p[3] & 0x10;
  v.still = c.fnum == 0;
}

void Vrc7Fm::derive_all() {
  any_tremolo_ = false;
  any_vibrato_ = false;
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    derive(ch);
    const Voice& v = voices_[ch];
    any_tremolo_ |= v.mod_tremolo || v.car_tremolo;
    any_vibrato_ |= v.mod_vibrato || v.car_vibrato;
  }
}

void Vrc7Fm::write(uint8_t reg, uint8_t v) {
  const uint8_t r = reg & 0x3F;
  regs_[r] = v;
  if (r < 8) {
    custom_patch_[r] = v;
    derive_all();
    return;
  }
  const unsigned hi = r >> 4;
  const unsigned ch = r & 0x0F;
  if (hi == 0 || ch > 5) return;
  FmChannel& c = channels_[ch];
  switch (hi) {
    case 1: c.fnum = uint16_t((c.fnum & 0x100) | v); break;
    case 2: {
      c.fnum = uint16_t((c.fnum & 0xFF) | ((v & 1) << 8));
      c.block = (v >> 1) & 7;
      c.sustain = v & 0x20;
      const bool k = v & 0x10;
      if (k && !c.key_on) {
        c.mod_phase = 0;
        c.mod_state = EnvState::Attack;
        c.car_phase = 0;
        c.car_state = EnvState::Attack;
      } else if (!k && c.key_on) {
        if (c.mod_state != EnvState::Off) c.mod_state = EnvState::Release;
        if (c.car_state != EnvState::Off) c.car_state = EnvState::Release;
      }
      c.key_on = k;
      break;
    }
    default:
      c.instrument = v >> 4;
      c.volume = v & 0x0F;
      break;
  }
  derive_all();
}

void Vrc7Fm::reset() {
  channels_.fill(FmChannel{});
  custom_patch_.fill(0);
  regs_.fill(0);
  lfo_time_ = 0;
  derive_all();
}

void Vrc7Fm::step(bool silenced) {
  if (silenced) {
    output_ = 0;
    return;
  }
  lfo_time_ += 2.0114248e-5f;
  // Operators without tremolo or vibrato add 0 and multiply by 1 instead.
  const float am = any_tremolo_ ? (1.0f - std::cos(23.247787f * lfo_time_)) * 2.4f : 0.0f;
  const float vib = any_vibrato_ ? std::sin(lfo_time_ * 40.212387f) * 0.004f + 1.0f : 1.0f;
  float sum = 0;
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    FmChannel& c = channels_[ch];
    const Voice& v = voices_[ch];
    // A held sustain keeps its level (below 48, so nothing else happens).
    if (c.mod_state != EnvState::Sustain || !v.mod.hold) envelope(c.mod_level, c.mod_state, v.mod);
    if (c.car_state != EnvState::Sustain || !v.car.hold) envelope(c.car_level, c.car_state, v.car);
    if (v.still && c.mod_phase == 0 && c.car_phase == 0 && c.fb_prev == 0 && c.fb_last == 0) {
      // Both sines are of 0: the channel adds 0 and its feedback stays 0.
      c.fb_prev = c.fb_last;
      c.fb_last = 0.0f;
      continue;
    }

    c.mod_phase = frac(c.mod_phase + v.mod_step * (v.mod_vibrato ? vib : 1.0f));
    const float att_m = v.mod_total + (c.mod_level + v.mod_keyscale) + (v.mod_tremolo ? am : 0.0f);
    const float amp_m = amplitude(amp_cache_[2 * ch], att_m);
    c.car_phase = frac(c.car_phase + v.car_step * (v.car_vibrato ? vib : 1.0f));
    const float att_c = c.car_level + v.car_keyscale + v.car_volume + (v.car_tremolo ? am : 0.0f);
    const float amp_c = amplitude(amp_cache_[2 * ch + 1], att_c);

    float fb = 0;
    if (v.feedback != 0) fb = v.feedback * ((c.fb_prev + c.fb_last) * 0.5f * kPi * 0.0625f) / kTwoPi;
    float m = std::sin((c.mod_phase + fb) * kTwoPi);
    if (v.mod_half) m = std::max(0.0f, m);
    const float mod_out = amp_m * m;
    c.fb_prev = c.fb_last;
    c.fb_last = mod_out;
    float car = std::sin((c.car_phase + 2.0f * mod_out) * kTwoPi);
    if (v.car_half) car = std::max(0.0f, car);
    sum += amp_c * car;
  }
  output_ = sum;
}

namespace {

constexpr Mirroring kVrcMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal,
                                        Mirroring::SingleScreenLower, Mirroring::SingleScreenUpper};

class Vrc7 final : public Mapper {
 public:
  explicit Vrc7(BoardBase base) : b_(std::move(base)) {
    line_mask_ = 24;
    if (b_.header.nes2) {
      if (b_.header.submapper == 1) line_mask_ = 8;
      if (b_.header.submapper == 2) line_mask_ = 16;
    }
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    traits_.cpu_tick = true;
    traits_.irq = true;
    traits_.audio = true;
    traits_.skips_ticks = true;
    map_pages();
  }

  void map_pages() override {
    for (unsigned slot = 0; slot < 3; ++slot) map_prg_page(slot, b_.prg_rom, prg_banks_[slot] & 0x3F, 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
    for (unsigned slot = 0; slot < 8; ++slot) map_chr_page(slot, b_.chr_mem(), chr_[slot]);
    map_nametable_pages(b_.mirroring);
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0xE000) return fast_prg_read(b_, b_.prg_banks(8192) - 1, 8192, addr);
    if (addr >= 0x8000) return fast_prg_read(b_, prg_banks_[(addr >> 13) & 3] & 0x3F, 8192, addr);
    if (addr >= 0x6000 && (control_ & 0x80)) return b_.prg_ram_read(addr);
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr < 0x6000) return;
    if (addr < 0x8000) {
      if (control_ & 0x80) b_.prg_ram_write(addr, v);
      return;
    }
    const bool second = (addr & line_mask_) != 0;
    switch (addr >> 12) {
      case 0x8: prg_banks_[second ? 1 : 0] = v; break;
      case 0x9:
        if (!second) {
          prg_banks_[2] = v;
        } else if (addr & 0x20) {
          fm_.write(sound_select_ & 0x3F, v);
        } else {
          sound_select_ = v;
        }
        break;
      case 0xA: chr_[second ? 1 : 0] = v; break;
      case 0xB: chr_[second ? 3 : 2] = v; break;
      case 0xC: chr_[second ? 5 : 4] = v; break;
      case 0xD: chr_[second ? 7 : 6] = v; break;
      case 0xE:
        if (second) {
          irq_.latch = v;
        } else {
          control_ = v;
          b_.mirroring = kVrcMirroring[v & 3];
          if (v & 0x40) fm_.reset();
        }
        break;
      default:
        if (second) {
          irq_.acknowledge();
        } else {
          irq_.write_control(v);
        }
        break;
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

  float audio_sample() override { return fm_.output() * 0.07f; }

  void cpu_tick() override {
    irq_.tick();
    if (++divider_ < 36) return;
    divider_ = 0;
    fm_.step(control_ & 0x40);
  }
  // The synthesis steps change nothing but the level, which moves only at
  // a step; a silenced chip whose level is already 0 keeps it through them.
  uint64_t quiet_ticks() const override { return irq_.quiet_ticks(); }
  uint64_t level_ticks() const override {
    return silent() ? std::numeric_limits<uint64_t>::max() : 35u - divider_;
  }
  void skip_ticks(uint64_t n) override {
    irq_.skip(n);
    const uint64_t d = divider_ + n;  // wraps only while silent
    divider_ = static_cast<uint8_t>(d < 36 ? d : d % 36);
  }
  bool irq() const override { return irq_.pending; }

  const BoardBase& board() const override { return b_; }
  BoardBase& board_mut() override { return b_; }

  std::vector<uint8_t> save_state() const override { return BoardRecord::save(*this); }
  std::string check_state(std::span<const uint8_t> in) const override { return BoardRecord::check(*this, in); }
  base::Result<void> load_state(std::span<const uint8_t> in) override { return BoardRecord::load(*this, in); }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "VRC7";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.u8(self.control_);
    ar.u8(self.sound_select_);
    ar.raw(self.prg_banks_);
    ar.raw(self.chr_);
    VrcIrq::record(ar, self.irq_);
    ar.pad(1);
    // The sound chip is rebuilt from its registers.
    std::array<uint8_t, 64> regs = self.fm_.regs();
    ar.raw(regs);
    if constexpr (Ar::kLoading) {
      self.fm_.reset();
      for (uint8_t r = 0; r < 64; ++r) self.fm_.write(r, regs[r]);
    }
  }
  void after_load() {}

  bool silent() const { return (control_ & 0x40) && std::bit_cast<uint32_t>(fm_.output()) == 0; }


  BoardBase b_;
  VrcIrq irq_;
  Vrc7Fm fm_;
  std::array<uint8_t, 8> chr_{};
  std::array<uint8_t, 3> prg_banks_{};
  uint16_t line_mask_ = 24;
  uint8_t control_ = 0;
  uint8_t sound_select_ = 0;
  uint8_t divider_ = 0;
};

}  // namespace

BoardResult make_vrc7(BoardBase base) { return std::make_unique<Vrc7>(std::move(base)); }

}  // namespace nes
