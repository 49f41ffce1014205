// The picture processor's visible dots drawn eight at a time (a group,
// from a dot 2 mod 8) for `visible_run` (ppu_stretch.cpp): each fetched
// tile turned into its eight pixel values once, a group taken from the two
// tiles in the shifters moved by the fine scroll, the sprite row of
// ppu_stretch_sprites.cpp laid over it, and the colours looked up in
// tables made once per mask and palette. The same pixels and fetches as
// `render_dot` and `fetch_tile` (ppu_dot.h) dot by dot.
#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "ppu/ppu.h"
#include "ppu/ppu_dot.h"
#include "ppu/ppu_vector.h"

namespace nes {

using ppu_vector::kFlip;
using ppu_vector::kLaneOnes;
using ppu_vector::kNibbleSpread;
using ppu_vector::load8;

namespace {

// The pixel values (one per nibble, dot d + i in nibble i) of the eight dots
// from a dot 2 mod 8, from the shifters as they stand before its first
// shift, under PPUMASK `m`.
inline uint32_t group_nibbles(uint64_t shifters, uint32_t d, unsigned m, unsigned fine_x) {
  if (!(m & 0x08)) return 0;
  // Pixel i reads bit 14 - fine_x - i of each shifter.
  const unsigned s = 7u - fine_x;
  uint32_t nibbles = kNibbleSpread[(shifters >> s) & 0xFF] | kNibbleSpread[(shifters >> (16 + s)) & 0xFF] << 1 |
                     kNibbleSpread[(shifters >> (32 + s)) & 0xFF] << 2 |
                     kNibbleSpread[(shifters >> (48 + s)) & 0xFF] << 3;
  // Only the group from dot 2 reaches into the left column (pixels 1-7).
  if (d < 9 && !(m & 0x02)) nibbles &= 0xF0000000u;
  return nibbles;
}

// The inverse of spreading the four shifter bytes of a tile into its pixel
// values, for the two tiles in the shifters: `high` to the upper byte of
// each shifter, `low` to the lower. Shifter k takes bit k of each nibble,
// nibble 0 as bit 7.
inline uint64_t shifter_bytes(uint32_t high, uint32_t low) {
  const uint64_t both = uint64_t{high} << 32 | low;
  uint64_t lanes = 0;
#pragma GCC unroll 4
  for (unsigned k = 0; k < 4; ++k) {
    uint64_t y = (both >> k) & 0x1111111111111111ull;
    y = (y | y >> 3) & 0x0303030303030303ull;
    y = (y | y >> 6) & 0x000F000F000F000Full;
    y = (y | y >> 12) & 0x000000FF000000FFull;
    lanes |= (uint64_t{kFlip[1][y >> 32]} << 8 | kFlip[1][y & 0xFF]) << (16 * k);
  }
  return lanes;
}

}  // namespace

// The eight pixels of a group, given its background values, two pixels per
// table entry.
[[gnu::always_inline]] inline void Ppu::write_background(uint32_t nibbles, uint16_t* out) const {
  const uint64_t left = colour_pairs_[nibbles & 0xFF] | uint64_t{colour_pairs_[(nibbles >> 8) & 0xFF]} << 32;
  const uint64_t right = colour_pairs_[(nibbles >> 16) & 0xFF] | uint64_t{colour_pairs_[nibbles >> 24]} << 32;
  std::memcpy(out, &left, 8);
  std::memcpy(out + 4, &right, 8);
}

// The eight pixels of a group from dot d (2 mod 8), given its background
// values and its eight bytes of the sprite row (see `lay_out_sprites`).
[[gnu::always_inline]] inline void Ppu::output_group(uint32_t nibbles, uint64_t sprites, uint16_t* out) {
  if (sprites == 0) [[likely]] {
    write_background(nibbles, out);
    return;
  }
  // A byte per pixel: the background values, then where each layer shows.
  // Groups end by dot 249, so the last pixel of the line (no sprite-0 hit
  // there) never falls in one.
  uint64_t bg = nibbles;
  bg = (bg | bg << 16) & 0x0000FFFF0000FFFFull;
  bg = (bg | bg << 8) & 0x00FF00FF00FF00FFull;
  bg = (bg | bg << 4) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t opaque_bg = (bg | bg >> 1) & kLaneOnes;
  if ((sprites >> 6) & opaque_bg & kLaneOnes) sprite0_hit = true;
  const uint64_t front = (sprites >> 4) & ~((sprites >> 5) & opaque_bg) & kLaneOnes;
  const uint64_t take = front * 0xFF;
  const uint64_t value = (bg & ~take) | (sprites & take & 0x1F1F1F1F1F1F1F1Full);
#pragma GCC unroll 8
  for (unsigned j = 0; j < 8; ++j) out[j] = colours_[(value >> (8 * j)) & 0xFF];
}

// Dots d to d + 7 (d = 2 mod 8, the last one reloading the shifters). The
// background pixels come from the shifters as they stand; the sprite units
// are stepped over the eight dots at once and laid on top; the fetches of
// the group follow.
void Ppu::render_group(Mapper& board, uint32_t d, uint64_t sprites) {
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  output_group(group_nibbles(shifters, d, mask, fine_x), sprites, &frame_buffer[scanline * 256 + (d - 1)]);
  shifters = (shifters << 8) & 0xFF00FF00FF00FF00ull;
  std::memcpy(&bg_shift_lo, &shifters, 8);

  // The fetches of dots d + 1 (attribute), d + 3 and d + 5 (pattern), d + 6
  // (next tile) and d + 7 (reload and name).
  at_bits = attribute_bits(fetch(board, 0x2000 | (v & 0x0C00) | attribute_offset(v), d + 1), v);
  const unsigned pattern = (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12;
  pattern_lo = fetch(board, pattern, d + 3);
  pattern_hi = fetch(board, pattern | 8, d + 5);
  increment_x();
  if (d == 250) increment_y();
  reload_shifters();
  nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d + 7);
}

// The groups from dot d (2 mod 8) to `end`, with the fetches read through
// `p` and the sprites from their row (null: none show). The fetch state
// lives in locals for the run.
//
// Each tile is turned into its eight pixel values once, as it is fetched (a
// nibble per pixel, attribute included); a group is then the two tiles in
// the shifters moved by the fine scroll. Within a run only coarse X moves,
// so the row parts of the addresses are worked out once.
//
// With extended attributes (kExt) a tile's palette and pattern bank come
// from the board's byte taken with its name.
template <bool kSprites, bool kExt>
[[gnu::noinline]] void Ppu::render_groups(BackgroundPages& p, uint32_t d, uint32_t end, const uint8_t* sprites) {
  if (d >= end) return;
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  // The pixels of the two tiles in the shifters, from their bytes as they
  // stand (whatever a load or a mid-line change left there).
  const auto spread_lanes = [](uint64_t s, unsigned shift) __attribute__((always_inline)) {
    return kNibbleSpread[(s >> shift) & 0xFF] | kNibbleSpread[(s >> (16 + shift)) & 0xFF] << 1 |
           kNibbleSpread[(s >> (32 + shift)) & 0xFF] << 2 | kNibbleSpread[(s >> (48 + shift)) & 0xFF] << 3;
  };
  uint32_t shown_tile = spread_lanes(shifters, 8);
  uint32_t next_tile = spread_lanes(shifters, 0);

  unsigned addr = v;
  unsigned name = nt_byte;
  const unsigned m = mask;
  // Pixel i of a group is pixel fine_x + 1 + i of the two tiles.
  const unsigned shift = 4 + 4 * fine_x;
  // A tile's first pixel stands this many dots after its group's first.
  [[maybe_unused]] const unsigned ahead = 7u - fine_x;
  const uint32_t background = (m & 0x08) ? 0xFFFFFFFFu : 0;
  // Only the group from dot 2 reaches into the left column (pixels 1-7).
  uint32_t keep = (d < 9 && !(m & 0x02)) ? background & 0xF0000000u : background;
  const unsigned attribute_row = 0x3C0 | ((addr >> 4) & 0x38);
  const unsigned attribute_shift = (addr >> 4) & 4;
  const unsigned fine_y = addr >> 12;
  const uint8_t* table = p.nametable[(addr >> 10) & 3];
  [[maybe_unused]] const uint8_t* attributes = table + attribute_row;
  // The pattern pages with the fine Y already added.
  const uint8_t* const pattern[4] = {p.pattern[0] + fine_y, p.pattern[1] + fine_y, p.pattern[2] + fine_y,
                                     p.pattern[3] + fine_y};
  [[maybe_unused]] unsigned latch = p.ext_latch;
  // Names in the attribute rows take no extended attribute byte.
  [[maybe_unused]] const uint8_t* ext = (addr & 0x3FF) < 0x3C0 ? p.ext : nullptr;
  [[maybe_unused]] const uint8_t* const* ext_banks = p.ext_banks;
  uint16_t* out = &frame_buffer[scanline * 256 + (d - 1)];

  // The group's pixels from the two tiles in hand, sprites merged.
  const auto draw_group = [&]() __attribute__((always_inline)) {
    const uint32_t nibbles = static_cast<uint32_t>((shown_tile | uint64_t{next_tile} << 32) >> shift) & keep;
    keep = background;
    if constexpr (kSprites) {
      output_group(nibbles, load8(sprites), out);
      sprites += 8;
    } else {
      write_background(nibbles, out);
    }
  };
  // One group: its pixels from the two tiles in hand, then the tile of the
  // name in hand (with its palette as pixel bits 2-3) comes in.
  //
  // With `whole` set a group writes instead the whole tile that comes next
  // in the shifters, at its own place (`out` is moved 7 - fine X dots on
  // for these): from the second group on every pixel falls inside the run,
  // and the first and the last group are drawn over it as usual. A group
  // with sprite pixels is drawn over its two tiles at once.
  [[maybe_unused]] const auto group = [&](uint32_t attribute_nibbles, auto whole) __attribute__((always_inline)) {
    if constexpr (decltype(whole)::value) {
      write_background(next_tile, out);
      if constexpr (kSprites) {
        const uint64_t row = load8(sprites);
        sprites += 8;
        if (row != 0) {
          const uint32_t nibbles =
              static_cast<uint32_t>((shown_tile | uint64_t{next_tile} << 32) >> shift) & background;
          output_group(nibbles, row, out - ahead);
        }
      }
    } else {
      draw_group();
    }
    out += 8;
    const uint8_t* row = pattern[name >> 6] + ((name & 0x3F) << 4);
    shown_tile = next_tile;
    next_tile = kNibbleSpread[row[0]] | kNibbleSpread[row[8]] << 1 | attribute_nibbles;
  };
  // Coarse X to the next tile and its name.
  const auto step = [&]() __attribute__((always_inline)) {
    if ((addr & 0x1F) == 31) [[unlikely]] {
      addr = (addr & ~0x1Fu) ^ 0x400;
      table = p.nametable[(addr >> 10) & 3];
      attributes = table + attribute_row;
    } else {
      ++addr;
    }
    name = table[addr & 0x3FF];
    if constexpr (kExt) {
      if (ext != nullptr) latch = ext[addr & 0x3FF];
    }
  };
  [[maybe_unused]] const auto attribute_of = [&]() __attribute__((always_inline)) {
    const unsigned byte = attributes[(addr >> 2) & 7];
    return ((byte >> ((addr & 2) | attribute_shift)) & 3) * 0x44444444u;
  };

  uint32_t groups = (end - d) / 8;
  if constexpr (kExt) {
    // The run's tiles first, then its groups: apart, neither loop runs out
    // of registers.
    // T(k), the tile the shifters take k groups on, is tiles[k - 1] from
    // T(1), the one in hand.
    uint32_t tiles[34];
    tiles[0] = next_tile;
    uint32_t* const made = tiles + 1;
    const auto tile = [&](unsigned n, unsigned l) __attribute__((always_inline)) {
      const uint8_t* row = ext_banks[l] + (n << 4 | fine_y);
      return kNibbleSpread[row[0]] | kNibbleSpread[row[8]] << 1 | (l >> 6) * 0x44444444u;
    };
    if (ext != nullptr) [[likely]] {
      // The names and bytes after the one in hand lie in at most two runs
      // along a row (the second from the next nametable); the tile of the
      // last, the name left in hand, is made too but not drawn.
      made[0] = tile(name, latch);
      uint32_t k = 1;
      while (k <= groups) {
        if ((addr & 0x1F) == 31) {
          addr = (addr & ~0x1Fu) ^ 0x400;
          table = p.nametable[(addr >> 10) & 3];
        } else {
          ++addr;
        }
        const uint32_t run = std::min(groups + 1 - k, 32 - (addr & 0x1F));
        const uint8_t* names = table + (addr & 0x3FF);
        const uint8_t* bytes = ext + (addr & 0x3FF);
        for (uint32_t j = 0; j < run; ++j) made[k + j] = tile(names[j], bytes[j]);
        name = names[run - 1];
        latch = bytes[run - 1];
        addr += run - 1;
        k += run;
      }
    } else {
      for (uint32_t i = 0; i < groups; ++i) {
        made[i] = tile(name, latch);
        step();
      }
    }
    p.ext_latch = latch;
    if (background != 0 && groups >= 5 && ppu_vector::wide_tiles()) {
      // T(1) to T(groups - 1) fall whole inside the run: written at their
      // own places, then the first and the last group over them as usual,
      // and the groups with sprite pixels.
      ppu_vector::write_tiles(tiles, groups - 1, colours_.data(), out + ahead);
      draw_group();
      if constexpr (kSprites) {
        // Only the words a unit was laid out in (the row is the one
        // `lay_out_sprites` made for this run): a branch per sprite group
        // in place of one per group.
        const uint8_t* const first = sprites - 8;
        const uint64_t words = sprite_words_ & ((uint64_t{1} << (groups - 1)) - 2);
        if (words != 0 && ppu_vector::wide_sprites()) {
          if (ppu_vector::merge_sprite_groups(tiles, words, first, shift, background, colours_.data(), out)) {
            sprite0_hit = true;
          }
        } else {
          for (uint64_t left = words; left != 0; left &= left - 1) {
            const auto i = static_cast<unsigned>(__builtin_ctzll(left));
            const uint64_t row = load8(first + 8 * i);
            if (row != 0) {
              const uint32_t nibbles =
                  static_cast<uint32_t>((tiles[i - 1] | uint64_t{tiles[i]} << 32) >> shift) & background;
              output_group(nibbles, row, out + 8 * i);
            }
          }
        }
        sprites = first + 8 * (groups - 1);
      }
      out += 8 * (groups - 1);
      shown_tile = tiles[groups - 2];
      next_tile = tiles[groups - 1];
      draw_group();
      shown_tile = next_tile;
      next_tile = tiles[groups];
    } else {
      for (uint32_t i = 0; i < groups; ++i) {
        draw_group();
        out += 8;
        shown_tile = next_tile;
        next_tile = tiles[i + 1];
      }
    }
  } else {
    // The two tiles from an even coarse X share their attribute bits, and
    // the first of them never wraps.
    const auto run = [&](uint32_t n, auto whole) __attribute__((always_inline)) {
      if (n == 0) return;
      if (addr & 1) {
        group(attribute_of(), whole);
        step();
        --n;
      }
      for (; n >= 2; n -= 2) {
        const uint32_t attribute_nibbles = attribute_of();
        group(attribute_nibbles, whole);
        ++addr;
        name = table[addr & 0x3FF];
        group(attribute_nibbles, whole);
        step();
      }
      if (n != 0) {
        group(attribute_of(), whole);
        step();
      }
    };
    if (kSprites && background != 0 && groups >= 2) {
      // The first group over the tile after it, which it shares.
      write_background(next_tile, out + ahead);
      run(1, std::false_type{});
      out += ahead;
      run(groups - 2, std::true_type{});
      out -= ahead;
      run(1, std::false_type{});
    } else if (!kSprites && background != 0 && groups >= 2) {
      const uint32_t head = static_cast<uint32_t>((shown_tile | uint64_t{next_tile} << 32) >> shift) & keep;
      uint16_t* const first = out;
      out += ahead;
      run(groups - 1, std::true_type{});
      out -= ahead;
      keep = background;
      run(1, std::false_type{});
      write_background(head, first);
    } else {
      run(groups, std::false_type{});
    }
  }
  // The shifters end holding the last two tiles fetched (the first of them
  // is the shifters' own low bytes when only one group ran): their bytes
  // back from the pixel values.
  shifters = shifter_bytes(shown_tile, next_tile);
  std::memcpy(&bg_shift_lo, &shifters, 8);
  v = static_cast<uint16_t>(addr);
  nt_byte = static_cast<uint8_t>(name);
  at_bits = static_cast<uint8_t>((next_tile >> 2) & 3);
  pattern_lo = static_cast<uint8_t>(shifters);
  pattern_hi = static_cast<uint8_t>(shifters >> 16);
}

// Bit x for each name of a nametable row (32 bytes) that the board watches.
uint32_t Ppu::watched_names(const BackgroundPages& p, const uint8_t* row) {
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi8(static_cast<char>(p.names_mask));
  const __m128i want = _mm_set1_epi8(static_cast<char>(p.names_xor & p.names_mask));
  const auto half = [&](const uint8_t* at) {
    __m128i x;
    std::memcpy(&x, at, 16);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, mask), want)));
  };
  return half(row) | half(row + 16) << 16;
