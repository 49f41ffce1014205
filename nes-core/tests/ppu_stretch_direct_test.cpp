// Boards that do not watch the picture processor's fetches let it run behind
// the CPU in long stretches, drawn eight dots at a time from page pointers
// taken once per stretch, with sprite evaluation in bulk. The reference is
// the same board behind a wrapper that claims to watch every fetch, so the
// bus keeps the picture processor current on every cycle and each fetch is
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
#include "nes_test_support.h"

namespace nes::ppu_stretch_direct_test {
namespace {

class EveryFetch final : public Mapper {
 public:
  explicit EveryFetch(std::unique_ptr<Mapper> inner) : inner_(std::move(inner)) {
    traits_ = inner_->traits();
    traits_.ppu_watch = true;
    traits_.lazy_watch = false;
  }
  std::optional<uint8_t> cpu_read(uint16_t a) override { return inner_->cpu_read(a); }
  std::optional<uint8_t> cpu_peek(uint16_t a) const override { return inner_->cpu_peek(a); }
  void cpu_write(uint16_t a, uint8_t v) override { inner_->cpu_write(a, v); }
  uint8_t ppu_read(uint16_t a, NametableRam& nt) override { return inner_->ppu_read(a, nt); }
  uint8_t ppu_peek(uint16_t a, const NametableRam& nt) const override { return inner_->ppu_peek(a, nt); }
  void ppu_write(uint16_t a, uint8_t v, NametableRam& nt) override { inner_->ppu_write(a, v, nt); }
  void ppu_address_changed(uint16_t a) override { inner_->ppu_address_changed(a); }
  void ppu_register_written(uint8_t r, uint8_t v) override { inner_->ppu_register_written(r, v); }
  float audio_sample() override { return inner_->audio_sample(); }
  void cpu_tick() override { inner_->cpu_tick(); }
  bool irq() const override { return inner_->irq(); }
  const BoardBase& board() const override { return inner_->board(); }
  BoardBase& board_mut() override { return inner_->board_mut(); }
  std::vector<uint8_t> save_state() const override { return inner_->save_state(); }
  void map_pages() override {
    inner_->map_pages();
    prg_pages_ = inner_->prg_pages();
  }

 private:
  std::unique_ptr<Mapper> inner_;
};

std::unique_ptr<Nes> machine(const std::filesystem::path& path, bool exact) {
  if (!exact) return testing::machine_for_rom(path);
  return testing::machine_for_rom(path,
                                  [](std::unique_ptr<Mapper> b) { return std::make_unique<EveryFetch>(std::move(b)); });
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
  ASSERT_FALSE(fast->bus.board->traits().ppu_watch);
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
