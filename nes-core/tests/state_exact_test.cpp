// A machine loaded from a save state continues exactly as the machine that
// saved it: same pictures, same samples, same CPU position, for states
// taken inside a frame and while a DMA is waiting to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cart/rom_file.h"
#include "core/nes.h"
#include "nes_test_support.h"
#include "param_names.h"

namespace nes::state_exact_test {
namespace {

using nes::testing::test_rom;

// What a run of frames produced.
struct FrameRun {
  std::vector<std::vector<uint16_t>> frames;
  std::vector<uint32_t> samples;
  std::string trace;
  std::vector<uint8_t> state_after;
  bool operator==(const FrameRun&) const = default;
};

FrameRun run_frames(Nes& nes, int frames) {
  FrameRun run;
  nes.bus.apu.samples.clear();
  for (int i = 0; i < frames; ++i) {
    nes.step_frame();
    run.frames.push_back(nes.bus.ppu.frame_buffer);
    run.samples.insert(run.samples.end(), nes.bus.apu.samples.begin(), nes.bus.apu.samples.end());
    nes.bus.apu.samples.clear();
  }
  run.trace = nes.trace_line();
  run.state_after = nes.save_state();
  return run;
}

// Where inside the running game the state is taken.
enum class SavePoint { MidFrame, OamDmaPending, DmcFetchPending };

const char* name_of(SavePoint p) {
  switch (p) {
    case SavePoint::MidFrame: return "mid-frame";
    case SavePoint::OamDmaPending: return "OAM DMA pending";
    case SavePoint::DmcFetchPending: return "DMC fetch pending";
  }
  return "";
}

// Steps the CPU until the save point is reached; false when it never is.
bool reach(Nes& nes, SavePoint point) {
  const int limit = 30 * 30000;
  for (int i = 0; i < limit; ++i) {
    nes.cpu.step(nes.bus);
    switch (point) {
      case SavePoint::MidFrame:
        if (nes.bus.ppu.scanline == 100) return true;
        break;
      case SavePoint::OamDmaPending:
        if (nes.bus.oam_dma_page) return true;
        break;
      case SavePoint::DmcFetchPending:
        if (nes.bus.apu.dmc.dma_request || nes.bus.apu.dmc.halt_request) return true;
        break;
    }
  }
  return false;
}

struct ExactCase {
  const char* rom;
  int warmup_frames;
  SavePoint point;
  int frames_after;
  bool pal_header = false;  // mark the image PAL (iNES byte 9)
};

void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << c.rom << ", " << name_of(c.point) << (c.pal_header ? ", PAL header" : "");
}

// Lines of the first frame drawn after a load that the loaded machine draws
// itself; the lines above stay from the picture before the load.
bool same_frames_after_load(const FrameRun& a, const FrameRun& b, uint32_t save_line) {
  if (a.frames.size() != b.frames.size() || a.frames.empty()) return false;
  for (size_t f = 1; f < a.frames.size(); ++f) {
    if (a.frames[f] != b.frames[f]) return false;
  }
  const size_t first = save_line < 240 ? (size_t{save_line} + 1) * 256 : 240 * 256;
  return std::equal(a.frames[0].begin() + static_cast<std::ptrdiff_t>(first), a.frames[0].end(),
                    b.frames[0].begin() + static_cast<std::ptrdiff_t>(first));
}

class StateExactness : public ::testing::TestWithParam<ExactCase> {};

TEST_P(StateExactness, LoadedMachineRunsLikeTheOriginal) {
  const auto& c = GetParam();
  const auto path = test_rom(c.rom);
  if (!path) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / c.rom);
  auto rom = read_rom_bytes(path->string());
  ASSERT_TRUE(rom.has_value());
  if (c.pal_header) (*rom)[9] |= 1;
  auto built = Nes::from_image(*rom);
  ASSERT_TRUE(built.has_value()) << built.error().full();
  Nes& nes = *built;
  ASSERT_EQ(nes.region, c.pal_header ? Region::Pal : Region::Ntsc);

  for (int i = 0; i < c.warmup_frames; ++i) nes.step_frame();
  ASSERT_TRUE(reach(nes, c.point)) << name_of(c.point) << " never reached";

  const std::vector<uint8_t> image = nes.save_state();
  ASSERT_EQ(image, nes.save_state()) << "saving twice";
  const std::string trace_at_save = nes.trace_line();
  const uint32_t save_line = projected_beam(nes.bus).line;

  const FrameRun original = run_frames(nes, c.frames_after);
  // The run must have changed the machine, or the comparison proves nothing.
  ASSERT_NE(original.state_after, image);

