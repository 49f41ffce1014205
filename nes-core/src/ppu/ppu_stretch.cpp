// The picture processor's stretch path: `run`, which the bus calls to catch
// the picture processor up many dots at a time, and the work of a visible
// line with rendering on in the pieces it takes: dots 1-256 (`visible_run`,
// drawn by ppu_stretch_groups.cpp), the eight sprite fetches of dots
// 257-320 and the line's tail (321-340), which fetches the first two tiles
// of the next line; and the visible dots with rendering off.
//
// The fetches go through page pointers the board lends, its fetch tables,
// or the board itself for the fetches it watches. A stretch leaves every
// field as the reference dot (ppu.cpp) would, dot by dot; where it cannot
// (a register effect still due, a board that must see a fetch) it falls
// back to the steps of ppu_dot.h or to `tick_slow`.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "ppu/ppu.h"
#include "ppu/ppu_dot.h"
#include "ppu/ppu_vector.h"

namespace nes {

using ppu_vector::kFlip;
using ppu_vector::load8;

void Ppu::run(uint32_t n, Mapper& board) {
  while (n != 0) {
    const uint32_t d = dot;
    const bool quiet = !(int(mask_change.has_value()) | int(pending_read.has_value()));
    if (quiet && scanline < 240 && d - 1 < 256 && render_mask != 0) {
      const uint32_t k = n < 257 - d ? n : 257 - d;
      visible_run(board, d, d + k, n - k >= 64);
      n -= k;
      continue;
    }
    if (quiet && scanline < 240 && d == 257 && n >= 64 && render_mask != 0) {
      n -= sprite_fetch_run(board, n >= 64 + 20);
      continue;
    }
    if (quiet && scanline < 240 && d - 257 < 64 && render_mask != 0) {
      const uint32_t k = n < 321 - d ? n : 321 - d;
      sprite_fetch_span(board, d, d + k);
      n -= k;
      continue;
    }
    if (quiet && scanline < 240 && d == 321 && n >= 20 && render_mask != 0) {
      line_tail_run(board);
      n -= 20;
      continue;
    }
    if (quiet && scanline < 240 && d - 1 < 256 && render_mask == 0) {
      const uint32_t k = n < 257 - d ? n : 257 - d;
      blank_run(d, d + k);
      n -= k;
      continue;
    }
    // Lines after the picture up to the pre-render line only count dots,
    // apart from dot 1 of the VBlank line and the line end; so do the
    // visible lines outside their pixels with rendering off.
    if (quiet && d < 340 &&
        ((scanline >= 240 && scanline < prerender_line && !(scanline == vblank_line && d <= 1)) ||
         (scanline < 240 && render_mask == 0 && (d == 0 || d >= 257)))) {
      const uint32_t span = scanline < 240 && d == 0 ? 1 : 340 - d;
      const uint32_t k = n < span ? n : span;
      dot = d + k;
      n -= k;
      continue;
    }
    tick_slow(board);
    --n;
  }
}

// Dots `from` to `to` - 1 of a visible line with rendering on and no delayed
// register effect pending. Groups of eight dots from a dot 2 mod 8 are drawn
// in one go; sprite evaluation does not interact with the drawing, so it
// runs after the pixels. The sprite units cannot change inside the groups
// (their patterns come only at the line's sprite fetches), so their pixels
// over all the groups are laid out once and the units are stepped past the
// groups at the end.
void Ppu::visible_run(Mapper& board, uint32_t from, uint32_t to, bool fetches_follow) {
  uint32_t d = from;
  BackgroundPages pages;
  pages.watch_names = false;
  // A board with fetch tables is asked for them at the first group (-1
  // until then): they hold only from the line start it saw at dot 1. The
  // fetches made through them are told to it after each piece.
  const bool tables = tables_on(board);
  int direct = 0;
  uint32_t untold = 0;  // fetches through the tables not yet told
  if (to - from >= 7) {
    if (!colours_current()) fill_colours();
    direct = tables ? -1 : background_pages(board, pages);
  }
  if (direct < 0 && d == 1 && to >= 10 && line_start_pages(board, pages)) {
    direct = 1;
    d = 2;
  }
  for (; d < to && (d & 7) != 2; ++d) draw_dot(board, d);
  // Groups end by `to`, and by dot 250, whose group runs into the sprite
  // fetches.
  const uint32_t limit = std::min(to, 250u);
  if (d + 8 <= limit) {
    const uint32_t span = (limit - d) & ~7u;
    const bool patterns = (load8(sprite_pattern_lo.data()) | load8(sprite_pattern_hi.data())) != 0;
    // The units are stepped past the groups here: drawing does not look at them.
    const uint8_t* row = nullptr;
    if (patterns) {
      if (lay_out_sprites(d, span)) row = sprite_row_.data();
    } else {
      count_sprite_units(span);
    }
    if (direct < 0) [[unlikely]]
      direct = table_pages(board, pages, d + 1);
    // The dots before the first group may have fetched a watched tile.
    if (pages.watch_names) [[unlikely]]
      direct = background_pages(board, pages);
    if (direct) {
      if (pages.ext != nullptr) [[unlikely]] {
        if (row != nullptr) {
          render_groups<true, true>(pages, d, d + span, row);
        } else {
          render_groups<false, true>(pages, d, d + span, nullptr);
        }
      } else if (pages.watch_names) [[unlikely]] {
        render_watched_groups(board, pages, d, span, row);
      } else if (row != nullptr) {
        render_groups<true, false>(pages, d, d + span, row);
      } else {
        render_groups<false, false>(pages, d, d + span, nullptr);
      }
      // Four fetches a group, the last the name at the group's last dot;
      // told with the line's last group's when that follows.
      if (tables) {
        if (d + span == 250 && to == 257) {
          untold = span / 2;
        } else {
          tables_read(board, d + span - 1, span / 2, 0x2000 | (v & 0x0FFF), pages.ext_latch);
        }
      }
    } else {
      for (uint32_t g = 0; g < span; g += 8) render_group(board, d + g, row != nullptr ? load8(row + g) : 0);
    }
    d += span;
  }
  if (d == 250 && to == 257 && direct != 0) {
    if (direct < 0) [[unlikely]]
      direct = table_pages(board, pages, 251);
    // The group's last fetch is the high pattern plane at dot 255.
    const auto last = static_cast<uint16_t>((ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12 | 8);
    if (direct && !(pages.watch_names && pages.watched(nt_byte)) && !sprites_in_last_group()) {
      render_last_group(pages);
      if (tables && fetches_follow) {
        // Told with the sprite fetches, which run next.
        held_fetches_ = 3 + untold;
        held_latch_ = static_cast<uint8_t>(pages.ext_latch);
      } else if (tables) {
        tables_read(board, 255, 3 + untold, last, pages.ext_latch);
      }
      d = 257;
    } else if (direct && tables) {
      // A table board watches no names: sprites show here.
      last_group_dots(board, pages, last, untold);
      d = 257;
    }
  }
  for (; d < to; ++d) draw_dot(board, d);
  evaluate_run(from, to);
  dot = to;
}

// Dots `from` to `to` - 1 (within 1-256) of a visible line with rendering
// off, in one go: the fill colour cannot change inside a stretch, and the
// sprite units only count (nothing shifts their patterns).
void Ppu::blank_run(uint32_t from, uint32_t to) {
  uint16_t* line = &frame_buffer[scanline * 256];
  std::fill(line + (from - 1), line + (to - 1), blank_colour());
  count_sprite_units(to - from);
  dot = to;
}

bool Ppu::colours_current() const {
  if (!colours_valid_ || colours_mask_ != mask) return false;
  uint64_t a[4];
  uint64_t b[4];
  std::memcpy(a, colours_palette_.data(), 32);
  std::memcpy(b, palette_ram.data(), 32);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

// Entry v of the table is the colour of pixel value v (background 0-15,
// sprites 16-31) under the current mask; values with zero low bits show the
// backdrop.
void Ppu::fill_colours() {
  const unsigned m = mask;
  const auto emphasis = static_cast<uint16_t>((m & 0xE0) << 1);
  for (unsigned v = 0; v < 32; ++v) {
    const unsigned entry = (v & 3) != 0 ? v : 0;
    colours_[v] = static_cast<uint16_t>((palette_ram[entry] & kGrey[m & 1]) | emphasis);
  }
  for (unsigned pair = 0; pair < 256; ++pair) {
    colour_pairs_[pair] = colours_[pair & 15] | uint32_t{colours_[pair >> 4]} << 16;
  }
  colours_palette_ = palette_ram;
  colours_mask_ = mask;
  colours_valid_ = true;
}

// The background fetches of a stretch read memory straight through page
// pointers taken once: the board cannot switch banks inside a stretch (a CPU
// write to it catches the picture processor up first), and a watching board
// qualifies only when none of these fetches is one it watches.
bool Ppu::background_pages(const Mapper& board, BackgroundPages& p) const {
  p.ext = nullptr;
  p.watch_names = false;
  const unsigned base = (ctrl & 0x10) << 8;
  if (board.uses().ppu_watch) {
    // Only bits 12-15 are the same for every nametable fetch: the watch
    // must differ from them there.
    const unsigned mask = board.watch_mask;
    const unsigned x = board.watch_xor;
    if (((0x2000u ^ x) & mask & 0xF000u) == 0) return false;
    // Pattern fetches: the table, the plane and the fine Y are the same for
    // the whole run; where they fit the watch, the tile number decides.
    const unsigned fixed = mask & ~0x0FF0u;
    const unsigned row = base | (v >> 12);
    if (((row ^ x) & fixed) == 0 || (((row | 8) ^ x) & fixed) == 0) {
      // Every tile: the board sees them all.
      if ((mask & 0x0FF0u) == 0) return false;
      p.watch_names = true;
      p.names_mask = (mask >> 4) & 0xFF;
      p.names_xor = (x >> 4) & 0xFF;
    }
  }
  const auto& chr = board.chr_pages();
  const auto& nt = board.nametable_pages();
  for (unsigned i = 0; i < 4; ++i) {
    p.pattern[i] = chr[(base >> 10) + i];
    if (p.pattern[i] == nullptr || nt[i] < 0) return false;
    p.nametable[i] = nametable_ram.data() + nt[i];
  }
  return true;
}

// A watching board's tables for the fetches of this line from dot `d`.
const FetchTables* Ppu::fetch_tables(Mapper& board, uint32_t d) {
  board.fetch_clock.at = line_clock + (d + 1) * dot_divider;
  return board.fast()->fetch_tables(d);
}

// Dot 1 of a visible line for a board with fetch tables: its name fetch,
// which the board may take as its line start and hand over the tables with;
// false (nothing done) when it must see the fetch.
bool Ppu::line_start_pages(Mapper& board, BackgroundPages& p) {
  board.fetch_clock.at = line_clock + 2 * dot_divider;
  const FetchTables* t = board.fast()->line_start_tables(static_cast<uint16_t>(0x2000 | (v & 0x0FFF)));
  if (t == nullptr) return false;
  line_tables_ = t;
  pages_from_tables(*t, p);
  render_dot(1);
  nt_byte = p.nametable[(v >> 10) & 3][v & 0x3FF];
  return true;
}

bool Ppu::table_pages(Mapper& board, BackgroundPages& p, uint32_t d) {
  const FetchTables* t = fetch_tables(board, d);
  if (t == nullptr) return false;
  line_tables_ = t;
  pages_from_tables(*t, p);
  return true;
}

void Ppu::pages_from_tables(const FetchTables& t, BackgroundPages& p) const {
  const unsigned base = (ctrl & 0x10) >> 2;
  for (unsigned i = 0; i < 4; ++i) {
    p.pattern[i] = t.background[base + i];
    p.nametable[i] = t.nametable[i] != nullptr ? t.nametable[i] : nametable_ram.data() + t.nametable_offset[i];
  }
  p.ext = t.ext;
  p.ext_banks = t.ext_banks.data();
  p.ext_latch = t.ext_latch;
}

// `count` fetches through the tables, the last at dot `last_dot`.
void Ppu::tables_read(Mapper& board, uint32_t last_dot, uint32_t count, uint16_t last_addr, unsigned latch,
                      uint8_t repeats) {
  board.fetch_clock.at = line_clock + (last_dot + 1) * dot_divider;
  board.fast()->tables_read(count, last_addr, static_cast<uint8_t>(latch), repeats);
}

// Unit i's two pattern planes for the line, flipped by its attributes and
// read through the pages: fetches the board need not see.
[[gnu::always_inline]] inline void Ppu::sprite_unit_from_pages(const Mapper& board, unsigned i) {
  const uint8_t* s = &secondary_oam[i * 4];
  const unsigned addr = sprite_row_address(s[0], s[1], s[2], scanline);
  const uint8_t* flip = kFlip[(s[2] >> 6) & 1].data();
  sprite_pattern_lo[i] = flip[unwatched_fetch(board, static_cast<uint16_t>(addr & 0x3FFF))];
  sprite_pattern_hi[i] = flip[unwatched_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF))];
}

// Dots 257-320 of a visible line with rendering on, in one go: the
// background reload and scroll copy of dot 257, then the eight sprite
// fetches. Boards that do not watch the fetches are not asked for bytes
// that are thrown away. `tail_follows`: the line's tail runs right after,
// its name fetch at dot 321 showing an A12 filter its fall. The dots run:
// 64, or 84 when a board's tables took the tail too.
[[gnu::always_inline]] inline uint32_t Ppu::sprite_fetch_run(Mapper& board, bool tail_follows) {
  shift_and_reload(1);
  v = static_cast<uint16_t>((v & 0xFBE0) | (t & 0x041F));
  oam_addr = 0;
  sprite_count = sprites_found;
  sprite0_line = sprite0_next;
  if (tables_on(board) && sprite_fetch_tables(board, tail_follows)) return tail_follows ? 84 : 64;
  const bool watch = board.uses().ppu_watch;
  const unsigned used = std::min<unsigned>(sprite_count, 8);
  if (!watch) {
    for (unsigned i = 0; i < used; ++i) sprite_unit_from_pages(board, i);
    for (unsigned i = used; i < 8; ++i) sprite_pattern_lo[i] = sprite_pattern_hi[i] = 0;
  } else {
    sprite_units_watched(board, tail_follows, used);
  }
  for (unsigned i = 0; i < 8; ++i) {
    sprite_attr[i] = secondary_oam[i * 4 + 2];
    sprite_x[i] = secondary_oam[i * 4 + 3];
  }
  sprite_quiet_ = 0;
  dot = 321;
  return 64;
}

// The sprite fetches of `sprite_fetch_run` for a watching board, out of the
// bus's run: only such boards pay for them.
[[gnu::noinline]] void Ppu::sprite_units_watched(Mapper& board, bool tail_follows, unsigned used) {
  // An A12 filter sees only the first and last units of a run of units
  // that fetch from $1000-$1FFF: the fall and rise of a unit between them
  // last 4 dots and count nothing. The last unit's pair goes too when the
  // tail's name fetch brings the next fall.
  const bool pairs = a12_pairs_on(board);
  const uint32_t last_paired = tail_follows ? 8 : 7;
  // 8x8 sprites from $1000-$1FFF: every unit is high, so the units out of
  // use between the first and the last shown one do nothing.
  const bool all_high = pairs && (ctrl & 0x28) == 0x08;
  // With the background from $0000 too, the filter sees one rise (unit
  // 0's low plane) and the tail's first name fetch as the fall.
  if (all_high && tail_follows && !(ctrl & 0x10) && ((0x1000u ^ board.watch_xor) & board.watch_mask) == 0 &&
      ((0x2000u ^ board.watch_xor) & board.watch_mask) != 0) [[likely]] {
    sprite_units_pulsed(board);
    return;
  }
  const auto name = static_cast<uint16_t>(0x2000 | (v & 0x0FFF));
  // With the tail after them, the filter sees only unit 0's fetches: the
  // others are read like any board's.
  const uint32_t watched_units = all_high && tail_follows ? 1 : 8;
  bool last_high = false;
  for (uint32_t i = 0; i < watched_units; ++i) {
    if (all_high && i >= used && i - 1 < last_paired - 1) {
      sprite_pattern_lo[i] = sprite_pattern_hi[i] = 0;
      last_high = true;
      continue;
    }
    const uint8_t* s = &secondary_oam[i * 4];
    const unsigned addr = sprite_row_address(s[0], s[1], s[2], scanline);
    const bool high = addr & 0x1000;
    const bool live = i < used;
    uint8_t lo = 0;
    uint8_t hi = 0;
    if (pairs && last_high && high && i < last_paired) {
      if (live) {
        lo = unwatched_fetch(board, static_cast<uint16_t>(addr & 0x3FFF));
        hi = unwatched_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF));
      }
    } else {
      (void)sprite_row_fetch(board, name, 257 + i * 8, false);
      (void)sprite_row_fetch(board, name, 259 + i * 8, false);
      lo = sprite_row_fetch(board, static_cast<uint16_t>(addr & 0x3FFF), 261 + i * 8, live);
      hi = sprite_row_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF), 263 + i * 8, live);
    }
    last_high = high;
    const uint8_t* flip = kFlip[(s[2] >> 6) & 1].data();
    sprite_pattern_lo[i] = flip[lo];
    sprite_pattern_hi[i] = flip[hi];
  }
  for (uint32_t i = watched_units; i < 8; ++i) {
    if (i >= used) {
      sprite_pattern_lo[i] = sprite_pattern_hi[i] = 0;
      continue;
    }
    sprite_unit_from_pages(board, i);
  }
}

