// RGB colours of the NES palette, from a model of the PPU's composite video
// signal: every game pixel's RGB colour comes from here.
#pragma once

#include <cstdint>

namespace nes {

// Signal levels of the four luminance rows, relative to the sync level.
inline constexpr double kLowLevels[4] = {0.228, 0.312, 0.552, 0.880};
inline constexpr double kHighLevels[4] = {0.616, 0.840, 1.100, 1.100};
inline constexpr double kBlackLevel = 0.312;
inline constexpr double kWhiteMinusBlack = 0.788;
inline constexpr double kEmphasisAttenuation = 0.746;

// RGB of NES colour `colour` (0..63) under emphasis bits `emphasis` (0..7:
// bit 0 attenuates phases 0-5, bit 1 phases 8-11 and 0-1, bit 2 phases
// 4-9). Packed as R | G << 8 | B << 16.
uint32_t palette_rgb(uint8_t colour, uint8_t emphasis);

}  // namespace nes
