// Konami VRC2/VRC4: 8 KB PRG banks, 1 KB CHR banks, mirroring control and,
// on the VRC4, the VRC IRQ. Cartridges wire the chip's two register lines to
// different address bits; the factory's mapper and submapper numbers pick
// the wiring.
#include "mappers/vrc24.h"

#include <array>

#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/fast_board.h"

namespace nes {

namespace {

// Any set bit of a mask that is also set in the address raises that register line, so a mask may
// hold two address bits at once.
struct Vrc24Wiring {
  uint16_t a0_mask;
  uint16_t a1_mask;
  bool is_vrc2;
};

// For mappers 21, 23 and 25, submapper 0 or one not listed gets the union of the mapper's two VRC4
// wirings, so a write decodes whichever of them the cartridge uses: for 21, 0x02 | 0x40 = 0x42 and
// 0x04 | 0x80 = 0x84. These merged cases run as a VRC4.
Vrc24Wiring wiring_for(uint16_t mapper, uint8_t submapper) {
  switch (mapper) {
    case 21:
      if (submapper == 1) return {0x02, 0x04, false};
      if (submapper == 2) return {0x40, 0x80, false};
      return {0x42, 0x84, false};
    case 22: return {0x02, 0x01, true};
    case 23:
      if (submapper == 1) return {0x01, 0x02, false};
      if (submapper == 2) return {0x04, 0x08, false};
      if (submapper == 3) return {0x01, 0x02, true};
      return {0x05, 0x0A, false};
    default:  // 25
      if (submapper == 1) return {0x02, 0x01, false};
      if (submapper == 2) return {0x08, 0x04, false};
      if (submapper == 3) return {0x02, 0x01, true};
      return {0x0A, 0x05, false};
  }
}

class Vrc24 final : public BoardOf<Vrc24, FastBoard> {
 public:
  bool operator==(const Vrc24&) const = default;
  explicit Vrc24(BoardBase base) : BoardOf<Vrc24, FastBoard>(std::move(base)) {
    // Only an NES 2.0 header supplies a submapper; with any other, 0 selects the merged wiring.
    const uint8_t sub = b_.header.nes2 ? b_.header.submapper : 0;
    const Vrc24Wiring w = wiring_for(b_.header.mapper, sub);
    a0_mask_ = w.a0_mask;
    a1_mask_ = w.a1_mask;
    is_vrc2_ = w.is_vrc2;
    // Mapper 22 drops the lowest bit of the CHR bank number, so a register holding 0x0B selects
    // bank 5.
    chr_shift_ = b_.header.mapper == 22 ? 1 : 0;
    // A VRC2 keeps its RAM empty, because latch_window() takes empty RAM as the sign that the
    // latch answers.
    if (!is_vrc2_ && b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    // VRC2 has no IRQ counter.
    uses_.cpu_tick = uses_.irq = !is_vrc2_;
    caps_.skips_ticks = !is_vrc2_;
    // Only the IRQ registers look at the ticks.
    caps_.quiet_writes = true;
    // Must come last: the bank numbers depend on the shift set above, and the RAM pages on the RAM
    // assigned above.
    map_pages();
  }

  void map_pages() override {
    for (unsigned slot = 0; slot < 4; ++slot) map_prg_page(slot, b_.prg_rom, prg_bank(slot), 8192);
    for (unsigned slot = 0; slot < 8; ++slot) map_chr_page(slot, b_.chr_mem(), chr_bank(uint16_t(slot << 10)));
    map_nametable_pages(b_.mirroring);
    // Plain RAM (VRC2's latch window has none).
    map_ram_pages(b_.prg_ram, 0, 0xF, 0xF);
  }
  // Below $8000 a write only stores a work RAM byte (or VRC2's latch bit).
  // A register write that keeps its bank or arrangement reaches nothing.
  uint8_t write_reach(uint16_t addr, uint8_t v) const override {
    // The decoding below has to match cpu_write, and the comparisons need the state from before
    // the write.
    if (addr < 0x8000) return 0;
    const bool a0 = (addr & a0_mask_) != 0;
    const bool a1 = (addr & a1_mask_) != 0;
    const unsigned reg = (a0 ? 1 : 0) | (a1 ? 2 : 0);
    switch (addr >> 12) {
      // Only the five bits that would be stored are compared: with bank 3 selected, writing 0xE3
      // changes nothing.
      case 0x8: return prg_banks_[0] == (v & 0x1F) ? 0 : kReachesPrg;
      case 0xA: return prg_banks_[1] == (v & 0x1F) ? 0 : kReachesPrg;
      case 0x9:
        if (reg < 2) return mirroring_for(v) == b_.mirroring ? 0 : kReachesPpu;
        if (is_vrc2_) return 0;
        return prg_swap_ == bool(v & 2) ? 0 : kReachesPrg;
      case 0xF: return is_vrc2_ ? 0 : kReachesIrq;  // it counts CPU cycles
      default: {
        // The address group and a1 pick one of eight registers ($B000 gives 0 or 1, $E000 gives 6
        // or 7), while a0 picks which part of it is replaced.
        const uint16_t r = chr_banks_[2 * ((addr >> 12) - 0xB) + (a1 ? 1 : 0)];
        const uint16_t next = a0 ? uint16_t((r & 0x00F) | ((v & 0x1F) << 4)) : uint16_t((r & 0x1F0) | (v & 0x0F));
        return next == r ? 0 : kReachesPpu;
      }
    }
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0x8000) return fast_prg_read(b_, prg_bank((addr >> 13) & 3), 8192, addr);
    if (addr >= 0x6000) {
      // Bits 1-6 repeat the high byte of the address and bit 0 is the latch, so $6000 reads 0x60
      // or 0x61.
      if (addr < 0x7000 && latch_window()) return uint8_t(((addr >> 8) & 0x7E) | (vrc2_latch_ ? 1 : 0));
      return b_.prg_ram_read(addr);
    }
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr < 0x6000) return;
    if (addr < 0x8000) {
      if (addr < 0x7000 && latch_window()) {
        vrc2_latch_ = (v & 1) != 0;
      } else {
        b_.prg_ram_write(addr, v);
      }
      return;
    }
    const bool a0 = (addr & a0_mask_) != 0;
    const bool a1 = (addr & a1_mask_) != 0;
    const unsigned group = addr >> 12;
    const unsigned reg = (a0 ? 1 : 0) | (a1 ? 2 : 0);
    switch (group) {
      case 0x8: prg_banks_[0] = v & 0x1F; break;
      case 0x9:
        if (reg < 2) {
          // The mode lives in the shared board data, where map_pages() and the nametable accesses
          // find it.
          b_.mirroring = mirroring_for(v);
        } else if (!is_vrc2_) {
          prg_swap_ = v & 2;
        }
        break;
      case 0xA: prg_banks_[1] = v & 0x1F; break;
      case 0xB:
      case 0xC:
      case 0xD:
      case 0xE: {
        uint16_t& r = chr_banks_[2 * (group - 0xB) + (a1 ? 1 : 0)];
        if (a0) {
          // The upper five bits of a nine-bit bank number: 0x123 written with 0x05 becomes 0x053.
          // The other half stays until its own write.
          r = uint16_t((r & 0x00F) | ((v & 0x1F) << 4));
        } else {
          r = uint16_t((r & 0x1F0) | (v & 0x0F));
        }
        break;
      }
      default:  // 0xF
        if (is_vrc2_) break;
        switch (reg) {
          // The latch arrives in two nibbles. The running counter is not touched; it takes the
          // latch when it overflows or when a control write enables it.
          case 0: irq_.latch = uint8_t((irq_.latch & 0xF0) | (v & 0x0F)); break;
          case 1: irq_.latch = uint8_t((irq_.latch & 0x0F) | ((v & 0x0F) << 4)); break;
          case 2: irq_.write_control(v); break;
          default: irq_.acknowledge(); break;
        }
        // IRQ registers move no page, so the remapping below is skipped.
        return;
    }
    // Bank and mirroring registers share this one rebuild, which keeps the mapped pages in step
    // with what the peek methods compute.
    map_pages();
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

