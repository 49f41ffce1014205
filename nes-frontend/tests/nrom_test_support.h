// A console for tests that need a machine but no particular game.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/nes.h"

namespace larkspire::test {

// A 16 KB NROM image whose program loops on itself at $8000.
inline std::vector<uint8_t> looping_nrom() {
  std::vector<uint8_t> img(16 + 16384 + 8192, 0);
  const uint8_t header[] = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0};
  std::copy(std::begin(header), std::end(header), img.begin());
  uint8_t* prg = img.data() + 16;
  prg[0] = 0x4C;  // JMP $8000
  prg[1] = 0x00;
  prg[2] = 0x80;
  prg[0x3FFC] = 0x00;  // reset vector
  prg[0x3FFD] = 0x80;
  return img;
}

inline nes::Nes looping_console() {
  auto n = nes::Nes::from_image(looping_nrom());
  EXPECT_TRUE(n) << n.error().full();
  return std::move(*n);
}

}  // namespace larkspire::test
