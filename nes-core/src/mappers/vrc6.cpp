// Konami VRC6: 16 KB + 8 KB PRG banks, 1 KB CHR banks in three layouts, the
// VRC IRQ and three extra sound channels. Mapper 26 swaps the two register
// select lines.
#include "mappers/vrc6.h"

#include <algorithm>
#include <array>

#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/fast_board.h"
#include "mappers/quiet_plan.h"
#include "mappers/vrc24.h"

namespace nes {

namespace {

constexpr Mirroring kVrcMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                        Mirroring::SingleScreenUpper};

uint8_t sane_shift(uint8_t s) { return s >= 8 ? 8 : (s >= 4 ? 4 : 0); }

class Vrc6 final : public BoardOf<Vrc6, FastBoard> {
 public:
  bool operator==(const Vrc6&) const = default;
  Vrc6(BoardBase base, bool lines_swapped) : BoardOf<Vrc6, FastBoard>(std::move(base)), lines_swapped_(lines_swapped) {
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    caps_.skips_ticks = true;
    // Only the sound and IRQ registers look at the ticks; a sound write
    // moves only the level.
    caps_.quiet_writes = true;
    caps_.level_writes = true;
    caps_.irq_ahead = true;
    map_pages();
  }

  void map_pages() override {
    map_prg_page(0, b_.prg_rom, prg_16k_ & 0x0F, 16384);
    map_prg_page(1, b_.prg_rom, prg_16k_ & 0x0F, 16384);
    map_prg_page(2, b_.prg_rom, prg_8k_ & 0x1F, 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
    for (unsigned slot = 0; slot < 8; ++slot) map_chr_page(slot, b_.chr_mem(), chr_bank(uint16_t(slot << 10)));
    map_nametable_pages(b_.mirroring);
    // Control bit 7 enables the RAM for reads and writes alike.
    const unsigned ram = (control_ & 0x80) ? 0xF : 0;
    map_ram_pages(b_.prg_ram, 0, ram, ram);
  }
  // $4020-$7FFF only stores a work RAM byte; a register write that keeps
  // its bank or arrangement reaches nothing; the sound and the IRQ count
  // CPU cycles, so their writes leave the picture processor behind.
  uint8_t write_reach(uint16_t addr, uint8_t v) const override {
    if (addr < 0x8000) return 0;
    const uint16_t r = select(addr);
    switch (r & 0xF000) {
      case 0x8000: return ((prg_16k_ ^ v) & 0x0F) == 0 ? 0 : kReachesPrg;
      case 0xC000: return ((prg_8k_ ^ v) & 0x1F) == 0 ? 0 : kReachesPrg;
      case 0xD000: return chr_[r & 3] == v ? 0 : kReachesPpu;
      case 0xE000: return chr_[4 + (r & 3)] == v ? 0 : kReachesPpu;
      case 0xB000:
        if ((r & 3) == 3) {
          // Bits 0-3 lay out the pattern and nametable pages, bit 7 the RAM.
          const unsigned changed = control_ ^ v;
          return static_cast<uint8_t>(((changed & 0x0F) ? kReachesPpu : 0) | ((changed & 0x80) ? kReachesPrg : 0));
        }
        return kReachesLevel;
      case 0xF000: return kReachesIrq;
      default: return kReachesLevel;  // $9000-$A003, the sound
    }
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
    const uint16_t r = select(addr);
    const unsigned group = r & 0xF000;
    plan_.stale = true;
    if (group >= 0x9000 && group <= 0xB000) {
      write_sound(r, v);
      update_level();
      // $B003 lays out the pages.
      if (r == 0xB003) map_pages();
      return;
    }
    switch (group) {
      case 0x8000:
        prg_16k_ = v;
        map_pages();
        break;
      case 0xC000:
        prg_8k_ = v;
        map_pages();
        break;
      case 0xD000:
        chr_[r & 3] = v;
        map_pages();
        break;
      case 0xE000:
        chr_[4 + (r & 3)] = v;
        map_pages();
        break;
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
    plan_.tick();
    if (irq_ahead_ == 0) [[likely]] {
      irq_.tick();
    } else {
      --irq_ahead_;
    }
    if (halt_) return;
    const bool a = pulses_[0].clock(freq_shift_);
    const bool b = pulses_[1].clock(freq_shift_);
    const bool c = saw_.clock(freq_shift_);
    if (a || b || c) update_level();
  }
  // The ticks count timers down until the IRQ can rise; the level holds
  // until a channel's output can move.
  uint64_t quiet_ticks() const override { return irq_.quiet_ticks(); }
  uint64_t level_ticks() const override {
    if (plan_.stale) {
      plan_.set(halt_ ? kVrc6Never
                      : std::min({pulses_[0].quiet_ticks(freq_shift_), pulses_[1].quiet_ticks(freq_shift_),
                                  saw_.quiet_ticks(freq_shift_)}));
    }
    return plan_.quiet();
  }
  void skip_ticks(uint64_t n) override {
    plan_.skip(n);
    const uint64_t had = std::min(n, irq_ahead_);
    irq_ahead_ -= had;
    irq_.skip(n - had);
    if (halt_) return;
    pulses_[0].skip(n, freq_shift_);
    pulses_[1].skip(n, freq_shift_);
    saw_.skip(n, freq_shift_);
  }
  void irq_ticks_ahead(uint64_t n) override {
    irq_.skip(n - irq_ahead_);
    irq_ahead_ = n;
  }
  bool irq() const override { return irq_.pending; }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "VRC6";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.u8(self.prg_16k_);
    ar.u8(self.prg_8k_);
    ar.u8(self.control_);
    ar.flag(self.halt_);
    ar.u8(self.freq_shift_);
    ar.raw(self.chr_);
    VrcIrq::record(ar, self.irq_);
    ar.pad(1);
    for (auto& c : self.pulses_) {
      ar.u8(c.volume);
      ar.u8(c.duty);
      ar.flag(c.ignore_duty);
      ar.flag(c.enabled);
      ar.u8(c.step);
      ar.u16(c.period);
      ar.u16(c.timer);
    }
    ar.u8(self.saw_.rate);
    ar.flag(self.saw_.enabled);
    ar.u8(self.saw_.accumulator);
    ar.u8(self.saw_.step);
    ar.u16(self.saw_.period);
    ar.u16(self.saw_.timer);
  }
  void after_load() {
    freq_shift_ = sane_shift(freq_shift_);
    for (Vrc6Pulse& c : pulses_) {
      c.volume &= 0x0F;
      c.duty &= 7;
      c.step &= 15;
      c.period &= 0xFFF;
    }
    saw_.rate &= 0x3F;
    if (saw_.step >= 14) saw_.step = 0;
    saw_.period &= 0xFFF;
    b_.mirroring = kVrcMirroring[(control_ >> 2) & 3];
    update_level();
    plan_.stale = true;
  }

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

  // The register an address selects, with 26's lines put back in order.
  uint16_t select(uint16_t addr) const {
    return lines_swapped_ ? uint16_t((addr & 0xF000) | ((addr & 1) << 1) | ((addr >> 1) & 1)) : uint16_t(addr & 0xF003);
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

  bool lines_swapped_;
  VrcIrq irq_;
  uint64_t irq_ahead_ = 0;  // ticks irq_ took by irq_ticks_ahead that the rest has not
  std::array<Vrc6Pulse, 2> pulses_{};
  Vrc6Saw saw_{};
  std::array<uint8_t, 8> chr_{};
  uint8_t prg_16k_ = 0;
  uint8_t prg_8k_ = 0;
  uint8_t control_ = 0;
  uint8_t freq_shift_ = 0;
  bool halt_ = false;
  float level_ = 0.0f;
  mutable QuietPlan plan_;
};

}  // namespace

BoardResult make_vrc6(BoardBase base) {
  const bool swapped = base.header.mapper == 26;
  return std::make_unique<Vrc6>(std::move(base), swapped);
}

}  // namespace nes
