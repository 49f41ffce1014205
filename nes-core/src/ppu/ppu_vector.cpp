// The wide kernels of the picture processor's group drawing, compiled for
// the instruction sets they need and called only where the processor has
// them (`wide_tiles`, `wide_sprites` in ppu_vector.h).
#include "ppu/ppu_vector.h"

#include "common/vector_intrinsics.h"

namespace nes::ppu_vector {

#if defined(__x86_64__)
// Sixteen pixel values (bytes) through the colour tables to out[0..16).
[[gnu::target("ssse3"), gnu::always_inline]] inline void write_colours(__m128i values, __m128i low, __m128i high,
                                                                       uint16_t* out) {
  const __m128i l = _mm_shuffle_epi8(low, values);
  const __m128i h = _mm_shuffle_epi8(high, values);
  // Interleaving puts each colour's low byte before its high byte, the order a little-endian
  // uint16_t has in memory.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(l, h));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(l, h));
}

// Four tiles (pixel i in nibble i) to out[0..32).
[[gnu::target("ssse3"), gnu::always_inline]] inline void write_four_tiles(const uint32_t* tiles, __m128i low,
                                                                          __m128i high, uint16_t* out) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tiles));
  const __m128i even = _mm_and_si128(x, nibble);
  // The shift works on 16-bit lanes, so bits of a neighbouring byte slide in and the mask drops
  // them. A byte 0xBA gives pixel A in `even`, then B in `odd`.
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  write_colours(_mm_unpacklo_epi8(even, odd), low, high, out);
  write_colours(_mm_unpackhi_epi8(even, odd), low, high, out + 16);
}

[[gnu::target("ssse3")]] void write_tiles(const uint32_t* tiles, uint32_t n, const uint16_t* colours, uint16_t* out) {
  // The colours' low bytes and high bytes, as tables for byte shuffles.
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8));
  const __m128i byte = _mm_set1_epi16(0xFF);
  // The pack saturates, so the high bytes are masked off first: 0x1234 would otherwise become
  // 0xFF, not 0x34.
  const __m128i low = _mm_packus_epi16(_mm_and_si128(first, byte), _mm_and_si128(second, byte));
  const __m128i high = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
  for (uint32_t k = 0; k + 4 <= n; k += 4) write_four_tiles(tiles + k, low, high, out + 8 * k);
  // With n = 10 the loop draws tiles 0 to 7 and this step tiles 6 to 9, writing 6 and 7 again with
  // the same pixels. Below 4, n - 4 would wrap.
  if ((n & 3) != 0) write_four_tiles(tiles + n - 4, low, high, out + 8 * (n - 4));
}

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
    // With no sprite pixel in the group, nothing is stored and `out` keeps what it held.
    if (row == 0) continue;
    // Two neighbouring tiles form a 64-bit strip, and the shift counts bits, four a pixel: 12
    // takes pixels 3 to 7 of tiles[i - 1], then 0 to 2 of tiles[i]. Zero bits in `background`
    // blank pixels to value 0.
    const auto nibbles = static_cast<uint32_t>((tiles[i - 1] | uint64_t{tiles[i]} << 32) >> shift) & background;
    // A byte per pixel: the background values, then where each layer shows.
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(nibbles));
    const __m128i bg = _mm_unpacklo_epi8(_mm_and_si128(x, nibble), _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    const __m128i s = _mm_cvtsi64_si128(static_cast<long long>(row));
    // Only the low two bits decide, so values 4, 8 and 12 are as transparent as 0.
    const __mmask16 opaque = _mm_test_epi8_mask(bg, _mm_set1_epi8(0x03));
    // The hit does not depend on `front`, so a sprite pixel hidden behind the background still
    // counts.
    hit |= _mm_mask_test_epi8_mask(opaque, s, _mm_set1_epi8(0x40));
    // A sprite byte 0x35 has 0x10 and 0x20 set: it gives way to an opaque background pixel, but
    // shows over a transparent one as colour 0x15.
    const __mmask16 front =
        _mm_test_epi8_mask(s, _mm_set1_epi8(0x10)) & ~_mm_mask_test_epi8_mask(opaque, s, _mm_set1_epi8(0x20));
    const __m128i value = _mm_mask_blend_epi8(front, bg, _mm_and_si128(s, _mm_set1_epi8(0x1F)));
    // Bit 4 of the value picks the register and the low four bits the byte: 0x15 takes byte 5 of
    // `low1`, for colour 21.
    const __m128i low = _mm_permutex2var_epi8(low0, value, low1);
    const __m128i high = _mm_permutex2var_epi8(high0, value, high1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_unpacklo_epi8(low, high));
  }
  return hit != 0;
}
#else
// Off x86-64 these only satisfy the declarations and draw nothing; `wide_tiles` and `wide_sprites`
// return false there, and callers must heed them.
void write_tiles(const uint32_t*, uint32_t, const uint16_t*, uint16_t*) {}
bool merge_sprite_groups(const uint32_t*, uint64_t, const uint8_t*, unsigned, uint32_t, const uint16_t*, uint16_t*) {
  return false;
}
#endif

}  // namespace nes::ppu_vector
