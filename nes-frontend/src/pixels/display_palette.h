// Window colours of the 16-bit colour indices that every shown picture is
// held in: the 512 game colours (6-bit NES colour plus the three emphasis
// bits), their dimmed and grey forms, and six interface colours. The PAL
// console swaps the red and green emphasis bits, so there are two shared
// tables and a process-wide flag that picks one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace larkspire {

inline constexpr std::size_t kDisplayPaletteSize = 1542;
inline constexpr uint16_t kDimOffset = 512;
inline constexpr uint16_t kGreyOffset = 1024;
// Interface colours: paper, paper shade, ink, red, grey, pale.
inline constexpr uint16_t kUiPaper = 1536;
inline constexpr uint16_t kUiPaperShade = 1537;
inline constexpr uint16_t kUiInk = 1538;
inline constexpr uint16_t kUiRed = 1539;
inline constexpr uint16_t kUiGrey = 1540;
inline constexpr uint16_t kUiPale = 1541;

// 1,542 colours, each 0x00RRGGBB.
struct DisplayPalette {
  std::array<uint32_t, kDisplayPaletteSize> colours{};

  // The colour of a picture index. Bit 15 is ignored; an index past the
  // table (which pictures read from disk may hold) shows black rather than
  // reading beyond it.
  uint32_t lookup(uint16_t index) const {
    const uint16_t i = index & 0x7FFF;
    return i < kDisplayPaletteSize ? colours[i] : 0;
  }
};

// An RGB colour as three bytes.
using Rgb8 = std::array<uint8_t, 3>;

// Builds the palette from the 512 game colours; any other count is a
// programming error and stops the program.
DisplayPalette display_palette(std::span<const Rgb8> game_colours);

// The two shared palettes, built on first use (safe from any thread).
const DisplayPalette& palette_table_ntsc();
const DisplayPalette& palette_table_pal();

// Set by the game session when it opens a game: true for a PAL or Dendy
// machine, false for NTSC; it keeps its value after the game ends. Written
// on the main thread only; other threads (the label capture) just read it,
// so relaxed loads and stores are enough.
extern std::atomic<bool> use_pal_palette;

// The palette that `use_pal_palette` selects now.
const DisplayPalette& active_palette();

// Three bytes R, G, B per index through the active palette (see `lookup`
// for bit 15 and out-of-table indices).
std::vector<uint8_t> indices_to_rgb(std::span<const uint16_t> indices);

}  // namespace larkspire
