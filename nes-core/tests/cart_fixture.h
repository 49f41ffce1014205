// Small images and cartridges for the cartridge and board tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cart/cartridge.h"
#include "mappers/mapper.h"

namespace nes::testing {

// A 16-byte header with the magic and the given bytes 4-15.
inline std::vector<uint8_t> header(std::array<uint8_t, 12> bytes4_15) {
  std::vector<uint8_t> h{0x4E, 0x45, 0x53, 0x1A};
  h.insert(h.end(), bytes4_15.begin(), bytes4_15.end());
  return h;
}

// Memory whose every byte names its page: byte i holds i / page (low 8 bits),
// so a read tells which bank a window shows.
inline std::vector<uint8_t> paged(size_t size, size_t page) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i / page);
  return v;
}

// A cartridge as parse_ines would give it, with paged ROMs: PRG pages of
// 16 KB, CHR pages of 1 KB.
inline Cartridge cartridge(uint16_t mapper, size_t prg_bytes, size_t chr_bytes, Mirroring mirroring = Mirroring::Horizontal) {
  Cartridge c;
  c.prg_rom = paged(prg_bytes, 16384);
  c.chr_rom = paged(chr_bytes, 1024);
  c.header.mapper = mapper;
  c.header.prg_rom_size = prg_bytes;
  c.header.chr_rom_size = chr_bytes;
  c.header.chr_ram_size = chr_bytes == 0 ? 8192 : 0;
  c.header.mirroring = mirroring;
  c.header.region = Region::Ntsc;
  return c;
}

// The board for a cartridge; a refused cartridge fails the test and gives
// null.
inline std::unique_ptr<Mapper> board_for(Cartridge cart) {
  auto m = create_mapper(std::move(cart));
  EXPECT_TRUE(m.has_value());
  return m ? std::move(*m) : nullptr;
}

}  // namespace nes::testing
