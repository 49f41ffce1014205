// The fetches of one rendered line, made straight on a board, for the
// board tests that run without a picture processor.
#pragma once

#include <cstdint>

#include "mappers/mapper.h"

namespace nes::testing {

// One rendered line's fetches in their order: backgrounds from $0000,
// 8x8 sprites from $1000, the two name fetches at the line's end.
// `after_each` runs after every fetch (to tick the board between them).
template <class AfterEach>
void fetch_line(Mapper& m, NametableRam& nt, unsigned line, AfterEach&& after_each) {
  const auto fetch = [&](uint16_t addr) {
    const uint8_t byte = m.ppu_read(addr, nt);
    after_each();
    return byte;
  };
  const auto name = static_cast<uint16_t>(0x2000 | ((line / 8) * 32));
  for (unsigned tile = 0; tile < 34; ++tile) {
    if (tile == 32) {
      for (unsigned s = 0; s < 8; ++s) {
        fetch(0x2000);
        fetch(0x2000);
        fetch(static_cast<uint16_t>(0x1000 | (s * 16) | (line & 7)));
        fetch(static_cast<uint16_t>(0x1008 | (s * 16) | (line & 7)));
      }
    }
    const uint8_t t = fetch(static_cast<uint16_t>(name + tile % 32));
    fetch(static_cast<uint16_t>(0x23C0 | ((line / 32) * 8) | ((tile % 32) / 4)));
    fetch(static_cast<uint16_t>((t << 4) | (line & 7)));
    fetch(static_cast<uint16_t>((t << 4) | 8 | (line & 7)));
  }
  fetch(name);
  fetch(name);
}

inline void fetch_line(Mapper& m, NametableRam& nt, unsigned line) {
  fetch_line(m, nt, line, [] {});
}

}  // namespace nes::testing
