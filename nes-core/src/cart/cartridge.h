// A parsed iNES or NES 2.0 image and the reasons an image can't be used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/types.h"

namespace nes {

// Facts read from the 16-byte header; copied whole into every board.
struct RomHeader {
  uint64_t prg_rom_size = 0;
  uint64_t chr_rom_size = 0;
  uint64_t prg_ram_size = 0;
  uint64_t prg_nvram_size = 0;
  uint64_t chr_ram_size = 0;
  uint64_t chr_nvram_size = 0;
  uint16_t mapper = 0;
  uint8_t submapper = 0;
  uint8_t console_type = 0;
  Mirroring mirroring = Mirroring::Horizontal;
  std::optional<Region> region;
  bool nes2 = false;
  bool battery = false;
  bool has_trainer = false;
  bool header_dirty = false;
};

struct Cartridge {
  std::vector<uint8_t> prg_rom;
  std::vector<uint8_t> chr_rom;
  std::optional<std::vector<uint8_t>> trainer;
  RomHeader header;
  uint32_t crc32 = 0;
};

// Why an image can't be used. message() gives the fixed display text.
struct LoadError {
  enum class Kind : uint8_t { BadHeader, Truncated, UnsupportedMapper };
  Kind kind = Kind::BadHeader;
  std::string text;     // BadHeader / Truncated payload
  uint16_t mapper = 0;  // UnsupportedMapper payload

  static LoadError bad_header(std::string t) { return {Kind::BadHeader, std::move(t), 0}; }
  static LoadError truncated(std::string t) { return {Kind::Truncated, std::move(t), 0}; }
  static LoadError unsupported_mapper(uint16_t m) { return {Kind::UnsupportedMapper, {}, m}; }

  std::string message() const {
    switch (kind) {
      case Kind::BadHeader: return "bad iNES header: " + text;
      case Kind::Truncated: return "image truncated in " + text;
      case Kind::UnsupportedMapper: return "mapper " + std::to_string(mapper) + " is not supported yet";
    }
    return {};
  }
  bool operator==(const LoadError&) const = default;
};

// Largest image or archive entry the program accepts; anything declared
// beyond it is refused rather than allocated.
inline constexpr uint64_t kMaxImageBytes = 64ull << 20;

// Checks an image and turns it into a Cartridge.
std::expected<Cartridge, LoadError> parse_ines(std::span<const uint8_t> image);

// CRC-32 as in ZIP and PNG, continuing from a previous value (0 to start).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace nes
