/*
 * Turns colour indices into window colours. Each shared table starts as 512 game colours from the
 * colour model; `display_palette` then adds their dimmed copy, their grey copy and the interface
 * colours at fixed offsets. `active_palette` picks a table by the flag, and `indices_to_rgb`
 * expands a whole picture through it.
 */
#include "pixels/display_palette.h"

#include <fmt/format.h>

#include "panic.h"
#include "ppu/colour_model.h"

namespace larkspire {

std::atomic<bool> use_pal_palette{false};

namespace {

// Copied in this order from `kUiPaper` on, so it must follow the order of the `kUi` constants.
constexpr std::array<uint32_t, 6> kInterfaceColours = {0xF0E8D8, 0xB8B0A0, 0x181818, 0xD03828, 0x686058, 0xD8D0C0};

// Emphasis bits of a game index in the colour model's order. On PAL the
// index's bits 6 and 7 (red and green) trade places.
uint8_t emphasis_of(unsigned index, bool pal) {
  const unsigned e = index >> 6;
  if (!pal) return static_cast<uint8_t>(e);
  // Bits 0 and 1 trade places and bit 2 stays: 1 gives 2, 2 gives 1, 5 gives 6.
  return static_cast<uint8_t>(((e >> 1) & 1) | ((e & 1) << 1) | (e & 4));
}

DisplayPalette build_shared(bool pal) {
  std::vector<Rgb8> game(512);
  for (unsigned i = 0; i < 512; ++i) {
    const uint32_t c = nes::palette_rgb(static_cast<uint8_t>(i & 63), emphasis_of(i, pal));
    // The colour model returns red in the lowest byte, the reverse of the table's 0x00RRGGBB.
    game[i] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
  }
  return display_palette(game);
}

}  // namespace

DisplayPalette display_palette(std::span<const Rgb8> game_colours) {
  if (game_colours.size() != 512)
    trellis::panic(fmt::format("display palette needs 512 game colours, got {}", game_colours.size()));
  DisplayPalette p;
  for (std::size_t i = 0; i < 512; ++i) {
    const uint32_t r = game_colours[i][0], g = game_colours[i][1], b = game_colours[i][2];
    p.colours[i] = r << 16 | g << 8 | b;
    // Keeps about 7/16 of a channel: 255 becomes 255 - 143 = 112.
    const auto dim = [](uint32_t v) { return v - ((v * 9) >> 4); };
    p.colours[kDimOffset + i] = dim(r) << 16 | dim(g) << 8 | dim(b);
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255.
    const uint32_t grey = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    p.colours[kGreyOffset + i] = grey * 0x010101;
  }
  for (std::size_t i = 0; i < kInterfaceColours.size(); ++i) p.colours[kUiPaper + i] = kInterfaceColours[i];
  return p;
}

const DisplayPalette& palette_table_ntsc() {
  static const DisplayPalette table = build_shared(false);
  return table;
}

const DisplayPalette& palette_table_pal() {
  static const DisplayPalette table = build_shared(true);
  return table;
}

const DisplayPalette& active_palette() {
  return use_pal_palette.load(std::memory_order_relaxed) ? palette_table_pal() : palette_table_ntsc();
}

std::vector<uint8_t> indices_to_rgb(std::span<const uint16_t> indices) {
  // Fetched once, so a flag change during the loop cannot mix two palettes in one picture.
  const DisplayPalette& palette = active_palette();
  std::vector<uint8_t> out(indices.size() * 3);
  uint8_t* dst = out.data();
  for (uint16_t x : indices) {
    const uint32_t c = palette.lookup(x);
    dst[0] = static_cast<uint8_t>(c >> 16);
    dst[1] = static_cast<uint8_t>(c >> 8);
    dst[2] = static_cast<uint8_t>(c);
    dst += 3;
  }
  return out;
}

}  // namespace larkspire
