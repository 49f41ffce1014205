#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cart/cartridge.h"
#include "mappers/boards.h"
#include "mappers/mapper.h"

namespace nes::cart_robustness_test {
namespace {

// Random headers over small images: parsing and every board built from the
// result must stay inside their memories whatever the registers hold.
// Each number draws from a stream of its own, so a row added to the table
// changes what no other board gets; it takes images until two have built
// its board (most random headers are refused).
TEST(CartRobustness, RandomImagesParseBuildAndRunSafely) {
  constexpr int kBoardsBuilt = 2;
  constexpr int kImagesAtMost = 100;
  for (const uint16_t mapper : kServedMappers) {
    std::mt19937 rng(20240u + mapper * 2654435761u);
    int built = 0;
    for (int round = 0; round < kImagesAtMost && built < kBoardsBuilt; ++round) {
      std::vector<uint8_t> image(16 + (rng() % 70000));
      for (auto& byte : image) byte = static_cast<uint8_t>(rng());
      image[0] = 'N';
      image[1] = 'E';
      image[2] = 'S';
      image[3] = 0x1A;
      image[6] = static_cast<uint8_t>((image[6] & 0x0F) | ((mapper & 0x0F) << 4));
      image[7] = static_cast<uint8_t>((image[7] & 0x0F) | (mapper & 0xF0));
      image[4] = static_cast<uint8_t>(rng() % 4);                 // mostly small PRG sizes
      if (rng() % 4 == 0) image[9] = static_cast<uint8_t>(0xFF);  // exponent forms
      // The header still names this board: NES 2.0's mapper bits 8-11 clear,
      // and no ripper's text in bytes 12-15 that would drop bits 4-7.
      if ((image[7] & 0x0C) == 0x08) {
        image[8] &= 0xF0;
      } else if (mapper > 15) {
        std::fill(image.begin() + 12, image.begin() + 16, 0);
      }
      auto cart = parse_ines(image);
      if (!cart) continue;
      EXPECT_EQ(cart->header.mapper, mapper);
      EXPECT_EQ(cart->prg_rom.size(), cart->header.prg_rom_size);
      EXPECT_EQ(cart->chr_rom.size(), cart->header.chr_rom_size);
      auto board = create_mapper(std::move(*cart));
      if (!board) continue;
      ++built;
      Mapper& m = **board;
      NametableRam nt{};
      for (int i = 0; i < 3000; ++i) {
        const auto addr = static_cast<uint16_t>(0x4020 + rng() % (0x10000 - 0x4020));
        m.cpu_write(addr, static_cast<uint8_t>(rng()));
        m.cpu_tick();
        (void)m.cpu_read(static_cast<uint16_t>(0x4020 + rng() % (0x10000 - 0x4020)));
        const auto ppu_addr = static_cast<uint16_t>(rng() % 0x3F00);
        m.ppu_write(ppu_addr, static_cast<uint8_t>(rng()), nt);
        (void)m.ppu_read(static_cast<uint16_t>(rng() % 0x3F00), nt);
      }
      std::vector<uint8_t> junk(rng() % 40);
      for (auto& byte : junk) byte = static_cast<uint8_t>(rng());
      m.load_state(junk);
      for (uint32_t addr = 0x6000; addr <= 0xFFFF; addr += 61) (void)m.cpu_peek(static_cast<uint16_t>(addr));
      for (uint16_t addr = 0; addr < 0x3F00; addr += 7) (void)m.ppu_peek(addr, nt);
    }
    EXPECT_EQ(built, kBoardsBuilt) << "mapper " << mapper << ": of " << kImagesAtMost << " random images, " << built
                                   << " built its board";
  }
}

}  // namespace
}  // namespace nes::cart_robustness_test
