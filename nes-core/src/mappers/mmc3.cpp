#include "mappers/mmc3.h"

#include <utility>

#include "mappers/a12_plan.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"

namespace nes {

namespace {

Mmc3Variant variant_for(uint16_t mapper) {
  switch (mapper) {
    case 206: return Mmc3Variant::DxRom;
    case 118: return Mmc3Variant::TxSRom;
    case 119: return Mmc3Variant::TQRom;
    default: return Mmc3Variant::Plain;
  }
}

}  // namespace

Mmc3::Mmc3(BoardBase base) : BoardOf<Mmc3, FastBoard>(std::move(base)) {
  variant_ = variant_for(b_.header.mapper);
  alt_irq_ = b_.header.nes2 && b_.header.submapper == 4;
  // TQROM carries 8 KB of CHR RAM beside its CHR ROM.
  if (variant_ == Mmc3Variant::TQRom && b_.chr_ram.empty()) b_.chr_ram.assign(8192, 0);
  const bool counts = variant_ != Mmc3Variant::DxRom;
  uses_.irq = counts;
  uses_.ppu_watch = counts;
  // The ticks only count cycles for the A12 filter.
  if (counts) count_cycles_in(cycles_);
  caps_.lazy_watch = counts;
  caps_.a12_filter = counts;
  // Bank and PRG RAM register writes never look at the cycle count.
  caps_.quiet_writes = true;
  // Only fetches that move A12 matter to the counter.
  if (counts) watch_mask = 0x1000;
  watch_a12_edges();
  const uint64_t prg_size = b_.prg_rom.size();
  prg_last_ = b_.prg_banks(8192) - 1;
  prg_second_last_ = b_.prg_banks(8192) - 2;
  prg_paged_ = prg_size >= 8192 && (prg_size & (prg_size - 1)) == 0;
  const uint64_t chr_size = b_.chr_mem().size();
  chr_paged_ = variant_ != Mmc3Variant::TQRom && chr_size >= 1024 && (chr_size & (chr_size - 1)) == 0;
  quiet_banks_ = prg_paged_ && variant_ != Mmc3Variant::DxRom;
  prg_mask_ = prg_size - 1;
  if (quiet_banks_) open_bank_port();
  map_pages();
}

// R6 sits at $8000 or, swapped (select bit 6), at $C000; R7 at $A000. The
// other registers and mode changes stay with write_quietly.
void Mmc3::open_bank_port() {
  BankPort& p = bank_port;
  p.select_mask = 0xE001;
  p.select_match = 0x8000;
  p.data_mask = 0xE001;
  p.data_match = 0x8001;
  p.select_keep = 0xC0;
  p.reg_mask = 7;
  p.slot_mask = 0x47;
  p.bank_mask = 0x3F;
  p.select = &bank_select_;
  p.regs = bank_regs_.data();
  p.prg_base = b_.prg_rom.data();
  p.prg_mask = prg_mask_;
  p.pages = prg_page_table();
  p.slots.fill(BankPort::kNoSlot);
  for (unsigned i = 0; i <= 0x47; ++i) {
    if ((i & 7) == 7) p.slots[i] = 1;
    if ((i & 7) == 6) p.slots[i] = (i & 0x40) ? 2 : 0;
  }
}

void Mmc3::map_pages() {
  const uint8_t remap = std::exchange(remap_, 0);
  if (remap & kRemapPrg) map_prg_pages();
  if (remap & kRemapRam) map_ram_pages();
  if (!(remap & kRemapPpu)) return;
  map_chr_pages();
  if (variant_ == Mmc3Variant::TxSRom) {
    set_nametable_pages({-1, -1, -1, -1});
  } else {
    map_nametable_pages(b_.mirroring);
  }
}

// Work RAM follows the enable and protect bits ($A001); 206 has neither and
// takes no writes.
void Mmc3::map_ram_pages() {
  const bool dx = variant_ == Mmc3Variant::DxRom;
  const unsigned readable = prg_ram_enabled_ ? 0xF : 0;
  const unsigned writable = prg_ram_enabled_ && !prg_ram_protected_ && !dx ? 0xF : 0;
  FastBoard::map_ram_pages(b_.prg_ram, 0, readable, writable);
}

void Mmc3::map_prg_pages() {
  if (!prg_paged_) {
    for (unsigned slot = 0; slot < 4; ++slot) set_prg_page(slot, nullptr);
    return;
  }
  const uint64_t r6 = bank_regs_[6] & 0x3F;
  const bool swap = bank_select_ & 0x40;
  set_prg_page(0, prg_page_of(swap ? prg_second_last_ : r6));
  set_prg_page(1, prg_page_of(bank_regs_[7] & 0x3F));
  set_prg_page(2, prg_page_of(swap ? r6 : prg_second_last_));
  set_prg_page(3, prg_page_of(prg_last_));
}

// Bank switches at $8000-$9FFF, the common case, without the general
// reach, write and remap steps; the rest goes the general way, out of line
// so this path stays a leaf.
uint8_t Mmc3::write_quietly(uint16_t addr, uint8_t value) {
  if ((addr >> 13) != 4 || !quiet_banks_) [[unlikely]]
    return write_quietly_other(addr, value);
  if (!(addr & 1)) {
    const unsigned changed = bank_select_ ^ value;
    if (changed & 0x80) return kWriteRefused;
    bank_select_ = value;
    if (!(changed & 0x40)) return 0;
    const uint64_t r6 = bank_regs_[6] & 0x3F;
    const bool swap = value & 0x40;
    return move_prg_page(0, prg_page_of(swap ? prg_second_last_ : r6)) |
           move_prg_page(2, prg_page_of(swap ? r6 : prg_second_last_));
  }
  const unsigned reg = bank_select_ & 7;
  const uint8_t old = bank_regs_[reg];
  if (old == value) return 0;
  if (reg < 6) return kWriteRefused;
  bank_regs_[reg] = value;
  if (((old ^ value) & 0x3F) == 0) return 0;
  // R6 sits at $8000 or, swapped, at $C000; R7 at $A000.
  const unsigned slot = reg == 7 ? 1 : (bank_select_ >> 5) & 2;
  return move_prg_page(slot, prg_page_of(value & 0x3F));
}

// From $C000 on only the IRQ registers refuse: the ticks count cycles for
// the A12 filter alone, and no rise can be counted sooner than
// irq_write_slack whatever they hold.
uint8_t Mmc3::write_quietly_other(uint16_t addr, uint8_t value) {
  const uint8_t done = FastBoard::write_quietly(addr, value);
  return addr >= 0xC000 && done == kWriteRefused ? done | kWriteIrq : done;
}

// Pattern pages where a 1 KB bank never wraps; TQROM's RAM pages stay with
// ppu_peek.
void Mmc3::map_chr_pages() {
  if (!chr_paged_) {
    for (unsigned slot = 0; slot < 8; ++slot) set_chr_page(slot, nullptr);
    return;
  }
  const std::vector<uint8_t>& mem = b_.chr_mem();
  const uint8_t* base = mem.data();
  const uint64_t mask = mem.size() - 1;
  const unsigned flip = (bank_select_ & 0x80) ? 4 : 0;
  const uint64_t r0 = bank_regs_[0] & 0xFEu;
  const uint64_t r1 = bank_regs_[1] & 0xFEu;
  set_chr_page(0 ^ flip, base + ((r0 * 1024) & mask));
  set_chr_page(1 ^ flip, base + (((r0 | 1) * 1024) & mask));
  set_chr_page(2 ^ flip, base + ((r1 * 1024) & mask));
  set_chr_page(3 ^ flip, base + (((r1 | 1) * 1024) & mask));
  for (unsigned slot = 4; slot < 8; ++slot)
    set_chr_page(slot ^ flip, base + ((uint64_t{bank_regs_[slot - 2]} * 1024) & mask));
}

// Writes that change nothing the picture processor reads, and IRQ writes
// that change nothing, leave it where it is.
uint8_t Mmc3::write_reach(uint16_t addr, uint8_t value) const {
  if (addr < 0x8000) return 0;  // PRG RAM or nothing
  const bool odd = addr & 1;
  // The RAM bits move the CPU's work RAM pages.
  if (variant_ != Mmc3Variant::DxRom && (addr >> 13) == 5 && odd) {
    const bool same = prg_ram_enabled_ == bool(value & 0x80) && prg_ram_protected_ == bool(value & 0x40);
    return same ? 0 : kReachesPrg;
  }
  if (variant_ == Mmc3Variant::DxRom) {
    if (addr >= 0xA000 || !odd) return 0;  // bank select keeps no mode bits
    const unsigned reg = bank_select_ & 7;
    if (bank_regs_[reg] == (value & 0x3F)) return 0;
    return reg < 6 ? kReachesPpu : kReachesPrg;
  }
  switch ((addr >> 13) & 3) {
    case 0: {
      if (!odd) {
        const unsigned changed = bank_select_ ^ value;
        return static_cast<uint8_t>(((changed & 0x40) ? kReachesPrg : 0) | ((changed & 0x80) ? kReachesPpu : 0));
      }
      const unsigned reg = bank_select_ & 7;
      if (bank_regs_[reg] == value) return 0;
      return reg < 6 ? kReachesPpu : kReachesPrg;
    }
    case 1: {
      if (odd || variant_ == Mmc3Variant::TxSRom || b_.mirroring == Mirroring::FourScreen) return 0;
      const Mirroring m = (value & 1) ? Mirroring::Horizontal : Mirroring::Vertical;
      return m == b_.mirroring ? 0 : kReachesPpu;
    }
    case 2:
      if (!odd && irq_latch_ == value) return 0;
      return kReachesIrq;
    default:
      if (odd ? irq_enabled_ : (!irq_enabled_ && !irq_pending_)) return 0;
      return kReachesIrq;
  }
}

void Mmc3::watch_a12_edges() { watch_xor = a12_high_ ? 0 : 0x1000; }

uint64_t Mmc3::prg_bank(uint16_t addr) const {
  const uint64_t banks = b_.prg_banks(8192);
  const uint64_t last = banks - 1;
  const uint64_t second_last = banks - 2;
  const bool swap = bank_select_ & 0x40;
  uint64_t bank = 0;
  switch ((addr >> 13) & 3) {
    case 0: bank = swap ? second_last : (bank_regs_[6] & 0x3F); break;
    case 1: bank = bank_regs_[7] & 0x3F; break;
    case 2: bank = swap ? (bank_regs_[6] & 0x3F) : second_last; break;
    default: bank = last; break;
  }
  return bank;
}

uint8_t Mmc3::prg_byte(uint16_t addr) const { return fast_prg_read(b_, prg_bank(addr), 8192, addr); }

std::optional<uint8_t> Mmc3::cpu_peek(uint16_t addr) const {
  if (addr >= 0x8000) return prg_byte(addr);
  if (addr >= 0x6000) {
    if (!prg_ram_enabled_) return std::nullopt;
    return b_.prg_ram_read(addr);
  }
  return std::nullopt;
}

void Mmc3::cpu_write(uint16_t addr, uint8_t value) {
  write_register(addr, value);
  if (remap_ != 0) map_pages();
}

void Mmc3::write_register(uint16_t addr, uint8_t value) {
  if (addr < 0x6000) return;
  if (variant_ == Mmc3Variant::DxRom) {
    if (addr >= 0xA000 || addr < 0x8000) return;
    if (addr & 1) {
      remap_ |= (bank_select_ & 7) >= 6 ? kRemapPrg : kRemapPpu;
      bank_regs_[bank_select_ & 7] = value & 0x3F;
    } else {
      bank_select_ = value & 7;
    }
    return;
  }
  if (addr < 0x8000) {
    if (prg_ram_enabled_ && !prg_ram_protected_) b_.prg_ram_write(addr, value);
    return;
  }
  const bool odd = addr & 1;
  switch ((addr >> 13) & 3) {
    case 0:
      if (odd) {
        remap_ |= (bank_select_ & 7) >= 6 ? kRemapPrg : kRemapPpu;
        bank_regs_[bank_select_ & 7] = value;
      } else {
        remap_ |= static_cast<uint8_t>(((bank_select_ ^ value) & 0x40 ? kRemapPrg : 0) |
                                       ((bank_select_ ^ value) & 0x80 ? kRemapPpu : 0));
        bank_select_ = value;
      }
      break;
    case 1:
      if (odd) {
        remap_ |= kRemapRam;
        prg_ram_enabled_ = value & 0x80;
        prg_ram_protected_ = value & 0x40;
      } else if (variant_ != Mmc3Variant::TxSRom && b_.mirroring != Mirroring::FourScreen) {
        remap_ |= kRemapPpu;
        b_.mirroring = (value & 1) ? Mirroring::Horizontal : Mirroring::Vertical;
      }
      break;
    case 2:
      if (odd) {
        irq_counter_ = 0;
        irq_reload_ = true;
      } else {
        irq_latch_ = value;
      }
      break;
    default:
      if (odd) {
        irq_enabled_ = true;
      } else {
        irq_enabled_ = false;
        irq_pending_ = false;
      }
      break;
  }
}

uint64_t Mmc3::chr_offset(uint16_t addr, bool& ram) const {
  unsigned slot = (addr >> 10) & 7;
  if (bank_select_ & 0x80) slot ^= 4;
  uint64_t bank;
  if (slot < 2) {
    bank = (bank_regs_[0] & 0xFE) | slot;
  } else if (slot < 4) {
    bank = (bank_regs_[1] & 0xFE) | (slot & 1);
  } else {
    bank = bank_regs_[slot - 2];
  }
  ram = false;
  if (variant_ == Mmc3Variant::TQRom) {
    if (bank & 0x40) {
      ram = true;
      return (bank & 7) * 1024 + (addr & 0x3FF);
    }
    bank &= 0x3F;
  }
  return bank * 1024 + (addr & 0x3FF);
}

uint16_t Mmc3::txsrom_nametable(uint16_t addr) const {
  unsigned q = (addr >> 10) & 3;
  if (bank_select_ & 0x80) q += 4;
  const uint8_t reg = q < 2 ? bank_regs_[0] : q < 4 ? bank_regs_[1] : bank_regs_[q - 2];
  return static_cast<uint16_t>(((reg >> 7) & 1) * 1024 + (addr & 0x3FF));
}

// The filter counts CPU cycles at the accesses themselves, which the
// picture processor may make behind the CPU.
inline void Mmc3::watch_a12(uint16_t addr) {
  const bool high = addr & 0x1000;
  if (high == a12_high_) return;
  const uint64_t at = cycles_ - fetch_clock.lag();
  if (!high) {
    a12_low_at_ = at;
  } else if (at - a12_low_at_ >= 4) {
    clock_counter();
  }
  a12_high_ = high;
  watch_a12_edges();
}

void Mmc3::a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& /*nt*/) {
  fetch_clock.at = rise_at;
  watch_a12(0x1000);
  fetch_clock.at = fall_at;
  watch_a12(0x2000);
}

