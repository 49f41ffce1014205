// Feedback shift registers of the sound units, run many shifts at once.
#pragma once

#include <cstdint>

namespace nes {

// A `width`-bit register shifted right `w` times, each shift's new top bit
// the exclusive or of bits 0 and `tap`. That new bit is the xor of two bits
// `tap` apart in the bit sequence, so up to width - tap shifts take all their
// new bits from the register as it stands: a long run goes in strides of
// that many instead of one dependent shift after another.
inline uint32_t xor_shifted_by(uint32_t v, unsigned width, unsigned tap, uint64_t w) {
  const unsigned stride = width - tap;
  for (; w >= stride; w -= stride) {
    const uint32_t fresh = (v ^ (v >> tap)) & ((1u << stride) - 1);
    v = (v >> stride) | fresh << (width - stride);
  }
  if (w != 0) {
    const auto k = static_cast<unsigned>(w);
    const uint32_t fresh = (v ^ (v >> tap)) & ((1u << k) - 1);
    v = (v >> k) | fresh << (width - k);
  }
  return v;
}

}  // namespace nes
