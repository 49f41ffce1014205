#include "ppu/ppu.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "common/region.h"
#include "common/vector_intrinsics.h"

namespace nes {

namespace {

constexpr uint64_t kLaneOnes = 0x0101010101010101ull;

uint64_t load8(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

uint8_t reverse_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace

Ppu::Ppu(Region r) : frame_buffer(kFrameBufferSize, 0) {
  const RegionTiming& timing = region_timing(r);
  region = r;
  dot_divider = timing.ppu_divider;
  prerender_line = timing.prerender_line;
  vblank_line = timing.vblank_line;
  secondary_oam.fill(0xFF);
  sprite_x.fill(0xFF);
  eval_state = 3;
}

void Ppu::reset() {
  ctrl = 0;
  mask = 0;
  render_mask = 0;
  mask_change.reset();
  write_toggle = false;
  read_buffer = 0;
  nmi_output = false;
}

void Ppu::restore_state(const Ppu& decoded) {
  std::vector<uint16_t> keep;
  keep.swap(frame_buffer);
  *this = decoded;
  frame_buffer.swap(keep);
  dot_divider = region_timing(region).ppu_divider;
  sprite_quiet_ = 0;
  colours_valid_ = false;
  frame_phase = 0;
  dot_skipped = false;
}

// ---------------------------------------------------------------------------
// Per-dot work
//
// Dots 1-256 of visible lines with rendering on are the hot path (`tick` in
// the header): `visible_dot` draws the pixel and runs the fetch only on dots that
// fetch. Everything rarer goes through `tick_slow` and `tick_other`.

namespace {

using Lanes = uint8_t __attribute__((vector_size(8)));

Lanes load_lanes(const void* p) {
  Lanes x;
  std::memcpy(&x, p, 8);
  return x;
}

}  // namespace

void Ppu::tick_slow(Mapper& board) {
  if (int(mask_change.has_value()) | int(pending_read.has_value())) delayed_updates(board);
  const uint32_t d = dot;
  if (scanline < 240 && d - 1 < 256) {
    if (render_mask != 0) {
      visible_dot(board, d);
    } else {
      blank_dot(d);
    }
    dot = d + 1;
    return;
  }
  tick_other(board);
}

void Ppu::delayed_updates(Mapper& board) {
  if (mask_change) {
    if (mask_change->countdown >= 2) {
      --mask_change->countdown;
    } else {
      render_mask = mask_change->value;
      mask_change.reset();
    }
  }
  if (pending_read) {
    if (pending_read->countdown >= 2) {
      --pending_read->countdown;
    } else {
      board.fetch_clock.at = line_clock + (dot + 1) * dot_divider;
      read_buffer = board.ppu_read(pending_read->address, nametable_ram);
      pending_read.reset();
    }
  }
}

// The four background shifters sit next to each other, so one 64-bit word
// shifts them all and a multiply gathers the four bits of a pixel.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Ppu, bg_shift_hi) == offsetof(Ppu, bg_shift_lo) + 2 &&
              offsetof(Ppu, at_shift_lo) == offsetof(Ppu, bg_shift_lo) + 4 &&
              offsetof(Ppu, at_shift_hi) == offsetof(Ppu, bg_shift_lo) + 6);
#pragma GCC diagnostic pop

namespace {

// PPUMASK bit 0 (greyscale) -> mask applied to the palette entry.
constexpr uint8_t kGrey[2] = {0x3F, 0x30};

}  // namespace

// A visible dot with rendering on: the pixel, then the tile fetch on the
// dots that fetch, then the sprite evaluation step.
void Ppu::visible_dot(Mapper& board, uint32_t d) {
  render_dot(d);
  if ((d & 1) != 0 || (d & 7) == 0) fetch_tile(board, d);
  evaluate_sprites(d);
}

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

namespace {

// A byte's bits spread to the low bit of each nibble, bit 7 to nibble 0.
constexpr std::array<uint32_t, 256> make_nibble_spread() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v |= ((b >> (7 - i)) & 1u) << (4 * i);
    t[b] = v;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kNibbleSpread = make_nibble_spread();

// A byte's bits spread to the low bit of each byte, bit 7 to byte 0.
constexpr std::array<uint64_t, 256> make_byte_spread() {
  std::array<uint64_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v |= uint64_t{(b >> (7 - i)) & 1u} << (8 * i);
    t[b] = v;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kByteSpread = make_byte_spread();

// Pattern bytes as they are (0) and mirrored (1), for horizontal flips.
constexpr std::array<std::array<uint8_t, 256>, 2> make_flip() {
  std::array<std::array<uint8_t, 256>, 2> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    t[0][b] = static_cast<uint8_t>(b);
    t[1][b] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<std::array<uint8_t, 256>, 2> kFlip = make_flip();

}  // namespace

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

// Dots 257-320 of a visible line with rendering on, in one go: the
// background reload and scroll copy of dot 257, then the eight sprite
// fetches. Boards that do not watch the fetches are not asked for bytes
// that are thrown away. `tail_follows`: the line's tail runs right after,
// its name fetch at dot 321 showing an A12 filter its fall. The dots run:
// 64, or 84 when a board's tables took the tail too.
[[gnu::always_inline]] inline uint32_t Ppu::sprite_fetch_run(Mapper& board, bool tail_follows) {
  // Dot 257's shift and reload as one word store, which the tail's word
  // loads of the shifters take whole.
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  shifters = ((shifters << 1) & 0xFF00FF00FF00FF00ull) | reload_bits();
  std::memcpy(&bg_shift_lo, &shifters, 8);
  v = static_cast<uint16_t>((v & 0xFBE0) | (t & 0x041F));
  oam_addr = 0;
  sprite_count = sprites_found;
  sprite0_line = sprite0_next;
  if (board.traits().fetch_tables && sprite_fetch_tables(board, tail_follows)) return tail_follows ? 84 : 64;
  const bool watch = board.traits().ppu_watch;
  const auto row_address = [&](unsigned i) {
    const uint8_t* s = &secondary_oam[i * 4];
    return sprite_row_address(s[0], s[1], s[2], scanline);
  };
  const unsigned used = std::min<unsigned>(sprite_count, 8);
  if (!watch) {
    for (unsigned i = 0; i < used; ++i) {
      const unsigned addr = row_address(i);
      const uint8_t* flip = kFlip[(secondary_oam[i * 4 + 2] >> 6) & 1].data();
      sprite_pattern_lo[i] = flip[unwatched_fetch(board, static_cast<uint16_t>(addr & 0x3FFF))];
      sprite_pattern_hi[i] = flip[unwatched_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF))];
    }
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
  const auto row_address = [&](unsigned i) {
    const uint8_t* s = &secondary_oam[i * 4];
    return sprite_row_address(s[0], s[1], s[2], scanline);
  };
  // An A12 filter sees only the first and last units of a run of units
  // that fetch from $1000-$1FFF: the fall and rise of a unit between them
  // last 4 dots and count nothing. The last unit's pair goes too when the
  // tail's name fetch brings the next fall.
  const bool pairs = board.traits().a12_filter;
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
    const unsigned addr = row_address(i);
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
    const uint8_t* flip = kFlip[(secondary_oam[i * 4 + 2] >> 6) & 1].data();
    sprite_pattern_lo[i] = flip[lo];
    sprite_pattern_hi[i] = flip[hi];
  }
  for (uint32_t i = watched_units; i < 8; ++i) {
    if (i >= used) {
      sprite_pattern_lo[i] = sprite_pattern_hi[i] = 0;
      continue;
    }
    const unsigned addr = row_address(i);
    const uint8_t* flip = kFlip[(secondary_oam[i * 4 + 2] >> 6) & 1].data();
    sprite_pattern_lo[i] = flip[unwatched_fetch(board, static_cast<uint16_t>(addr & 0x3FFF))];
    sprite_pattern_hi[i] = flip[unwatched_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF))];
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
  board.a12_pulse(line_clock + 262 * dot_divider, line_clock + 322 * dot_divider, nametable_ram);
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
  const bool watch = board.traits().ppu_watch;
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
  const bool paired = watch && board.traits().a12_filter && (ctrl & 0x28) == 0x08;
  for (uint32_t i = (d - 257) >> 3; i < 8; ++i) {
    const uint32_t at = 257 + 8 * i;
    if (at >= to) break;
    if (paired && at >= d && at + 8 < to && ((0x2000u ^ board.watch_xor) & board.watch_mask) == 0) {
      const uint8_t* s = &secondary_oam[i * 4];
      const unsigned addr = sprite_row_address(s[0], s[1], s[2], scanline);
      const bool used = i < sprite_count;
      const uint8_t* flip = kFlip[(s[2] >> 6) & 1].data();
      sprite_pattern_lo[i] = used ? flip[unwatched_fetch(board, static_cast<uint16_t>(addr & 0x3FFF))] : 0;
      sprite_pattern_hi[i] = used ? flip[unwatched_fetch(board, static_cast<uint16_t>((addr | 8) & 0x3FFF))] : 0;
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
  const bool tables = board.traits().fetch_tables;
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
  while (d < to && (d & 7) != 2) {
    render_dot(d);
    if ((d & 1) != 0 || (d & 7) == 0) fetch_tile(board, d);
    ++d;
  }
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
  for (; d < to; ++d) {
    render_dot(d);
    if ((d & 1) != 0 || (d & 7) == 0) fetch_tile(board, d);
  }
  evaluate_run(from, to);
  dot = to;
}

// The sprite units over the `span` dots from dot `from` (a group start).
// Their pixels, as the units stand before the dots, go into `sprite_row_`:
// per dot 0 for none, else the pixel value (16-31) with 0x20 for behind the
// background and 0x40 for sprite 0 of a line that has it; the lowest unit
// with an opaque pixel takes the dot. Then the units are stepped past the
// dots: a waiting unit counts down and starts once at 0, an active unit
// shifts out one pattern bit per dot. False when no unit shows a pixel.
[[gnu::noinline]] bool Ppu::lay_out_sprites(uint32_t from, uint32_t span) {
  const uint64_t lo_word = load8(sprite_pattern_lo.data());
  const uint64_t hi_word = load8(sprite_pattern_hi.data());
  const uint64_t xs = load8(sprite_x.data());
  const uint64_t active = load8(sprite_active.data());
  // Per unit the first dot it shows on: 0 when running, else its counter.
  // A unit holding pattern bits that starts inside the span is laid out.
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i waiting = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(active)), zero);
  const __m128i start = _mm_and_si128(waiting, _mm_cvtsi64_si128(static_cast<long long>(xs)));
  const __m128i inside = _mm_cmpeq_epi8(_mm_subs_epu8(start, _mm_set1_epi8(static_cast<char>(span - 1))), zero);
  const __m128i empty = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(lo_word | hi_word)), zero);
  uint64_t shown = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(empty, inside))) & 0xFFu;