uint8_t Mmc3::ppu_read(uint16_t addr, NametableRam& nt) {
  watch_a12(addr);
  if (addr < 0x2000) {
    if (const uint8_t* page = chr_pages()[addr >> 10]) return page[addr & 0x3FF];
  }
  return ppu_peek(addr, nt);
}

uint8_t Mmc3::ppu_peek(uint16_t addr, const NametableRam& nt) const {
  if (addr < 0x2000) {
    bool ram = false;
    const uint64_t off = chr_offset(addr, ram);
    if (ram) return b_.chr_ram.empty() ? 0 : b_.chr_ram[wrap_to(off, b_.chr_ram.size())];
    const auto& mem = b_.chr_mem();
    return mem.empty() ? 0 : mem[wrap_to(off, mem.size())];
  }
  if (variant_ == Mmc3Variant::TxSRom) return nt[txsrom_nametable(addr)];
  return b_.nametable_read(addr, nt);
}

void Mmc3::ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) {
  watch_a12(addr);
  if (addr < 0x2000) {
    bool ram = false;
    const uint64_t off = chr_offset(addr, ram);
    // Only RAM takes writes: TQROM's RAM pages, or the CHR RAM of a board without ROM.
    if ((ram || b_.chr_is_ram()) && !b_.chr_ram.empty()) b_.chr_ram[off % b_.chr_ram.size()] = value;
    return;
  }
  if (variant_ == Mmc3Variant::TxSRom) {
    nt[txsrom_nametable(addr)] = value;
    return;
  }
  b_.nametable(addr, nt) = value;
}

