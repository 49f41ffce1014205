// Small shared value types of the console core.
#pragma once

#include <cstdint>

namespace nes {

// Console timing; the value indexes the per-region clock tables.
enum class Region : uint8_t { Ntsc = 0, Pal = 1, Dendy = 2 };

// Nametable arrangement; save states carry the number.
enum class Mirroring : uint8_t {
  Horizontal = 0,
  Vertical = 1,
  FourScreen = 2,
  SingleScreenLower = 3,
  SingleScreenUpper = 4,
};

// Controller buttons as bits of a pad byte.
enum Button : uint8_t {
  kButtonA = 0x01,
  kButtonB = 0x02,
  kButtonSelect = 0x04,
  kButtonStart = 0x08,
  kButtonUp = 0x10,
  kButtonDown = 0x20,
  kButtonLeft = 0x40,
  kButtonRight = 0x80,
};

}  // namespace nes
