// Helpers shared by the toolkit's tests.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "canvas/canvas.h"

namespace trellis::test {

using Px = std::array<std::uint8_t, 4>;

inline Px px(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  const auto p = c.pixels().subspan((std::size_t{y} * c.width() + x) * 4, 4);
  return {p[0], p[1], p[2], p[3]};
}

// The pixels whose bytes differ from a reference picture.
inline std::set<std::pair<int, int>> changed(const Canvas& c, std::span<const std::uint8_t> before) {
  std::set<std::pair<int, int>> out;
  for (std::uint32_t y = 0; y < c.height(); ++y)
    for (std::uint32_t x = 0; x < c.width(); ++x) {
      const std::size_t i = (std::size_t{y} * c.width() + x) * 4;
      for (int k = 0; k < 4; ++k)
        if (c.pixels()[i + k] != before[i + k]) {
          out.insert({static_cast<int>(x), static_cast<int>(y)});
          break;
        }
    }
  return out;
}

inline std::set<std::pair<int, int>> rect_cells(int x0, int y0, int x1, int y1) {
  std::set<std::pair<int, int>> out;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.insert({x, y});
  return out;
}

// One FontSet per test binary keeps the tests fast; a canvas takes a fresh
// one where caching matters.
inline Canvas make_canvas(std::uint32_t w, std::uint32_t h) { return Canvas(w, h, FontSet::load_builtin()); }

}  // namespace trellis::test
