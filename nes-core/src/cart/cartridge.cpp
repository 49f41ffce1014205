/*
 * Turns the bytes of an iNES or NES 2.0 image into a Cartridge, or into a LoadError telling what
 * is wrong. The 16 header bytes are decoded first, by one of two layouts; the body is then cut in
 * file order (trainer, PRG ROM, CHR ROM), each offset resting on the sizes before it. Declared
 * sizes stay 64-bit and are checked before memory is allocated by them. The CRC comes last and
 * covers the ROM data alone, so neither header nor trainer changes it.
 */
#include "cart/cartridge.h"

#include <algorithm>
#include <array>
#include <limits>

namespace nes {

namespace {

constexpr uint64_t kHeaderBytes = 16;
constexpr uint64_t kTrainerBytes = 512;

// NES 2.0 exponent form: (2 * multiplier + 1) << exponent. The exponent can
// reach 63, so the result saturates instead of wrapping to a small number.
uint64_t exponent_size(uint8_t byte) {
  // The low two bits pick a multiplier of 1, 3, 5 or 7 and the upper six the exponent: 0x35 is 3
  // << 13 = 24576 bytes.
  const uint64_t mult = 2u * (byte & 3u) + 1u;
  const unsigned exp = byte >> 2;
  // Up to exponent 60 even a multiplier of 7 fits in 64 bits; from 61 on the maximum is returned,
  // which the size limits in parse_ines refuse.
  if (exp >= 61 || (mult << exp) >> exp != mult) return std::numeric_limits<uint64_t>::max();
  return mult << exp;
}

// A count of 7 gives 64 << 7 = 8192 bytes; 0 means no RAM at all, not 64 bytes.
uint64_t shift_size(unsigned s) { return s == 0 ? 0 : uint64_t{64} << s; }

}  // namespace

std::expected<Cartridge, LoadError> parse_ines(std::span<const uint8_t> image) {
  constexpr std::array<uint8_t, 4> kMagic{0x4E, 0x45, 0x53, 0x1A};
  // An empty image matches this shortened comparison too, so it is reported as truncated rather
  // than as a bad header.
  const std::span<const uint8_t> front = image.first(std::min<size_t>(image.size(), kMagic.size()));
  if (!std::equal(front.begin(), front.end(), kMagic.begin()))
    return std::unexpected(LoadError::bad_header("missing NES<EOF> magic"));
  // What there is of it is an image's start: the file was cut short.
  if (image.size() < kHeaderBytes) return std::unexpected(LoadError::truncated("header"));

  const auto b = [&](size_t i) { return image[i]; };
  RomHeader h;
  h.mirroring = (b(6) & 0x08) ? Mirroring::FourScreen : (b(6) & 0x01) ? Mirroring::Vertical : Mirroring::Horizontal;
  h.battery = (b(6) & 0x02) != 0;
  h.has_trainer = (b(6) & 0x04) != 0;

  if ((b(7) & 0x0C) == 0x08) {
    h.nes2 = true;
    h.mapper = static_cast<uint16_t>(((b(8) & 0x0F) << 8) | (b(7) & 0xF0) | (b(6) >> 4));
    h.submapper = b(8) >> 4;
    h.console_type = b(7) & 3;
    // A size nibble of 0x0F switches byte 4 to the exponent form. Otherwise the nibble extends it
    // to a 12-bit count: nibble 1 and byte 2 give 0x102 * 16384 = 4227072 bytes.
    h.prg_rom_size = (b(9) & 0x0F) == 0x0F ? exponent_size(b(4)) : ((uint64_t(b(9) & 0x0Fu) << 8) | b(4)) * 16384;
    h.chr_rom_size = (b(9) >> 4) == 0x0F ? exponent_size(b(5)) : ((uint64_t(b(9) >> 4u) << 8) | b(5)) * 8192;
    h.prg_ram_size = shift_size(b(10) & 0x0F);
    h.prg_nvram_size = shift_size(b(10) >> 4);
    h.chr_ram_size = shift_size(b(11) & 0x0F);
    h.chr_nvram_size = shift_size(b(11) >> 4);
    switch (b(12) & 3) {
      case 0: h.region = Region::Ntsc; break;
      case 1: h.region = Region::Pal; break;
      case 2: h.region = std::nullopt; break;
      default: h.region = Region::Dendy; break;
    }
    h.header_dirty = false;
  } else {
    // This default holds unless a header without ripper text gives a count in byte 8. The battery
    // flag then sends the amount to either the NVRAM or the RAM field, and the other stays 0.
    uint64_t prg_ram = 8192;
    if (b(12) || b(13) || b(14) || b(15)) {
      // A ripping tool's text in bytes 7-15: only byte 6 can be trusted.
      h.header_dirty = true;
      h.mapper = b(6) >> 4;
      h.console_type = 0;
      h.region = Region::Ntsc;
    } else {
      h.header_dirty = false;
      h.mapper = static_cast<uint16_t>((b(7) & 0xF0) | (b(6) >> 4));
      h.console_type = b(7) & 3;
      h.region = (b(9) & 1) ? Region::Pal : Region::Ntsc;
      if (b(8) != 0) prg_ram = uint64_t{b(8)} * 8192;
    }
    (h.battery ? h.prg_nvram_size : h.prg_ram_size) = prg_ram;
    h.prg_rom_size = uint64_t{b(4)} * 16384;
    h.chr_rom_size = uint64_t{b(5)} * 8192;
    h.chr_ram_size = b(5) == 0 ? 8192 : 0;
    h.chr_nvram_size = 0;
    h.submapper = 0;
    h.nes2 = false;
  }

  Cartridge cart;
  uint64_t start = kHeaderBytes;
  if (h.has_trainer) {
    if (image.size() < kHeaderBytes + kTrainerBytes) return std::unexpected(LoadError::truncated("trainer"));
    cart.trainer.emplace(image.begin() + kHeaderBytes, image.begin() + kHeaderBytes + kTrainerBytes);
    start += kTrainerBytes;
  }
  if (h.prg_rom_size == 0) return std::unexpected(LoadError::bad_header("no PRG ROM"));
  // `start` is at most image.size() here, so the subtraction can't wrap; adding a saturated size
  // to `start` instead could.
  if (h.prg_rom_size > image.size() - start || h.prg_rom_size > kMaxImageBytes)
    return std::unexpected(LoadError::truncated("PRG ROM"));
  // Missing CHR ROM is padded with zeros, but only up to a sane size: an
  // exponent-form header can declare far more than any image holds.
  if (h.chr_rom_size > kMaxImageBytes) return std::unexpected(LoadError::truncated("CHR ROM"));

  const auto prg_begin = image.begin() + static_cast<ptrdiff_t>(start);
  cart.prg_rom.assign(prg_begin, prg_begin + static_cast<ptrdiff_t>(h.prg_rom_size));
  const uint64_t chr_start = start + h.prg_rom_size;
  const uint64_t chr_avail = std::min<uint64_t>(h.chr_rom_size, image.size() - chr_start);
  cart.chr_rom.reserve(h.chr_rom_size);
  const auto chr_begin = image.begin() + static_cast<ptrdiff_t>(chr_start);
  cart.chr_rom.assign(chr_begin, chr_begin + static_cast<ptrdiff_t>(chr_avail));
  cart.chr_rom.resize(h.chr_rom_size, 0);

  // The zero padding of a short CHR ROM is part of this CRC.
  cart.crc32 = crc32_update(crc32_update(0, cart.prg_rom), cart.chr_rom);
  cart.header = h;
  return cart;
}

}  // namespace nes