// The sprite fetches of `sprite_fetch_run` for an A12 filter that sees only
// unit 0's rise and the fall at the tail's dot 321, told in one call: the
// bytes come through the pages.
void Ppu::sprite_units_pulsed(Mapper& board) {
  const unsigned used = std::min<unsigned>(sprite_count, 8);
  uint64_t lo = 0;
  uint64_t hi = 0;
  const uint32_t line = scanline;
  const auto& chr = board.chr_pages();
  for (unsigned i = 0; i < used; ++i) {
    const uint8_t* s = &secondary_oam[i * 4];
    // 8x8 from $1000: the row (flipped by attribute bit 7) and both planes
    // lie in page 4 + tile / 64.
    const unsigned r = ((line - s[0]) ^ (0u - (s[2] >> 7))) & 7;
    const unsigned tile = s[1];
    const uint8_t* page = chr[4 + (tile >> 6)];
    uint8_t a;
    uint8_t b;
    if (page != nullptr) [[likely]] {
      const uint8_t* row = page + ((tile & 0x3F) << 4 | r);
      a = row[0];
      b = row[8];
    } else {
      const auto addr = static_cast<uint16_t>(0x1000 | tile << 4 | r);
      a = board.ppu_peek(addr, nametable_ram);
      b = board.ppu_peek(static_cast<uint16_t>(addr | 8), nametable_ram);
    }
    const uint8_t* flip = kFlip[(s[2] >> 6) & 1].data();
    lo |= uint64_t{flip[a]} << (8 * i);
    hi |= uint64_t{flip[b]} << (8 * i);
  }
  std::memcpy(sprite_pattern_lo.data(), &lo, 8);
  std::memcpy(sprite_pattern_hi.data(), &hi, 8);
  board.fast()->a12_pulse(line_clock + 262 * dot_divider, line_clock + 322 * dot_divider, nametable_ram);
}