#else
  uint64_t shown = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned start = (active >> (8 * i)) & 1 ? 0 : (xs >> (8 * i)) & 0xFF;
    const bool held = (((lo_word | hi_word) >> (8 * i)) & 0xFF) != 0;
    shown |= uint64_t{held && start < span} << i;
  }
#endif
  if (!(mask & 0x10)) shown = 0;
  if (shown != 0) {
    // Laid out a word of eight dots at a time, lowest unit first: a unit
    // fills only the dots still empty (a laid dot always has 0x10 set).
    // Whole aligned words, so that each read takes the last write's bytes
    // straight from it.
    uint8_t* const row = sprite_row_.data();
#if defined(__SSE2__) && defined(__x86_64__)
    // Sixteen plain stores: as a fill the compiler makes a string store,
    // slow to start.
    __m128i blank = zero;
    asm("" : "+x"(blank));
    for (unsigned b = 0; b < 256; b += 16) _mm_store_si128(reinterpret_cast<__m128i*>(row + b), blank);
#else
    std::memset(row, 0, 256);
#endif
    uint64_t words = 0;
    for (uint64_t left = shown; left != 0; left &= left - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(left));
      const unsigned start = sprite_active[i] ? 0 : sprite_x[i];
      const uint64_t pixels = kByteSpread[sprite_pattern_lo[i]] | kByteSpread[sprite_pattern_hi[i]] << 1;
      const uint64_t opaque = ((pixels | pixels >> 1) & kLaneOnes) * 0xFF;
      const uint64_t base =
          0x10 | (sprite_attr[i] & 3u) << 2 | (sprite_attr[i] & 0x20u) | (i == 0 && sprite0_line ? 0x40u : 0u);
      const uint64_t value = (base * kLaneOnes | pixels) & opaque;
      const unsigned shift = (start & 7) * 8;
      uint8_t* at = row + (start & ~7u);
      words |= uint64_t{3} << (start >> 3);
      // Bytes past the span are written too (the row has room for a unit
      // starting at 255) but never read.
      // Kept apart: a merged 16-byte access would straddle the next unit's.
      const uint64_t first = load8(at);
      asm volatile("" ::: "memory");
      const uint64_t second = load8(at + 8);
      const uint64_t taken_first = ((first >> 4) & kLaneOnes) * 0xFF;
      const uint64_t taken_second = ((second >> 4) & kLaneOnes) * 0xFF;
      const uint64_t a = first | (value << shift & ~taken_first);
      const uint64_t b = second | ((value >> 1) >> (63 - shift) & ~taken_second);
      std::memcpy(at, &a, 8);
      asm volatile("" ::: "memory");
      std::memcpy(at + 8, &b, 8);
    }
    sprite_words_ = words;
    // Left column hidden: pixels 1-7 (only the group from dot 2 has them).
    if (from < 9 && !(mask & 0x04)) std::memset(row, 0, std::min(9 - from, span));
  }
  step_sprite_units(span);
  return shown != 0;
}