  // Back into the same machine.
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.trace_line(), trace_at_save);
  EXPECT_EQ(nes.save_state(), image);
  const FrameRun again = run_frames(nes, c.frames_after);
  EXPECT_EQ(again.trace, original.trace);
  EXPECT_EQ(again.samples, original.samples);
  EXPECT_TRUE(again.frames == original.frames) << "frames differ";
  EXPECT_TRUE(again.state_after == original.state_after) << "states differ";

  // Into a freshly built machine of the same game.
  auto fresh = Nes::from_image(*rom);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->load_state(image).has_value());
  EXPECT_EQ(fresh->trace_line(), trace_at_save);
  EXPECT_EQ(fresh->save_state(), image);
  const FrameRun other = run_frames(*fresh, c.frames_after);
  EXPECT_EQ(other.trace, original.trace);
  EXPECT_EQ(other.samples, original.samples);
  EXPECT_TRUE(same_frames_after_load(other, original, save_line)) << "frames differ";
  EXPECT_TRUE(other.state_after == original.state_after) << "states differ";
}

INSTANTIATE_TEST_SUITE_P(Roms, StateExactness,
                         ::testing::Values(
                             // NROM, sprites moved by DMA every frame.
                             ExactCase{"spritecans-2011/spritecans.nes", 30, SavePoint::MidFrame, 8},
                             ExactCase{"spritecans-2011/spritecans.nes", 30, SavePoint::OamDmaPending, 8},
                             ExactCase{"nestest/nestest.nes", 10, SavePoint::MidFrame, 5},
                             // MMC1 with CHR RAM, a test running through its suite.
                             ExactCase{"instr_test-v5/official_only.nes", 60, SavePoint::MidFrame, 20},
                             ExactCase{"apu_test/apu_test.nes", 40, SavePoint::MidFrame, 30},
                             // A test ROM mid-test with DMC fetches.
                             ExactCase{"apu_test/rom_singles/7-dmc_basics.nes", 10, SavePoint::DmcFetchPending, 20},
                             ExactCase{"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", 5, SavePoint::OamDmaPending,
                                       20},
                             ExactCase{"sprite_hit_tests_2005.10.05/09.timing_basics.nes", 8, SavePoint::MidFrame, 20},
                             // MMC3 with its scanline counter.
                             ExactCase{"mmc3_test_2/rom_singles/4-scanline_timing.nes", 5, SavePoint::MidFrame, 20},
                             // PAL timing.
                             ExactCase{"nes15-1.0.0/nes15-PAL.nes", 20, SavePoint::MidFrame, 8, true},
                             ExactCase{"nmi_sync/demo_pal.nes", 20, SavePoint::OamDmaPending, 8, true}),
                         [](const auto& info) {
                           return nes::testing::param_name(std::filesystem::path(info.param.rom).stem().string()) +
                                  "_" + nes::testing::param_name(name_of(info.param.point));
                         });

// FrameRun-ahead: save, run two frames, load. The picture stays that of the
// second frame, the samples of both frames stay, the machine is back.
TEST(StateRunAhead, LoadKeepsPictureAndSamples) {
  const auto path = test_rom("spritecans-2011/spritecans.nes");
  if (!path) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / "spritecans-2011/spritecans.nes");
  auto built = Nes::from_path(path->string());
  ASSERT_TRUE(built.has_value());
  Nes& nes = *built;
  for (int i = 0; i < 20; ++i) nes.step_frame();
  nes.bus.apu.samples.clear();
  const auto image = nes.save_state();
  const uint64_t cycles = nes.bus.cpu_cycles;
  nes.step_frame();
  nes.step_frame();
  const auto picture = nes.bus.ppu.frame_buffer;
  const auto samples = nes.bus.apu.samples;
  ASSERT_GT(samples.size(), 1500u);
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.ppu.frame_buffer, picture);
  EXPECT_EQ(nes.bus.apu.samples, samples);
  EXPECT_EQ(nes.bus.cpu_cycles, cycles);
}

TEST(StateForeignGame, ImageOfAnotherRomIsRefusedAndGameContinues) {
  const auto a = test_rom("spritecans-2011/spritecans.nes");
  const auto b = test_rom("nestest/nestest.nes");
  if (!a || !b) {
    GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() /
                                              (a ? "nestest/nestest.nes" : "spritecans-2011/spritecans.nes"));
  }
  auto first = Nes::from_path(a->string());
  auto second = Nes::from_path(b->string());
  ASSERT_TRUE(first.has_value() && second.has_value());
  second->step_frame();
  const auto before = second->save_state();
  const auto result = second->load_state(first->save_state());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "savestate belongs to a different game");
  EXPECT_EQ(second->save_state(), before);
}

}  // namespace
}  // namespace nes::state_exact_test
