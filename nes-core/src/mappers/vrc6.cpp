// Konami VRC6: 16 KB + 8 KB PRG banks, 1 KB CHR banks in three layouts, the
// VRC IRQ and three extra sound channels. Mapper 26 swaps the two register
// select lines.
#include "mappers/vrc6.h"

#include <array>

#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/vrc24.h"

namespace nes {

namespace {

constexpr Mirroring kVrcMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal,
                                        Mirroring::SingleScreenLower, Mirroring::SingleScreenUpper};

uint8_t sane_shift(uint8_t s) { return s >= 8 ? 8 : (s >= 4 ? 4 : 0); }

class Vrc6 final : public Mapper {
 public:
  Vrc6(BoardBase base, bool lines_swapped) : b_(std::move(base)), lines_swapped_(lines_swapped) {
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    traits_.cpu_tick = true;
    traits_.irq = true;
    traits_.audio = true;
    map_prg_pages();
  }

  void map_prg_pages() override {
    map_prg_page(0, b_.prg_rom, prg_16k_ & 0x0F, 16384);
    map_prg_page(1, b_.prg_rom, prg_16k_ & 0x0F, 16384);
    map_prg_page(2, b_.prg_rom, prg_8k_ & 0x1F, 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0xE000) return fast_prg_read(b_, b_.prg_banks(8192) - 1, 8192, addr);
    if (addr >= 0xC000) return fast_prg_read(b_, prg_8k_ & 0x1F, 8192, addr);
    if (addr >= 0x8000) return fast_prg_read(b_, prg_16k_ & 0x0F, 16384, addr);
    if (addr >= 0x6000 && (control_ & 0x80)) return b_.prg_ram_read(addr);
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr >= 0x6000 && addr < 0x8000) {
      if (control_ & 0x80) b_.prg_ram_write(addr, v);
      return;
    }
    const uint16_t r = lines_swapped_
                           ? uint16_t((addr & 0xF000) | ((addr & 1) << 1) | ((addr >> 1) & 1))
                           : uint16_t(addr & 0xF003);
    const unsigned group = r & 0xF000;
    if (group >= 0x9000 && group <= 0xB000) {
      write_sound(r, v);
      update_level();
      return;
    }
    switch (group) {
      case 0x8000: prg_16k_ = v; break;
      case 0xC000: prg_8k_ = v; break;
      case 0xD000: chr_[r & 3] = v; break;
      case 0xE000: chr_[4 + (r & 3)] = v; break;
      case 0xF000:
        switch (r & 3) {
          case 0: irq_.latch = v; break;
          case 1: irq_.write_control(v); break;
          case 2: irq_.acknowledge(); break;
          default: break;
        }
        break;
      default: break;  // $4020-$5FFF
    }
  }