// The sprite units over `k` dots of output: a waiting unit counts down and
// starts once at 0, an active unit shifts out one pattern bit per dot.
void Ppu::step_sprite_units(uint32_t k) {
#if defined(__SSE2__) && defined(__x86_64__)
  if (k - 1 < 255) {
    // The counters of all eight at once; then the shifts, by k for an
    // active unit and by what is left of the k dots after its start for
    // one that starts.
    const uint64_t xs = load8(sprite_x.data());
    const uint64_t active = load8(sprite_active.data());
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(xs));
    const __m128i zero = _mm_setzero_si128();
    const __m128i waiting = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(active)), zero);
    const __m128i below = _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(static_cast<char>(k - 1))), zero);
    const __m128i span = _mm_set1_epi8(static_cast<char>(k));
    const __m128i counted = _mm_subs_epu8(x, span);
    const __m128i starts = _mm_and_si128(waiting, below);
    const auto new_xs = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(_mm_and_si128(waiting, counted), _mm_andnot_si128(waiting, x))));
    const uint64_t now_active = active | (static_cast<uint64_t>(_mm_cvtsi128_si64(starts)) & kLaneOnes);
    std::memcpy(sprite_x.data(), &new_xs, 8);
    std::memcpy(sprite_active.data(), &now_active, 8);
    // Shift counts, both planes' lanes: k, k - x or 0.
    __m128i shifts = _mm_or_si128(_mm_andnot_si128(waiting, span), _mm_and_si128(starts, _mm_sub_epi8(span, x)));
    shifts = _mm_unpacklo_epi64(shifts, shifts);
    __m128i p = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(load8(sprite_pattern_lo.data()))),
                                   _mm_cvtsi64_si128(static_cast<long long>(load8(sprite_pattern_hi.data()))));
    // Bytes shifted by the count's bits one at a time; 8 or more clears.
    const auto by = [&](int bit, __m128i shifted) __attribute__((always_inline)) {
      const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
      const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(shifts, b), b);
      p = _mm_or_si128(_mm_andnot_si128(on, p), _mm_and_si128(on, shifted));
    };
    by(1, _mm_add_epi8(p, p));
    by(2, _mm_and_si128(_mm_slli_epi16(p, 2), _mm_set1_epi8(static_cast<char>(0xFC))));
    by(4, _mm_and_si128(_mm_slli_epi16(p, 4), _mm_set1_epi8(static_cast<char>(0xF0))));
    p = _mm_and_si128(p, _mm_cmpeq_epi8(_mm_and_si128(shifts, _mm_set1_epi8(static_cast<char>(0xF8))), zero));
    const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(p));
    const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)));
    std::memcpy(sprite_pattern_lo.data(), &lo, 8);
    std::memcpy(sprite_pattern_hi.data(), &hi, 8);
    plan_sprite_counters();
    return;
  }
#endif
  for (unsigned i = 0; i < 8; ++i) {
    uint32_t shifts = k;
    if (!sprite_active[i]) {
      if (sprite_x[i] >= k) {
        sprite_x[i] = static_cast<uint8_t>(sprite_x[i] - k);
        continue;
      }
      shifts = k - sprite_x[i];
      sprite_x[i] = 0;
      sprite_active[i] = true;
    }
    sprite_pattern_lo[i] = shifts >= 8 ? 0 : static_cast<uint8_t>(sprite_pattern_lo[i] << shifts);
    sprite_pattern_hi[i] = shifts >= 8 ? 0 : static_cast<uint8_t>(sprite_pattern_hi[i] << shifts);
  }
  plan_sprite_counters();
}

// The background fetches of a stretch read memory straight through page
// pointers taken once: the board cannot switch banks inside a stretch (a CPU
// write to it catches the picture processor up first), and a watching board
// qualifies only when none of these fetches is one it watches.
bool Ppu::background_pages(const Mapper& board, BackgroundPages& p) const {
  p.ext = nullptr;
  p.watch_names = false;
  const unsigned base = (ctrl & 0x10) << 8;
  if (board.traits().ppu_watch) {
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

// A watching board's tables for the fetches of this line from dot `d`.
const FetchTables* Ppu::fetch_tables(Mapper& board, uint32_t d) {
  board.fetch_clock.at = line_clock + (d + 1) * dot_divider;
  return board.fetch_tables(d);
}

// Dot 1 of a visible line for a board with fetch tables: its name fetch,
// which the board may take as its line start and hand over the tables with;
// false (nothing done) when it must see the fetch.
bool Ppu::line_start_pages(Mapper& board, BackgroundPages& p) {
  board.fetch_clock.at = line_clock + 2 * dot_divider;
  const FetchTables* t = board.line_start_tables(static_cast<uint16_t>(0x2000 | (v & 0x0FFF)));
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
  board.tables_read(count, last_addr, static_cast<uint8_t>(latch), repeats);
}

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

namespace ppu_tiles {

#if defined(__x86_64__)
// Sixteen pixel values (bytes) through the colour tables to out[0..16).
[[gnu::target("ssse3"), gnu::always_inline]] inline void write_colours(__m128i values, __m128i low, __m128i high,
                                                                       uint16_t* out) {
  const __m128i l = _mm_shuffle_epi8(low, values);
  const __m128i h = _mm_shuffle_epi8(high, values);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(l, h));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(l, h));
}

// Four tiles (pixel i in nibble i) to out[0..32).
[[gnu::target("ssse3"), gnu::always_inline]] inline void write_four_tiles(const uint32_t* tiles, __m128i low,
                                                                          __m128i high, uint16_t* out) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tiles));
  const __m128i even = _mm_and_si128(x, nibble);
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  write_colours(_mm_unpacklo_epi8(even, odd), low, high, out);
  write_colours(_mm_unpackhi_epi8(even, odd), low, high, out + 16);
}

// The eight pixels of each of `n` (at least 4) tiles, tile k at out + 8k,
// through the 16 background colours; four tiles a step, the last four
// written again where `n` is not a multiple of four.
[[gnu::target("ssse3")]] void write_tiles(const uint32_t* tiles, uint32_t n, const uint16_t* colours, uint16_t* out) {
  // The colours' low bytes and high bytes, as tables for byte shuffles.
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8));
  const __m128i byte = _mm_set1_epi16(0xFF);
  const __m128i low = _mm_packus_epi16(_mm_and_si128(first, byte), _mm_and_si128(second, byte));
  const __m128i high = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
  for (uint32_t k = 0; k + 4 <= n; k += 4) write_four_tiles(tiles + k, low, high, out + 8 * k);
  if ((n & 3) != 0) write_four_tiles(tiles + n - 4, low, high, out + 8 * (n - 4));
}

bool wide_tiles() { return __builtin_cpu_supports("ssse3"); }

