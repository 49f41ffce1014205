// MMC1 (mappers 1 and 155): four 5-bit registers loaded one bit at a time
// through a serial port at $8000-$FFFF.
#include <cstdint>
#include <memory>

#include "mappers/board_common.h"
#include "mappers/boards.h"

namespace nes {

namespace {

constexpr uint64_t k4K = 4096;
constexpr uint64_t k16K = 16384;

// Only the low two bits of the control register matter here; the PRG mode in bits 2-3 and the CHR
// mode in bit 4 are decoded by prg_bank_for and chr_bank_for.
Mirroring mirroring_of(uint8_t control) {
  switch (control & 3) {
    case 0: return Mirroring::SingleScreenLower;
    case 1: return Mirroring::SingleScreenUpper;
    case 2: return Mirroring::Vertical;
    default: return Mirroring::Horizontal;
  }
}

class Mmc1 final : public BoardShell<Mmc1> {
 public:
  bool operator==(const Mmc1&) const = default;
  explicit Mmc1(BoardBase base) : BoardShell<Mmc1>(std::move(base)) {
    mmc1a_ = b_.header.mapper == 155;
    if (b_.mirroring != Mirroring::FourScreen) b_.mirroring = Mirroring::SingleScreenLower;
    // With 8 KB or less there are just two 4 KB banks, so chr_bank_for uses a single bank bit.
    small_chr_ram_ = b_.chr_rom.empty() && b_.chr_ram.size() <= 8192;
    // The four PRG bank bits reach 16 banks of 16 KB, which is 256 KB; a larger ROM takes a fifth
    // bit from chr_bank0_.
    big_prg_ = b_.prg_rom.size() > 262144;
    // The ticks only count cycles for the consecutive-write check.
    count_cycles_in(cycles_);
    // Must come last, because the bank arithmetic reads the flags set above.
    remap();
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override { return peek(addr); }

  void cpu_write(uint16_t addr, uint8_t value) override {
    if (addr >= 0x8000) return serial_write(addr, value);
    if (addr >= 0x6000 && prg_ram_enabled() && !b_.prg_ram.empty()) b_.prg_ram_store(prg_ram_offset(addr), value);
  }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override { return ppu_side_read(addr, nt); }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override { ppu_side_write(addr, value, nt); }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "MMC1";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.u8(self.shift_);
    ar.u8(self.shift_count_);
    ar.u8(self.control_);
    ar.u8(self.chr_bank0_);
    ar.u8(self.chr_bank1_);
    ar.u8(self.prg_bank_);
    ar.u64(self.cycles_);
    ar.u64(self.last_write_cycle_);
  }
  void after_load() {
    // The registers are 5 bits wide and at most four bits are ever pending;
    // anything else is not a state this chip can be in.
    if (shift_count_ > 4) shift_count_ = 0;
    // Keeps just the bits already received, for example mask 7 when three are pending.
    // serial_write ORs new bits in, so a stray higher bit would end up in a register.
    shift_ &= static_cast<uint8_t>((1u << shift_count_) - 1);
    control_ &= 0x1F;
    chr_bank0_ &= 0x1F;
    chr_bank1_ &= 0x1F;
    prg_bank_ &= 0x1F;
    if (b_.mirroring != Mirroring::FourScreen) b_.mirroring = mirroring_of(control_);
    remap();
  }

  std::optional<uint8_t> peek(uint16_t addr) const {
    if (addr >= 0x8000) return prg(addr);
    if (addr >= 0x6000) {
      if (!prg_ram_enabled() || b_.prg_ram.empty()) return std::nullopt;
      return b_.prg_ram[prg_ram_offset(addr) % b_.prg_ram.size()];
    }
    return std::nullopt;
  }

  // Rebuilds every window from the registers, so it has to run after any change to them; the CHR
  // registers count too, since they can also select PRG ROM and PRG RAM banks.
  void remap() {
    set_prg_window(0x8000, prg_bank_for(0x8000), k16K);
    set_prg_window(0xC000, prg_bank_for(0xC000), k16K);
    set_chr_window(0x0000, chr_bank_for(0x0000), k4K);
    set_chr_window(0x1000, chr_bank_for(0x1000), k4K);
    const unsigned ram = prg_ram_enabled() ? 0xF : 0;
    set_ram(prg_ram_offset(0x6000), ram, ram);
    map_pages();
  }

