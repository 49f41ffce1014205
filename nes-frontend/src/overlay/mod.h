// The overlay layer: a grid of colour indices shaped like the console's
// frame buffer, on which the pause overlay, the toasts and the library's
// television picture are drawn with a built-in 5x5 dot font, outlines,
// fills, the selection marker and framed panels. Everything drawn is a
// display-palette index, turned into pixels like a game frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspire {

inline constexpr int kLayerWidth = 256;
inline constexpr int kLayerHeight = 240;
inline constexpr std::size_t kLayerSize = 61440;

// 256 x 240 colour indices, row-major (y x 256 + x).
using OverlayLayer = std::vector<uint16_t>;
inline OverlayLayer new_overlay_layer() { return OverlayLayer(kLayerSize, 0); }

// Five rows, top first; bit 4 of a row is its leftmost dot.
using Glyph = std::array<uint8_t, 5>;

// The glyph of a character; a to z read as A to Z; anything the font lacks
// is a 5x5 box.
Glyph overlay_glyph(char32_t c);

// Dots outside the 256x240 grid (or past the span's end) are not drawn.
// Text: UTF-8 in the 5x5 font at scale 1 or 2, top-left dot at (x, y),
// 6 x scale dots per character, no background.
void overlay_text(std::span<uint16_t> layer, int32_t x, int32_t y, std::string_view text, uint16_t colour, int scale);
// One-dot outline of the rectangle; the inside is left alone.
void overlay_rect(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
void overlay_fill(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
// The red right-pointing selection triangle with its tip at (x + 3, y).
void overlay_marker(std::span<uint16_t> layer, int32_t x, int32_t y);
// A framed paper panel; returns the top-left dot of its content area.
std::pair<int32_t, int32_t> overlay_panel(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width,
                                          int32_t height);

// The text ready for the 5x5 font: characters it lacks become "?", and a
// text longer than `limit` characters is cut to limit - 1 and "…".
std::string overlay_fit_text(std::string_view text, std::size_t limit);
// A toast or message line as wide as the picture: more than 38 characters
// become the first 37 and "…"; the characters are kept.
std::string shorten_text(std::string_view text);

// What the pause overlay shows of one save-state slot.
struct SlotPreview {
  std::optional<std::string> problem;
  // 32 x 30 colour indices: every 8th dot of every 8th thumbnail row.
  std::array<uint16_t, 960> grid{};
  uint64_t play_seconds = 0;
  uint64_t frames = 0;
  bool read_only = false;  // loads, but is never saved over
};

// A preview from a slot's 256x240 thumbnail; indices are masked to 15 bits
// and a short thumbnail (a damaged file) reads as zeros past its end.
SlotPreview make_slot_preview(std::optional<std::string> problem, std::span<const uint16_t> thumbnail,
                              uint64_t play_seconds, uint64_t frames);

using SlotPreviews = std::array<std::optional<SlotPreview>, 8>;

// The previews of a game's slots 1..8 (a list of eight optional slot
// entries with their problem text, thumbnail, play seconds, frame count
// and read-only mark); an empty slot stays empty.
template <class SlotEntries>
SlotPreviews slot_previews(const SlotEntries& slots) {
  SlotPreviews out;
  std::size_t i = 0;
  for (const auto& slot : slots) {
    if (i == out.size()) break;
    if (slot) {
      out[i] = make_slot_preview(slot->problem, slot->thumbnail, slot->play_seconds, slot->frames);
      out[i]->read_only = slot->read_only;
    }
    ++i;
  }
  return out;
}

}  // namespace larkspire
