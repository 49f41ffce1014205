// The game picture in the window's output buffer: the whole-number scale
// that fits, the centred placement on a dark letterbox, the palette or
// composite conversion and the scanline and frame-blend filters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ntsc/composite_tables.h"
#include "pixels/display_palette.h"

namespace larkspire {

inline constexpr uint32_t kLetterbox = 0x141414;

// Values of the picture filter byte and of the pixel aspect byte.
inline constexpr uint8_t kFilterNone = 0;
inline constexpr uint8_t kFilterScanlines = 1;
inline constexpr uint8_t kFilterFrameBlend = 2;
inline constexpr uint8_t kFilterNtsc = 3;
inline constexpr uint8_t kAspectSquare = 0;
inline constexpr uint8_t kAspect8To7 = 1;

// Where the game picture was last drawn in the output buffer.
struct PicturePlacement {
  bool valid = false;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scale = 0;
};

struct PictureOptions {
  uint8_t filter = kFilterNone;
  bool crop_overscan = false;
  uint8_t pixel_aspect = kAspectSquare;
  std::optional<uint32_t> fixed_scale;
  // Colour phase (0..2) of the frame, for the composite decode.
  uint8_t frame_phase = 0;
};

// Width of the picture at scale n: 256n, or (2048n + 3) / 7 with 8:7 pixels.
uint32_t picture_width(uint32_t n, uint8_t pixel_aspect);

// The largest whole-number scale whose width fits the buffer (1 at least),
// capped by the fixed scale when there is one.
uint32_t picture_scale(uint32_t buffer_width, uint32_t buffer_height, const PictureOptions& options);

// Fills `out` (buffer_width x buffer_height words, resized when needed) with
// the letterbox and the 256x240 colour-index picture scaled, converted and
// filtered, and returns the placement. `blend_previous` is the frame-blend
// filter's memory, `tables` the composite decoder's.
PicturePlacement draw_game_picture(std::vector<uint32_t>& out, uint32_t buffer_width, uint32_t buffer_height,
                                   std::span<const uint16_t> picture, const PictureOptions& options,
                                   const DisplayPalette& palette, std::vector<uint32_t>& blend_previous,
                                   CompositeTables& tables);

// Moves game colours (no bit 9..14 set) to their dimmed form, 512..1023;
// interface and already dimmed or grey indices stay.
void dim_picture(std::span<uint16_t> picture);

// The resume prompt over a dimmed picture: a panel with the question and
// the two answers in the 5x5 font.
void draw_resume_prompt(std::span<uint16_t> layer);

// A toast centred near the bottom of the picture, shortened to what fits.
void draw_toast(std::span<uint16_t> layer, std::string_view text);

// The filters on their own, as the picture path applies them.
void apply_scanlines(std::span<uint32_t> out, uint32_t buffer_width, uint32_t buffer_height,
                     const PicturePlacement& placement, uint32_t lines);
void apply_frame_blend(std::span<uint32_t> out, std::vector<uint32_t>& blend_previous);

}  // namespace larkspire
