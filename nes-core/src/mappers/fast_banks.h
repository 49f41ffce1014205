// The PRG and CHR mapping rules of BoardBase for the expansion boards, the
// same bytes without a division when a memory's length is a power of two
// (nearly every image): these run on every CPU and PPU fetch.
#pragma once

#include <cstdint>

#include "mappers/mapper.h"

namespace nes {

inline uint64_t wrap_to(uint64_t offset, uint64_t length) {
  return (length & (length - 1)) == 0 ? (offset & (length - 1)) : offset % length;
}

// `window` is 1, 8 or 16 KB.
inline uint8_t fast_prg_read(const BoardBase& b, uint64_t bank, uint64_t window, uint16_t addr) {
  if (b.prg_rom.empty()) return 0;
  return b.prg_rom[wrap_to(bank * window + (addr & (window - 1)), b.prg_rom.size())];
}

// An empty CHR memory (only a damaged state could bring one) reads as 0.
inline uint8_t fast_chr_read(const BoardBase& b, uint64_t bank, uint64_t window, uint16_t addr) {
  const std::vector<uint8_t>& m = b.chr_mem();
  if (m.empty()) return 0;
  return m[wrap_to(bank * window + (addr & (window - 1)), m.size())];
}

inline void fast_chr_write(BoardBase& b, uint64_t bank, uint64_t window, uint16_t addr, uint8_t v) {
  if (!b.chr_rom.empty() || b.chr_ram.empty()) return;  // CHR ROM takes no writes
  b.chr_ram[wrap_to(bank * window + (addr & (window - 1)), b.chr_ram.size())] = v;
}

}  // namespace nes
