// How a text is set: size, tracking, colour, font and case.
#pragma once

#include <cstdint>

#include "canvas/colour.h"

namespace trellis {

struct TextStyle {
  float size_px = 14;
  // Extra advance between two neighbouring characters, in pixels.
  float tracking = 0;
  Rgb colour{};
  // Index into the FontSet (0 to 6).
  std::uint8_t font = 0;
  // Upper-case the text (full Unicode mapping) before measuring or drawing.
  bool upper = false;
};

// A style from its parts, in the order of the fields.
constexpr TextStyle style(float size_px, float tracking, Rgb colour, std::uint8_t font, bool upper = false) {
  return {size_px, tracking, colour, font, upper};
}

// The small upper-case captions over values and columns.
constexpr TextStyle caption_style(Rgb colour) { return style(10.5f, 1.8f, colour, 2, true); }

}  // namespace trellis
