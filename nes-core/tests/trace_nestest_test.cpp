// The reference CPU log of the nestest ROM, line for line, with the PPU
// position and cycle columns.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::trace_nestest_test {
namespace {

// The reference log was made by a machine whose debugger shows $FF for the
// sound registers; ours shows the open-bus value there (and the status bits
// for $4015). Only that value column is left out of the comparison.
std::string mask_io_value(std::string line) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  // "$40xy = vv" with x 0 or 1: vv becomes "..".
  for (size_t at = line.find("$40"); at != std::string::npos && at + 10 <= line.size(); at = line.find("$40", at + 1)) {
    if ((line[at + 3] == '0' || line[at + 3] == '1') && hex(line[at + 4]) && line.compare(at + 5, 3, " = ") == 0 &&
        hex(line[at + 8]) && hex(line[at + 9])) {
      line[at + 8] = '.';
      line[at + 9] = '.';
    }
  }
  return line;
}

TEST(TraceNestest, MatchesReferenceLog) {
  const auto rom = testing::test_rom("nestest/nestest.nes");
  const auto log = testing::test_rom("nestest/nestest.log");
  if (!rom || !log)
    GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() /
                                              (rom ? "nestest/nestest.log" : "nestest/nestest.nes"));

  auto built = Nes::from_path(rom->string());
  ASSERT_TRUE(built) << built.error().full();
  Nes& nes = *built;
  nes.cpu.pc = 0xC000;  // the automatic mode, without a screen

  std::ifstream in(*log);
  std::string expected;
  int line = 0;
  while (std::getline(in, expected)) {
    if (!expected.empty() && expected.back() == '\r') expected.pop_back();
    ++line;
    ASSERT_EQ(mask_io_value(nes.trace_line()), mask_io_value(expected)) << "at log line " << line;
    nes.cpu.step(nes.bus);
  }
  EXPECT_EQ(line, 8991);
  EXPECT_EQ(nes.bus.peek(0x0002), 0x00) << "official opcode failures";
  EXPECT_EQ(nes.bus.peek(0x0003), 0x00) << "unofficial opcode failures";
}

}  // namespace
}  // namespace nes::trace_nestest_test
