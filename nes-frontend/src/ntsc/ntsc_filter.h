// The composite-video picture filter: each dot of the 256x240 colour-index
// picture becomes eight samples of the modelled signal, every line is
// decoded back into luma and two colour-difference signals with box
// filters one and two carrier cycles wide, and the result is 512 RGB
// pixels a line, with the fringes and dot crawl of a real television.
#pragma once

#include <cstdint>
#include <span>

#include "ntsc/composite_tables.h"

namespace larkspire {

// Where the decoded picture goes in the output buffer: the scaled
// picture's top-left corner (negative when it is larger than the buffer),
// its size and its whole-number scale.
struct NtscTarget {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scale = 1;
  bool crop_overscan = false;
};

// True when the picture holds only game colours (no bit 9..14 set in any
// entry), so the composite decode may be used for it.
bool ntsc_decodable(std::span<const uint16_t> picture);

// Fills `ntsc_image` for all 240 lines of the 256x240 picture with the
// carrier phase of `frame_phase` (0..2). Indices are masked to 9 bits; a
// picture of another size leaves the image as it was.
void ntsc_decode(CompositeTables& tables, std::span<const uint16_t> picture, uint8_t frame_phase);

// Scales the decoded image into `out` (buffer_width x buffer_height words)
// at the target; parts outside the buffer are cut, never wrapped.
void ntsc_scale(const CompositeTables& tables, std::span<uint32_t> out, uint32_t buffer_width, uint32_t buffer_height,
                const NtscTarget& target);

}  // namespace larkspire
