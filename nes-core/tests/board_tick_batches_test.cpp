// Every board that lets the bus skip its ticks, run in batches against the
// same board ticked one tick at a time: between random register writes,
// each batch takes the board's quiet ticks (or fewer) through the paths
// the bus takes them (skip_ticks, the IRQ counter run ahead first, the
// level's run_level and run_levels), and after each the two boards' records,
// IRQ lines and levels must agree. Ticked one at a time, the board must
// keep its IRQ line through the quiet ticks it promised and its level
// through the level ticks and the holds of the moves it reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "mappers/boards.h"
#include "mappers/fast_board.h"

namespace nes::board_tick_batches_test {
namespace {

Cartridge cartridge_for(uint16_t mapper) { return testing::random_cartridge(mapper, 128 * 1024, 128 * 1024); }

// Register addresses: $4020-$5FFF and $8000-$FFFF by 2 KB, with the low
// address lines the boards decode (A0-A3, and A6/A7 or A2/A3 on some).
std::vector<uint16_t> register_addresses() {
  constexpr uint16_t kLowBits[] = {0, 1, 2, 3, 4, 8, 0xC, 0x40, 0x80, 0xC0, 0x20};
  std::vector<uint16_t> out;
  for (unsigned block = 0; block < 32; ++block) {
    if (block >= 4 && block < 8) continue;  // not the RAM window
    for (const uint16_t low : kLowBits)
      out.push_back(static_cast<uint16_t>(std::max(0x4020u, 0x4000 + block * 0x800 + low)));
  }
  return out;
}

uint32_t bits(float level) { return std::bit_cast<uint32_t>(level); }

struct Seen {
  int rises = 0;  // batches whose next tick raised the IRQ line
  int moves = 0;  // level moves reported by run_level or run_levels
  int ends = 0;   // batches begun with the IRQ line due to rise
};

// Takes `n` ticks through the board's batch paths, as the bus does, and
// gives the level each tick leaves.
std::vector<uint32_t> run_batch(FastBoard& board, uint64_t n, unsigned path, Seen& seen) {
  std::vector<uint32_t> levels;
  uint32_t level = bits(board.audio_sample());
  const auto hold = [&](uint64_t ticks) { levels.insert(levels.end(), ticks, level); };
  if (path == 0) {
    board.skip_ticks(n);
    hold(n);
  } else if (path == 1) {
    for (;;) {
      float next = 0;
      const uint64_t kept = board.run_level(n, next);
      hold(kept);
      if (kept == n) break;
      level = bits(next);
      hold(1);
      ++seen.moves;
      n -= kept + 1;
    }
  } else {
    constexpr size_t kMax = 16;
    FastBoard::LevelMove moves[kMax];
    for (;;) {
      const size_t k = board.run_levels(n, moves, kMax);
      for (size_t i = 0; i < k; ++i) {
        hold(moves[i].hold);
        level = bits(moves[i].level);
        hold(1);
        n -= moves[i].hold + 1;
      }
      seen.moves += static_cast<int>(k);
      if (k < kMax) break;
    }
    hold(n);
  }
  return levels;
}

class BoardTickBatches : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BoardTickBatches, MatchSingleTicks) {
  const uint16_t mapper = GetParam();
  const Cartridge cart = cartridge_for(mapper);
  auto single = testing::board_for(cart);
  auto batched = testing::board_for(cart);
  ASSERT_TRUE(single && batched);
  FastBoard* fast = batched->fast();
  ASSERT_TRUE(fast != nullptr && fast->caps().skips_ticks);
  const bool audio = batched->uses().audio;
  const bool ahead = fast->caps().irq_ahead;
  std::mt19937 rng(mapper * 104729u + 5);
  Seen seen;
  std::vector<uint8_t> running;
  constexpr int kBatches = 2000;
  std::vector<uint16_t> addresses = register_addresses();
  const auto write = [&](uint16_t addr, uint8_t value) {
    single->cpu_write(addr, value);
    batched->cpu_write(addr, value);
  };
  for (int i = 0; i < kBatches; ++i) {
    // A write before every other batch, so that a state lasts a few; now
    // and then a run of writes to one address, as to a data port, or to
    // every address in turn, which sets up whole channels and counters.
    const uint16_t addr = addresses[rng() % addresses.size()];
    const auto value = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 8 : rng());
    const unsigned writes = rng() % 8 == 0 ? 16 + rng() % 48 : rng() % 2;
    for (unsigned w = 0; w < writes; ++w) write(addr, static_cast<uint8_t>(w == 0 ? value : rng()));
    if (rng() % 32 == 0) {
      std::shuffle(addresses.begin(), addresses.end(), rng);
      for (const uint16_t a : addresses) write(a, static_cast<uint8_t>(rng()));
    }
    // Back, now and then, to the last state whose IRQ counter ran.
    if (fast->quiet_ticks() == ~uint64_t{0} && !running.empty() && rng() % 8 == 0) {
      ASSERT_TRUE(single->load_state(running).has_value());
      ASSERT_TRUE(batched->load_state(running).has_value());
    }
    if (rng() % 8 == 0) {
      const uint16_t read = addresses[rng() % addresses.size()];
      ASSERT_EQ(single->cpu_read(read), batched->cpu_read(read));
    }
    // The longest batch ticked one at a time here; a longer promise is
    // still tested up to its end now and then.
    const auto limit = [&](uint64_t promised) {
      if (promised <= 0x2000 && rng() % 2 == 0) return promised;
      return std::min<uint64_t>(promised, rng() % 3000);
    };
    const bool irq_before = single->irq();
    if (fast->quiet_ticks() != ~uint64_t{0}) {
      ++seen.ends;
      running = batched->save_state();
    }
    const uint32_t level_before = bits(single->audio_sample());
    const uint64_t level_ticks = audio ? fast->level_ticks() : ~uint64_t{0};
    // Some batches start with the IRQ counter alone run ahead, up to and
    // including the tick that raises the line.
    uint64_t first = 0;
    if (ahead && rng() % 3 == 0) {
      first = limit(fast->quiet_ticks()) + 1;
      fast->irq_ticks_ahead(first);
    }
    SCOPED_TRACE(::testing::Message() << "mapper " << mapper << ", batch " << i << " after " << writes << " writes at $"
                                      << std::hex << addr << std::dec << ", " << first << " ticks ahead");
    std::vector<uint32_t> single_levels;
    for (uint64_t t = 0; t < first; ++t) {
      single->cpu_tick();
      single_levels.push_back(bits(single->audio_sample()));
    }
    ASSERT_EQ(single->irq(), batched->irq()) << "after the IRQ counter ran ahead";
    const bool irq_now = single->irq();
    // The skip keeps the level; run_level and run_levels report its moves.
    unsigned path = audio ? rng() % 3 : 0;
    if (path == 0 && first > level_ticks) path = 1;  // the ahead ticks alone pass a level move
    uint64_t n = first + limit(fast->quiet_ticks());
    if (path == 0) n = std::min(n, level_ticks);
    const std::vector<uint32_t> levels = run_batch(*fast, n, path, seen);
    ASSERT_EQ(levels.size(), n);
    for (uint64_t t = first; t < n; ++t) {
      single->cpu_tick();
      ASSERT_EQ(single->irq(), irq_now) << "tick " << t << " of " << n << " was not quiet";
      single_levels.push_back(bits(single->audio_sample()));
    }
    ASSERT_EQ(single_levels, levels) << "the levels of a batch of " << n << " by path " << path;
    if (path == 0) {
      ASSERT_EQ(std::count(levels.begin(), levels.end(), level_before), n) << "the level moved within its ticks";
    }
    ASSERT_EQ(single->save_state(), batched->save_state()) << "after a batch of " << n;
    ASSERT_EQ(single->irq(), batched->irq());
    ASSERT_EQ(bits(single->audio_sample()), bits(batched->audio_sample()));
    // The tick after them, where the line may rise.
    single->cpu_tick();
    batched->cpu_tick();
    ASSERT_EQ(single->save_state(), batched->save_state()) << "the tick after a batch of " << n;
    ASSERT_EQ(single->irq(), batched->irq()) << "the tick after a batch of " << n;
    if (!irq_before && !irq_now && single->irq()) ++seen.rises;
  }
  // The random writes must have set the counters going, or the batches
  // prove little.
  if (seen.ends != 0) {
    EXPECT_GT(seen.rises, 20) << "mapper " << mapper;
  }
  if (audio) {
    EXPECT_GT(seen.moves, 20) << "mapper " << mapper;
  }
}

// The served numbers whose boards skip ticks.
std::vector<uint16_t> skipping_numbers() {
  std::vector<uint16_t> out;
  for (const uint16_t mapper : kServedMappers) {
    auto board = create_mapper(cartridge_for(mapper));
    if (board && (*board)->fast() != nullptr && (*board)->fast()->caps().skips_ticks) out.push_back(mapper);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, BoardTickBatches, ::testing::ValuesIn(skipping_numbers()),
                         [](const ::testing::TestParamInfo<uint16_t>& i) {
                           return "mapper" + std::to_string(i.param);
                         });

}  // namespace
}  // namespace nes::board_tick_batches_test