// The eight sprite units' patterns of `sprite_fetch_run` through a watching
// board's tables; false (nothing done) when it must see the fetches. With
// `tail_follows` the line's tail and end run too, and the board hears of
// both in one report: nothing can look at it between the two.
[[gnu::noinline]] bool Ppu::sprite_fetch_tables(Mapper& board, bool tail_follows) {
  // The tables of the line's background fetches, when their report was
  // left to this one.
  const FetchTables* t = line_tables_;
  const uint32_t before = held_fetches_;
  if (before != 0) {
    held_fetches_ = 0;
  } else {
    t = fetch_tables(board, 257);
    if (t == nullptr) return false;
  }
  const unsigned latch = before != 0 ? held_latch_ : t->ext_latch;
  const unsigned used = std::min<unsigned>(sprite_count, 8);
  // The row address of a unit with the height settled once for the line:
  // the row within the sprite (flipped by attribute bit 7), bit 3 of it
  // picking the lower tile of an 8x16 pair.
  const bool tall = (ctrl & 0x20) != 0;
  const unsigned rows = tall ? 15 : 7;
  const unsigned base = (ctrl & 0x08) << 9;
  const uint32_t line = scanline;
  const auto address = [&](const uint8_t* s) __attribute__((always_inline)) {
    const unsigned r = ((line - s[0]) ^ (0u - (s[2] >> 7))) & rows;
    const unsigned tile = s[1];
    const unsigned first = tall ? ((tile & 1u) << 12 | (tile & 0xFEu) << 4) : (base | tile << 4);
    return first + ((r & 8u) << 1 | (r & 7u));
  };
  // The planes of the eight units as two words; the unused units' are 0.
  uint64_t lo = 0;
  uint64_t hi = 0;
  for (unsigned i = 0; i < used; ++i) {
    const uint8_t* s = &secondary_oam[i * 4];
    const unsigned addr = address(s);
    // Bit 3 of a low-plane address is clear: the high plane is 8 bytes on
    // in the same page.
    const uint8_t* row = t->sprites[addr >> 10] + (addr & 0x3FF);
    const uint8_t* flip = kFlip[(s[2] >> 6) & 1].data();
    lo |= uint64_t{flip[row[0]]} << (8 * i);
    hi |= uint64_t{flip[row[8]]} << (8 * i);
  }
  std::memcpy(sprite_pattern_lo.data(), &lo, 8);
  std::memcpy(sprite_pattern_hi.data(), &hi, 8);
#if defined(__SSE2__) && defined(__x86_64__)
  // Bytes 2 and 3 of each unit's four: the attributes and the X positions.
  // A word per unit (sign-extended, so the signed pack keeps it), then the
  // low and the high bytes of the words.
  __m128i a;
  __m128i b;
  std::memcpy(&a, secondary_oam.data(), 16);
  std::memcpy(&b, secondary_oam.data() + 16, 16);
  const __m128i words = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  const __m128i bytes = _mm_packus_epi16(_mm_and_si128(words, _mm_set1_epi16(0xFF)), _mm_srli_epi16(words, 8));
  const auto attrs = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
  const auto xs = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes)));
  std::memcpy(sprite_attr.data(), &attrs, 8);
  std::memcpy(sprite_x.data(), &xs, 8);
