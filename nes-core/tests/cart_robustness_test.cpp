#include <gtest/gtest.h>

#include <random>

#include "cart/cartridge.h"
#include "mappers/boards.h"
#include "mappers/mapper.h"

namespace nes::cart_robustness_test {
namespace {

// Random headers over small images: parsing and every board built from the
// result must stay inside their memories whatever the registers hold.
TEST(CartRobustness, RandomImagesParseBuildAndRunSafely) {
  std::mt19937 rng(20240);
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> image(16 + (rng() % 70000));
    for (auto& byte : image) byte = static_cast<uint8_t>(rng());
    image[0] = 'N';
    image[1] = 'E';
    image[2] = 'S';
    image[3] = 0x1A;
    const uint16_t mapper = kServedMappers[rng() % kServedMappers.size()];
    image[6] = static_cast<uint8_t>((image[6] & 0x0F) | ((mapper & 0x0F) << 4));
    image[7] = static_cast<uint8_t>((image[7] & 0x0F) | (mapper & 0xF0));
    image[4] = static_cast<uint8_t>(rng() % 4);                 // mostly small PRG sizes
    if (rng() % 4 == 0) image[9] = static_cast<uint8_t>(0xFF);  // exponent forms
    auto cart = parse_ines(image);
    if (!cart) continue;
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
  EXPECT_GT(built, 50);
}

}  // namespace
}  // namespace nes::cart_robustness_test
