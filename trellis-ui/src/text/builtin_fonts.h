// The built-in font files, in font index order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace trellis {

std::array<std::span<const std::uint8_t>, 7> builtin_font_files();

}  // namespace trellis
