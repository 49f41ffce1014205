// The bus reads $8000-$FFFF straight from pages the board keeps; every read
// must give what the board itself answers, after each bank switch and after
// a state load has put older banks back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/nes.h"

namespace nes {
namespace {

struct Write {
  uint16_t addr;
  uint8_t value;
};

struct PageCase {
  const char* name;
  uint16_t mapper;
  uint8_t prg_16k;
  uint8_t chr_8k;
  std::vector<Write> writes;
};

// PRG bytes that differ between every 8 KB bank and within one.
std::vector<uint8_t> image(const PageCase& c) {
  std::vector<uint8_t> img{'N', 'E', 'S', 0x1A, c.prg_16k, c.chr_8k,
                           static_cast<uint8_t>((c.mapper & 0x0F) << 4), static_cast<uint8_t>(c.mapper & 0xF0),
                           1, 0, 0, 0, 0, 0, 0, 0};
  const size_t prg = size_t{c.prg_16k} * 16384;
  for (size_t i = 0; i < prg; ++i) img.push_back(static_cast<uint8_t>((i >> 13) * 37 + (i & 0xFF)));
  img.resize(img.size() + size_t{c.chr_8k} * 8192, 0);
  return img;
}

constexpr uint16_t kProbes[] = {0x8000, 0x9FFF, 0xA123, 0xBFFF, 0xC000, 0xD456, 0xE000, 0xFFFC, 0xFFFF};

std::vector<uint8_t> bus_reads(Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kProbes) out.push_back(nes.bus.read(a));
  return out;
}

std::vector<uint8_t> board_reads(const Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kProbes) out.push_back(nes.bus.board->cpu_peek(a).value_or(0));
  return out;
}

// A write and an idle cycle after it (serial boards ignore back-to-back writes).
void poke(Nes& nes, const Write& w) {
  nes.bus.write(w.addr, w.value);
  (void)nes.bus.read_cycle(0x0000);
}

class BusPrgPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(BusPrgPages, ReadsMatchTheBoardAcrossSwitchesAndStateLoads) {
  const PageCase& c = GetParam();
  auto built = Nes::from_image(image(c));
  ASSERT_TRUE(built.has_value()) << built.error().full();
  Nes& nes = *built;
  EXPECT_EQ(bus_reads(nes), board_reads(nes)) << "at power-on";

  std::vector<uint8_t> saved_reads = bus_reads(nes);
  std::vector<uint8_t> saved_state = nes.save_state();
  bool switched = false;
  for (size_t i = 0; i < c.writes.size(); ++i) {
    poke(nes, c.writes[i]);
    const std::vector<uint8_t> now = bus_reads(nes);
    EXPECT_EQ(now, board_reads(nes)) << "after write " << i;
    if (now != saved_reads && !switched) {
      // Keep the first switched mapping; later writes move away from it.
      switched = true;
      saved_reads = now;
      saved_state = nes.save_state();
    }
  }
  ASSERT_TRUE(switched || c.writes.empty()) << "the writes never switched a bank";
  if (c.writes.empty()) return;
  ASSERT_NE(bus_reads(nes), saved_reads) << "the last writes must leave the saved mapping";

  ASSERT_TRUE(nes.load_state(saved_state).has_value());
  EXPECT_EQ(bus_reads(nes), saved_reads) << "after the state load";
  EXPECT_EQ(bus_reads(nes), board_reads(nes)) << "after the state load";
}

// MMC1 takes five serial writes per register: $E000 <- 3 selects PRG bank 3,
// then bank 6.
std::vector<Write> mmc1_prg(uint8_t bank) {
  std::vector<Write> w;
  for (int i = 0; i < 5; ++i) w.push_back({0xE000, static_cast<uint8_t>((bank >> i) & 1)});
  return w;
}

std::vector<PageCase> cases() {
  std::vector<Write> mmc1 = mmc1_prg(3);
  for (const Write& w : mmc1_prg(6)) mmc1.push_back(w);
  return {
      {"Nrom", 0, 2, 1, {}},
      {"UxRom", 2, 8, 0, {{0x8000, 3}, {0x8000, 5}}},
      {"Mmc1", 1, 8, 0, mmc1},
      {"Mmc3", 4, 8, 16, {{0x8000, 6}, {0x8001, 3}, {0x8000, 7}, {0x8001, 9}, {0x8000, 0x46}, {0x8001, 12}}},
      // 48 KB is not a power of two: every read goes to the board.
      {"Mmc3OddSize", 4, 3, 16, {{0x8000, 6}, {0x8001, 3}, {0x8000, 0x46}, {0x8001, 4}}},
      {"Vrc6", 24, 8, 16, {{0x8000, 2}, {0xC000, 7}, {0x8000, 5}}},
      {"Vrc7", 85, 8, 0, {{0x8000, 4}, {0x8010, 9}, {0x9000, 11}, {0x8000, 13}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Boards, BusPrgPages, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nes
