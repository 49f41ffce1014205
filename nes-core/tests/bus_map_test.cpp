// Address decoding, open bus, side-effect-free peeks and cheat patches.
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::bus_map_test {
namespace {

Bus make_bus() { return Bus(Region::Ntsc, std::make_unique<testing::RamBoard>()); }

// Two latches are told apart here. The write leaves $20 as the last transfer, then open_bus is set
// to $55, whose bit 5 is clear, so a set bit 5 in the result can only have come from data_bus. The
// read replaces data_bus but must leave open_bus alone.
TEST(BusMap, StatusReadKeepsOpenBusAndTakesBit5FromTheLastTransfer) {
  Bus bus = make_bus();
  bus.write(0x0000, 0x20);  // last transfer has bit 5
  bus.open_bus = 0x55;
  const uint8_t v = bus.read_cycle(0x4015);
  EXPECT_EQ(v & 0x20, 0x20);
  EXPECT_EQ(bus.open_bus, 0x55);
  EXPECT_EQ(bus.data_bus, v);
}

// The second read also proves that the first unmapped read left the value in place.
TEST(BusMap, UnmappedIoReadsTheLastExternalValue) {
  Bus bus = make_bus();
  bus.write(0x0123, 0xA7);
  EXPECT_EQ(bus.read_cycle(0x4018), 0xA7);
  EXPECT_EQ(bus.read_cycle(0x4000), 0xA7);
}

// Work RAM decodes the low 11 bits: $1A34 and $0A34 both give $0234.
TEST(BusMap, RamIsMirroredFourTimes) {
  Bus bus = make_bus();
  bus.write(0x1A34, 0x66);
  EXPECT_EQ(bus.read_cycle(0x0234), 0x66);
  EXPECT_EQ(bus.peek(0x0A34), 0x66);
}

// The write only records the page. The request stays pending here because no CPU step follows to
// run the copy.
TEST(BusMap, OamDmaRequestComesFromA4014Write) {
  Bus bus = make_bus();
  bus.write(0x4014, 0x07);
  EXPECT_EQ(bus.oam_dma_page, std::optional<uint8_t>(0x07));
}

// The peek has to come first, since the real read clears the flag.
TEST(BusPeek, StatusPeekLeavesVblankSet) {
  Bus bus = make_bus();
  bus.ppu.vblank = true;
  EXPECT_EQ(bus.peek(0x2002) & 0x80, 0x80);
  EXPECT_TRUE(bus.ppu.vblank);
  EXPECT_EQ(bus.read_cycle(0x2002) & 0x80, 0x80);
  EXPECT_FALSE(bus.ppu.vblank);
}

// Strobe high then low loads the buttons into the shift register, with A in bit 0, where it must
// still be after both peeks.
TEST(BusPeek, ControllerPeekDoesNotShift) {
  Bus bus = make_bus();
  bus.controllers.pads[0] = kButtonA;
  bus.controllers.write_strobe(1);
  bus.controllers.write_strobe(0);
  EXPECT_EQ(bus.peek(0x4016) & 1, 1);
  EXPECT_EQ(bus.peek(0x4016) & 1, 1);
  EXPECT_EQ(bus.controllers.shift[0] & 1, 1u);
}

struct CheatCase {
  const char* name;
  std::vector<Cheat> cheats;
  uint16_t addr;
  uint8_t stored;  // byte at the address without cheats
  uint8_t expected;
};

class BusCheats : public ::testing::TestWithParam<CheatCase> {};

TEST_P(BusCheats, ReadSeesPatchedValuePeekDoesNot) {
  const CheatCase& c = GetParam();
  auto board = std::make_unique<testing::RamBoard>();
  board->poke(0x8000, std::vector<uint8_t>{c.stored});
  Bus bus(Region::Ntsc, std::move(board));
  // The byte goes both here and at $8000 on the board, so a row may name a RAM or a cartridge
  // address without a branch in the test.
  bus.ram[c.addr & 0x7FF] = c.stored;
  bus.cheats = c.cheats;
  EXPECT_EQ(bus.read_cycle(c.addr), c.expected);
  EXPECT_EQ(bus.open_bus, c.expected);
  EXPECT_EQ(bus.peek(c.addr), c.stored);
}

// RAM cheats match after mirroring: $1B00 & $7FF is $0300. Cartridge addresses must not be folded
// that way, or $8000 would become $0000 and take the last row's patch.
INSTANTIATE_TEST_SUITE_P(
    Table, BusCheats,
    ::testing::Values(
        CheatCase{"ram_poke", {{std::nullopt, 0x0300, 0x05}}, 0x0300, 0x07, 0x05},
        CheatCase{"ram_poke_through_mirror", {{std::nullopt, 0x0300, 0x05}}, 0x1B00, 0x07, 0x05},
        CheatCase{"compare_matches", {{0x07, 0x0300, 0x05}}, 0x0300, 0x07, 0x05},
        CheatCase{"compare_differs", {{0x07, 0x0300, 0x05}}, 0x0300, 0x08, 0x08},
        CheatCase{"cart_exact_address", {{std::nullopt, 0x8000, 0xEA}}, 0x8000, 0x4C, 0xEA},
        CheatCase{
            "first_of_two_wins", {{std::nullopt, 0x8000, 0x01}, {std::nullopt, 0x8000, 0x02}}, 0x8000, 0x4C, 0x01},
        CheatCase{"ram_cheat_never_matches_cart_mirror", {{std::nullopt, 0x0000, 0x05}}, 0x8000, 0x4C, 0x4C}),
    [](const auto& info) { return std::string(info.param.name); });

struct StrobeCase {
  const char* name;
  uint64_t start_cycle;
  int cycles_until_applied;  // read cycles after the write
};

class BusStrobe : public ::testing::TestWithParam<StrobeCase> {};

// Both rows apply on the bus's second read cycle: 0 before the write and 2 after, or 1 and 1.
TEST_P(BusStrobe, WriteAppliesAtTheNextEvenCycle) {
  const StrobeCase& c = GetParam();
  Bus bus = make_bus();
  for (uint64_t i = 0; i < c.start_cycle; ++i) bus.read_cycle(0x0000);
  bus.write(0x4016, 1);
  EXPECT_FALSE(bus.controllers.strobe);
  // Starts at 1 to stop one read short; the read after the loop is the one that applies the
  // strobe. With a count of 1 the loop is skipped.
  for (int i = 1; i < c.cycles_until_applied; ++i) {
    bus.read_cycle(0x0000);
    EXPECT_FALSE(bus.controllers.strobe) << "after " << i << " cycles";
  }
  bus.read_cycle(0x0000);
  EXPECT_TRUE(bus.controllers.strobe);
}

INSTANTIATE_TEST_SUITE_P(Table, BusStrobe,
                         ::testing::Values(StrobeCase{"written_on_even_cycle", 0, 2},
                                           StrobeCase{"written_on_odd_cycle", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nes::bus_map_test

namespace nes::bus_map_test {
namespace {

// The IRQ line is held high in both runs, so a false board_irq() can only mean that the bus went
// by the board's trait.
TEST(BusBoardCalls, PerCycleBoardCallsFollowTheBoardsTraits) {
  for (bool ticking : {false, true}) {
    auto board = std::make_unique<testing::RamBoard>(ticking);
    int ticks = 0;
    board->on_tick = [&ticks] { ++ticks; };
    board->irq_line = true;
    Bus bus(Region::Ntsc, std::move(board));
    for (int i = 0; i < 10; ++i) bus.read_cycle(0x0000);
    EXPECT_EQ(ticks, ticking ? 10 : 0);
    EXPECT_EQ(bus.board_irq(), ticking) << "a board that never raises IRQ is not asked";
  }
}

}  // namespace
}  // namespace nes::bus_map_test