// The groups of `words` (bit i: group i, drawn over tiles[i - 1] and
// tiles[i] moved by `shift`, its sprite row at rows + 8i) with sprite
// pixels merged, each to out + 8i through the 32 colours, as
// `Ppu::output_group` does one; whether a sprite-0 pixel met an opaque
// background pixel.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi")]] bool merge_sprite_groups(const uint32_t* tiles, uint64_t words,
                                                                                 const uint8_t* rows, unsigned shift,
                                                                                 uint32_t background,
                                                                                 const uint16_t* colours,
                                                                                 uint16_t* out) {
  // The colours' low and high bytes, 32 of each across two registers.
  const __m128i byte = _mm_set1_epi16(0xFF);
  __m128i c[4];
  for (unsigned i = 0; i < 4; ++i) c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8 * i));
  const __m128i low0 = _mm_packus_epi16(_mm_and_si128(c[0], byte), _mm_and_si128(c[1], byte));
  const __m128i low1 = _mm_packus_epi16(_mm_and_si128(c[2], byte), _mm_and_si128(c[3], byte));
  const __m128i high0 = _mm_packus_epi16(_mm_srli_epi16(c[0], 8), _mm_srli_epi16(c[1], 8));
  const __m128i high1 = _mm_packus_epi16(_mm_srli_epi16(c[2], 8), _mm_srli_epi16(c[3], 8));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __mmask16 hit = 0;
  for (; words != 0; words &= words - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctzll(words));
    uint64_t row;
    std::memcpy(&row, rows + 8 * i, 8);
    if (row == 0) continue;
    const auto nibbles = static_cast<uint32_t>((tiles[i - 1] | uint64_t{tiles[i]} << 32) >> shift) & background;
    // A byte per pixel: the background values, then where each layer shows.
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(nibbles));
    const __m128i bg = _mm_unpacklo_epi8(_mm_and_si128(x, nibble), _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    const __m128i s = _mm_cvtsi64_si128(static_cast<long long>(row));
    const __mmask16 opaque = _mm_test_epi8_mask(bg, _mm_set1_epi8(0x03));
    hit |= _mm_mask_test_epi8_mask(opaque, s, _mm_set1_epi8(0x40));
    const __mmask16 front =
        _mm_test_epi8_mask(s, _mm_set1_epi8(0x10)) & ~_mm_mask_test_epi8_mask(opaque, s, _mm_set1_epi8(0x20));
    const __m128i value = _mm_mask_blend_epi8(front, bg, _mm_and_si128(s, _mm_set1_epi8(0x1F)));
    const __m128i low = _mm_permutex2var_epi8(low0, value, low1);
    const __m128i high = _mm_permutex2var_epi8(high0, value, high1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_unpacklo_epi8(low, high));
  }
  return hit != 0;
}

bool wide_sprites() {
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
#else
void write_tiles(const uint32_t*, uint32_t, const uint16_t*, uint16_t*) {}
bool wide_tiles() { return false; }
bool merge_sprite_groups(const uint32_t*, uint64_t, const uint8_t*, unsigned, uint32_t, const uint16_t*, uint16_t*) {
  return false;
}
bool wide_sprites() { return false; }
#endif

}  // namespace ppu_tiles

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
  const auto spread_lanes = [](uint64_t s, unsigned shift) {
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
    if (background != 0 && groups >= 5 && ppu_tiles::wide_tiles()) {
      // T(1) to T(groups - 1) fall whole inside the run: written at their
      // own places, then the first and the last group over them as usual,
      // and the groups with sprite pixels.
      ppu_tiles::write_tiles(tiles, groups - 1, colours_.data(), out + ahead);
      draw_group();
      if constexpr (kSprites) {
        // Only the words a unit was laid out in (the row is the one
        // `lay_out_sprites` made for this run): a branch per sprite group
        // in place of one per group.
        const uint8_t* const first = sprites - 8;
        const uint64_t words = sprite_words_ & ((uint64_t{1} << (groups - 1)) - 2);
        if (words != 0 && ppu_tiles::wide_sprites()) {
          if (ppu_tiles::merge_sprite_groups(tiles, words, first, shift, background, colours_.data(), out)) {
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

// Whether a unit holding pattern bits shows or starts in dots 250-256 (an
// empty slot's unit, X = $FF, starts at dot 256 but shifts only zeros): a
// unit running now, or one waiting with its counter at 6 or less.
bool Ppu::sprites_in_last_group() const {
  const uint64_t held = load8(sprite_pattern_lo.data()) | load8(sprite_pattern_hi.data());
  // The plan holds and no unit starts here.
  if (sprite_quiet_ >= 7) return (sprite_shown_ & held) != 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(load8(sprite_x.data())));
  const __m128i waiting = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(load8(sprite_active.data()))), zero);
  const __m128i soon = _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(6)), zero);
  const __m128i empty = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(held)), zero);
  return (_mm_movemask_epi8(_mm_or_si128(empty, _mm_andnot_si128(soon, waiting))) & 0xFF) != 0xFF;
#else
  for (unsigned i = 0; i < 8; ++i) {
    if (((held >> (8 * i)) & 0xFF) != 0 && (sprite_active[i] || sprite_x[i] < 7)) return true;
  }
  return false;
#endif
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
    const uint8_t byte = p.nametable[(v >> 10) & 3][0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
    at_bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
    row = p.pattern[nt_byte >> 6] + ((nt_byte & 0x3F) << 4 | v >> 12);
  }
  pattern_lo = row[0];
  pattern_hi = row[8];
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
  const uint8_t byte = fetch(board, 0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7), d + 1);
  at_bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
  const unsigned pattern = (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12;
  pattern_lo = fetch(board, pattern, d + 3);
  pattern_hi = fetch(board, pattern | 8, d + 5);
  increment_x();
  if (d == 250) increment_y();
  reload_shifters();
  nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d + 7);
}

// Dots 321-340 of a visible line with rendering on, in one go, and the
// line's end: the first two tiles of the next line are fetched into the
// shifters.
[[gnu::always_inline]] inline void Ppu::line_tail_run(Mapper& board) {
  if (board.traits().fetch_tables ? !line_tail_tables(board) : !line_tail_pages(board)) line_tail_watched(board);
  sprite_active.fill(false);
  sprite_quiet_ = 0;
  dot = 341;
  end_line();
}

