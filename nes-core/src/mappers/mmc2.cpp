/*
 * Maps PRG and CHR banks for two related boards, told apart by is_mmc4_. CPU writes store bank
 * numbers or mirroring and then rebuild the page tables through map_pages. Each pattern table has
 * two candidate CHR banks, and its latch picks one. ppu_read returns the byte under the current
 * latch, then may flip the latch and remap that table, so the page tables and latches_ must stay
 * in step.
 */
#include "mappers/mmc2.h"

#include "mappers/boards.h"
#include "mappers/fast_banks.h"

namespace nes {

Mmc2::Mmc2(BoardBase base) : BoardOf<Mmc2, FastBoard>(std::move(base)) {
  is_mmc4_ = b_.header.mapper == 10;
  // The latches only steer later fetches.
  caps_.lazy_watch = true;
  // Only the high-plane pattern fetches of tiles $FC-$FF can flip a latch;
  // the rest, nametables included, read through the page tables.
  watch_mask = 0x2FC8;
  // Bit 12 lies outside the mask, so both pattern tables match: $0FD8 and $1FE8 each reduce to
  // $0FC8.
  watch_xor = 0x0FC8;
  // Tile $FF (the empty sprite slots' tile) flips no latch.
  still_mask = 0x0FF0;
  still_xor = 0x0FF0;
  map_pages();
}

void Mmc2::map_pages() {
  if (is_mmc4_) {
    const uint64_t last = b_.prg_banks(16384) - 1;
    for (unsigned slot = 0; slot < 4; ++slot)
      map_prg_page(slot, b_.prg_rom, slot < 2 ? uint64_t{prg_bank_ & 0x0Fu} : last, 16384);
  } else {
    const uint64_t n = b_.prg_banks(8192);
    map_prg_page(0, b_.prg_rom, prg_bank_ & 0x0F, 8192);
    // The upper three 8 KB slots are fixed to the last three banks; with 16 banks they hold 13, 14
    // and 15.
    for (unsigned slot = 1; slot < 4; ++slot) map_prg_page(slot, b_.prg_rom, n - 4 + slot, 8192);
  }
  map_chr_table(0);
  map_chr_table(1);
  map_nametable_pages(b_.mirroring);
  // Plain RAM: no enable or protect bit.
  map_ram_pages(b_.prg_ram, 0, 0xF, 0xF);
}

void Mmc2::map_chr_table(unsigned t) {
  // Each table owns two neighbouring entries: table 1 with its latch at 0 uses chr_banks_[2], the
  // register at $D000.
  const uint64_t bank = chr_banks_[2 * t + latches_[t]];
  // Splits a 4 KB bank into 1 KB pages: bank 3 in table 1 fills pages 4-7 with 1 KB banks 12-15.
  for (unsigned i = 0; i < 4; ++i) map_chr_page(4 * t + i, b_.chr_mem(), bank * 4 + i);
}

// The PRG bank reaches only the CPU's reads; RAM writes reach nothing.
uint8_t Mmc2::write_reach(uint16_t addr, uint8_t /*value*/) const {
  if (addr < 0x8000) return 0;
  if ((addr >> 12) == 0xA) return kReachesPrg;
  return kReachesPpu;
}

// Works out the bank from the registers rather than the page tables, so its layout must agree with
// map_pages.
std::optional<uint8_t> Mmc2::cpu_peek(uint16_t addr) const {
  if (addr >= 0x8000) {
    if (is_mmc4_) {
      const uint64_t bank = addr < 0xC000 ? uint64_t{prg_bank_ & 0x0Fu} : b_.prg_banks(16384) - 1;
      return fast_prg_read(b_, bank, 16384, addr);
    }
    const uint64_t n = b_.prg_banks(8192);
    uint64_t bank = 0;
    switch ((addr >> 13) & 3) {
      case 0: bank = prg_bank_ & 0x0F; break;
      case 1: bank = n - 3; break;
      case 2: bank = n - 2; break;
      default: bank = n - 1; break;
    }
    return fast_prg_read(b_, bank, 8192, addr);
  }
  if (addr >= 0x6000) return b_.prg_ram_read(addr);
  return std::nullopt;
}

void Mmc2::cpu_write(uint16_t addr, uint8_t value) {
  if (addr < 0x6000) return;
  if (addr < 0x8000) {
    b_.prg_ram_write(addr, value);
    return;
  }
  switch (addr >> 12) {
    // Stored whole; readers mask it to four bits.
    case 0xA: prg_bank_ = value; break;
    case 0xB: chr_banks_[0] = value & 0x1F; break;
    case 0xC: chr_banks_[1] = value & 0x1F; break;
    case 0xD: chr_banks_[2] = value & 0x1F; break;
    case 0xE: chr_banks_[3] = value & 0x1F; break;
    case 0xF: b_.mirroring = (value & 1) ? Mirroring::Horizontal : Mirroring::Vertical; break;
    default: return;
  }
  map_pages();
}

uint8_t Mmc2::ppu_peek(uint16_t addr, const NametableRam& nt) const {
  if (addr < 0x2000) return fast_chr_read(b_, chr_bank(addr), 4096, addr);
  return b_.nametable_read(addr, nt);
}

uint8_t Mmc2::ppu_read(uint16_t addr, NametableRam& nt) {
  // Read before the latch is touched, so the fetch that flips it still gets its byte from the old
  // bank.
  const uint8_t v = ppu_peek(addr, nt);
  if (addr < 0x2000) {
    const unsigned t = addr >> 12;
    const unsigned low = addr & 0xFFF;
    const uint8_t before = latches_[t];
    // Table 0 of the mapper 9 board reacts to the single addresses $0FD8 and $0FE8; the other
    // cases react to all eight bytes of the range.
    if (t == 1 || is_mmc4_) {
      if (low >= 0xFD8 && low <= 0xFDF) latches_[t] = 0;
      if (low >= 0xFE8 && low <= 0xFEF) latches_[t] = 1;
    } else if (low == 0xFD8) {
      latches_[0] = 0;
    } else if (low == 0xFE8) {
      latches_[0] = 1;
    }
    if (latches_[t] != before) map_chr_table(t);
  }
  return v;
}

void Mmc2::ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) {
  if (addr < 0x2000) {
    b_.chr_write(chr_bank(addr), 4096, addr, value);
    return;
  }
  b_.nametable(addr, nt) = value;
}

template <class Ar, class Self>
void Mmc2::record(Ar& ar, Self& self) {
  ar.u8(self.prg_bank_);
  for (auto& bank : self.chr_banks_) ar.u8(bank);
  for (auto& latch : self.latches_) ar.u8(latch);
}

void Mmc2::after_load() {
  for (auto& bank : chr_banks_) bank &= 0x1F;
  // Latches index chr_banks_, so a loaded value above 1 could reach past its four entries.
  for (auto& latch : latches_) latch &= 1;
}

BoardResult make_mmc2(BoardBase base) { return std::make_unique<Mmc2>(std::move(base)); }

}  // namespace nes
