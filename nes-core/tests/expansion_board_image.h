// Boards built from generated images (see `ines_image`) and helpers that run
// them, for the expansion-board tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "mappers/fast_board.h"
#include "mappers/mapper.h"

namespace nes::testing {

// The board the factory builds for the image; fails the test when refused.
inline std::unique_ptr<Mapper> expansion_board(const ImageSpec& s) {
  auto cart = parse_ines(ines_image(s));
  EXPECT_TRUE(cart.has_value()) << "mapper " << s.mapper;
  if (!cart) return nullptr;
  auto board = create_mapper(std::move(*cart));
  EXPECT_TRUE(board.has_value()) << "mapper " << s.mapper << ": " << (board ? "" : board.error().message());
  if (!board) return nullptr;
  return std::move(*board);
}

// Audio levels of `cycles` CPU cycles: tick first, then sample, as the bus does.
inline std::vector<float> run_audio(Mapper& m, size_t cycles) {
  std::vector<float> out;
  out.reserve(cycles);
  for (size_t i = 0; i < cycles; ++i) {
    m.cpu_tick();
    out.push_back(m.audio_sample());
  }
  return out;
}

// Number of upward crossings of `threshold`: the pitch of a periodic level.
inline size_t rising_crossings(const std::vector<float>& v, float threshold) {
  size_t n = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] <= threshold && v[i] > threshold) ++n;
  }
  return n;
}

inline void run_cycles(Mapper& m, size_t cycles) {
  for (size_t i = 0; i < cycles; ++i) m.cpu_tick();
}

// The level's bits after each of `n` ticks, one tick at a time.
inline std::vector<uint32_t> level_bits(Mapper& m, uint64_t n) {
  std::vector<uint32_t> out;
  for (uint64_t i = 0; i < n; ++i) {
    m.cpu_tick();
    out.push_back(std::bit_cast<uint32_t>(m.audio_sample()));
  }
  return out;
}

// The same `n` ticks through run_levels in batches of at most `max` moves,
// spelled out tick by tick; `full_batches` counts the batches that filled up.
struct LevelBatches {
  std::vector<uint32_t> levels;
  size_t full_batches = 0;
};
inline LevelBatches run_level_batches(Mapper& board, uint64_t n, size_t max) {
  FastBoard& m = *board.fast();
  LevelBatches r;
  uint32_t level = std::bit_cast<uint32_t>(m.audio_sample());
  std::vector<FastBoard::LevelMove> moves(max);
  for (;; ++r.full_batches) {
    const size_t k = m.run_levels(n, moves.data(), max);
    for (size_t i = 0; i < k; ++i) {
      r.levels.insert(r.levels.end(), moves[i].hold, level);
      level = std::bit_cast<uint32_t>(moves[i].level);
      r.levels.push_back(level);
      n -= moves[i].hold + 1;
    }
    if (k < max) break;
  }
  r.levels.insert(r.levels.end(), n, level);
  return r;
}

// Random register writes, reads, fetches, ticks and state records of random
// length and content: the board must stay inside its memories (the sanitizer
// build checks that), and a record it saves must load back unchanged.
inline void exercise(Mapper& m, uint32_t seed, int steps = 30000) {
  std::mt19937 rng(seed);
  NametableRam nt{};
  for (int i = 0; i < steps; ++i) {
    const uint32_t r = rng();
    const uint16_t addr = uint16_t(0x4020 + r % (0x10000 - 0x4020));
    switch ((r >> 24) % 8) {
      case 0:
      case 1: m.cpu_write(addr, uint8_t(rng())); break;
      case 2:
        (void)m.cpu_read(addr);
        (void)m.cpu_peek(addr);
        break;
      case 3: (void)m.ppu_read(uint16_t(rng() & 0x3EFF), nt); break;
      case 4: {
        const auto at = uint16_t(rng() & 0x3EFF);
        m.ppu_write(at, uint8_t(rng()), nt);
        break;
      }
      case 5: {
        std::vector<uint8_t> junk(rng() % 400);
        for (auto& b : junk) b = uint8_t(rng());
        m.load_state(junk);
        break;
      }
      case 6: m.battery_loaded(); break;
      default:
        for (int t = 0; t < 40; ++t) {
          m.cpu_tick();
          (void)m.audio_sample();
          (void)m.irq();
        }
        break;
    }
  }
  const std::vector<uint8_t> saved = m.save_state();
  EXPECT_TRUE(m.load_state(saved).has_value());
  EXPECT_EQ(m.save_state(), saved);
}

}  // namespace nes::testing
