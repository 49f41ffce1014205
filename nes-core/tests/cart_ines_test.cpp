/*
 * Feeds hand-made iNES and NES 2.0 images to parse_ines and checks the refusals, the decoded
 * header fields, the ROM sizes and the CRC. Images are built in two steps: the fixture's header()
 * puts the magic before bytes 4-15, then image() appends filler for trainer and ROM data. The
 * tables therefore index from header byte 4, so h[0] is the PRG count and h[1] the CHR count. The
 * CRC tests compare against crc32_update run over the expected ROM bytes, and that function is
 * itself pinned to a known value.
 */
#include <gtest/gtest.h>

#include <string>

#include "cart/cartridge.h"
#include "cart_fixture.h"

namespace nes::cart_ines_test {
namespace {

using testing::header;

// Appends data_bytes of filler to a header taken by value, so the caller's copy stays as it was.
// The count covers everything after the 16 header bytes, including a trainer if the header
// declares one.
std::vector<uint8_t> image(std::vector<uint8_t> h, size_t data_bytes, uint8_t fill = 0xAA) {
  h.resize(h.size() + data_bytes, fill);
  return h;
}

TEST(CartParse, RefusesWithTheFixedErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    LoadError::Kind kind;
    std::string message;
  };
  std::vector<uint8_t> fifteen = header({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // One byte short of a header. The ten-byte case is cut from this one, and the other variant
  // differs only in its second magic byte, which turns the expected error from Truncated to
  // BadHeader.
  fifteen.resize(15);
  std::vector<uint8_t> ten = fifteen;
  ten.resize(10);
  std::vector<uint8_t> fifteen_other = fifteen;
  fifteen_other[1] = 'X';
  // Long enough for its declared PRG ROM, so the changed fourth byte is the only reason to refuse
  // it.
  std::vector<uint8_t> bad_magic = image(header({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16384);
  bad_magic[3] = 0x1B;
  // Data lengths sit next to the limits: 511 bytes for a 512-byte trainer, 32767 for two PRG
  // banks. With a trainer, 16384 bytes leave just 15872 for a 16384-byte PRG ROM. In exponent form
  // the upper six bits are the exponent and the lower two the multiplier, as 2^E * (2M + 1): 0xFF
  // means 7 * 2^63, 0xF8 means 2^62 and 0x6C means 2^27, or 128 MB.
  const std::vector<Case> cases = {
      // Shorter than a header: cut short while what there is agrees with
      // the magic, else no image at all.
      {"empty", {}, LoadError::Kind::Truncated, "image truncated in header"},
      {"the first two bytes of the magic", {0x4E, 0x45}, LoadError::Kind::Truncated, "image truncated in header"},
      {"ten bytes with the magic", ten, LoadError::Kind::Truncated, "image truncated in header"},
      {"fifteen bytes with a valid start", fifteen, LoadError::Kind::Truncated, "image truncated in header"},
      {"fifteen bytes, another start", fifteen_other, LoadError::Kind::BadHeader,
       "bad iNES header: missing NES<EOF> magic"},
      {"three bytes, another start",
       {'P', 'K', 3},
       LoadError::Kind::BadHeader,
       "bad iNES header: missing NES<EOF> magic"},
      {"wrong magic", bad_magic, LoadError::Kind::BadHeader, "bad iNES header: missing NES<EOF> magic"},
      {"trainer cut short", image(header({1, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 511), LoadError::Kind::Truncated,
       "image truncated in trainer"},
      {"no PRG ROM is checked after the trainer", image(header({0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 584),
       LoadError::Kind::BadHeader, "bad iNES header: no PRG ROM"},
      {"PRG ROM cut short", image(header({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 32767), LoadError::Kind::Truncated,
       "image truncated in PRG ROM"},
      {"trainer pushes PRG ROM past the end", image(header({1, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16384),
       LoadError::Kind::Truncated, "image truncated in PRG ROM"},
      // Exponent form with exponent 63: far beyond any image, and no wrap to
      // a small size.
      {"exponent PRG size beyond 64 bits", image(header({0xFF, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}), 16384),
       LoadError::Kind::Truncated, "image truncated in PRG ROM"},
      // Zero padding is only done up to the image cap.
      {"exponent CHR size of 2^62", image(header({1, 0xF8, 0, 0x08, 0, 0xF0, 0, 0, 0, 0, 0, 0}), 16384),
       LoadError::Kind::Truncated, "image truncated in CHR ROM"},
      {"CHR size declared beyond the cap", image(header({1, 0x6C, 0, 0x08, 0, 0xF0, 0, 0, 0, 0, 0, 0}), 16384),
       LoadError::Kind::Truncated, "image truncated in CHR ROM"},
  };
  for (const auto& c : cases) {
    auto r = parse_ines(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    // Truncated is shared by header, trainer, PRG ROM and CHR ROM, so the message is what tells
    // which section ran out.
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(CartParse, ReadsHeaderFields) {
  struct Case {
    const char* name;
    std::array<uint8_t, 12> h;  // bytes 4-15
    Mirroring mirroring;
    uint16_t mapper;
    uint8_t submapper;
    uint64_t prg_ram, prg_nvram, chr_ram;
    // Empty when the header names several regions and leaves the choice open.
    std::optional<Region> region;
    bool nes2, battery, dirty;
  };
  // In the ripper text row byte 7 is 'D' (0x44): its high nibble would make the mapper 0x41, but
  // the text is ignored and mapper 1 remains. iNES byte 8 counts 8 KB units with 0 read as one, so
  // 4 gives 32768. NES 2.0 RAM sizes are 64 << shift: a nibble of 7 gives 8192, 9 gives 32768.
  // Mapper 0x145 is joined from 5 in byte 6, 4 in byte 7 and 1 in the low half of byte 8, whose
  // high half is submapper 3.
  const std::vector<Case> cases = {
      // clang-format off
      {"plain iNES", {1, 1, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 8192, 0, 0, Region::Ntsc, false, false, false},
      {"vertical", {1, 1, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Vertical, 0, 0, 8192, 0, 0, Region::Ntsc, false, false, false},
      {"four-screen wins over vertical", {1, 1, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::FourScreen, 0, 0, 8192, 0, 0, Region::Ntsc, false, false, false},
      {"mapper from both nibbles", {1, 1, 0x10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0x41, 0, 8192, 0, 0, Region::Ntsc, false, false, false},
      {"ripper text in bytes 7-15", {1, 1, 0x12, 'D', 'i', 's', 'k', 'D', 'u', 'd', 'e', '!'}, Mirroring::Horizontal, 1, 0, 0, 8192, 0, Region::Ntsc, false, true, true},
      {"byte 8 = 0 with battery", {1, 1, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 0, 8192, 0, Region::Ntsc, false, true, false},
      {"byte 8 = 4 without battery", {1, 1, 0x00, 0x00, 4, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 32768, 0, 0, Region::Ntsc, false, false, false},
      {"iNES PAL bit", {1, 1, 0x00, 0x00, 0, 0x01, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 8192, 0, 0, Region::Pal, false, false, false},
      {"iNES without CHR gets CHR RAM", {1, 0, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 8192, 0, 8192, Region::Ntsc, false, false, false},
      {"NES 2.0 mapper and submapper", {1, 1, 0x50, 0x48, 0x31, 0, 0, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0x145, 3, 0, 0, 0, Region::Ntsc, true, false, false},
      {"NES 2.0 multi-region", {1, 1, 0x00, 0x08, 0, 0, 0, 0, 2, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 0, 0, 0, std::nullopt, true, false, false},
      {"NES 2.0 Dendy", {1, 1, 0x00, 0x08, 0, 0, 0, 0, 3, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 0, 0, 0, Region::Dendy, true, false, false},
      {"NES 2.0 NVRAM only", {1, 1, 0x02, 0x08, 0, 0, 0x70, 0, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 0, 8192, 0, Region::Ntsc, true, true, false},
      {"NES 2.0 CHR RAM 32 KB", {1, 0, 0x00, 0x08, 0, 0, 0, 0x09, 0, 0, 0, 0}, Mirroring::Horizontal, 0, 0, 0, 0, 32768, Region::Ntsc, true, false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Holds only for rows with one PRG bank and a plain CHR count in h[1]. A row in exponent form
    // would need its length worked out differently.
    auto bytes = image(header(c.h), 16384 + 8192 * c.h[1]);
    auto r = parse_ines(bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const RomHeader& h = r->header;
    EXPECT_EQ(h.mirroring, c.mirroring) << c.name;
    EXPECT_EQ(h.mapper, c.mapper) << c.name;
    EXPECT_EQ(h.submapper, c.submapper) << c.name;
    EXPECT_EQ(h.prg_ram_size, c.prg_ram) << c.name;
    EXPECT_EQ(h.prg_nvram_size, c.prg_nvram) << c.name;
    EXPECT_EQ(h.chr_ram_size, c.chr_ram) << c.name;
    EXPECT_EQ(h.region, c.region) << c.name;
    EXPECT_EQ(h.nes2, c.nes2) << c.name;
    EXPECT_EQ(h.battery, c.battery) << c.name;
    EXPECT_EQ(h.header_dirty, c.dirty) << c.name;
  }
}

TEST(CartParse, DeclaredRomSizes) {
  struct Case {
    const char* name;
    std::array<uint8_t, 12> h;
    uint64_t prg, chr;
  };
  // A size nibble of 0xF in byte 9 switches to exponent form, the low nibble for PRG and the high
  // one for CHR. 0x23 is exponent 8, multiplier 3: 256 * 7 = 1792. 0x29 is exponent 10, multiplier
  // 1: 1024 * 3 = 3072. Neither has to be a whole number of banks.
  const std::vector<Case> cases = {
      {"iNES counts", {2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32768, 24576},
      {"NES 2.0 exponent PRG", {0x23, 0, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0}, 1792, 0},
      {"NES 2.0 exponent CHR", {1, 0x29, 0, 0x08, 0, 0xF0, 0, 0, 0, 0, 0, 0}, 16384, 3u << 10},
  };
  for (const auto& c : cases) {
    // Exactly the declared length, so no padding or trailing bytes can hide a wrong size.
    auto bytes = image(header(c.h), c.prg + c.chr);
    auto r = parse_ines(bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->header.prg_rom_size, c.prg) << c.name;
    EXPECT_EQ(r->prg_rom.size(), c.prg) << c.name;
    EXPECT_EQ(r->header.chr_rom_size, c.chr) << c.name;
    EXPECT_EQ(r->chr_rom.size(), c.chr) << c.name;
  }
  // 256 x 16 KB declared in the long form: 4 MB, which a short image can't hold.
  auto big = image(header({0x00, 0, 0, 0x08, 0, 0x01, 0, 0, 0, 0, 0, 0}), 16384);
  auto r = parse_ines(big);
  ASSERT_FALSE(r.has_value());
  // If the high nibble from byte 9 were lost, the count would be 0 and the error would be the
  // missing PRG ROM instead.
  EXPECT_EQ(r.error().message(), "image truncated in PRG ROM");
}

TEST(CartParse, ShortChrIsZeroPaddedAndCounted) {
  auto full = image(header({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16384 + 8192, 0x5A);
  // Drops the second half of the 8 KB CHR ROM. The nonzero filler keeps real bytes apart from the
  // padding.
  std::vector<uint8_t> half(full.begin(), full.end() - 4096);
  auto r = parse_ines(half);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->chr_rom.size(), 8192u);
  EXPECT_EQ(r->chr_rom[4095], 0x5A);
  EXPECT_EQ(r->chr_rom[4096], 0x00);
  EXPECT_EQ(r->chr_rom[8191], 0x00);
  // What the CRC must cover: 16 KB of PRG, 4 KB of CHR that was there and 4 KB of zero padding,
  // without the header.
  std::vector<uint8_t> expect_data(16384, 0x5A);
  expect_data.resize(16384 + 8192, 0x00);
  std::fill(expect_data.begin() + 16384, expect_data.begin() + 16384 + 4096, 0x5A);
  EXPECT_EQ(r->crc32, crc32_update(0, expect_data));
}

TEST(CartParse, TrailingBytesAndTrainerLeaveCrcAlone) {
  auto plain = image(header({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16384 + 8192, 0x33);
  auto trailing = plain;
  trailing.resize(trailing.size() + 1000, 0xEE);
  auto a = parse_ines(plain);
  auto b = parse_ines(trailing);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->crc32, b->crc32);
  EXPECT_EQ(a->chr_rom, b->chr_rom);

  auto with_trainer = header({1, 1, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Trainer bytes count up and wrap at 256, so the last one is 0xFF. It differs from the 0x33
  // filler, which shows a trainer read that starts or ends one byte off.
  for (int i = 0; i < 512; ++i) with_trainer.push_back(static_cast<uint8_t>(i));
  with_trainer.resize(with_trainer.size() + 16384 + 8192, 0x33);
  auto t = parse_ines(with_trainer);
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(t->trainer.has_value());
  ASSERT_EQ(t->trainer->size(), 512u);
  EXPECT_EQ((*t->trainer)[511], 0xFF);
  EXPECT_EQ(t->crc32, a->crc32);
  // Equal PRG ROM shows that the parser starts it after the 512 trainer bytes.
  EXPECT_EQ(t->prg_rom, a->prg_rom);
}

TEST(CartParse, CrcIsTheZipCrc) {
  const std::string text = "123456789";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The standard CRC-32 check value for these nine digits. Starting from 0 gives the finished CRC,
  // and a finished CRC can be passed back in to continue it.
  EXPECT_EQ(crc32_update(0, bytes), 0xCBF43926u);
  // Continued over nothing, as a board without CHR ROM is, the CRC stays.
  EXPECT_EQ(crc32_update(0xCBF43926u, std::span<const uint8_t>()), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, std::span<const uint8_t>()), 0u);
}

TEST(CartParse, CrcOfABoardWithoutChrRomIsItsProgramsCrc) {
  auto chr_ram = image(header({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16384, 0x33);
  auto r = parse_ines(chr_ram);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->chr_rom.empty());
  // The header asks for no CHR ROM and gets CHR RAM, which must add nothing to the CRC.
  EXPECT_EQ(r->crc32, crc32_update(0, std::vector<uint8_t>(16384, 0x33)));
  EXPECT_NE(r->crc32, 0u);
}

}  // namespace
}  // namespace nes::cart_ines_test
