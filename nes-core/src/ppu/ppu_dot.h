// The steps of one dot that the reference dot (ppu.cpp) and the stretch
// path (ppu_stretch*.cpp) share, inline: the pixel of a visible dot, the
// background shifters and tile fetches, the scroll increments, the sprite
// counters' step and the sprite evaluation step. Included only by the
// picture processor's own sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_vector.h"

namespace nes {

// The four background shifters sit next to each other, so one 64-bit word
// shifts them all and a multiply gathers the four bits of a pixel.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Ppu, bg_shift_hi) == offsetof(Ppu, bg_shift_lo) + 2 &&
              offsetof(Ppu, at_shift_lo) == offsetof(Ppu, bg_shift_lo) + 4 &&
              offsetof(Ppu, at_shift_hi) == offsetof(Ppu, bg_shift_lo) + 6);
#pragma GCC diagnostic pop

// PPUMASK bit 0 (greyscale) -> mask applied to the palette entry.
inline constexpr uint8_t kGrey[2] = {0x3F, 0x30};

// The attribute byte of the tile at VRAM address `v`: its offset in the
// nametable (the PPU address adds $2000 and the nametable bits, v & $0C00),
// and the tile's two bits of it.
constexpr unsigned attribute_offset(unsigned v) { return 0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7); }
constexpr uint8_t attribute_bits(unsigned byte, unsigned v) {
  return static_cast<uint8_t>((byte >> ((v & 2) | ((v >> 4) & 4))) & 3);
}

[[gnu::always_inline]] inline void Ppu::render_dot(uint32_t d) {
  const uint32_t x = d - 1;
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  if (d >= 2) {
    shifters = (shifters << 1) & 0xFFFEFFFEFFFEFFFEull;
    std::memcpy(&bg_shift_lo, &shifters, 8);
  }

  const unsigned m = mask;
  unsigned bg = 0;
  if ((m & 0x08) && (x >= 8 || (m & 0x02))) {
    // Bit 15 - fine_x of each shifter lands in bits 0, 16, 32 and 48; the
    // multiply moves them to bits 48-51 (pattern low, high, attribute low,
    // high) without carries.
    const uint64_t bits = (shifters >> (15u - fine_x)) & 0x0001000100010001ull;
    bg = static_cast<unsigned>((bits * 0x0001000200040008ull) >> 48) & 15;
  }
  unsigned final = bg;
  const uint64_t live = step_sprite_counters();
  if (live != 0) [[unlikely]]
    final = sprite_pixel(x, bg);
  // A value with zero low bits shows the backdrop; any other value has
  // non-zero low bits, so it never falls on the shared backdrop entries and
  // indexes palette RAM directly.
  if ((final & 3) == 0) final = 0;
  frame_buffer[scanline * 256 + x] = static_cast<uint16_t>((palette_ram[final] & kGrey[m & 1]) | (m & 0xE0) << 1);
}

// Counts the X counters of the units still waiting; returns the pattern bits
// of the active units (zero when no sprite can show or shift on this dot).
// Between activations every waiting counter just counts down, so that case
// is a single subtraction; the full step runs when a unit is due to start.
inline uint64_t Ppu::step_sprite_counters() {
  if (sprite_quiet_ != 0) [[likely]] {
    --sprite_quiet_;
    if (sprite_waiting_ != 0) {
      uint64_t xs = ppu_vector::load8(sprite_x.data());
      xs -= sprite_waiting_;
      std::memcpy(sprite_x.data(), &xs, 8);
    }
  } else {
    sprite_counter_step();
  }
  return sprite_shown_ & (ppu_vector::load8(sprite_pattern_lo.data()) | ppu_vector::load8(sprite_pattern_hi.data()));
}

inline void Ppu::shift_background() {
  bg_shift_lo = static_cast<uint16_t>(bg_shift_lo << 1);
  bg_shift_hi = static_cast<uint16_t>(bg_shift_hi << 1);
  at_shift_lo = static_cast<uint16_t>(at_shift_lo << 1);
  at_shift_hi = static_cast<uint16_t>(at_shift_hi << 1);
}

// `k` shifts (1-8) of the four shifters and `reload_shifters`, as one word
// store, which later word loads of the shifters take whole (narrow stores
// would stall them).
inline void Ppu::shift_and_reload(unsigned k) {
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  shifters = ((shifters << k) & 0xFF00FF00FF00FF00ull) | pattern_lo | uint64_t{pattern_hi} << 16 |
             ((at_bits & 1) ? 0xFFull << 32 : 0) | ((at_bits & 2) ? 0xFFull << 48 : 0);
  std::memcpy(&bg_shift_lo, &shifters, 8);
}

inline void Ppu::reload_shifters() {
  bg_shift_lo = static_cast<uint16_t>((bg_shift_lo & 0xFF00) | pattern_lo);
  bg_shift_hi = static_cast<uint16_t>((bg_shift_hi & 0xFF00) | pattern_hi);
  at_shift_lo = static_cast<uint16_t>((at_shift_lo & 0xFF00) | ((at_bits & 1) ? 0xFF : 0));
  at_shift_hi = static_cast<uint16_t>((at_shift_hi & 0xFF00) | ((at_bits & 2) ? 0xFF : 0));
}

