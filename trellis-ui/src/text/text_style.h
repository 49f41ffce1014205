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

}  // namespace trellis
