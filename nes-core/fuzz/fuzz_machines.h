// Machines for the save-state fuzzer: small cartridge images built here for
// every number the factory serves, plus a few real test ROMs when they are
// installed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cart/rom_file.h"
#include "core/nes.h"
#include "mappers/boards.h"

namespace nes::fuzz {

// A loop that keeps every unit busy: rendering with NMIs, a pulse note, a
// looping DMC sample, OAM DMA each pass, and writes into the board's
// register and RAM windows. Every 8 KB PRG bank holds the same code, so any
// bank mapped at $E000 runs it.
inline std::vector<uint8_t> busy_bank() {
  std::vector<uint8_t> bank(0x2000, 0xEA);
  const uint8_t code[] = {
      0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI CLD LDX #$FF TXS
      0xA9, 0x80, 0x8D, 0x00, 0x20,  // PPUCTRL = $80
      0xA9, 0x1E, 0x8D, 0x01, 0x20,  // PPUMASK = $1E
      0xA9, 0x0F, 0x8D, 0x15, 0x40,  // $4015 = $0F
      0xA9, 0xBF, 0x8D, 0x00, 0x40,  // pulse 1 volume
      0xA9, 0x08, 0x8D, 0x03, 0x40,  // pulse 1 length
      0xA9, 0x4F, 0x8D, 0x10, 0x40,  // DMC loop, fast rate
      0xA9, 0xFF, 0x8D, 0x13, 0x40,  // DMC length
      0xA9, 0x1F, 0x8D, 0x15, 0x40,  // DMC on
      0xE6, 0x00,                    // loop: INC $00
      0xA5, 0x00,                    // LDA $00
      0x8D, 0x05, 0x20,              // STA $2005
      0x8D, 0x00, 0x80,              // STA $8000
      0x8D, 0x01, 0xA0,              // STA $A001
      0x8D, 0x00, 0x60,              // STA $6000
      0xA9, 0x02, 0x8D, 0x14, 0x40,  // OAM DMA from $0200
      0x4C, 0x2D, 0xE0,              // JMP loop
      0x40,                          // NMI/IRQ: RTI
  };
  std::copy(std::begin(code), std::end(code), bank.begin());
  const uint16_t rti = 0xE000 + sizeof(code) - 1;
  bank[0x1FFA] = rti & 0xFF, bank[0x1FFB] = rti >> 8;  // NMI
  bank[0x1FFC] = 0x00, bank[0x1FFD] = 0xE0;            // reset
  bank[0x1FFE] = rti & 0xFF, bank[0x1FFF] = rti >> 8;  // IRQ
  return bank;
}

struct CartSpec {
  uint16_t mapper;
  uint8_t prg_16k;
  uint8_t chr_8k;  // 0: CHR RAM
  bool battery;
  bool four_screen;
  bool pal;
};

// The cartridge's own number and shape salt its contents (an unused place
// in the first bank), so the CRC of every cartridge differs and stays as it
// is whatever other rows the tables gain.
inline std::vector<uint8_t> build_image(const CartSpec& s) {
  std::vector<uint8_t> img(16, 0);
  img[0] = 'N', img[1] = 'E', img[2] = 'S', img[3] = 0x1A;
  img[4] = s.prg_16k;
  img[5] = s.chr_8k;
  img[6] = static_cast<uint8_t>((s.mapper & 0x0F) << 4 | (s.battery ? 2 : 0) | (s.four_screen ? 8 : 0));
  img[7] = static_cast<uint8_t>(s.mapper & 0xF0);
  img[8] = 1;  // 8 KB PRG RAM
  img[9] = s.pal ? 1 : 0;
  const auto bank = busy_bank();
  for (int i = 0; i < s.prg_16k * 2; ++i) img.insert(img.end(), bank.begin(), bank.end());
  const uint8_t salt[] = {static_cast<uint8_t>(s.mapper), static_cast<uint8_t>(s.mapper >> 8), s.prg_16k, s.chr_8k,
                          static_cast<uint8_t>(s.battery | s.four_screen << 1 | s.pal << 2)};
  std::copy(std::begin(salt), std::end(salt), img.begin() + 16 + 0x1000);
  for (size_t i = 0; i < size_t{s.chr_8k} * 8192; ++i) img.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
  return img;
}

// Shapes worth a machine of their own: sizes, CHR RAM, battery RAM, four
// screens, a PAL console.
inline constexpr CartSpec kShapes[] = {
    {0, 2, 0, false, false, false},    {0, 2, 1, false, false, true},    {1, 8, 0, true, false, false},
    {2, 8, 0, false, false, false},    {3, 2, 4, false, false, false},   {7, 8, 0, false, false, false},
    {4, 8, 16, true, true, false},     {4, 8, 0, false, false, false},   {5, 8, 16, true, false, false},
    {9, 8, 16, false, false, false},   {10, 8, 16, false, false, false}, {16, 8, 16, true, false, false},
    {19, 8, 16, true, false, false},   {21, 8, 16, false, false, false}, {24, 8, 16, false, false, false},
    {69, 8, 16, true, false, false},   {85, 8, 0, true, false, false},   {13, 2, 0, false, false, false},
    {18, 8, 16, false, false, false},  {32, 8, 16, false, false, false}, {33, 8, 16, false, false, false},
    {34, 8, 0, false, false, false},   {48, 8, 16, false, false, false}, {65, 8, 16, false, false, false},
    {67, 8, 16, false, false, false},  {68, 8, 16, false, false, false}, {89, 8, 16, false, false, false},
    {75, 8, 16, false, false, false},  {76, 8, 16, false, false, false}, {80, 8, 16, false, false, false},
    {82, 8, 16, false, false, false},  {88, 8, 16, false, false, false}, {95, 8, 16, false, false, false},
    {118, 8, 16, false, false, false}, {140, 8, 4, false, false, false}, {153, 16, 0, true, false, false},
    {159, 8, 16, true, false, false},  {184, 2, 4, false, false, false}, {210, 8, 16, true, false, false},
};

// Every number the factory serves: the shapes above, and a plain
// cartridge for each number they leave out.
inline std::vector<CartSpec> carts() {
  std::vector<CartSpec> out(std::begin(kShapes), std::end(kShapes));
  for (const uint16_t mapper : kServedMappers) {
    if (std::none_of(std::begin(kShapes), std::end(kShapes), [&](const CartSpec& s) { return s.mapper == mapper; }))
      out.push_back({mapper, 8, 16, false, false, false});
  }
  return out;
}

// Real test ROMs used when the set is installed (relative to the ROM folder).
inline constexpr const char* kRealRoms[] = {
    "spritecans-2011/spritecans.nes",
    "instr_test-v5/official_only.nes",
    "mmc3_test_2/rom_singles/4-scanline_timing.nes",
    "mmc5test_v2/mmc5test.nes",
    "240pee/240pee-bnrom.nes",
    "apu_test/rom_singles/7-dmc_basics.nes",
};

inline std::filesystem::path rom_dir() {
  if (const char* env = std::getenv("LARKSPIRE_TEST_ROMS"); env && *env) return env;
#ifdef LARKSPIRE_TEST_ROMS_DEFAULT
  return LARKSPIRE_TEST_ROMS_DEFAULT;
#else
  return {};
#endif
}

// Every machine that can be built, each run a few frames into its program.
inline std::vector<std::unique_ptr<Nes>> build_machines() {
  std::vector<std::vector<uint8_t>> images;
  for (const auto& spec : carts()) images.push_back(build_image(spec));
  for (const char* rel : kRealRoms) {
    const auto path = rom_dir() / rel;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    if (auto bytes = read_rom_bytes(path.string())) images.push_back(std::move(*bytes));
  }
  std::vector<std::unique_ptr<Nes>> out;
  for (const auto& img : images) {
    auto nes = Nes::from_image(img);
    if (!nes) continue;  // a board type this build does not serve
    out.push_back(std::make_unique<Nes>(std::move(*nes)));
    for (int i = 0; i < 3; ++i) out.back()->step_frame();
    out.back()->bus.apu.samples.clear();
  }
  return out;
}

}  // namespace nes::fuzz
