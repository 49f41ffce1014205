// Boards that do not watch the picture processor's fetches let it run behind
// the CPU in long stretches, drawn eight dots at a time from page pointers
// taken once per stretch, with sprite evaluation in bulk. The reference is
// the same board behind a forwarding board claiming to watch every fetch, so
// the bus keeps the picture processor current on every cycle and each fetch is
// a call to the board: the whole machine state must agree frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "cart_fixture.h"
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
  if (!std::filesystem::exists(path)) GTEST_SKIP() << testing::missing_test_rom(path);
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

// A plain board's pattern bank switched every 16 CPU cycles while the
// picture is drawn: the dots before a write must be drawn with the pages
// they had, though the picture processor runs behind. With four screens the
// board's own nametable memory has no page, so the picture processor is
// brought up to each write instead.
TEST(StretchedDirect, PatternBankWritesMidLineMatchExactRun) {
  // clang-format off
  const std::vector<uint8_t> program = {
      0x78, 0xA2, 0xFF, 0x9A,                          // sei; ldx #$FF; txs
      0x2C, 0x02, 0x20, 0x10, 0xFB,                    // two VBlanks
      0x2C, 0x02, 0x20, 0x10, 0xFB,                    //
      0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D,  // palette at $3F00
      0x06, 0x20, 0xA9, 0x0F, 0x8D, 0x07, 0x20, 0xA9,  //
      0x30, 0x8D, 0x07, 0x20, 0xA9, 0x16, 0x8D, 0x07,  //
      0x20, 0xA9, 0x2A, 0x8D, 0x07, 0x20,              //
      0xA9, 0x00, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20,  // scroll 0, NMI off
      0x8D, 0x00, 0x20, 0xA9, 0x1E, 0x8D, 0x01, 0x20,  // rendering on
      0xE8, 0x8A, 0x29, 0x03, 0xA8,                    // loop: inx; txa; and #3; tay
      0x99, 0x00, 0xFF,                                // sta $FF00,y (a ROM byte equal to y)
      0x4C, 0x3C, 0x80};                               // jmp loop
  // clang-format on
  auto make = [&](Mirroring mirroring, bool exact) {
    Cartridge cart = testing::cartridge(3, 32768, 32768, mirroring);
    std::fill(cart.prg_rom.begin(), cart.prg_rom.end(), 0xEA);
    std::copy(program.begin(), program.end(), cart.prg_rom.begin());
    for (unsigned i = 0; i < 256; ++i) cart.prg_rom[0x7F00 + i] = static_cast<uint8_t>(i);
    for (unsigned v = 0x7FFA; v < 0x8000; v += 2) {
      cart.prg_rom[v] = 0x00;
      cart.prg_rom[v + 1] = 0x80;
    }
    auto board = create_mapper(std::move(cart));
    EXPECT_TRUE(board.has_value());
    std::unique_ptr<Mapper> b = std::move(*board);
    if (exact) {
      b = std::make_unique<testing::ForwardingBoard>(std::move(b), [](BoardUses& uses, FastBoard::Caps& caps) {
        uses.ppu_watch = true;
        caps.lazy_watch = false;
      });
    }
    return std::make_unique<Nes>(Region::Ntsc, std::move(b), 0);
  };
  for (const Mirroring mirroring : {Mirroring::Horizontal, Mirroring::FourScreen}) {
    SCOPED_TRACE(mirroring == Mirroring::FourScreen ? "four screens" : "two screens");
    auto fast = make(mirroring, false);
    auto exact = make(mirroring, true);
    ASSERT_EQ(fast->bus.board->fast(), nullptr);
    bool banks_shown = false;
    for (int f = 0; f < 12; ++f) {
      fast->step_frame();
      exact->step_frame();
      SCOPED_TRACE("frame " + std::to_string(f));
      ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer);
      ASSERT_TRUE(fast->save_state() == exact->save_state());
      const auto& fb = fast->bus.ppu.frame_buffer;
      banks_shown |= std::adjacent_find(fb.begin(), fb.end(), std::not_equal_to<>()) != fb.end();
    }
    // Bank 0's tiles are all colour 0: more colours show switches mid-frame.
    EXPECT_TRUE(banks_shown) << "the picture shows one bank only";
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