#else
  for (unsigned i = 0; i < 8; ++i) {
    sprite_attr[i] = secondary_oam[i * 4 + 2];
    sprite_x[i] = secondary_oam[i * 4 + 3];
  }
#endif
  sprite_quiet_ = 0;
  if (tail_follows) {
    tail_from_tables(board, t, before + 32, latch);
    sprite_active.fill(false);
    dot = 341;
    end_line();
    return true;
  }
  // The last fetch: unit 7's high plane.
  const unsigned last = address(&secondary_oam[28]) & 0x1FFF;
  tables_read(board, 319, before + 32, static_cast<uint16_t>(last | 8), latch);
  dot = 321;
  return true;
}

// Dots `from` to `to` - 1 (within 257-320) of a visible line with rendering
// on, when the stretch stops inside the sprite fetches: only the dots that
// fetch, or that the board can see, do any work.
void Ppu::sprite_fetch_span(Mapper& board, uint32_t from, uint32_t to) {
  const bool watch = board.uses().ppu_watch;
  uint32_t d = from;
  if (d == 257) {
    shift_background();
    fetch_background(board, d);
    fetch_sprite(board, d, false);
    ++d;
  }
  // Unit by unit: the names at its dots 0 and 2 (read only for a watching
  // board), the pattern planes at dots 4 and 6 (for a watching board also
  // those of unused units).
  const auto name = static_cast<uint16_t>(0x2000 | (v & 0x0FFF));
  // 8x8 sprites from $1000-$1FFF: with A12 high before a unit and the next
  // unit's name fetch in the span, an A12 filter sees the unit's fall and
  // rise 4 dots apart as nothing: its fetches go through the pages.
  const bool paired = watch && a12_pairs_on(board) && (ctrl & 0x28) == 0x08;
  for (uint32_t i = (d - 257) >> 3; i < 8; ++i) {
    const uint32_t at = 257 + 8 * i;
    if (at >= to) break;
    if (paired && at >= d && at + 8 < to && ((0x2000u ^ board.watch_xor) & board.watch_mask) == 0) {
      const uint8_t* s = &secondary_oam[i * 4];
      if (i < sprite_count) {
        sprite_unit_from_pages(board, i);
      } else {
        sprite_pattern_lo[i] = sprite_pattern_hi[i] = 0;
      }
      sprite_attr[i] = s[2];
      sprite_x[i] = s[3];
      sprite_quiet_ = 0;
      continue;
    }
    if (watch) {
      if (at >= d) (void)fetch(board, name, at);
      if (at + 2 >= d && at + 2 < to) (void)fetch(board, name, at + 2);
    }
    const uint32_t lo_dot = at + 4;
    if (lo_dot + 2 < d) continue;
    if (lo_dot >= to) break;
    const uint8_t* s = &secondary_oam[i * 4];
    const uint8_t attr = s[2];
    const unsigned addr = sprite_row_address(s[0], s[1], attr, scanline);
    const bool used = i < sprite_count;
    const uint8_t* flip = kFlip[(attr >> 6) & 1].data();
    if (lo_dot >= d) {
      const uint8_t lo = used || watch ? fetch(board, addr & 0x3FFF, lo_dot) : 0;
      sprite_pattern_lo[i] = used ? flip[lo] : 0;
    }
    if (lo_dot + 2 < to) {
      const uint8_t hi = used || watch ? fetch(board, (addr | 8) & 0x3FFF, lo_dot + 2) : 0;
      sprite_pattern_hi[i] = used ? flip[hi] : 0;
      sprite_attr[i] = attr;
      sprite_x[i] = s[3];
      sprite_quiet_ = 0;
    }
  }
  oam_addr = 0;
  dot = to;
}