  void cpu_tick() override {
    if (!is_vrc2_) irq_.tick();
  }
  // In cycle mode a counter at 0xFD gives 2: two ticks bring it to 0xFF and the third raises the
  // line.
  uint64_t quiet_ticks() const override { return irq_.quiet_ticks(); }
  void skip_ticks(uint64_t n) override { irq_.skip(n); }
  bool irq() const override { return irq_.pending; }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "VRC2/VRC4";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    // The order of these calls is the record's layout. The wiring and chip kind are left out,
    // since the constructor derives them from the header.
    ar.raw(self.prg_banks_);
    ar.flag(self.prg_swap_);
    for (auto& bank : self.chr_banks_) ar.u16(bank);
    VrcIrq::record(ar, self.irq_);
    // In the byte that was spare (0 in images written before): only a
    // VRC2 without RAM sets it.
    ar.flag(self.vrc2_latch_);
  }
  void after_load() {
    // Loaded values are cut to the widths that register writes can produce, and the latch bit
    // survives only on a board that has the latch window.
    for (auto& bank : prg_banks_) bank &= 0x1F;
    for (auto& bank : chr_banks_) bank &= 0x1FF;
    vrc2_latch_ = vrc2_latch_ && latch_window();
  }

  Mirroring mirroring_for(uint8_t v) const {
    static constexpr Mirroring kModes[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                            Mirroring::SingleScreenUpper};
    // The VRC2 decodes one bit and the VRC4 two: a value of 2 means vertical on the first and
    // single-screen lower on the second.
    if (is_vrc2_) return (v & 1) ? Mirroring::Horizontal : Mirroring::Vertical;
    return kModes[v & 3];
  }

  // The VRC2 without RAM answers $6000-$6FFF with its one-bit latch.
  bool latch_window() const { return is_vrc2_ && b_.prg_ram.empty(); }
  // Valid only for pattern addresses below $2000, which keep the index within 0-7.
  uint64_t chr_bank(uint16_t addr) const { return chr_banks_[addr >> 10] >> chr_shift_; }
  // 8 KB bank of window w ($8000 + w x $2000).
  uint64_t prg_bank(unsigned w) const {
    // The swap bit exchanges windows 0 and 2; window 1 stays switchable and window 3 stays on the
    // last bank. With 32 banks and register 0 holding 5, windows 0 and 2 show 5 and 30, or 30 and
    // 5 when swapped.
    const uint64_t n = b_.prg_banks(8192);
    switch (w) {
      case 0: return prg_swap_ ? n - 2 : prg_banks_[0];
      case 1: return prg_banks_[1];
      case 2: return prg_swap_ ? prg_banks_[0] : n - 2;
      default: return n - 1;
    }
  }

  VrcIrq irq_;
  // Nine bits each, one register per 1 KB pattern page.
  std::array<uint16_t, 8> chr_banks_{};
  uint16_t a0_mask_ = 0;
  uint16_t a1_mask_ = 0;
  std::array<uint8_t, 2> prg_banks_{};
  bool is_vrc2_ = false;
  bool prg_swap_ = false;
  uint8_t chr_shift_ = 0;
  bool vrc2_latch_ = false;
};

}  // namespace

BoardResult make_vrc24(BoardBase base) { return std::make_unique<Vrc24>(std::move(base)); }

}  // namespace nes
