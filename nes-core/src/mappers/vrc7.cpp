// Konami VRC7: 8 KB PRG banks, 1 KB CHR banks, the VRC IRQ and a six-channel
// FM synthesizer. The synthesizer runs at its own rate (one step every 36
// CPU cycles); between steps the board hands out the stored level.
#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>

#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/fast_board.h"
#include "mappers/vrc24.h"
#include "mappers/vrc7_fm.h"

namespace nes {

namespace {

constexpr Mirroring kVrcMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                        Mirroring::SingleScreenUpper};

class Vrc7 final : public BoardOf<Vrc7, FastBoard> {
 public:
  bool operator==(const Vrc7&) const = default;
  explicit Vrc7(BoardBase base) : BoardOf<Vrc7, FastBoard>(std::move(base)) {
    line_mask_ = 24;
    if (b_.header.nes2) {
      if (b_.header.submapper == 1) line_mask_ = 8;
      if (b_.header.submapper == 2) line_mask_ = 16;
    }
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    caps_.skips_ticks = true;
    // Only the sound and IRQ registers look at the ticks; a sound write
    // moves only the level.
    caps_.quiet_writes = true;
    caps_.level_writes = true;
    caps_.level_batches = true;
    caps_.level_ends_paired = true;
    caps_.irq_ahead = true;
    map_pages();
  }

  void map_pages() override {
    for (unsigned slot = 0; slot < 3; ++slot) map_prg_page(slot, b_.prg_rom, prg_banks_[slot] & 0x3F, 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
    for (unsigned slot = 0; slot < 8; ++slot) map_chr_page(slot, b_.chr_mem(), chr_[slot]);
    map_nametable_pages(b_.mirroring);
    // Control bit 7 enables the RAM for reads and writes alike.
    const unsigned ram = (control_ & 0x80) ? 0xF : 0;
    map_ram_pages(b_.prg_ram, 0, ram, ram);
  }
  // Below $8000 a write only stores a work RAM byte, and the sound's
  // register select only chooses where the next data write goes. A bank
  // write that keeps its bank reaches nothing; the sound and the IRQ count
  // CPU cycles, so their writes leave the picture processor behind.
  uint8_t write_reach(uint16_t addr, uint8_t v) const override {
    if (addr < 0x8000) return 0;
    const bool second = (addr & line_mask_) != 0;
    switch (addr >> 12) {
      case 0x8: return prg_banks_[second ? 1 : 0] == v ? 0 : kReachesPrg;
      case 0x9:
        if (!second) return prg_banks_[2] == v ? 0 : kReachesPrg;
        return (addr & 0x20) ? kReachesLevel : 0;
      case 0xA: return chr_[second ? 1 : 0] == v ? 0 : kReachesPpu;
      case 0xB: return chr_[second ? 3 : 2] == v ? 0 : kReachesPpu;
      case 0xC: return chr_[second ? 5 : 4] == v ? 0 : kReachesPpu;
      case 0xD: return chr_[second ? 7 : 6] == v ? 0 : kReachesPpu;
      case 0xE: {
        if (second) return kReachesIrq;  // the latch
        // Bits 0-1 the nametables, bit 6 silences and resets the sound
        // (on every write that sets it), bit 7 the RAM.
        const unsigned changed = control_ ^ v;
        return static_cast<uint8_t>(((changed & 0x03) ? kReachesPpu : 0) | ((changed & 0x80) ? kReachesPrg : 0) |
                                    (((changed | v) & 0x40) ? kReachesLevel : 0));
      }
      default: return kReachesIrq;
    }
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
          return;
        } else {
          sound_select_ = v;
          return;
        }
        break;
      case 0xA: chr_[second ? 1 : 0] = v; break;
      case 0xB: chr_[second ? 3 : 2] = v; break;
      case 0xC: chr_[second ? 5 : 4] = v; break;
      case 0xD: chr_[second ? 7 : 6] = v; break;
      case 0xE:
        if (second) {
          irq_.latch = v;
          return;
        }
        control_ = v;
        b_.mirroring = kVrcMirroring[v & 3];
        if (v & 0x40) fm_.reset();
        break;
      default:
        if (second) {
          irq_.acknowledge();
        } else {
          irq_.write_control(v);
        }
        return;
    }
    map_pages();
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

  static constexpr float kLevelScale = 0.07f;
  float audio_sample() override { return fm_.output() * kLevelScale; }