// One of the sprite fetches of a line for a watching board, 0 when its byte
// is thrown away: the board sees it when it watches the address and the
// fetch may change it; else it is read through the pages, or not at all.
[[gnu::always_inline]] inline uint8_t Ppu::sprite_row_fetch(Mapper& board, uint16_t a, uint32_t d, bool used) {
  if (((a ^ board.watch_xor) & board.watch_mask) == 0 && ((a ^ board.still_xor) & board.still_mask) != 0) {
    board.fetch_clock.at = line_clock + (d + 1) * dot_divider;
    const uint8_t byte = board.ppu_read(a, nametable_ram);
    return used ? byte : 0;
  }
  return used ? unwatched_fetch(board, a) : 0;
}

// Dots 321-340 of a visible line with rendering on, in one go, and the
// line's end: the first two tiles of the next line are fetched into the
// shifters.
[[gnu::always_inline]] inline void Ppu::line_tail_run(Mapper& board) {
  if (tables_on(board) ? !line_tail_tables(board) : !line_tail_pages(board)) line_tail_watched(board);
  sprite_active.fill(false);
  sprite_quiet_ = 0;
  dot = 341;
  end_line();
}

// The line tail's fetches when the board sees some of them. A board may
// watch only the first name fetch (the A12 fall after high sprite
// fetches): the rest then go through the pages.
[[gnu::noinline]] void Ppu::line_tail_watched(Mapper& board) {
  const bool named = board.uses().ppu_watch && !tables_on(board);
  if (named) nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), 321);
  if (named && line_tail_pages(board)) return;
  line_tail_fetches(board, named);
  nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), 337);
  nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), 339);
}

