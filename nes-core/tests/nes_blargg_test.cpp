// CPU test ROMs that report through the status bytes at $6000, run on the
// machine directly: $80 while running, $81 asks for a reset 7 frames later,
// anything else is the result (0 passes) with a text at $6004.
#include <string>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::nes_blargg_test {
namespace {

// Runs each ROM frame by frame and turns its status bytes into a test result. CpuTestRom loads the
// ROM, skipping when it is absent, then hands the machine to run_status_rom, which polls until a
// final status appears or the frame limit passes. The caller must look at reported before status,
// because an outcome that was never filled in also holds status 0, the passing value.
struct RomOutcome {
  bool reported = false;
  uint8_t status = 0;
  std::string text;
};

bool has_signature(const Bus& bus) {
  return bus.peek(0x6001) == 0xDE && bus.peek(0x6002) == 0xB0 && bus.peek(0x6003) == 0x61;
}

RomOutcome run_status_rom(Nes& nes, int max_frames) {
  RomOutcome out;
  int reset_in = -1;
  bool was_reset_request = false;
  for (int frame = 0; frame < max_frames; ++frame) {
    nes.step_frame();
    nes.bus.apu.samples.clear();
    // A request seen after frame f sets 7; the countdown starts at frame f+1, so the reset follows
    // frame f+7.
    if (reset_in > 0 && --reset_in == 0) nes.reset();
    // Without the signature, a zero at $6000 before the ROM has set up its report would count as a
    // pass.
    if (!has_signature(nes.bus)) continue;
    const uint8_t status = nes.bus.peek(0x6000);
    if (status == 0x80) {
      was_reset_request = false;
      continue;
    }
    if (status == 0x81) {
      // $81 stays readable over many frames, so only its first sighting starts the countdown; $80
      // must be seen before another request counts.
      if (!was_reset_request) reset_in = 7;
      was_reset_request = true;
      continue;
    }
    out.reported = true;
    out.status = status;
    for (uint16_t a = 0x6004; a < 0x7FFF; ++a) {
      const uint8_t c = nes.bus.peek(a);
      if (c == 0) break;
      out.text.push_back(static_cast<char>(c));
    }
    return out;
  }
  return out;
}

struct RomCase {
  const char* path;
  int max_frames;
};

class CpuTestRom : public ::testing::TestWithParam<RomCase> {};

TEST_P(CpuTestRom, Passes) {
  const RomCase& c = GetParam();
  const auto rom = testing::test_rom(c.path);
  if (!rom) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / c.path);
  auto built = Nes::from_path(rom->string());
  ASSERT_TRUE(built) << built.error().full();
  const RomOutcome out = run_status_rom(*built, c.max_frames);
  ASSERT_TRUE(out.reported) << "no result after " << c.max_frames << " frames; " << built->status_line();
  EXPECT_EQ(out.status, 0) << out.text;
}

// GoogleTest allows no slashes, dots or dashes in names: "cpu_reset/registers.nes" becomes
// "cpu_reset_registers_nes".
std::string case_name(const ::testing::TestParamInfo<RomCase>& info) {
  std::string name;
  for (const char* p = info.param.path; *p; ++p)
    name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Blargg, CpuTestRom,
    ::testing::Values(RomCase{"instr_test-v5/all_instrs.nes", 3000}, RomCase{"instr_test-v5/official_only.nes", 3000},
                      RomCase{"instr_misc/instr_misc.nes", 1000}, RomCase{"instr_timing/instr_timing.nes", 2000},
                      RomCase{"cpu_interrupts_v2/cpu_interrupts.nes", 1000}, RomCase{"cpu_reset/registers.nes", 600},
                      RomCase{"cpu_reset/ram_after_reset.nes", 600},
                      RomCase{"cpu_dummy_writes/cpu_dummy_writes_oam.nes", 1000},
                      RomCase{"cpu_dummy_writes/cpu_dummy_writes_ppumem.nes", 1000}),
    case_name);

}  // namespace
}  // namespace nes::nes_blargg_test
