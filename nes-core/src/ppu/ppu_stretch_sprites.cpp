// The picture processor's sprite side over a stretch of dots: the eight
// sprite units laid out as a row of pixels for the group drawing
// (ppu_stretch_groups.cpp), stepped or only counted past many dots at
// once, and the sprite evaluation of dots 1-256 as a scan of OAM in place
// of one step a dot. The same results as `sprite_pixel`, the counters'
// step (ppu.cpp) and `evaluate_sprites` (ppu_dot.h) dot by dot.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "ppu/ppu.h"
#include "ppu/ppu_dot.h"
#include "ppu/ppu_vector.h"

namespace nes {

using ppu_vector::kByteSpread;
using ppu_vector::kLaneOnes;
using ppu_vector::load8;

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

namespace {

#if defined(__SSE2__) && defined(__x86_64__)
struct CountedLanes {
  __m128i x;
  __m128i waiting;
  __m128i starts;
};

// The eight X counters over k dots (1-255) at once: a waiting unit counts
// down and starts once it stands at 0. Gives the counters as they were and
// the lanes that were waiting and that start, for shifts to follow.
[[gnu::always_inline]] inline CountedLanes count_lanes(std::array<uint8_t, 8>& sprite_x,
                                                       std::array<bool, 8>& sprite_active, uint32_t k) {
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
  return {x, waiting, starts};
}
#endif

}  // namespace

// The sprite units over `k` dots of output: a waiting unit counts down and
// starts once at 0, an active unit shifts out one pattern bit per dot.
void Ppu::step_sprite_units(uint32_t k) {
#if defined(__SSE2__) && defined(__x86_64__)
  if (k - 1 < 255) {
    // The counters of all eight at once; then the shifts, by k for an
    // active unit and by what is left of the k dots after its start for
    // one that starts.
    const auto [x, waiting, starts] = count_lanes(sprite_x, sprite_active, k);
    const __m128i zero = _mm_setzero_si128();
    const __m128i span = _mm_set1_epi8(static_cast<char>(k));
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
    (void)count_lanes(sprite_x, sprite_active, k);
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
      sprite_copied();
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

}  // namespace nes