// A tile fetched at the line's end: the shifters have moved eight dots on
// when it is taken in.
[[gnu::always_inline]] inline void Ppu::take_tail_tile() {
  increment_x();
  shift_and_reload(8);
}

// The two tiles of dots 321-336 and the name fetches of dots 337 and 339
// through a watching board's tables; false
// (nothing done) when it must see the fetches.
[[gnu::noinline]] bool Ppu::line_tail_tables(Mapper& board) {
  const FetchTables* t = fetch_tables(board, 321);
  if (t == nullptr) return false;
  tail_from_tables(board, t, 0, t->ext_latch);
  return true;
}

// The tail's fetches through tables `t`, reported with `untold` fetches
// before them that the board was not told of yet.
[[gnu::always_inline]] inline void Ppu::tail_from_tables(Mapper& board, const FetchTables* t, uint32_t untold,
                                                         unsigned latch) {
  const auto* pattern = &t->background[(ctrl & 0x10) >> 2];
  for (int tile = 0; tile < 2; ++tile) {
    const unsigned pos = v & 0x3FF;
    const unsigned q = (v >> 10) & 3;
    const uint8_t* table = t->nametable[q] != nullptr ? t->nametable[q] : nametable_ram.data() + t->nametable_offset[q];
    nt_byte = table[pos];
    const uint8_t* row;
    if (t->ext != nullptr) {
      if (pos < 0x3C0) latch = t->ext[pos];
      at_bits = static_cast<uint8_t>(latch >> 6);
      row = t->ext_banks[latch] + (nt_byte << 4 | v >> 12);
    } else {
      at_bits = attribute_bits(table[attribute_offset(v)], v);
      row = pattern[nt_byte >> 6] + ((nt_byte & 0x3F) << 4 | v >> 12);
    }
    pattern_lo = row[0];
    pattern_hi = row[8];
    take_tail_tile();
  }
  // The name fetched twice at dots 337 and 339; with extended attributes a
  // second fetch in an attribute row reads as one (it counts as the
  // attribute fetch of a tile).
  const unsigned pos = v & 0x3FF;
  const unsigned q = (v >> 10) & 3;
  nt_byte = (t->nametable[q] != nullptr ? t->nametable[q] : nametable_ram.data() + t->nametable_offset[q])[pos];
  if (t->ext != nullptr) {
    if (pos < 0x3C0) {
      latch = t->ext[pos];
    } else {
      nt_byte = static_cast<uint8_t>((latch >> 6) * 0x55);
    }
  }
  tables_read(board, 339, untold + 10, static_cast<uint16_t>(0x2000 | (v & 0x0FFF)), latch, 1);
}

