// Colours of the interface: an opaque 24-bit Rgb and the six-colour Theme of
// a screen.
#pragma once

#include <cstdint>

namespace trellis {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;

  // The packed form r + g*256 + b*65536; the top byte is ignored.
  static constexpr Rgb from_packed(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
  }
  // From 0xRRGGBB, the way colours are written in style sheets.
  static constexpr Rgb from_hex(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  constexpr std::uint32_t packed() const { return r | (g << 8) | (std::uint32_t{b} << 16); }
  friend constexpr bool operator==(Rgb, Rgb) = default;
};

struct Theme {
  Rgb paper, panel, ink, muted_ink, rule, accent;
};

// The library, settings and save-states screens.
inline constexpr Theme kLightTheme{Rgb::from_hex(0xF4EFE3), Rgb::from_hex(0xE7E0CF), Rgb::from_hex(0x1A1A1A),
                                   Rgb::from_hex(0x5A5448), Rgb::from_hex(0xD6CDB9), Rgb::from_hex(0xC8322A)};
// The bench screen.
inline constexpr Theme kDarkTheme{Rgb::from_hex(0x141414), Rgb::from_hex(0x1D1C1A), Rgb::from_hex(0xEDE6D6),
                                  Rgb::from_hex(0x9C958A), Rgb::from_hex(0x2F2C27), Rgb::from_hex(0xE5483C)};

}  // namespace trellis