// The line tail's fetches when the board sees some of them. A board may
// watch only the first name fetch (the A12 fall after high sprite
// fetches): the rest then go through the pages.
[[gnu::noinline]] void Ppu::line_tail_watched(Mapper& board) {
  const bool named = board.traits().ppu_watch && !board.traits().fetch_tables;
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
  uint64_t shifters;
  std::memcpy(&shifters, &bg_shift_lo, 8);
  // Eight shifts and the reload in one word: the next tile's load of the
  // word then takes this store whole (narrow stores would stall it).
  shifters = ((shifters << 8) & 0xFF00FF00FF00FF00ull) | reload_bits();
  std::memcpy(&bg_shift_lo, &shifters, 8);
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
      const uint8_t byte = table[0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
      at_bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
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
    const unsigned byte = table[0x3C0 | ((addr >> 4) & 0x38) | ((addr >> 2) & 7)];
    const unsigned attribute = (byte >> ((addr & 2) | ((addr >> 4) & 4))) & 3;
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
    const uint8_t byte = fetch(board, 0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7), d + 2);
    at_bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
    const unsigned pattern = (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12;
    pattern_lo = fetch(board, pattern, d + 4);
    pattern_hi = fetch(board, pattern | 8, d + 6);
    take_tail_tile();
  }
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

void Ppu::blank_dot(uint32_t d) {
  // Rendering off: the backdrop, or the palette entry the address points at,
  // fills the line; the sprite counters still run.
  const unsigned entry = (v & 0x3F00) == 0x3F00 ? palette_index(v) : 0;
  const uint8_t grey = (mask & 1) ? 0x30 : 0x3F;
  frame_buffer[scanline * 256 + (d - 1)] = static_cast<uint16_t>((palette_ram[entry] & grey) | (mask >> 5) << 6);
  (void)step_sprite_counters();
}

// Dots `from` to `to` - 1 (within 1-256) of a visible line with rendering
// off, in one go: the fill colour cannot change inside a stretch, and the
// sprite units only count (nothing shifts their patterns).
void Ppu::blank_run(uint32_t from, uint32_t to) {
  const unsigned entry = (v & 0x3F00) == 0x3F00 ? palette_index(v) : 0;
  const uint8_t grey = (mask & 1) ? 0x30 : 0x3F;
  const auto colour = static_cast<uint16_t>((palette_ram[entry] & grey) | (mask >> 5) << 6);
  uint16_t* line = &frame_buffer[scanline * 256];
  std::fill(line + (from - 1), line + (to - 1), colour);
  count_sprite_units(to - from);
  dot = to;
}

// The X counters over `k` dots in one go, for stretches where no unit can
// show a pixel (a unit starting inside them shifts only zero bits): each
// waiting unit counts down and starts once it stands at 0.
[[gnu::noinline]] void Ppu::count_sprite_units(uint32_t k) {
  if (k <= sprite_quiet_) {
    // No unit starts: the plan still holds.
    if (sprite_waiting_ != 0) {
      uint64_t xs = load8(sprite_x.data());
      xs -= sprite_waiting_ * k;
      std::memcpy(sprite_x.data(), &xs, 8);
    }
    sprite_quiet_ -= k;
    return;
  }
#if defined(__SSE2__) && defined(__x86_64__)
  if (k - 1 < 255) {
    const __m128i zero = _mm_setzero_si128();
    const uint64_t active = load8(sprite_active.data());
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(load8(sprite_x.data())));
    const __m128i waiting = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(active)), zero);
    const __m128i starts =
        _mm_and_si128(waiting, _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(static_cast<char>(k - 1))), zero));
    const __m128i counted = _mm_subs_epu8(x, _mm_set1_epi8(static_cast<char>(k)));
    const auto xs = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(_mm_and_si128(waiting, counted), _mm_andnot_si128(waiting, x))));
    const uint64_t now_active = active | (static_cast<uint64_t>(_mm_cvtsi128_si64(starts)) & kLaneOnes);
    std::memcpy(sprite_x.data(), &xs, 8);
    std::memcpy(sprite_active.data(), &now_active, 8);
    plan_sprite_counters();
    return;
  }
#endif
  for (unsigned i = 0; i < 8; ++i) {
    if (sprite_active[i]) continue;
    if (sprite_x[i] >= k) {
      sprite_x[i] = static_cast<uint8_t>(sprite_x[i] - k);
    } else {
      sprite_x[i] = 0;
      sprite_active[i] = true;
    }
  }
  plan_sprite_counters();
}

// Counts the X counters of the units still waiting; returns the pattern bits
// of the active units (zero when no sprite can show or shift on this dot).
// Between activations every waiting counter just counts down, so that case
// is a single subtraction; the full step runs when a unit is due to start.
inline uint64_t Ppu::step_sprite_counters() {
  if (sprite_quiet_ != 0) [[likely]] {
    --sprite_quiet_;
    if (sprite_waiting_ != 0) {
      uint64_t xs = load8(sprite_x.data());
      xs -= sprite_waiting_;
      std::memcpy(sprite_x.data(), &xs, 8);
    }
  } else {
    sprite_counter_step();
  }
  return sprite_shown_ & (load8(sprite_pattern_lo.data()) | load8(sprite_pattern_hi.data()));
}

[[gnu::noinline]] void Ppu::sprite_counter_step() {
  Lanes active = load_lanes(sprite_active.data());
  Lanes xs = load_lanes(sprite_x.data());
  const Lanes waiting = (active == 0);  // 0xFF in waiting lanes
  const Lanes zero = (xs == 0);
  xs += waiting & ~zero;  // adds 0xFF: counts down by one
  active |= waiting & zero & 1;
  std::memcpy(sprite_x.data(), &xs, 8);
  std::memcpy(sprite_active.data(), &active, 8);
  plan_sprite_counters();
}

// Plans the steps until the next unit starts.
void Ppu::plan_sprite_counters() {
  uint64_t all;
  std::memcpy(&all, sprite_active.data(), 8);
  sprite_shown_ = all * 0xFF;
  sprite_waiting_ = (all ^ kLaneOnes);
  if (sprite_waiting_ == 0) {
    sprite_quiet_ = UINT32_MAX;
    return;
  }
#if defined(__SSE2__) && defined(__x86_64__)
  // The smallest counter of a waiting unit, active lanes read as $FF.
  __m128i x = _mm_cvtsi64_si128(static_cast<long long>(load8(sprite_x.data()) | sprite_shown_));
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 32));
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 16));
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 8));
  sprite_quiet_ = static_cast<uint32_t>(_mm_cvtsi128_si32(x)) & 0xFF;
#else
  uint32_t quiet = UINT32_MAX;
  for (int i = 0; i < 8; ++i) {
    if (!sprite_active[i] && sprite_x[i] < quiet) quiet = sprite_x[i];
  }
  sprite_quiet_ = quiet;
#endif
}

// Sprite output for one pixel when some active unit still holds pattern
// bits: shifts the active units and gives the final pixel value.
[[gnu::noinline]] unsigned Ppu::sprite_pixel(uint32_t x, unsigned bg) {
  const bool show = (mask & 0x10) && (x >= 8 || (mask & 0x04));
  unsigned sprite = 0;
  bool behind = false;
  for (unsigned i = 0; i < 8; ++i) {
    if (!sprite_active[i]) continue;
    const uint8_t plo = sprite_pattern_lo[i];
    const uint8_t phi = sprite_pattern_hi[i];
    sprite_pattern_lo[i] = static_cast<uint8_t>(plo << 1);
    sprite_pattern_hi[i] = static_cast<uint8_t>(phi << 1);
    if (!show || sprite != 0) continue;
    const unsigned p = (plo >> 7) | (phi >> 7) << 1;
    if (p == 0) continue;
    sprite = 0x10 | (sprite_attr[i] & 3u) << 2 | p;
    behind = (sprite_attr[i] & 0x20) != 0;
    if (i == 0 && sprite0_line && (bg & 3) != 0 && x != 255) sprite0_hit = true;
  }
  if (sprite != 0 && !(behind && (bg & 3) != 0)) return sprite;
  return bg;
}

void Ppu::tick_other(Mapper& board) {
  const uint32_t d = dot;
  if (scanline < 240) {
    if (render_mask != 0 && d != 0) {
      // Dots 257-340 of a visible line.
      if (d == 257 || (d >= 322 && d <= 337)) shift_background();
      fetch_background(board, d);
      if (d <= 320) {
        fetch_sprite(board, d, false);
      } else if (d == 339) {
        sprite_active.fill(false);
        sprite_quiet_ = 0;
      }
    }
  } else if (scanline == prerender_line) {
    tick_prerender(board);
  } else if (d == 1 && scanline == vblank_line) {
    start_vblank();
  }

  if (++dot >= 340) {
    if (dot == 341) {
      end_line();
    } else if (scanline == prerender_line && odd_frame && region == Region::Ntsc) {
      const uint8_t next = (mask_change && mask_change->countdown < 2) ? mask_change->value : render_mask;
      if (next != 0) {
        dot_skipped = true;
        end_line();
      }
    }
  }
}

