// Parsed cheats installed in a running machine patch what the CPU reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "cart_fixture.h"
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

// What a read sees under a list of patches, by its definition: the first
// patch of the address in list order whose compare byte, if any, matches.
// The list is sorted once into the addresses it patches (work RAM by its
// mirror), keeping list order, so that the check of every address stays
// quick under the sanitizers.
struct PatchOracle {
  std::unordered_map<uint16_t, std::vector<Cheat>> by_address;

  static uint16_t key(uint16_t addr) { return addr < 0x2000 ? addr & 0x7FF : addr; }

  explicit PatchOracle(const std::vector<Cheat>& list) {
    for (const Cheat& c : list) by_address[key(c.address)].push_back(c);
  }

  uint8_t first_matching(uint16_t addr, uint8_t v) const {
    const auto found = by_address.find(key(addr));
    if (found == by_address.end()) return v;
    for (const Cheat& c : found->second)
      if (!c.compare || *c.compare == v) return c.value;
    return v;
  }
};

// Tens of thousands of codes, as a cheats file of a few megabytes holds,
// crowded onto few addresses so that most have several patches, compare
// bytes that match and miss, and unconditional ones among them.
TEST(CheatPatches, ThousandsOfPatchesApplyAsTheListSays) {
  std::mt19937 rng(34);
  auto pick = [&rng](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
  std::vector<uint16_t> addresses;
  for (int i = 0; i < 3000; ++i) {
    const unsigned at = pick(3);
    addresses.push_back(static_cast<uint16_t>(at == 0   ? pick(0x2000)
                                              : at == 1 ? 0x6000 + pick(0x2000)
                                                        : 0x8000 + pick(0x8000)));
  }
  std::vector<Cheat> list;
  for (int i = 0; i < 40000; ++i) {
    Cheat c;
    c.address = addresses[pick(static_cast<unsigned>(addresses.size()))];
    c.value = static_cast<uint8_t>(pick(256));
    if (pick(4) != 0) c.compare = static_cast<uint8_t>(pick(4));
    list.push_back(c);
  }
  // Codes of the refused range never match.
  list.push_back({std::nullopt, 0x4020, 0x11});
  list.push_back({std::nullopt, 0x2000, 0x11});

  Nes nes(Region::Ntsc, std::make_unique<RamBoard>(), 0);
  nes.bus.cheats = list;
  const PatchOracle oracle(list);
  for (const uint8_t real : {0, 1, 2, 3, 0x80}) {
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const auto addr = static_cast<uint16_t>(a);
      if (addr >= 0x2000 && addr < 0x6000) continue;
      if (addr < 0x2000) {
        nes.bus.ram[addr & 0x7FF] = real;
      } else {
        nes.bus.write(addr, real);
      }
      ASSERT_EQ(nes.bus.read(addr), oracle.first_matching(addr, real)) << "$" << nes::testing::hex4(addr);
    }
  }
}

// Patches in one part of the map leave the other read straight from its
// memory (NROM's ROM pages, work RAM); a program sees each as the list says.
TEST(CheatPatches, PatchesOfOnePartLeaveTheOther) {
  // LDA $0300 ; STA $0400 ; LDA $9000 ; STA $0401 ; JMP *  at $8000.
  const uint8_t program[] = {0xAD, 0x00, 0x03, 0x8D, 0x00, 0x04, 0xAD, 0x00, 0x90, 0x8D, 0x01, 0x04, 0x4C, 0x0C, 0x80};
  for (const auto& [text, ram_seen, rom_seen] : {std::tuple{"0300:05", 0x05, 0x42}, std::tuple{"9000:66", 0x07, 0x66},
                                                 std::tuple{"0300:05+9000:66", 0x05, 0x66}}) {
    Cartridge cart = nes::testing::cartridge(0, 32768, 8192);
    std::copy(std::begin(program), std::end(program), cart.prg_rom.begin());
    cart.prg_rom[0x1000] = 0x42;
    cart.prg_rom[0x7FFC] = 0x00;
    cart.prg_rom[0x7FFD] = 0x80;
    auto board = create_mapper(std::move(cart));
    ASSERT_TRUE(board.has_value());
    Nes nes(Region::Ntsc, std::move(*board), 0);
    nes.bus.cheats = *parse_cheats(text);
    nes.bus.ram[0x300] = 0x07;
    nes.step_frame();
    EXPECT_EQ(nes.bus.ram[0x400], ram_seen) << text;
    EXPECT_EQ(nes.bus.ram[0x401], rom_seen) << text;
  }
}

}  // namespace
}  // namespace nes::cheat_bus_test
