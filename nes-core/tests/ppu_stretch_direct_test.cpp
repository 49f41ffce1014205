// Boards that do not watch the picture processor's fetches let it run behind
// the CPU in long stretches, drawn eight dots at a time from page pointers
// taken once per stretch, with sprite evaluation in bulk. The reference is
// the same board behind a forwarding board claiming to watch every fetch, so
// the bus keeps the picture processor current on every cycle and each fetch is
// a call to the board: the whole machine state must agree frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "core/nes.h"
#include "forwarding_board.h"
#include "nes_test_support.h"

namespace nes::ppu_stretch_direct_test {
namespace {

std::unique_ptr<Nes> machine(const std::filesystem::path& path, bool exact) {
  if (!exact) return testing::machine_for_rom(path);
  return testing::machine_for_rom(path, [](std::unique_ptr<Mapper> b) {
    return std::make_unique<testing::ForwardingBoard>(std::move(b), [](BoardUses& uses, FastBoard::Caps& caps) {
      uses.ppu_watch = true;
      caps.lazy_watch = false;
    });
  });
}

struct Case {
  const char* name;
  const char* path;
  int frames;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.path; }

class StretchedDirect : public ::testing::TestWithParam<Case> {};

TEST_P(StretchedDirect, MatchesExactRunFrameByFrame) {
  const Case& c = GetParam();
  const std::filesystem::path path = testing::test_rom_dir() / c.path;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not found (set LARKSPIRE_TEST_ROMS)";
  auto fast = machine(path, false);
  auto exact = machine(path, true);
  ASSERT_TRUE(fast && exact);
  ASSERT_FALSE(fast->bus.board->uses().ppu_watch);
  for (int f = 0; f < c.frames; ++f) {
    fast->step_frame();
    exact->step_frame();
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(fast->bus.cpu_cycles, exact->bus.cpu_cycles);
    ASSERT_EQ(fast->cpu.pc, exact->cpu.pc);
    ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer);
    ASSERT_TRUE(fast->save_state() == exact->save_state());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roms, StretchedDirect,
    ::testing::Values(Case{"nes15", "nes15-1.0.0/nes15-NTSC.nes", 240},
                      Case{"spritecans", "spritecans-2011/spritecans.nes", 120},
                      Case{"stars", "stars_se/StarsSE.NES", 200}, Case{"scroll", "scrolltest/scroll.nes", 60},
                      Case{"pee240", "240pee/240pee.nes", 60}, Case{"mmc1_a12", "MMC1_A12/mmc1_a12.nes", 60},
                      Case{"overflow_basics", "sprite_overflow_tests/1.Basics.nes", 40},
                      Case{"overflow_details", "sprite_overflow_tests/2.Details.nes", 40},
                      Case{"overflow_timing", "sprite_overflow_tests/3.Timing.nes", 80},
                      Case{"overflow_obscure", "sprite_overflow_tests/4.Obscure.nes", 40},
                      Case{"hit_left_clip", "sprite_hit_tests_2005.10.05/05.left_clip.nes", 40},
                      Case{"hit_right_edge", "sprite_hit_tests_2005.10.05/06.right_edge.nes", 40},
                      Case{"hit_edge_timing", "sprite_hit_tests_2005.10.05/11.edge_timing.nes", 80},
                      Case{"oam_read", "oam_read/oam_read.nes", 40}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nes::ppu_stretch_direct_test