void Ppu::tick_prerender(Mapper& board) {
  const uint32_t d = dot;
  if (render_mask != 0 && d != 0) {
    if ((d >= 2 && d <= 257) || (d >= 322 && d <= 337)) shift_background();
    fetch_background(board, d);
    if (d >= 257 && d <= 320) {
      fetch_sprite(board, d, true);
      if (d >= 280 && d <= 304) v = static_cast<uint16_t>((v & 0x841F) | (t & 0x7BE0));
    } else if (d == 339) {
      sprite_active.fill(false);
      sprite_quiet_ = 0;
    }
  }
  if (d == 1) {
    vblank = false;
    sprite0_hit = false;
    sprite_overflow = false;
    nmi_output = false;
  }
}

void Ppu::start_vblank() {
  if (vblank_suppress) {
    nmi_output = vblank && (ctrl & 0x80);
  } else {
    vblank = true;
    nmi_output = (ctrl & 0x80) != 0;
  }
  vblank_suppress = false;
  frame_done = true;
}

void Ppu::end_line() {
  line_clock += dot * dot_divider;
  dot = 0;
  if (++scanline > prerender_line) end_frame();
}

void Ppu::end_frame() {
  scanline = 0;
  line_hits_height_ = 0;
  ++frame;
  odd_frame = !odd_frame;
  const uint32_t dots = (prerender_line + 1) * 341 - (dot_skipped ? 1 : 0);
  frame_phase = static_cast<uint8_t>((frame_phase + dots) % 3);
  dot_skipped = false;
  const uint32_t now = static_cast<uint32_t>(frame);
  for (int b = 0; b < 8; ++b) {
    if ((io_latch >> b) & 1) {
      if (now - latch_refresh[b] >= 36) io_latch = static_cast<uint8_t>(io_latch & ~(1u << b));
    }
  }
}

inline void Ppu::shift_background() {
  bg_shift_lo = static_cast<uint16_t>(bg_shift_lo << 1);
  bg_shift_hi = static_cast<uint16_t>(bg_shift_hi << 1);
  at_shift_lo = static_cast<uint16_t>(at_shift_lo << 1);
  at_shift_hi = static_cast<uint16_t>(at_shift_hi << 1);
}

// The low bytes `reload_shifters` puts in the four shifters, as one word.
inline uint64_t Ppu::reload_bits() const {
  return pattern_lo | uint64_t{pattern_hi} << 16 | ((at_bits & 1) ? 0xFFull << 32 : 0) |
         ((at_bits & 2) ? 0xFFull << 48 : 0);
}

inline void Ppu::reload_shifters() {
  bg_shift_lo = static_cast<uint16_t>((bg_shift_lo & 0xFF00) | pattern_lo);
  bg_shift_hi = static_cast<uint16_t>((bg_shift_hi & 0xFF00) | pattern_hi);
  at_shift_lo = static_cast<uint16_t>((at_shift_lo & 0xFF00) | ((at_bits & 1) ? 0xFF : 0));
  at_shift_hi = static_cast<uint16_t>((at_shift_hi & 0xFF00) | ((at_bits & 2) ? 0xFF : 0));
}

void Ppu::increment_x() {
  if ((v & 0x1F) == 31) {
    v = static_cast<uint16_t>((v & ~0x1F) ^ 0x400);
  } else {
    ++v;
  }
}

void Ppu::increment_y() {
  if ((v & 0x7000) != 0x7000) {
    v = static_cast<uint16_t>(v + 0x1000);
    return;
  }
  v &= 0x0FFF;
  unsigned y = (v >> 5) & 31;
  if (y == 29) {
    y = 0;
    v ^= 0x800;
  } else if (y == 31) {
    y = 0;
  } else {
    ++y;
  }
  v = static_cast<uint16_t>((v & ~0x3E0) | y << 5);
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
      const uint8_t byte = fetch(board, 0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7), d);
      at_bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
      break;
    }
    case 5: pattern_lo = fetch(board, (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12, d); break;
    case 7: pattern_hi = fetch(board, (ctrl & 0x10) << 8 | nt_byte << 4 | v >> 12 | 8, d); break;
    default: break;
  }
}

void Ppu::fetch_background(Mapper& board, uint32_t d) {
  if (d <= 256 || (d >= 321 && d <= 336)) {
    fetch_tile(board, d);
  } else if (d == 257) {
    reload_shifters();
    v = static_cast<uint16_t>((v & 0xFBE0) | (t & 0x041F));
  } else if (d == 337) {
    reload_shifters();
    nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
  } else if (d == 339) {
    nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
  }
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

namespace {

// Every fourth bit from bit 0.
constexpr uint64_t kEveryFourth = 0x1111111111111111ull;

}  // namespace

// Which sprites would be in range on the line if byte `phase` of each were
// read as its Y byte: bit k for sprite k, y <= line < y + h. Worked out
// once per phase and run.
uint64_t Ppu::OamRange::sprites(unsigned phase) {
  if ((have >> phase) & 1) return bits[phase];
  // y in [lo, line]: y - lo <= line - lo as unsigned bytes.
  const unsigned lo = line + 1 >= h ? line + 1 - h : 0;
  const auto span = static_cast<uint8_t>(line - lo);
  uint64_t found = 0;
#if defined(__SSE2__)
  // Byte `phase` of each sprite to the low byte of its 32-bit lane, the
  // lanes of 16 sprites packed into one register.
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(24 - 8 * phase));
  const __m128i down = _mm_cvtsi32_si128(24);
  const __m128i base = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i top = _mm_set1_epi8(static_cast<char>(span));
  const auto lane = [&](unsigned at) {
    __m128i x;
    std::memcpy(&x, &oam[at], 16);
    return _mm_srl_epi32(_mm_sll_epi32(x, up), down);
  };
  for (unsigned b = 0; b < 4; ++b) {
    const unsigned at = b * 64;
    const __m128i y =
        _mm_packus_epi16(_mm_packs_epi32(lane(at), lane(at + 16)), _mm_packs_epi32(lane(at + 32), lane(at + 48)));
    const __m128i off = _mm_sub_epi8(y, base);
    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(off, top), off);
    found |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(in))} << (16 * b);
  }
#else
  for (unsigned k = 0; k < 64; ++k) {
    if (static_cast<uint8_t>(oam[4 * k + phase] - lo) <= span) found |= uint64_t{1} << k;
  }
#endif
  have |= 1u << phase;
  bits[phase] = found;
  return found;
}

