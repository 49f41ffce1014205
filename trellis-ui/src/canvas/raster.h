// Pictures of premultiplied RGBA pixels and filling shapes into them with a
// paint of a colour and an opacity, for pictures prepared off the canvas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "canvas/colour.h"
#include "canvas/path.h"

namespace trellis {

// Premultiplied RGBA pixels, row-major, 4 bytes a pixel, seen but not owned.
struct PixmapView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

// Premultiplied RGBA pixels, owned.
struct Pixmap {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;

  // All pixels transparent black.
  static Pixmap transparent(std::uint32_t width, std::uint32_t height) {
    return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height};
  }
  PixmapView view() const { return {pixels, width, height}; }
};

struct Paint {
  Rgb colour{};
  std::uint8_t alpha = 255;  // opacity 0..255
  bool anti_alias = true;
};

// Fills the path under the transform into the pixels with the paint,
// source-over, non-zero winding, with no clip. Pixels hold width x height x 4
// bytes; anything else, or geometry that cannot be drawn, draws nothing.
void fill_path_rgba(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, const Path& path,
                    const Paint& paint, const Transform& transform = Transform::identity());
inline void fill_path_rgba(Pixmap& image, const Path& path, const Paint& paint,
                           const Transform& transform = Transform::identity()) {
  fill_path_rgba(image.pixels, image.width, image.height, path, paint, transform);
}

}  // namespace trellis