// Rendering off: the backdrop, or the palette entry the address points at,
// fills the visible dots.
inline uint16_t Ppu::blank_colour() const {
  const unsigned entry = (v & 0x3F00) == 0x3F00 ? palette_index(v) : 0;
  return static_cast<uint16_t>((palette_ram[entry] & kGrey[mask & 1]) | (mask >> 5) << 6);
}

// A visible dot with rendering on but for its sprite evaluation step: the
// pixel, then the tile fetch on the dots that fetch.
[[gnu::always_inline]] inline void Ppu::draw_dot(Mapper& board, uint32_t d) {
  render_dot(d);
  if ((d & 1) != 0 || (d & 7) == 0) fetch_tile(board, d);
}

// Tile fetches of dots 1-256 and 321-336.
[[gnu::always_inline]] inline void Ppu::fetch_tile(Mapper& board, uint32_t d) {
  switch (d & 7) {
    case 0:
      increment_x();
      if (d == 256) increment_y();
      break;
    case 1:
      if (d != 1 && d != 321) reload_shifters();
      nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
      break;
    case 3: {
      at_bits = attribute_bits(fetch(board, 0x2000 | (v & 0x0C00) | attribute_offset(v), d), v);
      break;
    }
    case 5: pattern_lo = fetch(board, (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12, d); break;
    case 7: pattern_hi = fetch(board, (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12 | 8, d); break;
    default: break;
  }
}

// Pattern address (low plane) of a sprite's row on `line`, with vertical
// flip and the 8x16 tile pairs.
[[gnu::always_inline]] inline unsigned Ppu::sprite_row_address(uint8_t y, uint8_t tile, uint8_t attr,
                                                               uint32_t line) const {
  const unsigned h = (ctrl & 0x20) ? 16 : 8;
  const uint16_t row = static_cast<uint16_t>(line - y);
  unsigned r = row & (h - 1);
  if (attr & 0x80) r = (h - 1) - r;
  if (h == 8) return (ctrl & 0x08) << 9 | tile << 4 | r;
  return (tile & 1u) << 12 | ((tile & 0xFEu) + (r >> 3)) << 4 | (r & 7);
}

// Dot 65: the scan of primary OAM starts at OAMADDR.
inline void Ppu::begin_evaluation() {
  eval_n = oam_addr;
  sprites_found = 0;
  eval_m = 0;
  eval_state = 0;
  sprite0_next = false;
}

inline void Ppu::evaluate_sprites(uint32_t d) {
  if (d <= 64) {
    oam_latch = 0xFF;
    if ((d & 1) == 0) secondary_oam[d / 2 - 1] = 0xFF;
  } else if (d & 1) {
    if (d == 65) begin_evaluation();
    oam_latch = oam[eval_n];
  } else if (eval_state == 3) {
    eval_n = static_cast<uint8_t>(eval_n + 4);
  } else {
    evaluation_step(d);
  }
}

// A sprite's four bytes are in secondary OAM: the scan goes on with the next
// sprite, or looks for the overflow once eight are found, or stops at the
// end of OAM.
[[gnu::always_inline]] inline void Ppu::sprite_copied() {
  ++sprites_found;
  if (eval_n < 4) {
    eval_state = 3;
  } else if (sprites_found == 8) {
    eval_state = 2;
  } else {
    eval_state = 0;
  }
}

// Secondary OAM indexes are masked so that even a damaged loaded state
// cannot write past its 32 bytes.
[[gnu::always_inline]] inline void Ppu::step_evaluation(uint32_t d) {
  const int h = (ctrl & 0x20) ? 16 : 8;
  const int row = static_cast<int>(scanline) - oam_latch;
  const bool in_range = row >= 0 && row < h;
  switch (eval_state) {
    case 0:
      secondary_oam[(sprites_found * 4u) & 31] = oam_latch;
      if (in_range) {
        if (d == 66) sprite0_next = true;
        eval_m = 1;
        eval_state = 1;
        ++eval_n;
      } else {
        if (eval_n >= 252) eval_state = 3;
        eval_n = static_cast<uint8_t>(eval_n + 4);
      }
      break;
    case 1:
      secondary_oam[(sprites_found * 4u + eval_m) & 31] = oam_latch;
      ++eval_m;
      ++eval_n;
      if (eval_m == 4) sprite_copied();
      break;
    case 2:
      if (eval_m >= 1 && eval_m <= 3) {
        ++eval_m;
        ++eval_n;
        if (eval_m == 4) eval_state = 3;
      } else if (in_range) {
        sprite_overflow = true;
        eval_m = 1;
        ++eval_n;
      } else {
        const unsigned sprite = (eval_n >> 2) + 1u;
        eval_n = static_cast<uint8_t>(sprite << 2 | ((eval_n + 1u) & 3));
        if (sprite > 63) eval_state = 3;
      }
      break;
    default: eval_n = static_cast<uint8_t>(eval_n + 4); break;
  }
}

}  // namespace nes