// The sprite evaluation of dots `from` to `to` - 1 (within 1-256), as
// `evaluate_sprites` dot by dot would leave it. Nothing can look at the
// evaluation inside a stretch, so the clearing dots become one fill, the
// scan runs as a tight loop and the idle dots after it become arithmetic.
void Ppu::evaluate_run(uint32_t from, uint32_t to) {
  uint32_t d = from;
  OamRange in_range{oam, scanline, (ctrl & 0x20) ? 16u : 8u};
  if (d <= 64) {
    const uint32_t end = to < 65 ? to : 65;
    if (d >= end) return;
    oam_latch = 0xFF;
    // Even dots e clear byte e / 2 - 1.
    const uint32_t first = d + (d & 1);
    if (first < end) std::memset(&secondary_oam[first / 2 - 1], 0xFF, (end - first + 1) / 2);
    d = end;
  }
  if (d >= to) return;
  if (d == 65 && to == 257 && oam_addr == 0 && evaluate_line(in_range)) return;
  if ((d & 1) == 0) evaluate_sprites(d++);
  // d is odd from here: each pass is a latch dot and the step after it.
  for (; d + 1 < to; d += 2) {
    if (d == 65) begin_evaluation();
    if ((eval_state == 0 && d != 65) || (eval_state == 2 && (eval_m == 0 || eval_m >= 4))) {
      // Looking for the next sprite in range (or, with eight found, for the
      // overflow): each pass reads a Y byte and moves on unless it is in
      // range. While looking for a free slot's sprite the byte lands in
      // that slot; the overflow search steps through OAM diagonally.
      const uint32_t passes = (to - d) / 2;
      const bool overflow_search = eval_state == 2;
      auto n = static_cast<uint8_t>(eval_n);
      uint32_t done = 0;
      uint8_t latch = oam_latch;
      bool last = false;
      const unsigned sprite = n >> 2;
      const unsigned byte = n & 3;
      const uint64_t ahead = ~uint64_t{0} << sprite;
      if (!overflow_search) {
        // Y bytes n, n + 4, ... up to the end of OAM: only the first one in
        // range stops the scan.
        const uint32_t to_end = 64 - sprite;
        const uint32_t limit = std::min(passes, to_end);
        const uint64_t hits = in_range.sprites(byte) & ahead;
        const uint32_t first = hits != 0 ? static_cast<uint32_t>(__builtin_ctzll(hits)) - sprite : to_end;
        done = std::min(first, limit);
        if (done != 0) {
          latch = oam[n + 4 * (done - 1)];
          last = done == to_end;
          n = static_cast<uint8_t>(n + 4 * done);
        }
      } else {
        // The overflow search reads byte (b + k) & 3 of sprite s + k: byte
        // p of the sprites s' with s' - p = s - b (mod 4).
        const uint32_t to_end = 64 - sprite;
        uint64_t hits = 0;
        for (unsigned p = 0; p < 4; ++p) hits |= in_range.sprites(p) & (kEveryFourth << ((sprite - byte + p) & 3));
        hits &= ahead;
        const uint32_t first = hits != 0 ? static_cast<uint32_t>(__builtin_ctzll(hits)) - sprite : to_end;
        done = std::min({first, passes, to_end});
        if (done != 0) {
          const unsigned before = done - 1;
          latch = oam[((sprite + before) << 2 | ((byte + before) & 3)) & 0xFF];
          last = done == to_end;
          n = static_cast<uint8_t>((sprite + done) << 2 | ((byte + done) & 3));
        }
      }
      if (done != 0) {
        oam_latch = latch;
        if (!overflow_search) secondary_oam[(sprites_found * 4u) & 31] = latch;
        eval_n = n;
        if (last) eval_state = 3;
        d += 2 * done;
        if (d + 1 >= to) break;
      }
    } else if (eval_state == 1 && eval_m == 1 && d + 6 < to) {
      // The three bytes after an in-range Y, copied in three passes.
      const unsigned slot = (sprites_found * 4u) & 31;
      for (unsigned m = 1; m < 4; ++m) {
        oam_latch = oam[eval_n];
        secondary_oam[(slot + m) & 31] = oam_latch;
        eval_n = static_cast<uint8_t>(eval_n + 1);
      }
      eval_m = 4;
      ++sprites_found;
      if (eval_n < 4) {
        eval_state = 3;
      } else if (sprites_found == 8) {
        eval_state = 2;
      } else {
        eval_state = 0;
      }
      d += 6;
      if (d + 1 >= to) break;
    }
    oam_latch = oam[eval_n];
    if (eval_state == 3) {
      // Only the index moves: k passes read k latches four apart.
      const uint32_t k = (to - d) / 2;
      oam_latch = oam[static_cast<uint8_t>(eval_n + 4 * (k - 1))];
      eval_n = static_cast<uint8_t>(eval_n + 4 * k);
      d += 2 * k;
      break;
    }
    step_evaluation(d + 1);
  }
  if (d < to) evaluate_sprites(d);
}

// Dots 65-256 in one go when the scan starts at sprite 0 and finds fewer
// than eight sprites in range (no overflow search): each sprite is a pass
// (its Y byte), each one in range three passes more (its other bytes), and
// the passes left after the last sprite only step the index. False
// (nothing done) otherwise.
bool Ppu::evaluate_line(OamRange& in_range) {
  uint64_t hits;
  if (in_range.line < 240) [[likely]] {
    if (line_hits_height_ != in_range.h) [[unlikely]]
      fill_line_hits(in_range.h);
    hits = line_hits_[in_range.line];
  } else {
    hits = in_range.sprites(0);
  }
  // Bit count without a library call (the build targets the base x86-64).
  uint64_t c = hits - ((hits >> 1) & 0x5555555555555555ull);
  c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  const auto found = static_cast<unsigned>((c * kLaneOnes) >> 56);
  if (found >= 8) return false;
  unsigned slot = 0;
  for (uint64_t left = hits; left != 0; left &= left - 1, slot += 4) {
    std::memcpy(&secondary_oam[slot], &oam[4 * static_cast<unsigned>(__builtin_ctzll(left))], 4);
  }
  // Every Y read after the last copy lands in the next free slot; the last
  // of them is sprite 63's, unless that sprite was copied.
  if (!((hits >> 63) & 1)) secondary_oam[slot] = oam[252];
  sprite0_next = (hits & 1) != 0;
  sprites_found = static_cast<uint8_t>(found);
  eval_m = found != 0 ? 4 : 0;
  eval_state = 3;
  const unsigned idle = 96 - (64 + 3 * found);
  oam_latch = oam[(4 * (idle - 1)) & 0xFF];
  eval_n = static_cast<uint8_t>(4 * idle);
  return true;
}

// The sprites in range on each visible line, by their Y bytes as OAM holds
// them now: a pass over the 64 sprites in place of a test of all of them
// on every line. Kept until OAM is written, the sprite height changes or
// the frame ends (which also covers direct changes to `oam`).
[[gnu::noinline]] void Ppu::fill_line_hits(unsigned h) {
  std::memset(line_hits_.data(), 0, 240 * sizeof(uint64_t));
  for (unsigned k = 0; k < 64; ++k) {
    const unsigned y = oam[4 * k];
    if (y >= 240) continue;
    // Lines past 239 land in the spare entries, never read.
    uint64_t* lines = &line_hits_[y];
    const uint64_t bit = uint64_t{1} << k;
    if (h == 16) {
#pragma GCC unroll 16
      for (unsigned r = 0; r < 16; ++r) lines[r] |= bit;
    } else {
#pragma GCC unroll 8
      for (unsigned r = 0; r < 8; ++r) lines[r] |= bit;
    }
  }
  line_hits_height_ = static_cast<uint8_t>(h);
}

