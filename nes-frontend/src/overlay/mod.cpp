/*
 * Rasterises text and simple shapes into a flat span of colour indices, and prepares the strings
 * and slot thumbnails that go with them. The shape and text routines work out dot positions in
 * 64-bit arithmetic and hand each dot to put, which does the clipping, so callers may pass
 * positions partly or wholly outside the grid. Text drawing and text fitting share one sorted
 * glyph table through find_glyph: drawing shows a box for a character it lacks, while fitting
 * swaps in a question mark beforehand. Nothing is kept between calls, and later drawing overwrites
 * earlier dots.
 */
#include "overlay/mod.h"

#include <algorithm>

#include "pixels/display_palette.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

constexpr Glyph kBox = {0x1F, 0x11, 0x11, 0x11, 0x1F};

struct GlyphEntry {
  char32_t c;
  Glyph rows;
};

// Sorted by character for the lookup.
constexpr GlyphEntry kGlyphs[] = {
    {U' ', {0x00, 0x00, 0x00, 0x00, 0x00}},      {U'!', {0x04, 0x04, 0x04, 0x00, 0x04}},
    {U'"', {0x0A, 0x0A, 0x00, 0x00, 0x00}},      {U'#', {0x0A, 0x1F, 0x0A, 0x1F, 0x0A}},
    {U'%', {0x19, 0x1A, 0x04, 0x0B, 0x13}},      {U'&', {0x0C, 0x12, 0x0C, 0x15, 0x0A}},
    {U'\'', {0x04, 0x04, 0x00, 0x00, 0x00}},     {U'(', {0x02, 0x04, 0x04, 0x04, 0x02}},
    {U')', {0x08, 0x04, 0x04, 0x04, 0x08}},      {U'*', {0x00, 0x15, 0x0E, 0x15, 0x00}},
    {U'+', {0x00, 0x04, 0x0E, 0x04, 0x00}},      {U',', {0x00, 0x00, 0x00, 0x04, 0x08}},
    {U'-', {0x00, 0x00, 0x1F, 0x00, 0x00}},      {U'.', {0x00, 0x00, 0x00, 0x00, 0x04}},
    {U'/', {0x01, 0x02, 0x04, 0x08, 0x10}},      {U'0', {0x0E, 0x13, 0x15, 0x19, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x0E}},      {U'2', {0x0E, 0x11, 0x06, 0x08, 0x1F}},
    {U'3', {0x1E, 0x01, 0x06, 0x01, 0x1E}},      {U'4', {0x06, 0x0A, 0x12, 0x1F, 0x02}},
    {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x1E}},      {U'6', {0x0E, 0x10, 0x1E, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x04}},      {U'8', {0x0E, 0x11, 0x0E, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x0F, 0x01, 0x0E}},      {U':', {0x00, 0x04, 0x00, 0x04, 0x00}},
    {U'=', {0x00, 0x1F, 0x00, 0x1F, 0x00}},      {U'?', {0x0E, 0x11, 0x06, 0x00, 0x04}},
    {U'A', {0x0E, 0x11, 0x1F, 0x11, 0x11}},      {U'B', {0x1E, 0x11, 0x1E, 0x11, 0x1E}},
    {U'C', {0x0F, 0x10, 0x10, 0x10, 0x0F}},      {U'D', {0x1E, 0x11, 0x11, 0x11, 0x1E}},
    {U'E', {0x1F, 0x10, 0x1E, 0x10, 0x1F}},      {U'F', {0x1F, 0x10, 0x1E, 0x10, 0x10}},
    {U'G', {0x0F, 0x10, 0x17, 0x11, 0x0F}},      {U'H', {0x11, 0x11, 0x1F, 0x11, 0x11}},
    {U'I', {0x1F, 0x04, 0x04, 0x04, 0x1F}},      {U'J', {0x07, 0x01, 0x01, 0x11, 0x0E}},
    {U'K', {0x11, 0x12, 0x1C, 0x12, 0x11}},      {U'L', {0x10, 0x10, 0x10, 0x10, 0x1F}},
    {U'M', {0x11, 0x1B, 0x15, 0x11, 0x11}},      {U'N', {0x11, 0x19, 0x15, 0x13, 0x11}},
    {U'O', {0x0E, 0x11, 0x11, 0x11, 0x0E}},      {U'P', {0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {U'Q', {0x0E, 0x11, 0x15, 0x12, 0x0D}},      {U'R', {0x1E, 0x11, 0x1E, 0x12, 0x11}},
    {U'S', {0x0F, 0x10, 0x0E, 0x01, 0x1E}},      {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04}},
    {U'U', {0x11, 0x11, 0x11, 0x11, 0x0E}},      {U'V', {0x11, 0x11, 0x11, 0x0A, 0x04}},
    {U'W', {0x11, 0x11, 0x15, 0x1B, 0x11}},      {U'X', {0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {U'Y', {0x11, 0x0A, 0x04, 0x04, 0x04}},      {U'Z', {0x1F, 0x02, 0x04, 0x08, 0x1F}},
    {U'[', {0x06, 0x04, 0x04, 0x04, 0x06}},      {U'\\', {0x10, 0x08, 0x04, 0x02, 0x01}},
    {U']', {0x0C, 0x04, 0x04, 0x04, 0x0C}},      {U'_', {0x00, 0x00, 0x00, 0x00, 0x1F}},
    {U'\u00B7', {0x00, 0x00, 0x04, 0x00, 0x00}}, {U'\u00D7', {0x00, 0x0A, 0x04, 0x0A, 0x00}},
    {U'\u2026', {0x00, 0x00, 0x00, 0x00, 0x15}}, {U'\u25B8', {0x08, 0x0C, 0x0E, 0x0C, 0x08}},
    {U'\u25C2', {0x02, 0x06, 0x0E, 0x06, 0x02}},
};

static_assert(std::size(kGlyphs) == 63);
// The binary search in find_glyph relies on this order, so a new glyph goes in at its code point's
// place, not at the end.
static_assert(std::is_sorted(std::begin(kGlyphs), std::end(kGlyphs),
                             [](const GlyphEntry& a, const GlyphEntry& b) { return a.c < b.c; }));

// Returns a pointer into the constant table, or null when the font lacks the character. Lower-case
// ASCII letters are folded for the lookup only; the caller's character is unchanged.
const Glyph* find_glyph(char32_t c) {
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  const auto* it = std::lower_bound(std::begin(kGlyphs), std::end(kGlyphs), c,
                                    [](const GlyphEntry& e, char32_t v) { return e.c < v; });
  return it != std::end(kGlyphs) && it->c == c ? &it->rows : nullptr;
}

void put(std::span<uint16_t> layer, int64_t x, int64_t y, uint16_t colour) {
  if (x < 0 || x >= kLayerWidth || y < 0 || y >= kLayerHeight) return;
  const std::size_t i = static_cast<std::size_t>(y * kLayerWidth + x);
  if (i < layer.size()) layer[i] = colour;
}

}  // namespace

Glyph overlay_glyph(char32_t c) {
  const Glyph* g = find_glyph(c);
  return g ? *g : kBox;
}

void overlay_text(std::span<uint16_t> layer, int32_t x, int32_t y, std::string_view text, uint16_t colour, int scale) {
  int64_t cx = x;
  for (std::size_t i = 0; i < text.size();) {
    const Glyph g = overlay_glyph(trellis::next_char(text, i));
    for (int r = 0; r < 5; ++r)
      for (int k = 0; k < 5; ++k) {
        // Column k is bit 4 - k, so row 0x10 lights only the leftmost dot and 0x04 the middle one
        // (k = 2). Unlit dots are skipped, which leaves the picture behind the text visible.
        if (!((g[r] >> (4 - k)) & 1)) continue;
        for (int by = 0; by < scale; ++by)
          for (int bx = 0; bx < scale; ++bx) put(layer, cx + k * scale + bx, int64_t{y} + r * scale + by, colour);
      }
    // Five dots of glyph and one of gap, times the scale: at scale 2 the next character starts 12
    // dots on.
    cx += 6 * scale;
  }
}

void overlay_rect(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
  if (width <= 0 || height <= 0) return;
  // The last column inside the rectangle, not one past it: x = 10 and width = 5 give 14.
  const int64_t right = int64_t{x} + width - 1;
  const int64_t bottom = int64_t{y} + height - 1;
  for (int64_t i = x; i <= right; ++i) {
    put(layer, i, y, colour);
    put(layer, i, bottom, colour);
  }
  for (int64_t j = y; j <= bottom; ++j) {
    put(layer, x, j, colour);
    put(layer, right, j, colour);
  }
}

void overlay_fill(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
  // Only the part inside the grid is walked.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + width, kLayerWidth);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + height, kLayerHeight);
  for (int64_t j = y0; j < y1; ++j)
    for (int64_t i = x0; i < x1; ++i) put(layer, i, j, colour);
}

void overlay_marker(std::span<uint16_t> layer, int32_t x, int32_t y) {
  // Column c reaches 3 - c dots above and below y, so the columns are 7, 5, 3 and 1 dots tall from
  // left to right.
  for (int c = 0; c < 4; ++c)
    for (int64_t j = int64_t{y} - (3 - c); j <= int64_t{y} + (3 - c); ++j) put(layer, int64_t{x} + c, j, kUiRed);
}

// Three nested one-dot outlines take offsets 0 to 2 and the fill starts at 3, so content at offset
// 7 has four clear dots of padding. In a panel too small for an inner layer, that layer's size
// falls to zero or below and it draws nothing.
std::pair<int32_t, int32_t> overlay_panel(std::span<uint16_t> layer, int32_t x, int32_t y, int32_t width,
                                          int32_t height) {
  overlay_rect(layer, x, y, width, height, kUiInk);
  overlay_rect(layer, x + 1, y + 1, width - 2, height - 2, kUiPaper);
  overlay_rect(layer, x + 2, y + 2, width - 4, height - 4, kUiPaperShade);
  overlay_fill(layer, x + 3, y + 3, width - 6, height - 6, kUiPaper);
  return {x + 7, y + 7};
}

std::string overlay_fit_text(std::string_view text, std::size_t limit) {
  std::u32string chars;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = trellis::next_char(text, i);
    // The original character is kept, so lower-case letters stay lower case in the result and are
    // folded only when drawn.
    chars.push_back(find_glyph(c) ? c : U'?');
  }
  if (chars.size() > limit) {
    // Leaves room for the ellipsis: limit 5 turns eight characters into four plus the ellipsis,
    // and limit 0 gives an empty string.
    chars.resize(limit > 0 ? limit - 1 : 0);
    if (limit > 0) chars.push_back(U'\u2026');
  }
  return trellis::encode_utf8(chars);
}

