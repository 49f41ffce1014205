// Text blending: a stored byte d under glyph coverage v (0..255) toward the
// colour byte k, as if the canvas were opaque.
#pragma once

#include <cstdint>

namespace trellis {

constexpr std::uint8_t blend_text_channel(std::uint32_t d, std::uint32_t k, std::uint32_t v) {
  return static_cast<std::uint8_t>((d * (255 - v) + k * v) / 255);
}

}  // namespace trellis