  void serial_write(uint16_t addr, uint8_t value) {
    const uint64_t previous = last_write_cycle_;
    // Updated even when the write is then ignored, so of writes on cycles 10, 11 and 12 only the
    // first takes effect.
    last_write_cycle_ = cycles_;
    // The second write of a read-modify-write instruction lands on the very
    // next cycle; the chip ignores it.
    if (cycles_ == previous + 1) return;
    if (value & 0x80) {
      shift_ = 0;
      shift_count_ = 0;
      // Selects PRG mode 3, with the last bank fixed at $C000. The mirroring bits survive, so
      // b_.mirroring needs no update.
      control_ |= 0x0C;
      remap();
      return;
    }
    // Bits arrive lowest first: writes of 1, 0, 1, 0, 0 build the value 5.
    shift_ |= static_cast<uint8_t>((value & 1) << shift_count_);
    if (++shift_count_ < 5) return;
    // Only the address of the fifth write picks the register; $E000 gives 3, the PRG bank.
    switch ((addr >> 13) & 3) {
      case 0:
        control_ = shift_;
        if (b_.mirroring != Mirroring::FourScreen) b_.mirroring = mirroring_of(control_);
        break;
      case 1: chr_bank0_ = shift_; break;
      case 2: chr_bank1_ = shift_; break;
      default: prg_bank_ = shift_; break;
    }
    shift_ = 0;
    shift_count_ = 0;
    remap();
  }

  uint64_t prg_bank_for(uint16_t addr) const {
    const uint64_t p = prg_bank_ & 0x0F;
    uint64_t bank;
    switch ((control_ >> 2) & 3) {
      case 2: bank = addr < 0xC000 ? 0 : p; break;
      case 3: bank = addr < 0xC000 ? p : 15; break;
      // 32 KB mode drops the low bank bit: with p = 5, $8000 gets bank 4 and $C000 gets bank 5.
      default: bank = (p & 0x0E) | ((addr >> 14) & 1); break;
    }
    // Applies to the fixed banks as well, so in mode 3 $C000 shows bank 15 or 31 depending on the
    // 256 KB half selected.
    if (big_prg_) bank |= chr_bank0_ & 0x10;
    return bank;
  }

  // Bit 4 of the PRG register disables the RAM when set, except on mapper 155, which ignores it.
  bool prg_ram_enabled() const { return mmc1a_ || !(prg_bank_ & 0x10); }

  uint64_t prg_ram_offset(uint16_t addr) const {
    uint64_t x = addr - 0x6000u;
    // Bits 2-3 of chr_bank0_ choose an 8 KB RAM bank, so $0C adds 24576. The result may exceed the
    // RAM size; peek wraps it.
    if (b_.prg_ram.size() > 8192) x += uint64_t{(chr_bank0_ >> 2) & 3u} * 8192;
    return x;
  }

  uint64_t chr_bank_for(uint16_t addr) const {
    const bool four_k = control_ & 0x10;
    const bool upper = addr & 0x1000;
    if (small_chr_ram_) {
      if (four_k) return (upper ? chr_bank1_ : chr_bank0_) & 1;
      return upper ? 1 : 0;
    }
    if (four_k) return upper ? chr_bank1_ : chr_bank0_;
    return (chr_bank0_ & 0x1E) | (upper ? 1 : 0);
  }

  uint64_t cycles_ = 0;
  // Chosen so that previous + 1 cannot equal cycle 0; starting from all ones would wrap to 0 and
  // drop a write made on the first cycle.
  uint64_t last_write_cycle_ = ~uint64_t{0} - 1;
  bool mmc1a_ = false;
  bool small_chr_ram_ = false;
  bool big_prg_ = false;
  uint8_t shift_ = 0;
  uint8_t shift_count_ = 0;
  uint8_t control_ = 0x0C;
  uint8_t chr_bank0_ = 0;
  uint8_t chr_bank1_ = 0;
  uint8_t prg_bank_ = 0;
};

}  // namespace

BoardResult make_mmc1(BoardBase base) { return std::make_unique<Mmc1>(std::move(base)); }

}  // namespace nes
