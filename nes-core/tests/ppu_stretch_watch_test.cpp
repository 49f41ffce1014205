// Boards that watch the picture processor's fetches let it run behind the
// CPU in stretches. The reference is the same board behind a forwarding board
// that hides that ability, so the bus keeps the picture processor current on
// every cycle: frames, CPU state, cycle counts and board records must agree
// frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace nes::ppu_stretch_watch_test {
namespace {

std::unique_ptr<Nes> machine(const std::filesystem::path& path, bool exact) {
  if (!exact) return testing::machine_for_rom(path);
  return testing::machine_for_rom(path, [](std::unique_ptr<Mapper> b) {
    return std::make_unique<testing::ForwardingBoard>(std::move(b), [](BoardUses&, FastBoard::Caps& caps) {
      caps.lazy_watch = false;
      caps.a12_filter = false;
      caps.fetch_tables = false;
    });
  });
}

struct Case {
  const char* name;
  bool own;  // one of our own ROMs, else a published test ROM
  const char* path;
  int frames;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.path; }

class StretchedWatch : public ::testing::TestWithParam<Case> {};

TEST_P(StretchedWatch, MatchesExactRunFrameByFrame) {
  const Case& c = GetParam();
  const std::filesystem::path path = c.own ? testing::own_rom(c.path) : testing::test_rom_dir() / c.path;
  if (c.own) {
    ASSERT_TRUE(testing::own_rom_built(path));
  }
  if (!std::filesystem::exists(path)) GTEST_SKIP() << testing::missing_test_rom(path);
  auto fast = machine(path, false);
  auto exact = machine(path, true);
  ASSERT_TRUE(fast && exact);
  ASSERT_TRUE(fast->bus.board->fast() != nullptr && fast->bus.board->fast()->caps().lazy_watch);
  const int frames = c.own ? testing::own_rom_run(c.frames) : c.frames;
  for (int f = 0; f < frames; ++f) {
    fast->step_frame();
    exact->step_frame();
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(fast->bus.cpu_cycles, exact->bus.cpu_cycles);
    ASSERT_EQ(fast->cpu.pc, exact->cpu.pc);
    ASSERT_EQ(fast->cpu.instructions, exact->cpu.instructions);
    ASSERT_EQ(fast->bus.board->save_state(), exact->bus.board->save_state());
    ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer);
  }
}

// Stretches that end at any dot, as a debugger's runs of a few
// instructions do: the board records must agree at every stretch end, also
// where one ends between a line's sprite fetches and its tail.
TEST_P(StretchedWatch, MatchesExactRunAtShortStretchEnds) {
  const Case& c = GetParam();
  const std::filesystem::path path = c.own ? testing::own_rom(c.path) : testing::test_rom_dir() / c.path;
  if (c.own) {
    ASSERT_TRUE(testing::own_rom_built(path));
  }
  if (!std::filesystem::exists(path)) GTEST_SKIP() << testing::missing_test_rom(path);
  auto fast = machine(path, false);
  auto exact = machine(path, true);
  ASSERT_TRUE(fast && exact);
  uint32_t seed = 12345;
  const uint64_t frames =
      std::min<uint64_t>(static_cast<uint64_t>(c.own ? testing::own_rom_run(c.frames) : c.frames), 20);
  int ends_in_tail = 0;
  while (fast->frame_count() < frames) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t steps = 1 + (seed >> 24) % 40;
    for (Nes* m : {fast.get(), exact.get()}) {
      m->bus.begin_stretch();
      for (uint32_t i = 0; i < steps; ++i) m->cpu.run_step(m->bus);
      m->bus.end_stretch();
    }
    SCOPED_TRACE("cycle " + std::to_string(fast->bus.cpu_cycles));
    ASSERT_EQ(fast->bus.cpu_cycles, exact->bus.cpu_cycles);
    ASSERT_EQ(fast->cpu.pc, exact->cpu.pc);
    ASSERT_EQ(fast->bus.board->save_state(), exact->bus.board->save_state());
    const uint32_t dot = fast->bus.ppu.dot;
    if (fast->bus.ppu.scanline < 240 && dot >= 321) ++ends_in_tail;
  }
  EXPECT_GT(ends_in_tail, 0);
  ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer);
}

// Our own ROMs' pattern banks repeat one byte, so a fetch of the wrong row
// or plane reads the same there; with the bytes mixed (and sprites flipped)
// the picture shows it.
TEST(StretchedWatchMixedPatterns, DrawsAsTheExactRun) {
  for (const char* rom : {"mmc3-bench.nes", "mmc3-stress.nes", "more48-board.nes"}) {
    SCOPED_TRACE(rom);
    const std::filesystem::path path = testing::own_rom(rom);
    ASSERT_TRUE(testing::own_rom_built(path));
    auto fast = machine(path, false);
    auto exact = machine(path, true);
    ASSERT_TRUE(fast && exact);
    for (Nes* m : {fast.get(), exact.get()}) {
      uint32_t x = 1;
      for (uint8_t& byte : m->bus.board->board_mut().chr_mem()) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
      }
    }
    for (int f = 0; f < 30; ++f) {
      // Every other sprite of the ROMs' OAM page flipped both ways.
      for (Nes* m : {fast.get(), exact.get()}) {
        for (unsigned i = 2; i < 256; i += 8) m->bus.ram[0x200 + i] |= 0xC0;
      }
      fast->step_frame();
      exact->step_frame();
      ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer) << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StretchedWatch,
    ::testing::Values(Case{"mmc3_stress", true, "mmc3-stress.nes", 240}, Case{"mmc3_bench", true, "mmc3-bench.nes", 60},
                      Case{"mmc3_board", true, "mmc3-board.nes", 120}, Case{"mmc2_board", true, "mmc2-board.nes", 120},
                      Case{"mmc4_board", true, "mmc4-board.nes", 120}, Case{"mmc2_bench", true, "bench-mmc2.nes", 60},
                      Case{"mmc4_bench", true, "bench-mmc4.nes", 60},
                      Case{"mmc4_sprite_latches", true, "mmc4-sprite-latches.nes", 30},
                      Case{"more48_board", true, "more48-board.nes", 60},
                      Case{"more185_board", true, "more185-board.nes", 60},
                      Case{"mmc5_stress", true, "mmc5-stress.nes", 240}, Case{"mmc5_bench", true, "mmc5-bench.nes", 60},
                      Case{"mmc5_board", true, "mmc5-board.nes", 120},
                      Case{"mmc5_chr_banks", false, "mmc5test_v2/mmc5test.nes", 120},
                      Case{"mmc5_exram", false, "exram/mmc5exram.nes", 120},
                      Case{"mmc3_clocking", false, "mmc3_test_2/rom_singles/1-clocking.nes", 200},
                      Case{"mmc3_details", false, "mmc3_test_2/rom_singles/2-details.nes", 200},
                      Case{"mmc3_a12", false, "mmc3_test_2/rom_singles/3-A12_clocking.nes", 200},
                      Case{"mmc3_timing", false, "mmc3_test_2/rom_singles/4-scanline_timing.nes", 200},
                      Case{"mmc3_revision", false, "mmc3_test_2/rom_singles/5-MMC3.nes", 200},
                      Case{"mmc3_alt", false, "mmc3_test_2/rom_singles/6-MMC3_alt.nes", 200}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nes::ppu_stretch_watch_test
