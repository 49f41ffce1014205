// Small helpers of the screens: hit testing, typed-character filtering,
// folder labels and rounded rectangles painted into a bare picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "canvas/raster.h"

namespace larkspire {

struct HitRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// Index of the first rectangle holding the point (left and top edges inside,
// right and bottom outside); none when no rectangle does.
std::optional<size_t> hit_test(std::span<const HitRect> rects, float px, float py);

// Appends the typed characters as UTF-8, leaving out control characters
// (below 0x20 and 0x7F-0x9F).
void push_text_chars(std::string& text, std::span<const char32_t> chars);

// "NAME/" for a folder with a last component, else the whole path.
std::string folder_label(const std::filesystem::path& folder);

// Fills a rounded rectangle (one radius for all corners) into the picture,
// without a clip; an outline that cannot be built draws nothing.
void paint_rounded_rect(trellis::Pixmap& image, float x, float y, float width, float height, float radius,
                        const trellis::Paint& paint);

}  // namespace larkspire
