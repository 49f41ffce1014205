// The 2005-era picture-processor test ROMs report a result code in zero page
// (1 = passed; $F8 for the sprite suites, $F0 for the older PPU set) and on
// screen, with no completion marker: run each until the code has held still
// for a while, then read it without side effects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/nes.h"
#include "nes_test_support.h"

namespace nes::ppu_rom_2005_test {
namespace {

std::filesystem::path rom_dir() {
  if (const char* env = std::getenv("LARKSPIRE_TEST_ROMS"); env && *env) return env;
  return LARKSPIRE_TEST_ROMS_DEFAULT;
}

struct RomCase {
  const char* path;
  uint16_t result_addr;
  // Empty when the ROM passes; otherwise why it is known not to.
  const char* expected_failure;
};

void PrintTo(const RomCase& c, std::ostream* os) { *os << c.path; }

constexpr int kMaxFrames = 60 * 40;
constexpr int kSettleFrames = 60 * 2;

// Runs the ROM until $F8 holds the same non-zero code for kSettleFrames
// frames; returns that code, or 0 when it never settles.
int run_rom(Nes& nes, uint16_t result_addr) {
  uint8_t last = 0;
  int same = 0;
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    nes.step_frame();
    const uint8_t code = nes.bus.peek(result_addr);
    if (code != 0 && code == last) {
      if (++same >= kSettleFrames) return code;
    } else {
      same = 0;
    }
    last = code;
  }
  return 0;
}

class PpuRom2005 : public ::testing::TestWithParam<RomCase> {};

TEST_P(PpuRom2005, ReportsPass) {
  const RomCase& c = GetParam();
  const std::filesystem::path path = rom_dir() / c.path;
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << testing::missing_test_rom(path);
  }
  auto nes = Nes::from_path(path.string());
  ASSERT_TRUE(nes.has_value()) << nes.error().full();
  const int code = run_rom(*nes, c.result_addr);
  if (c.expected_failure[0] != '\0') {
    EXPECT_NE(code, 1) << c.path << " now passes; drop its expected-failure note";
    GTEST_SKIP() << "expected failure (code " << code << "): " << c.expected_failure;
  }
  EXPECT_EQ(code, 1) << c.path;
}

const RomCase kRoms[] = {
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", 0xF0, ""},
    {"blargg_ppu_tests_2005.09.15b/power_up_palette.nes", 0xF0,
     "palette RAM powers up zero-filled; the ROM checks one console's power-up noise"},
    {"blargg_ppu_tests_2005.09.15b/sprite_ram.nes", 0xF0, ""},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", 0xF0, ""},
    {"blargg_ppu_tests_2005.09.15b/vram_access.nes", 0xF0, ""},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/06.right_edge.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", 0xF8, ""},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", 0xF8, ""},
    {"sprite_overflow_tests/1.Basics.nes", 0xF8, ""},
    {"sprite_overflow_tests/2.Details.nes", 0xF8, ""},
    {"sprite_overflow_tests/3.Timing.nes", 0xF8, ""},
    {"sprite_overflow_tests/4.Obscure.nes", 0xF8, ""},
    {"sprite_overflow_tests/5.Emulator.nes", 0xF8, ""},
};

INSTANTIATE_TEST_SUITE_P(Roms, PpuRom2005, ::testing::ValuesIn(kRoms),
                         [](const ::testing::TestParamInfo<RomCase>& info) {
                           std::string name = std::filesystem::path(info.param.path).stem().string();
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return "rom_" + name;
                         });

}  // namespace
}  // namespace nes::ppu_rom_2005_test
