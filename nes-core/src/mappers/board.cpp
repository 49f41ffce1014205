// NROM and the discrete-logic boards: no switching, or one latch or a few
// small registers built from plain logic chips.
#include <cstdint>
#include <memory>

#include "mappers/board_common.h"
#include "mappers/boards.h"

namespace nes {

namespace {

// Implements simple cartridge boards as classes that turn stored register bits into PRG and CHR
// windows. On the switching boards a CPU register write stores the bank bits, and remap then
// rebuilds the windows and ends with map_pages. The constructor and a state load go through the
// same remap, so the windows follow from the registers and are not part of the record. The
// factories for the switching boards pick a kind from the header and return an error for a mapper
// number they do not know.
constexpr uint64_t k4K = 4096;
constexpr uint64_t k8K = 8192;
constexpr uint64_t k16K = 16384;
constexpr uint64_t k32K = 32768;

// Mapper 0: 16 or 32 KB of PRG ROM, 8 KB of CHR, nothing switched.
class Nrom final : public BoardShell<Nrom> {
 public:
  bool operator==(const Nrom&) const = default;
  explicit Nrom(BoardBase base) : BoardShell<Nrom>(std::move(base)) {
    // These windows are set once and stay, as no write changes them; map_pages comes after both,
    // as in the remap methods below.
    set_prg_window(0x8000, 0, k32K);
    set_chr_window(0x0000, 0, k8K);
    map_pages();
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override { return peek(addr); }
  void cpu_write(uint16_t addr, uint8_t value) override { low_write(addr, value); }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override { return ppu_side_read(addr, nt); }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override { ppu_side_write(addr, value, nt); }

 private:
  friend struct ::nes::BoardRecord;
  // No registers: an empty record.
  static constexpr const char* kRecordName = "NROM";
  template <class Ar, class Self>
  static void record(Ar& /*ar*/, Self& /*self*/) {}
  void after_load() {}

  std::optional<uint8_t> peek(uint16_t addr) const {
    if (addr >= 0x8000) return prg(addr);
    return low_read(addr);
  }
};

enum class KindA : uint8_t { UxRom = 0, CnRom = 1, AxRom = 2, Mapper11 = 3, GxRom = 4 };

// One write-only latch at $8000-$FFFF (UxROM, CNROM, AxROM, Color Dreams,
// GxROM).
class DiscreteA final : public BoardShell<DiscreteA> {
 public:
  bool operator==(const DiscreteA&) const = default;
  DiscreteA(BoardBase base, KindA kind, bool bus_conflicts)
      : BoardShell<DiscreteA>(std::move(base)), bus_conflicts_(bus_conflicts), kind_(kind) {
    // Matches the initial latch of 0, whose bit 4 is clear.
    if (kind_ == KindA::AxRom) b_.mirroring = Mirroring::SingleScreenLower;
    remap();
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override { return peek(addr); }
  void cpu_write(uint16_t addr, uint8_t value) override {
    if (addr < 0x8000) return low_write(addr, value);
    // With bus conflicts a bit survives only if the ROM byte at the written address has it too:
    // 0x07 over 0x03 latches 0x03. The byte comes from the bank mapped at this moment, so this
    // must precede remap.
    if (bus_conflicts_) value &= prg(addr);
    latch_ = value;
    // Bit 4 picks the nametable on AxROM alone; the other kinds keep the mirroring they were built
    // with.
    if (kind_ == KindA::AxRom)
      b_.mirroring = (value & 0x10) ? Mirroring::SingleScreenUpper : Mirroring::SingleScreenLower;
    remap();
  }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override { return ppu_side_read(addr, nt); }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override { ppu_side_write(addr, value, nt); }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "discrete latch";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    // The raw latch is enough, since remap decodes both the PRG and the CHR bank from it again
    // after loading.
    ar.u8(self.latch_);
  }
  void after_load() { remap(); }

  std::optional<uint8_t> peek(uint16_t addr) const {
    if (addr >= 0x8000) return prg(addr);
    return low_read(addr);
  }

  void remap() {
    switch (kind_) {
      case KindA::UxRom:
        // The lower half follows the latch while the upper half stays on the last 16 KB bank, so
        // code there remains in place across a switch.
        set_prg_window(0x8000, latch_, k16K);
        set_prg_window(0xC000, b_.prg_banks(k16K) - 1, k16K);
        break;
      case KindA::CnRom: set_prg_window(0x8000, 0, k32K); break;
      case KindA::AxRom: set_prg_window(0x8000, latch_ & 7, k32K); break;
      case KindA::Mapper11: set_prg_window(0x8000, latch_ & 3, k32K); break;
      // The bit fields are the reverse of mapper 11's: 0x21 is PRG bank 2 and CHR bank 1 here, but
      // PRG bank 1 and CHR bank 2 there.
      case KindA::GxRom: set_prg_window(0x8000, (latch_ >> 4) & 3, k32K); break;
    }
    set_chr_window(0x0000, chr_bank(), k8K);
    map_pages();
  }