#else
  uint32_t hits = 0;
  for (unsigned x = 0; x < 32; ++x) hits |= uint32_t{p.watched(row[x])} << x;
  return hits;
#endif
}

// The groups of `span` dots from dot d (2 mod 8) when the board watches the
// pattern fetches of some tiles: the groups before such a tile go through
// the pages, the tile's own group through the board, whose answer may move
// the pages.
[[gnu::noinline]] void Ppu::render_watched_groups(Mapper& board, BackgroundPages& p, uint32_t d, uint32_t span,
                                                  const uint8_t* sprites) {
  const uint32_t end = d + span;
  while (d < end) {
    // Group k fetches the patterns of the name fetched before it: the
    // name in hand, then those after coarse X steps.
    const uint32_t groups = (end - d) / 8;
    uint32_t k = 0;
    if (!p.watched(nt_byte)) {
      // The names after it, a row of a nametable at a time.
      unsigned addr = v;
      k = 1;
      while (k < groups) {
        const unsigned next = (addr & 0x1F) == 31 ? (addr & ~0x1Fu) ^ 0x400 : addr + 1;
        const unsigned x = next & 0x1F;
        const uint32_t hits = watched_names(p, p.nametable[(next >> 10) & 3] + (next & 0x3E0)) >> x;
        if (hits != 0) {
          k += static_cast<uint32_t>(__builtin_ctz(hits));
          break;
        }
        k += 32 - x;
        addr = next | 0x1F;
      }
      k = std::min(k, groups);
    }
    if (k != 0) {
      const uint32_t next = d + 8 * k;
      if (sprites != nullptr) {
        render_groups<true, false>(p, d, next, sprites);
        sprites += 8 * k;
      } else {
        render_groups<false, false>(p, d, next, nullptr);
      }
      d = next;
    }
    if (d == end) break;
    render_group(board, d, sprites != nullptr ? load8(sprites) : 0);
    if (sprites != nullptr) sprites += 8;
    d += 8;
    if (!background_pages(board, p)) {
      // Pages the board no longer lends: the rest group by group.
      for (; d < end; d += 8) {
        render_group(board, d, sprites != nullptr ? load8(sprites) : 0);
        if (sprites != nullptr) sprites += 8;
      }
    }
  }
}

