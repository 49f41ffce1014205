// Small images and cartridges for the cartridge and board tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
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

struct ImageSpec {
  uint16_t mapper = 0;
  std::optional<uint8_t> nes2_submapper;  // set: NES 2.0 header with this submapper
  size_t prg = 128 * 1024;
  size_t chr = 128 * 1024;
  uint8_t nes2_prg_ram_shift = 0;  // NES 2.0 byte 10 (volatile PRG RAM)
  bool battery = false;
  bool vertical = false;
};

// iNES or NES 2.0 bytes in which every PRG byte names its 8 KB page and
// every CHR byte its 1 KB page, so a read tells which bank a window shows.
inline std::vector<uint8_t> ines_image(const ImageSpec& s) {
  std::vector<uint8_t> img(16, 0);
  img[0] = 'N';
  img[1] = 'E';
  img[2] = 'S';
  img[3] = 0x1A;
  img[4] = uint8_t(s.prg / 16384);
  img[5] = uint8_t(s.chr / 8192);
  img[6] = uint8_t(((s.mapper & 0x0F) << 4) | (s.battery ? 2 : 0) | (s.vertical ? 1 : 0));
  img[7] = uint8_t((s.mapper & 0xF0) | (s.nes2_submapper ? 0x08 : 0));
  if (s.nes2_submapper) {
    img[8] = uint8_t((*s.nes2_submapper << 4) | ((s.mapper >> 8) & 0x0F));
    img[10] = s.nes2_prg_ram_shift;
  }
  for (size_t i = 0; i < s.prg; ++i) img.push_back(uint8_t(i / 8192));
  for (size_t i = 0; i < s.chr; ++i) img.push_back(uint8_t(i / 1024));
  return img;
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
inline Cartridge cartridge(uint16_t mapper, size_t prg_bytes, size_t chr_bytes,
                           Mirroring mirroring = Mirroring::Horizontal) {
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

// A cartridge of random bytes seeded by the mapper number, so that every
// bank reads apart: `chr_rom_bytes` of CHR ROM, or 8 KB of CHR RAM when 0;
// 8 KB of battery PRG RAM.
inline Cartridge random_cartridge(uint16_t mapper, size_t prg_bytes, size_t chr_rom_bytes) {
  std::mt19937 rng(mapper);
  Cartridge c;
  c.prg_rom.resize(prg_bytes);
  for (uint8_t& b : c.prg_rom) b = static_cast<uint8_t>(rng());
  c.chr_rom.resize(chr_rom_bytes);
  for (uint8_t& b : c.chr_rom) b = static_cast<uint8_t>(rng());
  c.header.mapper = mapper;
  c.header.prg_rom_size = c.prg_rom.size();
  c.header.chr_rom_size = c.chr_rom.size();
  c.header.chr_ram_size = c.chr_rom.empty() ? 8192 : 0;
  c.header.prg_ram_size = 8192;
  c.header.battery = true;
  c.header.mirroring = Mirroring::Vertical;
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