  uint64_t chr_bank() const {
    switch (kind_) {
      case KindA::CnRom: return latch_;
      case KindA::Mapper11: return latch_ >> 4;
      case KindA::GxRom: return latch_ & 3;
      // UxROM and AxROM have no CHR bits in the latch, so they stay on bank 0.
      default: return 0;
    }
  }

  bool bus_conflicts_;
  KindA kind_;
  uint8_t latch_ = 0;
};

enum class KindB : uint8_t {
  BnRom = 0,
  Nina001 = 1,
  Bf909x = 2,
  Nina0306 = 3,
  Mapper87 = 4,
  Mapper140 = 5,
  Mapper180 = 6
};

// Small register sets at various addresses (BNROM/NINA-001, Camerica,
// NINA-03/06, and mappers 87, 140, 180).
class DiscreteB final : public BoardShell<DiscreteB> {
 public:
  bool operator==(const DiscreteB&) const = default;
  DiscreteB(BoardBase base, KindB kind, bool mirroring_control)
      : BoardShell<DiscreteB>(std::move(base)), mirroring_control_(mirroring_control), kind_(kind) {
    // Only an empty RAM is filled in; one that came with the base keeps its size and contents.
    if (kind_ == KindB::Nina001 && b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    // Registers inside the RAM window: NINA-001's at $7FFD-$7FFF, and 87's
    // and 140's over all of it.
    if (kind_ == KindB::Nina001) set_ram(0, 0xF, 0x7);
    if (kind_ == KindB::Mapper87 || kind_ == KindB::Mapper140) set_ram(0, 0xF, 0);
    remap();
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override { return peek(addr); }
  void cpu_write(uint16_t addr, uint8_t value) override {
    // Registers are tried first because several kinds place them below $8000, where low_write
    // would otherwise take the write.
    if (write_register(addr, value))
      remap();
    else
      low_write(addr, value);
  }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override { return ppu_side_read(addr, nt); }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override { ppu_side_write(addr, value, nt); }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "discrete register";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    // All three registers are stored for every kind, used or not, so the record has one layout.
    ar.u8(self.prg_bank_);
    ar.u8(self.chr_bank0_);
    ar.u8(self.chr_bank1_);
  }
  void after_load() {
    // Only values a register write of this kind could produce.
    prg_bank_ &= prg_mask();
    // The masks depend on kind_, which comes from the constructor and is not in the record.
    chr_bank0_ &= chr_mask();
    chr_bank1_ &= chr_mask();
    remap();
  }

  std::optional<uint8_t> peek(uint16_t addr) const {
    if (addr >= 0x8000) return prg(addr);
    return low_read(addr);
  }

  void remap() {
    switch (kind_) {
      case KindB::Bf909x:
        set_prg_window(0x8000, prg_bank_, k16K);
        set_prg_window(0xC000, b_.prg_banks(k16K) - 1, k16K);
        break;
      case KindB::Mapper87: set_prg_window(0x8000, 0, k32K); break;
      case KindB::Mapper180:
        // The reverse of Bf909x: the lower half is fixed on the first bank and the upper half
        // switches.
        set_prg_window(0x8000, 0, k16K);
        set_prg_window(0xC000, prg_bank_, k16K);
        break;
      default: set_prg_window(0x8000, prg_bank_, k32K); break;
    }
    if (kind_ == KindB::Nina001) {
      // NINA-001 alone has two independent 4 KB CHR banks; the other kinds use one 8 KB window
      // chosen by chr_bank8.
      set_chr_window(0x0000, chr_bank0_, k4K);
      set_chr_window(0x1000, chr_bank1_, k4K);
    } else {
      set_chr_window(0x0000, chr_bank8(), k8K);
    }
    map_pages();
  }

  // True when the write was a register write (it then never reaches RAM).
  bool write_register(uint16_t addr, uint8_t value) {
    // An address that the kind does not claim breaks out of the switch and returns false, which
    // sends the write on to low_write.
    switch (kind_) {
      case KindB::BnRom:
        if (addr >= 0x8000) {
          prg_bank_ = value;
          return true;
        }
        break;
      case KindB::Nina001:
        // The registers are three single addresses at the top of the RAM window; a write to $7FFC,
        // for example, is no register write.
        if (addr == 0x7FFD) {
          prg_bank_ = value & 1;
          return true;
        }
        if (addr == 0x7FFE) {
          chr_bank0_ = value & 0x0F;
          return true;
        }
        if (addr == 0x7FFF) {
          chr_bank1_ = value & 0x0F;
          return true;
        }
        break;
      case KindB::Bf909x:
        if (addr >= 0xC000) {
          prg_bank_ = value & 0x0F;
          return true;
        }
        if (addr >= 0x8000) {
          // Without mirroring control the write is still claimed, but it changes no register.
          if (mirroring_control_)
            b_.mirroring = (value & 0x10) ? Mirroring::SingleScreenUpper : Mirroring::SingleScreenLower;
          return true;
        }
        break;
      case KindB::Nina0306:
        // The mask keeps A15-A13 and A8, so the register answers throughout $4000-$5FFF wherever
        // A8 is set: $4100 and $5FFF match, while $4200 gives 0x4000 and does not.
        if ((addr & 0xE100) == 0x4100) {
          // PRG takes bit 3 and CHR bits 0-2: 0x0D selects PRG bank 1 and CHR bank 5.
          prg_bank_ = (value >> 3) & 1;
          chr_bank0_ = value & 7;
          return true;
        }
        break;
      case KindB::Mapper87:
        if (addr >= 0x6000 && addr < 0x8000) {
          // The two low bits are swapped: 1 selects bank 2 and 2 selects bank 1, while 0 and 3
          // stay as they are.
          chr_bank0_ = static_cast<uint8_t>(((value & 1) << 1) | ((value >> 1) & 1));
          return true;
        }
        break;
      case KindB::Mapper140:
        if (addr >= 0x6000 && addr < 0x8000) {
          // 0x25 selects PRG bank 2 and CHR bank 5.
          prg_bank_ = (value >> 4) & 3;
          chr_bank0_ = value & 0x0F;
          return true;
        }
        break;
      case KindB::Mapper180:
        if (addr >= 0x8000) {
          prg_bank_ = value & 7;
          return true;
        }
        break;
    }
    return false;
  }

  uint64_t chr_bank8() const {
    switch (kind_) {
      case KindB::Nina0306:
      case KindB::Mapper87:
      case KindB::Mapper140: return chr_bank0_;
      default: return 0;
    }
  }
  // The bits write_register can leave in prg_bank_ for each kind, so a change to one needs the
  // same change in the other. Mapper 87 has no PRG register, hence 0.
  uint8_t prg_mask() const {
    switch (kind_) {
      case KindB::BnRom: return 0xFF;
      case KindB::Nina001: return 0x01;
      case KindB::Bf909x: return 0x0F;
      case KindB::Nina0306: return 0x01;
      case KindB::Mapper87: return 0x00;
      case KindB::Mapper140: return 0x03;
      case KindB::Mapper180: return 0x07;
    }
    // Reached only by a value outside the enumerators, as each named kind has returned above.
    return 0;
  }
  uint8_t chr_mask() const {
    switch (kind_) {
      case KindB::Nina0306: return 0x07;
      case KindB::Mapper87: return 0x03;
      // Fits the four-bit registers of NINA-001 and mapper 140; for the kinds without a CHR
      // register the result is not used by remap.
      default: return 0x0F;
    }
  }

  bool mirroring_control_;
  KindB kind_;
  uint8_t prg_bank_ = 0;
  uint8_t chr_bank0_ = 0;
  // Starting at 1, next to chr_bank0_ at 0, gives NINA-001 two consecutive 4 KB banks before the
  // first register write.
  uint8_t chr_bank1_ = 1;
};

}  // namespace

BoardResult make_nrom(BoardBase base) { return std::make_unique<Nrom>(std::move(base)); }

BoardResult make_discrete_a(BoardBase base) {
  const uint16_t mapper = base.header.mapper;
  KindA kind = KindA::UxRom;
  switch (mapper) {
    case 2: kind = KindA::UxRom; break;
    case 3: kind = KindA::CnRom; break;
    case 7: kind = KindA::AxRom; break;
    case 11: kind = KindA::Mapper11; break;
    case 66: kind = KindA::GxRom; break;
    default: return std::unexpected(LoadError::unsupported_mapper(mapper));
  }
  // Read from the header before base is moved into the board.
  const bool conflicts = (mapper == 2 || mapper == 3 || mapper == 7) && base.header.submapper == 2;
  return std::make_unique<DiscreteA>(std::move(base), kind, conflicts);
}

BoardResult make_discrete_b(BoardBase base) {
  // This refers into base, so everything needed from it must be read before the std::move at the
  // end.
  const RomHeader& h = base.header;
  KindB kind = KindB::BnRom;
  bool mirroring_control = false;
  switch (h.mapper) {
    case 34:
      // Two boards share mapper 34. Without a deciding submapper the CHR ROM size settles it: more
      // than 8 KB needs NINA-001's CHR banks, while 8 KB or less gives BNROM, whose CHR is not
      // switched.
      if (h.nes2 && h.submapper == 1)
        kind = KindB::Nina001;
      else if (h.nes2 && h.submapper == 2)
        kind = KindB::BnRom;
      else
        kind = base.chr_rom.size() > 8192 ? KindB::Nina001 : KindB::BnRom;
      break;
    case 71:
      kind = KindB::Bf909x;
      mirroring_control = h.nes2 && h.submapper == 1;
      break;
    case 79:
    case 146: kind = KindB::Nina0306; break;
    case 87: kind = KindB::Mapper87; break;
    case 140: kind = KindB::Mapper140; break;
    case 180: kind = KindB::Mapper180; break;
    default: return std::unexpected(LoadError::unsupported_mapper(h.mapper));
  }
  return std::make_unique<DiscreteB>(std::move(base), kind, mirroring_control);
}

}  // namespace nes