  void cpu_tick() override {
    irq_.tick();
    if (--to_step_ != 0) return;
    synth_step();
  }
  // The synthesis steps change nothing but the level, which moves only at
  // a step; a silenced chip whose level is already 0 keeps it through them.
  uint64_t quiet_ticks() const override { return irq_.quiet_ticks(); }
  uint64_t level_ticks() const override { return silent() ? std::numeric_limits<uint64_t>::max() : to_step_ - 1u; }
  uint64_t run_level(uint64_t n, float& level) override {
    const uint64_t hold = level_ticks();
    if (n <= hold) {
      skip_ticks(n);
      return n;
    }
    // The IRQ counter takes the whole run at its last call.
    irq_owed_ += static_cast<int64_t>(hold + 1);
    synth_step();
    level = audio_sample();
    return hold;
  }
  size_t run_levels(uint64_t n, LevelMove* moves, size_t max) override {
    if (control_ & 0x40) return FastBoard::run_levels(n, moves, max);
    // The steps that fall within the n ticks, run back to back.
    const uint64_t first = to_step_;
    const size_t k = n < first ? 0 : static_cast<size_t>(std::min<uint64_t>(max, 1 + (n - first) / kStepTicks));
    for (size_t done = 0; done < k;) {
      float levels[16];
      const size_t m = std::min<size_t>(k - done, std::size(levels));
      fm_.steps(m, levels);
      for (size_t i = 0; i < m; ++i) {
        moves[done + i] = {done + i == 0 ? first - 1 : kStepTicks - 1u, levels[i] * kLevelScale};
      }
      done += m;
    }
    const uint64_t ran = k == 0 ? 0 : first + (k - 1) * kStepTicks;  // ticks up to and including the last step
    const uint64_t hold = k == 0 ? first - 1 : kStepTicks - 1u;
    return finish_levels(k, max, ran, hold, n - ran);
  }
  // The end of a run_levels batch of `k` steps: `ran` ticks up to and
  // including the last, then `n` more, short of the next step by the
  // `hold` after the last. A full batch leaves the next step a whole
  // period ahead and keeps the IRQ counter's ticks owed.
  size_t finish_levels(size_t k, size_t max, uint64_t ran, uint64_t hold, uint64_t n) {
    if (k == max) {
      to_step_ = kStepTicks;
      irq_owed_ += static_cast<int64_t>(ran);
      return k;
    }
    // The IRQ counter takes the whole run at once.
    to_step_ = static_cast<uint8_t>(hold + 1 - n);
    irq_.skip(static_cast<uint64_t>(irq_owed_ + static_cast<int64_t>(ran + n)));
    irq_owed_ = 0;
    return k;
  }
  void skip_ticks(uint64_t n) override {
    irq_.skip(static_cast<uint64_t>(static_cast<int64_t>(n) + irq_owed_));
    irq_owed_ = 0;
    // Passes a step only while silent.
    to_step_ = static_cast<uint8_t>(n < to_step_ ? to_step_ - n : kStepTicks - (n - to_step_) % kStepTicks);
  }
  void irq_ticks_ahead(uint64_t n) override {
    irq_.skip(static_cast<uint64_t>(static_cast<int64_t>(n) + irq_owed_));
    irq_owed_ = -static_cast<int64_t>(n);
  }
  bool irq() const override { return irq_.pending; }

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
    std::array<uint8_t, 64> regs = self.fm_.regs();
    ar.raw(regs);
    // Images written before the record carried the running synthesizer end
    // here: the chip is then rebuilt from its registers, and every note
    // keyed on starts again.
    uint8_t divider = static_cast<uint8_t>(kStepTicks - self.to_step_);  // ticks since the last step
    const bool running = ar.later_items([&] {
      ar.u8(divider);
      Vrc7Fm::running_record(ar, self.fm_);
    });
    // Images written before the LFO's time was kept within one period end
    // here, their time (running_record's) anywhere up to 512 s, which the
    // load takes within the period. Images written since carry the time
    // again, held to one period, so that a time beyond it is refused.
    ar.later_items([&] { Vrc7Fm::lfo_record(ar, self.fm_); });
    if constexpr (Ar::kLoading) {
      if (running) {
        self.to_step_ = divider < kStepTicks ? static_cast<uint8_t>(kStepTicks - divider) : kStepTicks;
        self.fm_.restore(regs);
      } else {
        self.fm_.reset();
        for (uint8_t r = 0; r < 64; ++r) self.fm_.write(r, regs[r]);
      }
    }
  }
  void after_load() {}

  // Out of line: the other 35 ticks stay a few instructions.
  [[gnu::noinline]] void synth_step() {
    to_step_ = kStepTicks;
    fm_.step(control_ & 0x40);
  }

  bool silent() const { return (control_ & 0x40) && std::bit_cast<uint32_t>(fm_.output()) == 0; }

  VrcIrq irq_;
  Vrc7Fm fm_;
  std::array<uint8_t, 8> chr_{};
  std::array<uint8_t, 3> prg_banks_{};
  uint16_t line_mask_ = 24;
  uint8_t control_ = 0;
  uint8_t sound_select_ = 0;
  static constexpr uint8_t kStepTicks = 36;
  uint8_t to_step_ = kStepTicks;  // ticks up to and including the next synthesis step
  // Ticks of a run_level run not yet given to irq_; below 0 while irq_ has
  // run ahead of the sound by irq_ticks_ahead.
  int64_t irq_owed_ = 0;
};

}  // namespace

BoardResult make_vrc7(BoardBase base) { return std::make_unique<Vrc7>(std::move(base)); }

}  // namespace nes
