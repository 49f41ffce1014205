// The shell of the plain boards: it keeps the current bank choice as
// per-slot offsets and as the page tables the bus and the picture processor
// read, so that reads are one index instead of the general mapping
// arithmetic. A board on it calls its remap after every register change:
// set_prg_window and set_chr_window for the banks, set_ram for the PRG RAM
// window, then map_pages.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "mappers/board_of.h"
#include "mappers/mapper.h"

namespace nes {

template <class Self>
class BoardShell : public BoardOf<Self> {
 public:
  explicit BoardShell(BoardBase base) : BoardOf<Self>(std::move(base)) {
    // Offsets taken at a slot's start stay valid across the slot only when
    // the memory is a whole number of slots long; other sizes use the
    // general rule on every access.
    prg_direct_ = b_.prg_rom.size() % kPrgSlot == 0;
    chr_direct_ = b_.chr_mem().size() % kChrSlot == 0;
  }
  // CHR RAM and PRG RAM may have been replaced by a state load, and the
  // arrangement changed by a register write: all are taken afresh.
  void map_pages() override {
    const auto& mem = b_.chr_mem();
    for (unsigned s = 0; s < 8; ++s)
      this->set_chr_page(s, chr_direct_ && !mem.empty() ? mem.data() + chr_offset_[s] : nullptr);
    this->map_nametable_pages(b_.mirroring);
    this->map_ram_pages(b_.prg_ram, ram_offset_, ram_read_mask_, ram_write_mask_);
  }
  bool operator==(const BoardShell&) const = default;

 protected:
  using BoardOf<Self>::b_;
  static constexpr uint64_t kPrgSlot = 8192;
  static constexpr uint64_t kChrSlot = 1024;

  // Bank choices, set by each board's remap(): PRG per 8 KB slot of
  // $8000-$FFFF, CHR per 1 KB slot of $0000-$1FFF, each as (bank, window)
  // of the bank-mapping rules.
  void set_prg(unsigned slot, uint64_t bank, uint64_t window) {
    prg_bank_[slot] = bank;
    prg_window_[slot] = window;
    const uint16_t start = static_cast<uint16_t>(0x8000 + slot * kPrgSlot);
    prg_offset_[slot] = (bank * window + (start % window)) % b_.prg_rom.size();
    // The bus reads whole slots straight from the ROM; every board on this
    // shell reads $8000-$FFFF through prg() alone.
    this->set_prg_page(slot, prg_direct_ ? b_.prg_rom.data() + prg_offset_[slot] : nullptr);
  }
  void set_prg_window(uint16_t from, uint64_t bank, uint64_t window) {
    for (unsigned s = 0; s < window / kPrgSlot; ++s) set_prg(((from - 0x8000u) >> 13) + s, bank, window);
  }
  void set_chr(unsigned slot, uint64_t bank, uint64_t window) {
    chr_bank_[slot] = bank;
    chr_window_[slot] = window;
    const uint16_t start = static_cast<uint16_t>(slot * kChrSlot);
    const auto& mem = b_.chr_mem();
    chr_offset_[slot] = mem.empty() ? 0 : (bank * window + (start % window)) % mem.size();
    this->set_chr_page(slot, chr_direct_ && !mem.empty() ? mem.data() + chr_offset_[slot] : nullptr);
  }
  void set_chr_window(uint16_t from, uint64_t bank, uint64_t window) {
    for (unsigned s = 0; s < window / kChrSlot; ++s) set_chr((from >> 10) + s, bank, window);
  }

  // $8000-$FFFF through the slots.
  uint8_t prg(uint16_t addr) const {
    const unsigned s = (addr >> 13) & 3;
    if (prg_direct_) return b_.prg_rom[prg_offset_[s] + (addr & 0x1FFF)];
    return b_.prg_read(prg_bank_[s], prg_window_[s], addr);
  }
  // PPU $0000-$1FFF through the page tables where they are set, as the
  // picture processor reads them: while it catches up to a bank write, the
  // bus lends it the pages as they were, a PPUDATA read landing then
  // included.
  uint8_t chr(uint16_t addr) const {
    const unsigned s = (addr >> 10) & 7;
    if (const uint8_t* page = this->chr_pages()[s]) return page[addr & 0x3FF];
    return b_.chr_read(chr_bank_[s], chr_window_[s], addr);
  }
  void chr_store(uint16_t addr, uint8_t value) {
    if (!b_.chr_is_ram()) return;
    const unsigned s = (addr >> 10) & 7;
    if (chr_direct_)
      b_.chr_ram[chr_offset_[s] + (addr & 0x3FF)] = value;
    else
      b_.chr_write(chr_bank_[s], chr_window_[s], addr, value);
  }

  // The PPU side of a board whose pattern tables are plain slots.
  uint8_t ppu_side_read(uint16_t addr, const NametableRam& nt) const {
    if (addr < 0x2000) return chr(addr);
    if (const int offset = this->nametable_pages()[(addr >> 10) & 3]; offset >= 0) return nt[offset + (addr & 0x3FF)];
    return b_.nametable_read(addr, nt);
  }
  void ppu_side_write(uint16_t addr, uint8_t value, NametableRam& nt) {
    if (addr < 0x2000)
      chr_store(addr, value);
    else
      b_.nametable(addr, nt) = value;
  }

  // Which 2 KB pages of $6000-$7FFF the bus may read and write as plain
  // PRG RAM from byte `offset` on (bit i for $6000 + i * 2 KB), with no
  // call; a clear bit sends those reads or writes to the board. All of them
  // from 0 unless a board says otherwise. A register inside the window
  // needs its page's write bit clear: with it set, the bus stores the byte
  // into the RAM itself on its fast path and the board never sees it.
  void set_ram(uint64_t offset, unsigned read_mask, unsigned write_mask) {
    ram_offset_ = offset;
    ram_read_mask_ = read_mask;
    ram_write_mask_ = write_mask;
  }

  // CPU $6000-$7FFF through the plain PRG RAM window, none elsewhere below
  // $8000.
  std::optional<uint8_t> low_read(uint16_t addr) const {
    if (addr >= 0x6000) return b_.prg_ram_read(addr);
    return std::nullopt;
  }
  void low_write(uint16_t addr, uint8_t value) {
    if (addr >= 0x6000 && addr < 0x8000) b_.prg_ram_write(addr, value);
  }

 private:
  bool prg_direct_ = false;
  bool chr_direct_ = false;
  uint64_t ram_offset_ = 0;
  unsigned ram_read_mask_ = 0xF;
  unsigned ram_write_mask_ = 0xF;
  std::array<uint64_t, 4> prg_offset_{};
  std::array<uint64_t, 4> prg_bank_{};
  std::array<uint64_t, 4> prg_window_{kPrgSlot, kPrgSlot, kPrgSlot, kPrgSlot};
  std::array<uint64_t, 8> chr_offset_{};
  std::array<uint64_t, 8> chr_bank_{};
  std::array<uint64_t, 8> chr_window_{kChrSlot, kChrSlot, kChrSlot, kChrSlot, kChrSlot, kChrSlot, kChrSlot, kChrSlot};
};

}  // namespace nes
