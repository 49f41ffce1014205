// The master-clock scheme: where inside a CPU cycle the PPU dots and the
// access fall, per region.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::bus_clock_test {
namespace {

struct ClockCase {
  Region region;
  // ppu_clock at the moment of the read and at the end of the cycle, for the
  // first three read cycles from zeroed clocks.
  std::vector<std::pair<uint64_t, uint64_t>> cycles;
};

class BusClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(BusClock, PpuCatchUpAroundTheRead) {
  const ClockCase& c = GetParam();
  auto board = std::make_unique<testing::RamBoard>();
  testing::RamBoard* raw = board.get();
  Bus bus(c.region, std::move(board));
  uint64_t at_read = 0;
  raw->on_read = [&](uint16_t) { at_read = bus.ppu_clock(); };
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  for (size_t i = 0; i < c.cycles.size(); ++i) {
    bus.read_cycle(0x5000);
    seen.emplace_back(at_read, bus.ppu_clock());
  }
  EXPECT_EQ(seen, c.cycles);
  EXPECT_EQ(bus.ppu.dot, bus.ppu_clock() / bus.ppu_divider) << "one dot per divider's worth of clock";
  EXPECT_EQ(bus.master_clock, 3 * bus.cpu_divider);
}

// NTSC: one dot before the first read and one after, then two before and
// one after, so each cycle ends at master_clock - 4.
INSTANTIATE_TEST_SUITE_P(Regions, BusClock,
                         ::testing::Values(ClockCase{Region::Ntsc, {{4, 8}, {16, 20}, {28, 32}}},
                                           ClockCase{Region::Pal, {{5, 15}, {20, 30}, {35, 45}}},
                                           ClockCase{Region::Dendy, {{5, 10}, {20, 25}, {35, 40}}}));

TEST(BusClock, ThreeDotsPerNtscCycleOverAFrame) {
  auto board = std::make_unique<testing::RamBoard>();
  Bus bus(Region::Ntsc, std::move(board));
  for (int i = 0; i < 29781; ++i) bus.read_cycle(0x5000);
  EXPECT_EQ(bus.master_clock - bus.ppu_clock(), 4u);
  EXPECT_EQ(bus.ppu_clock() / 4, 3u * 29781 - 1);
}

}  // namespace
}  // namespace nes::bus_clock_test