uint64_t Mmc3::irq_quiet_dots(const RenderView& view) const {
  if (!irq_enabled_ || irq_pending_) return UINT64_MAX;
  return a12_quiet_dots(view, a12_clocks_to_irq(irq_counter_, irq_latch_, irq_reload_));
}

// The enable and acknowledge bits matter only to a counted rise that brings
// the counter to 0; the latch and the reload to every counted rise.
uint64_t Mmc3::irq_write_slack(uint16_t addr, const RenderView& view) const {
  const uint64_t clocks = (addr >> 13) == 7 ? a12_clocks_to_irq(irq_counter_, irq_latch_, irq_reload_) : 1;
  return a12_quiet_dots(view, clocks);
}

void Mmc3::clock_counter() {
  if (variant_ == Mmc3Variant::DxRom) return;
  const uint8_t old = irq_counter_;
  const bool reload_requested = irq_reload_;
  if (old == 0 || irq_reload_) {
    irq_counter_ = irq_latch_;
    irq_reload_ = false;
  } else {
    irq_counter_ = static_cast<uint8_t>(old - 1);
  }
  if (irq_counter_ != 0 || !irq_enabled_) return;
  if (!alt_irq_) {
    irq_pending_ = true;
  } else if (old != 0 || reload_requested) {
    // The older chip only fires on a count down from 1 or a $C001 reload;
    // an automatic reload of a zero latch stays quiet.
    irq_pending_ = true;
  }
}

template <class Ar, class Self>
void Mmc3::record(Ar& ar, Self& self) {
  ar.u8(self.bank_select_);
  ar.raw(self.bank_regs_);
  ar.flag(self.prg_ram_enabled_);
  ar.flag(self.prg_ram_protected_);
  ar.u8(self.irq_latch_);
  ar.u8(self.irq_counter_);
  ar.flag(self.irq_reload_);
  ar.flag(self.irq_enabled_);
  ar.flag(self.irq_pending_);
  ar.flag(self.a12_high_);
  ar.u64(self.cycles_);
  ar.u64(self.a12_low_at_);
}

void Mmc3::after_load() {
  remap_ = kRemapAll;
  watch_a12_edges();
  if (variant_ == Mmc3Variant::DxRom) {
    // This variant's registers are narrower than a byte, and it has no
    // enable bit: its RAM, if any, always reads.
    bank_select_ &= 7;
    for (auto& r : bank_regs_) r &= 0x3F;
    prg_ram_enabled_ = true;
  }
}

BoardResult make_mmc3(BoardBase base) { return std::make_unique<Mmc3>(std::move(base)); }

}  // namespace nes