std::string shorten_text(std::string_view text) {
  // Fewer than 32 bytes cannot hold more than 38 characters.
  if (text.size() < 32) return std::string(text);
  std::size_t i = 0, count = 0, cut = 0;
  while (i < text.size()) {
    trellis::next_char(text, i);
    // Remembers the byte offset just after the 37th character, so the cut never splits a
    // multi-byte sequence. Exactly 38 characters pass whole; the 39th triggers the cut.
    if (++count == 37) cut = i;
    if (count > 38) return std::string(text.substr(0, cut)) + "\u2026";
  }
  return std::string(text);
}

// Leaves read_only at its default of false; slot_previews sets it afterwards.
SlotPreview make_slot_preview(std::optional<std::string> problem, std::span<const uint16_t> thumbnail,
                              uint64_t play_seconds, uint64_t frames) {
  SlotPreview p;
  p.problem = std::move(problem);
  p.play_seconds = play_seconds;
  p.frames = frames;
  for (std::size_t r = 0; r < 30; ++r)
    for (std::size_t c = 0; c < 32; ++c) {
      // Top-left dot of each 8x8 block: r = 2, c = 3 reads index 4120 and fills grid cell 67.
      const std::size_t src = 8 * r * 256 + 8 * c;
      p.grid[r * 32 + c] = src < thumbnail.size() ? thumbnail[src] & 0x7FFF : 0;
    }
  return p;
}

}  // namespace larkspire