// Dots 250-256 when no sprite shows in them (`sprites_in_last_group`): the
// group from dot 250 without its last dot, which belongs to the sprite
// fetches.
[[gnu::noinline]] void Ppu::render_last_group(const BackgroundPages& p) {
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  const uint32_t nibbles = group_nibbles(shifters, 250, mask, fine_x);
  uint16_t* out = &frame_buffer[scanline * 256 + 249];
  // Two pixels per table entry, the seventh on its own.
  const uint64_t left = colour_pairs_[nibbles & 0xFF] | uint64_t{colour_pairs_[(nibbles >> 8) & 0xFF]} << 32;
  const uint32_t middle = colour_pairs_[(nibbles >> 16) & 0xFF];
  std::memcpy(out, &left, 8);
  std::memcpy(out + 4, &middle, 4);
  out[6] = colours_[(nibbles >> 24) & 15];
  count_sprite_units(7);
  shifters = (shifters << 7) & 0xFF80FF80FF80FF80ull;
  std::memcpy(&bg_shift_lo, &shifters, 8);
  // Attribute at dot 251, pattern planes at 253 and 255, X and Y at 256.
  last_tile_from_pages(p);
  increment_x();
  increment_y();
}

// Dots 250-256 one by one where sprites show in them, their fetches (which
// only the shifter reload at dot 257 takes in) still through the tables.
[[gnu::noinline]] void Ppu::last_group_dots(Mapper& board, const BackgroundPages& p, uint16_t last, uint32_t untold) {
  last_tile_from_pages(p);
  for (uint32_t d = 250; d < 257; ++d) render_dot(d);
  increment_x();
  increment_y();
  tables_read(board, 255, 3 + untold, last, p.ext_latch);
}

// The attribute and pattern fetches of dots 251-255 through the pages.
void Ppu::last_tile_from_pages(const BackgroundPages& p) {
  const uint8_t* row;
  if (p.ext != nullptr) {
    at_bits = static_cast<uint8_t>(p.ext_latch >> 6);
    row = p.ext_banks[p.ext_latch] + (nt_byte << 4 | v >> 12);
  } else {
    at_bits = attribute_bits(p.nametable[(v >> 10) & 3][attribute_offset(v)], v);
    row = p.pattern[nt_byte >> 6] + ((nt_byte & 0x3F) << 4 | v >> 12);
  }
  pattern_lo = row[0];
  pattern_hi = row[8];
}

// `visible_run` draws its groups with these.
template void Ppu::render_groups<false, false>(BackgroundPages&, uint32_t, uint32_t, const uint8_t*);
template void Ppu::render_groups<false, true>(BackgroundPages&, uint32_t, uint32_t, const uint8_t*);
template void Ppu::render_groups<true, false>(BackgroundPages&, uint32_t, uint32_t, const uint8_t*);
template void Ppu::render_groups<true, true>(BackgroundPages&, uint32_t, uint32_t, const uint8_t*);

}  // namespace nes