  std::optional<uint8_t> cpu_read(uint16_t addr) override { return cpu_peek(addr); }
  // Fetches skip the second dispatch through the interface's defaults.
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override { return ppu_peek(addr, nt); }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    if (addr < 0x2000) return fast_chr_read(b_, chr_bank(addr), 1024, addr);
    return b_.nametable_read(addr, nt);
  }
  void ppu_write(uint16_t addr, uint8_t v, NametableRam& nt) override {
    if (addr < 0x2000) {
      fast_chr_write(b_, chr_bank(addr), 1024, addr, v);
    } else {
      b_.nametable(addr, nt) = v;
    }
  }

  // The level only changes when a channel steps or a register is written,
  // so it is kept ready instead of being mixed every cycle.
  float audio_sample() override { return level_; }

  void cpu_tick() override {
    irq_.tick();
    if (halt_) return;
    const bool a = pulses_[0].clock(freq_shift_);
    const bool b = pulses_[1].clock(freq_shift_);
    const bool c = saw_.clock(freq_shift_);
    if (a || b || c) update_level();
  }
  bool irq() const override { return irq_.pending; }

  const BoardBase& board() const override { return b_; }
  BoardBase& board_mut() override { return b_; }

  std::vector<uint8_t> save_state() const override {
    std::vector<uint8_t> s(kStateBytes, 0);
    s[0] = prg_16k_;
    s[1] = prg_8k_;
    s[2] = control_;
    s[3] = halt_ ? 1 : 0;
    s[4] = freq_shift_;
    for (size_t i = 0; i < 8; ++i) s[5 + i] = chr_[i];
    s[13] = irq_.latch;
    s[14] = irq_.counter;
    s[15] = uint8_t(uint16_t(irq_.prescaler));
    s[16] = uint8_t(uint16_t(irq_.prescaler) >> 8);
    s[17] = irq_.flags();
    s[18] = irq_.pending ? 1 : 0;
    for (size_t p = 0; p < 2; ++p) {
      const Vrc6Pulse& c = pulses_[p];
      uint8_t* o = &s[20 + 9 * p];
      o[0] = c.volume;
      o[1] = c.duty;
      o[2] = c.ignore_duty ? 1 : 0;
      o[3] = c.enabled ? 1 : 0;
      o[4] = c.step;
      o[5] = uint8_t(c.period);
      o[6] = uint8_t(c.period >> 8);
      o[7] = uint8_t(c.timer);
      o[8] = uint8_t(c.timer >> 8);
    }
    s[38] = saw_.rate;
    s[39] = saw_.enabled ? 1 : 0;
    s[40] = saw_.accumulator;
    s[41] = saw_.step;
    s[42] = uint8_t(saw_.period);
    s[43] = uint8_t(saw_.period >> 8);
    s[44] = uint8_t(saw_.timer);
    s[45] = uint8_t(saw_.timer >> 8);
    return s;
  }

  void load_state(std::span<const uint8_t> s) override {
    if (s.size() < kStateBytes) return;
    prg_16k_ = s[0];
    prg_8k_ = s[1];
    control_ = s[2];
    halt_ = s[3] != 0;
    freq_shift_ = sane_shift(s[4]);
    for (size_t i = 0; i < 8; ++i) chr_[i] = s[5 + i];
    irq_.latch = s[13];
    irq_.counter = s[14];
    irq_.prescaler = int16_t(uint16_t(s[15] | (s[16] << 8)));
    irq_.set_flags(s[17]);
    irq_.pending = s[18] != 0;
    for (size_t p = 0; p < 2; ++p) {
      Vrc6Pulse& c = pulses_[p];
      const uint8_t* i = &s[20 + 9 * p];
      c.volume = i[0] & 0x0F;
      c.duty = i[1] & 7;
      c.ignore_duty = i[2] != 0;
      c.enabled = i[3] != 0;
      c.step = i[4] & 15;
      c.period = uint16_t((i[5] | (i[6] << 8)) & 0xFFF);
      c.timer = uint16_t(i[7] | (i[8] << 8));
    }
    saw_.rate = s[38] & 0x3F;
    saw_.enabled = s[39] != 0;
    saw_.accumulator = s[40];
    saw_.step = s[41] < 14 ? s[41] : 0;
    saw_.period = uint16_t((s[42] | (s[43] << 8)) & 0xFFF);
    saw_.timer = uint16_t(s[44] | (s[45] << 8));
    b_.mirroring = kVrcMirroring[(control_ >> 2) & 3];
    update_level();
  }

 private:
  static constexpr size_t kStateBytes = 46;

  // $9000-$B003: the sound channels, with the control register at $B003.
  void write_sound(uint16_t r, uint8_t v) {
    switch (r & 0xF000) {
      case 0x9000:
        if ((r & 3) == 3) {
          halt_ = v & 1;
          freq_shift_ = (v & 4) ? 8 : ((v & 2) ? 4 : 0);
        } else {
          write_pulse(pulses_[0], r & 3, v);
        }
        break;
      case 0xA000:
        if ((r & 3) != 3) write_pulse(pulses_[1], r & 3, v);
        break;
      case 0xB000:
        switch (r & 3) {
          case 0: saw_.rate = v & 0x3F; break;
          case 1: saw_.period = uint16_t((saw_.period & 0xF00) | v); break;
          case 2:
            saw_.period = uint16_t(((v & 0x0F) << 8) | (saw_.period & 0xFF));
            saw_.enabled = v & 0x80;
            if (!saw_.enabled) {
              saw_.accumulator = 0;
              saw_.step = 0;
            }
            break;
          default:
            control_ = v;
            b_.mirroring = kVrcMirroring[(v >> 2) & 3];
            break;
        }
        break;
      default: break;
    }
  }

  void update_level() {
    const int level = pulses_[0].output() + pulses_[1].output() + saw_.output();
    level_ = float(level) * kVrc6LevelScale;
  }

  static void write_pulse(Vrc6Pulse& p, unsigned reg, uint8_t v) {
    switch (reg) {
      case 0:
        p.volume = v & 0x0F;
        p.duty = (v >> 4) & 7;
        p.ignore_duty = v & 0x80;
        break;
      case 1: p.period = uint16_t((p.period & 0xF00) | v); break;
      default:
        p.period = uint16_t(((v & 0x0F) << 8) | (p.period & 0xFF));
        p.enabled = v & 0x80;
        if (!p.enabled) p.step = 0;
        break;
    }
  }

  uint64_t chr_bank(uint16_t addr) const {
    const unsigned s = addr >> 10;
    switch (control_ & 3) {
      case 0: return chr_[s];
      case 1: return uint64_t(chr_[s >> 1]) * 2 + (s & 1);
      default:
        if (s < 4) return chr_[s];
        return uint64_t(chr_[4 + ((s - 4) >> 1)]) * 2 + (s & 1);
    }
  }

  BoardBase b_;
  bool lines_swapped_;
  VrcIrq irq_;
  std::array<Vrc6Pulse, 2> pulses_{};
  Vrc6Saw saw_{};
  std::array<uint8_t, 8> chr_{};
  uint8_t prg_16k_ = 0;
  uint8_t prg_8k_ = 0;
  uint8_t control_ = 0;
  uint8_t freq_shift_ = 0;
  bool halt_ = false;
  float level_ = 0.0f;
};

}  // namespace

BoardResult make_vrc6(BoardBase base) {
  const bool swapped = base.header.mapper == 26;
  return std::make_unique<Vrc6>(std::move(base), swapped);
}

}  // namespace nes
