// The reference CPU log of the nestest ROM, line for line, with the PPU
// position and cycle columns.
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes {
namespace {

// The reference log was made by a machine whose debugger shows $FF for the
// sound registers; ours shows the open-bus value there (and the status bits
// for $4015). Only that value column is left out of the comparison.
std::string mask_io_value(const std::string& line) {
  static const std::regex io(R"((\$40[01][0-9A-F] = )[0-9A-F]{2})");
  return std::regex_replace(line, io, "$1..");
}

TEST(TraceNestest, MatchesReferenceLog) {
  const auto rom = testing::test_rom("nestest/nestest.nes");
  const auto log = testing::test_rom("nestest/nestest.log");
  if (!rom || !log) GTEST_SKIP() << "nestest ROM or log not found under " << testing::test_rom_dir();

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
}  // namespace nes
