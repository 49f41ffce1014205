// The picture processor's vector helpers: bytes handled eight at a time in
// a 64-bit word, the bit-spreading tables that turn pattern bytes into
// pixel values, and the wide kernels (ppu_vector.cpp) that the stretch path
// (ppu_stretch*.cpp) chooses at run time. The reference dot (ppu.cpp,
// ppu_dot.h) uses only the eight-byte words and `reverse_bits`.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace nes::ppu_vector {

// A one in the low bit of each of the eight bytes of a word.
inline constexpr uint64_t kLaneOnes = 0x0101010101010101ull;

// Eight bytes (of the sprite units' arrays, say) as one word.
inline uint64_t load8(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

using Lanes = uint8_t __attribute__((vector_size(8)));

inline Lanes load_lanes(const void* p) {
  Lanes x;
  std::memcpy(&x, p, 8);
  return x;
}

// A pattern byte mirrored, for a sprite flipped horizontally.
constexpr uint8_t reverse_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// A byte's bits spread `kStride` bits apart from bit 0 up, bit 7 first: a
// pattern byte as one bit of each pixel's value.
template <class T, unsigned kStride>
constexpr std::array<T, 256> make_spread() {
  std::array<T, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    T v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= T((b >> (7 - i)) & 1u) << (kStride * i);
    t[b] = v;
  }
  return t;
}
// Bit 7 to nibble 0: a pixel value per nibble.
inline constexpr std::array<uint32_t, 256> kNibbleSpread = make_spread<uint32_t, 4>();
// Bit 7 to byte 0: a pixel value per byte.
inline constexpr std::array<uint64_t, 256> kByteSpread = make_spread<uint64_t, 8>();

// Pattern bytes as they are (0) and mirrored (1), for horizontal flips.
constexpr std::array<std::array<uint8_t, 256>, 2> make_flip() {
  std::array<std::array<uint8_t, 256>, 2> t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[0][b] = static_cast<uint8_t>(b);
    t[1][b] = reverse_bits(static_cast<uint8_t>(b));
  }
  return t;
}
inline constexpr std::array<std::array<uint8_t, 256>, 2> kFlip = make_flip();

// The wide kernels of the group drawing, for processors that have the
// instructions (asked once per call through `wide_tiles` and
// `wide_sprites`; both false off x86-64).

// The eight pixels of each of `n` (at least 4) tiles, tile k at out + 8k,
// through the 16 background colours; four tiles a step, the last four
// written again where `n` is not a multiple of four. Needs SSSE3.
void write_tiles(const uint32_t* tiles, uint32_t n, const uint16_t* colours, uint16_t* out);

// The groups of `words` (bit i: group i, drawn over tiles[i - 1] and
// tiles[i] moved by `shift`, its sprite row at rows + 8i) with sprite
// pixels merged, each to out + 8i through the 32 colours, as
// `Ppu::output_group` does one; whether a sprite-0 pixel met an opaque
// background pixel. Needs AVX-512 VBMI, BW and VL.
bool merge_sprite_groups(const uint32_t* tiles, uint64_t words, const uint8_t* rows, unsigned shift,
                         uint32_t background, const uint16_t* colours, uint16_t* out);

#if defined(__x86_64__)
inline bool wide_tiles() { return __builtin_cpu_supports("ssse3"); }
inline bool wide_sprites() {
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
#else
inline bool wide_tiles() { return false; }
inline bool wide_sprites() { return false; }
#endif

}  // namespace nes::ppu_vector