void Ppu::evaluation_step(uint32_t d) { step_evaluation(d); }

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
      if (eval_m == 4) {
        ++sprites_found;
        if (eval_n < 4) {
          eval_state = 3;
        } else if (sprites_found == 8) {
          eval_state = 2;
        } else {
          eval_state = 0;
        }
      }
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

void Ppu::fetch_sprite(Mapper& board, uint32_t d, bool prerender) {
  const uint32_t rel = d - 257;
  oam_addr = 0;
  if (rel == 0) {
    sprite_count = prerender ? 8 : sprites_found;
    sprite0_line = sprite0_next;
  }
  const uint32_t phase = rel & 7;
  if (phase == 0 || phase == 2) {
    (void)fetch(board, 0x2000 | (v & 0x0FFF), d);
    return;
  }
  if (phase != 4 && phase != 6) return;

  const uint32_t i = rel >> 3;
  const uint8_t* s = &secondary_oam[i * 4];
  const uint8_t y = s[0];
  const uint8_t tile = s[1];
  const uint8_t attr = s[2];
  const unsigned h = (ctrl & 0x20) ? 16 : 8;
  const uint16_t row = static_cast<uint16_t>((prerender ? (scanline & 0xFF) : scanline) - y);
  unsigned r = row & (h - 1);
  if (attr & 0x80) r = (h - 1) - r;
  unsigned addr;
  if (h == 8) {
    addr = (ctrl & 0x08) << 9 | tile << 4 | r;
  } else {
    addr = (tile & 1u) << 12 | ((tile & 0xFEu) + (r >> 3)) << 4 | (r & 7);
  }
  if (phase == 6) addr |= 8;
  uint8_t byte = fetch(board, addr & 0x3FFF, d);
  if (i >= sprite_count || (prerender && row >= h)) byte = 0;
  if (attr & 0x40) byte = reverse_bits(byte);
  if (phase == 4) {
    sprite_pattern_lo[i] = byte;
  } else {
    sprite_pattern_hi[i] = byte;
    sprite_attr[i] = attr;
    sprite_x[i] = s[3];
    sprite_quiet_ = 0;
  }
}

// ---------------------------------------------------------------------------
// Registers

void Ppu::refresh_latch(uint8_t bits) {
  const uint32_t now = static_cast<uint32_t>(frame);
  for (int b = 0; b < 8; ++b) {
    if ((bits >> b) & 1) latch_refresh[b] = now;
  }
}

void Ppu::advance_v(Mapper& board) {
  if (rendering()) {
    increment_x();
    increment_y();
  } else {
    v = static_cast<uint16_t>((v + ((ctrl & 0x04) ? 32 : 1)) & 0x7FFF);
    board.ppu_address_changed(v & 0x3FFF);
  }
}

void Ppu::write_register(uint8_t reg, uint8_t value, Mapper& board) {
  reg &= 7;
  board.ppu_register_written(reg, value);
  io_latch = value;
  refresh_latch(0xFF);
  switch (reg) {
    case 0:
      ctrl = value;
      t = static_cast<uint16_t>((t & 0xF3FF) | (value & 3) << 10);
      nmi_output = (value & 0x80) && vblank;
      break;
    case 1:
      mask = value;
      mask_change = MaskChange{static_cast<uint8_t>(value & 0x18), 3};
      break;
    case 2: break;
    case 3: oam_addr = value; break;
    case 4:
      if (rendering()) {
        oam_addr = static_cast<uint8_t>((oam_addr & 0xFC) + 4);
      } else {
        oam[oam_addr] = (oam_addr & 3) == 2 ? (value & 0xE3) : value;
        ++oam_addr;
        line_hits_height_ = 0;
      }
      break;
    case 5:
      if (!write_toggle) {
        fine_x = value & 7;
        t = static_cast<uint16_t>((t & 0xFFE0) | value >> 3);
      } else {
        t = static_cast<uint16_t>((t & 0x8C1F) | (value & 7) << 12 | (value >> 3) << 5);
      }
      write_toggle = !write_toggle;
      break;
    case 6:
      if (!write_toggle) {
        t = static_cast<uint16_t>((t & 0x00FF) | (value & 0x3F) << 8);
      } else {
        t = static_cast<uint16_t>((t & 0x7F00) | value);
        v = t;
        if (!rendering()) board.ppu_address_changed(v & 0x3FFF);
      }
      write_toggle = !write_toggle;
      break;
    default: {
      const uint16_t addr = v & 0x3FFF;
      if (addr >= 0x3F00) {
        palette_ram[palette_index(addr)] = value & 0x3F;
      } else {
        board.ppu_write(addr, value, nametable_ram);
      }
      advance_v(board);
      break;
    }
  }
}

uint8_t Ppu::read_register(uint8_t reg, Mapper& board) {
  switch (reg & 7) {
    case 2: {
      uint8_t value = static_cast<uint8_t>(vblank << 7 | sprite0_hit << 6 | sprite_overflow << 5 | (io_latch & 0x1F));
      if (dot == 1) {
        if (scanline == prerender_line) value &= 0x9F;
        if (scanline == vblank_line) vblank_suppress = true;
      }
      vblank = false;
      write_toggle = false;
      nmi_output = false;
      io_latch = value;
      refresh_latch(0xE0);
      return value;
    }
    case 4: {
      const uint8_t value = oam_data();
      io_latch = value;
      refresh_latch(0xFF);
      return value;
    }
    case 7: {
      const uint16_t addr = v & 0x3FFF;
      uint8_t value;
      if (addr >= 0x3F00) {
        const uint8_t grey = (mask & 1) ? 0x30 : 0x3F;
        value = static_cast<uint8_t>((io_latch & 0xC0) | (palette_ram[palette_index(addr)] & grey));
        read_buffer = board.ppu_read(static_cast<uint16_t>(addr - 0x1000), nametable_ram);
        io_latch = value;
        refresh_latch(0x3F);
      } else {
        value = read_buffer;
        pending_read = PendingRead{addr, 4};
        io_latch = value;
        refresh_latch(0xFF);
      }
      advance_v(board);
      return value;
    }
    default: return io_latch;
  }
}

uint8_t Ppu::oam_data() const {
  if (!rendering()) return oam[oam_addr];
  const uint32_t e = dot == 0 ? 340 : dot - 1;
  const bool visible = scanline < 240;
  if (e >= 1 && e <= 64) return visible ? 0xFF : oam[oam_addr];
  if (e >= 65 && e <= 256) return visible ? oam_latch : oam[oam_addr];
  if (e >= 257 && e <= 320) {
    const uint32_t rel = e - 257;
    const uint32_t m = (rel & 7) < 3 ? (rel & 7) : 3;
    return secondary_oam[(rel >> 3) * 4 + m];
  }
  return secondary_oam[0];
}

uint8_t Ppu::peek_register(uint8_t reg) const {
  switch (reg & 7) {
    case 2: return static_cast<uint8_t>(vblank << 7 | sprite0_hit << 6 | sprite_overflow << 5 | (io_latch & 0x1F));
    case 4: return oam[oam_addr];
    default: return io_latch;
  }
}

}  // namespace nes
