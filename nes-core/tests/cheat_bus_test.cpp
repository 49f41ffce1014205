// Parsed cheats installed in a running machine patch what the CPU reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cheats/cheat.h"
#include "core/nes.h"
#include "nes_test_support.h"
#include "param_names.h"

namespace nes::cheat_bus_test {
namespace {

using nes::testing::RamBoard;

Nes machine_with(const std::string& cheat_text) {
  Nes nes(Region::Ntsc, std::make_unique<RamBoard>(), 0);
  auto cheats = parse_cheats(cheat_text);
  EXPECT_TRUE(cheats.has_value()) << cheat_text;
  if (cheats) nes.bus.cheats = *cheats;
  return nes;
}

struct PatchCase {
  std::string cheats;
  uint16_t poke_address;  // real byte stored here first
  uint8_t real;
  uint16_t read_address;
  uint8_t seen;
};

void PrintTo(const PatchCase& c, std::ostream* os) {
  using nes::testing::hex2, nes::testing::hex4;
  *os << ::testing::PrintToString(c.cheats) << ", $" << hex4(c.poke_address) << " holds $" << hex2(c.real) << ", $"
      << hex4(c.read_address) << " reads $" << hex2(c.seen);
}

class CheatPatchesReads : public ::testing::TestWithParam<PatchCase> {};

TEST_P(CheatPatchesReads, ThroughTheBus) {
  const auto& c = GetParam();
  Nes nes = machine_with(c.cheats);
  if (c.poke_address < 0x2000) {
    nes.bus.ram[c.poke_address & 0x7FF] = c.real;
  } else {
    nes.bus.write(c.poke_address, c.real);
  }
  EXPECT_EQ(nes.bus.read(c.read_address), c.seen);
  // The CPU's view becomes the open-bus value; the debugger's view is real.
  EXPECT_EQ(nes.bus.open_bus, c.seen);
  EXPECT_EQ(nes.bus.peek(c.read_address), c.real);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheatPatchesReads,
    ::testing::Values(
        // A poke patches RAM and all its mirrors.
        PatchCase{"0300:05", 0x0300, 0x07, 0x0300, 0x05}, PatchCase{"0300:05", 0x0300, 0x07, 0x0B00, 0x05},
        PatchCase{"0300:05", 0x0300, 0x07, 0x1300, 0x05}, PatchCase{"0300:05", 0x0300, 0x07, 0x1B00, 0x05},
        PatchCase{"0300:05", 0x0301, 0x07, 0x0301, 0x07},
        // A mirror address in the cheat matches the same RAM byte.
        PatchCase{"0B00:05", 0x0300, 0x07, 0x0300, 0x05},
        // With a compare byte only while the real byte matches it.
        PatchCase{"0300?07:05", 0x0300, 0x07, 0x0300, 0x05}, PatchCase{"0300?07:05", 0x0300, 0x08, 0x0300, 0x08},
        // Cartridge space: exact address only.
        PatchCase{"8000:AA", 0x8000, 0x12, 0x8000, 0xAA}, PatchCase{"8000:AA", 0x8001, 0x12, 0x8001, 0x12},
        PatchCase{"6000?12:AA", 0x6000, 0x12, 0x6000, 0xAA}, PatchCase{"6000?12:AA", 0x6000, 0x13, 0x6000, 0x13},
        // A letter code with its compare byte: SXIOPOAA is $91D9 = $A5 when $08.
        PatchCase{"SXIOPOAA", 0x91D9, 0x08, 0x91D9, 0xA5}, PatchCase{"SXIOPOAA", 0x91D9, 0x09, 0x91D9, 0x09},
        PatchCase{"SXIOPO", 0x91D9, 0x00, 0x91D9, 0xAD},
        // The first matching cheat wins; a non-matching first one is skipped.
        PatchCase{"0300:01+0300:02", 0x0300, 0x07, 0x0300, 0x01},
        PatchCase{"0300?99:01+0300:02", 0x0300, 0x07, 0x0300, 0x02},
        // A RAM cheat never matches cartridge space.
        PatchCase{"0000:01", 0x8000, 0x55, 0x8000, 0x55}),
    [](const auto& info) {
      const PatchCase& c = info.param;
      return nes::testing::param_name(c.cheats) + "_at_" + nes::testing::hex4(c.read_address) + "_holding_" +
             nes::testing::hex2(c.real);
    });

TEST(CheatPatches, ProgramSeesThePatchedByte) {
  // LDA $0300 ; STA $0400 ; JMP *  at $8000.
  auto board = std::make_unique<RamBoard>();
  const uint8_t program[] = {0xAD, 0x00, 0x03, 0x8D, 0x00, 0x04, 0x4C, 0x06, 0x80};
  board->poke(0x8000, program);
  board->poke16(0xFFFC, 0x8000);
  for (const auto& [text, real, want] : {std::tuple{"0300?07:05", 0x07, 0x05}, std::tuple{"0300?07:05", 0x08, 0x08}}) {
    auto copy = std::make_unique<RamBoard>(*board);
    Nes nes(Region::Ntsc, std::move(copy), 0);
    nes.bus.cheats = *parse_cheats(text);
    nes.bus.ram[0x300] = static_cast<uint8_t>(real);
    for (int i = 0; i < 4; ++i) nes.cpu.step(nes.bus);
    EXPECT_EQ(nes.bus.ram[0x400], want) << text << " with " << real;
    EXPECT_EQ(nes.bus.ram[0x300], real);
  }
}

}  // namespace
}  // namespace nes::cheat_bus_test