// The two tiles of dots 321-336 and the name fetches of dots 337 and 339
// through the background pages, for a board that sees none of them; false
// (nothing done) otherwise.
[[gnu::always_inline]] inline bool Ppu::line_tail_pages(const Mapper& board) {
  BackgroundPages p;
  if (!background_pages(board, p) || p.watch_names) return false;
  unsigned addr = v;
  const unsigned fine_y = addr >> 12;
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  for (int tile = 0; tile < 2; ++tile) {
    const uint8_t* table = p.nametable[(addr >> 10) & 3];
    const unsigned name = table[addr & 0x3FF];
    const unsigned attribute = attribute_bits(table[attribute_offset(addr)], addr);
    const uint8_t* row = p.pattern[name >> 6] + ((name & 0x3F) << 4 | fine_y);
    addr = (addr & 0x1F) == 31 ? (addr & ~0x1Fu) ^ 0x400 : addr + 1;
    // Eight shifts, then the reload.
    shifters = (shifters << 8) & 0xFF00FF00FF00FF00ull;
    shifters |=
        row[0] | uint64_t{row[8]} << 16 | ((attribute & 1) ? 0xFFull << 32 : 0) | ((attribute & 2) ? 0xFFull << 48 : 0);
    at_bits = static_cast<uint8_t>(attribute);
    pattern_lo = row[0];
    pattern_hi = row[8];
  }
  std::memcpy(&bg_shift_lo, &shifters, 8);
  v = static_cast<uint16_t>(addr);
  nt_byte = p.nametable[(addr >> 10) & 3][addr & 0x3FF];
  return true;
}

// `named`: the name fetch of dot 321 was made.
[[gnu::always_inline]] inline void Ppu::line_tail_fetches(Mapper& board, bool named) {
  for (int tile = 0; tile < 2; ++tile) {
    // Dots 321 + 8 * tile to 329 + 8 * tile; the shifters move on every dot
    // from 322 to 337, eight times before each reload.
    const uint32_t d = 321 + 8 * tile;
    if (tile != 0 || !named) nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
    at_bits = attribute_bits(fetch(board, 0x2000 | (v & 0x0C00) | attribute_offset(v), d + 2), v);
    const unsigned pattern = (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12;
    pattern_lo = fetch(board, pattern, d + 4);
    pattern_hi = fetch(board, pattern | 8, d + 6);
    take_tail_tile();
  }
}

}  // namespace nes
