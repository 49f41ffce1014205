// Cycle costs of OAM DMA and DMC sample fetches, alone and together.
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::bus_dma_test {
namespace {

using testing::make_machine;

struct OamCase {
  const char* name;
  std::vector<uint8_t> program;  // ends with STA $4014; NOP
  int steps_before_nop;
  uint64_t nop_cycles;  // the NOP's own 2 plus the copy
};

class BusOamDma : public ::testing::TestWithParam<OamCase> {};

TEST_P(BusOamDma, CopyCostAndContents) {
  const OamCase& c = GetParam();
  auto m = make_machine(c.program);
  for (int i = 0; i < 256; ++i) m.bus().ram[0x200 + i] = static_cast<uint8_t>(i ^ 0x5A);
  for (int i = 0; i < c.steps_before_nop; ++i) m.step();
  EXPECT_EQ(m.step(), c.nop_cycles);
  for (int i = 0; i < 256; ++i) {
    // Attribute bytes have no bits 2-4.
    const uint8_t mask = (i & 3) == 2 ? 0xE3 : 0xFF;
    ASSERT_EQ(m.bus().ppu.oam[i], static_cast<uint8_t>(i ^ 0x5A) & mask) << "OAM byte " << i;
  }
  EXPECT_FALSE(m.bus().oam_dma_page.has_value());
}

// After reset cpu_cycles is 7. LDA #$02 (2) + STA $4014 (4) puts the NOP's
// fetch on cycle 13: the halt cycle ends on 14 (even) and costs an extra
// alignment cycle. A 3-cycle LDA zp in front moves it to an odd end.
INSTANTIATE_TEST_SUITE_P(
    Table, BusOamDma,
    ::testing::Values(OamCase{"halt_ends_even_514", {0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEA}, 2, 2 + 514},
                      OamCase{"halt_ends_odd_513", {0xA5, 0x10, 0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEA}, 3, 2 + 513}),
    [](const auto& info) { return std::string(info.param.name); });

struct DmcCase {
  const char* name;
  std::vector<uint8_t> program;
  int steps_before;
  uint64_t cycles;
};

class BusDmcFetch : public ::testing::TestWithParam<DmcCase> {};

TEST_P(BusDmcFetch, FetchCost) {
  const DmcCase& c = GetParam();
  auto m = make_machine(c.program);
  m.board->poke(0xC000, std::vector<uint8_t>{0x9C});
  for (int i = 0; i < c.steps_before; ++i) m.step();
  m.bus().apu.dmc.dma_request = true;
  m.bus().apu.dmc.bytes_remaining = 1;
  EXPECT_EQ(m.step(), c.cycles);
  EXPECT_FALSE(m.bus().apu.dmc.dma_request);
  EXPECT_EQ(m.bus().apu.dmc.sample_buffer, std::optional<uint8_t>(0x9C));
  EXPECT_EQ(m.bus().apu.dmc.address, 0xC001);
}

// A NOP fetched on odd cycle 7 gets halt, dummy and fetch (3); on an even
// cycle one more alignment cycle (4).
INSTANTIATE_TEST_SUITE_P(Table, BusDmcFetch,
                         ::testing::Values(DmcCase{"odd_start_3", {0xEA}, 0, 2 + 3},
                                           DmcCase{"even_start_4", {0xA5, 0x10, 0xEA}, 1, 2 + 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusDmcFetch, FetchInTheMiddleOfAnOamCopyCostsTwoCycles) {
  const uint8_t program[] = {0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEA};
  auto m = make_machine(program, /*ticking=*/true);
  m.step();
  m.step();
  int ticks = 0;
  Bus* bus = &m.bus();
  m.board->on_tick = [&ticks, bus] {
    if (++ticks == 100) {
      bus->apu.dmc.dma_request = true;
      bus->apu.dmc.bytes_remaining = 1;
    }
  };
  EXPECT_EQ(m.step(), 2u + 514 + 2);
}

TEST(BusDmcFetch, WriteDropsAPendingHaltRequest) {
  const uint8_t program[] = {0x8D, 0x00, 0x03};  // STA $0300
  auto m = make_machine(program, /*ticking=*/true);
  int ticks = 0;
  Bus* bus = &m.bus();
  m.board->on_tick = [&ticks, bus] {
    if (++ticks == 3) bus->apu.dmc.halt_request = true;  // before the write cycle
  };
  EXPECT_EQ(m.step(), 4u);
  EXPECT_FALSE(m.bus().apu.dmc.halt_request);
}

}  // namespace
}  // namespace nes::bus_dma_test

namespace nes::bus_dma_test {
namespace {

// The halt and dummy cycles read the port the CPU is stopped on; the fetch
// cycle in between breaks the back-to-back run, so the CPU's own read
// shifts once more and one bit of the report is lost.
TEST(BusDmcFetch, FetchDuringAControllerReadSkipsABit) {
  const uint8_t program[] = {0xAD, 0x16, 0x40, 0xAD, 0x16, 0x40};  // LDA $4016 twice
  for (bool with_dma : {false, true}) {
    auto m = make_machine(program, /*ticking=*/true);
    m.bus().controllers.pads[0] = kButtonA | kButtonSelect;  // 1, 0, 1, 0...
    m.bus().controllers.write_strobe(1);
    m.bus().controllers.write_strobe(0);
    int ticks = 0;
    Bus* bus = &m.bus();
    m.board->on_tick = [&ticks, bus, with_dma] {
      if (++ticks == 3 && with_dma) {
        bus->apu.dmc.dma_request = true;
        bus->apu.dmc.bytes_remaining = 1;
      }
    };
    m.step();
    const uint8_t first = m.cpu().a & 1;
    m.step();
    const uint8_t second = m.cpu().a & 1;
    if (with_dma) {
      EXPECT_EQ(first, 0) << "bit for A was consumed by the halt cycle";
      EXPECT_EQ(second, 1) << "next read continues after the skipped bit";
    } else {
      EXPECT_EQ(first, 1);
      EXPECT_EQ(second, 0);
    }
  }
}

}  // namespace
}  // namespace nes::bus_dma_test
