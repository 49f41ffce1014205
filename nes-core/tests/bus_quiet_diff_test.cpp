// Quiet bus cycles (RAM and PRG ROM accesses with nothing else due) skip the
// audio tick, the board tick and the CPU's interrupt poll. The reference is
// the same board behind a forwarding board that claims board audio it
// cannot hold over skipped ticks, which keeps the bus on its full per-cycle
// path: CPU registers and latches, clocks, the buses, samples, frames and
// board records must agree frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "core/nes.h"
#include "forwarding_board.h"
#include "nes_test_support.h"

namespace nes::bus_quiet_diff_test {
namespace {

std::unique_ptr<Nes> machine(const std::filesystem::path& path, bool every_cycle) {
  if (!every_cycle) return testing::machine_for_rom(path);
  // A board level that cannot be held over skipped ticks keeps every cycle a
  // full one.
  return testing::machine_for_rom(path, [](std::unique_ptr<Mapper> b) {
    return std::make_unique<testing::ForwardingBoard>(std::move(b), [](BoardUses& uses, FastBoard::Caps& caps) {
      uses.audio = true;
      caps.skips_ticks = false;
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

class QuietCycles : public ::testing::TestWithParam<Case> {};

TEST_P(QuietCycles, MatchFullCyclesFrameByFrame) {
  const Case& c = GetParam();
  const std::filesystem::path path = c.own ? testing::own_rom(c.path) : testing::test_rom_dir() / c.path;
  if (c.own) {
    ASSERT_TRUE(testing::own_rom_built(path));
  }
  if (!std::filesystem::exists(path)) GTEST_SKIP() << testing::missing_test_rom(path);
  auto quiet = machine(path, false);
  auto full = machine(path, true);
  ASSERT_TRUE(quiet && full);
  std::vector<uint32_t> quiet_samples;
  std::vector<uint32_t> full_samples;
  const int frames = c.own ? testing::own_rom_run(c.frames) : c.frames;
  for (int f = 0; f < frames; ++f) {
    const bool quiet_jam = quiet->step_frame_noting_jam();
    const bool full_jam = full->step_frame_noting_jam();
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(quiet_jam, full_jam);
    const Cpu& a = quiet->cpu;
    const Cpu& b = full->cpu;
    ASSERT_EQ(a.instructions, b.instructions);
    ASSERT_EQ(a.pc, b.pc);
    ASSERT_EQ((std::vector<int>{a.a, a.x, a.y, a.s, a.p, a.jammed}),
              (std::vector<int>{b.a, b.x, b.y, b.s, b.p, b.jammed}));
    ASSERT_EQ((std::vector<bool>{a.nmi_level, a.nmi_pending, a.nmi_pending_prev, a.irq_pending, a.irq_pending_prev,
                                 a.interrupt_due}),
              (std::vector<bool>{b.nmi_level, b.nmi_pending, b.nmi_pending_prev, b.irq_pending, b.irq_pending_prev,
                                 b.interrupt_due}));
    ASSERT_EQ(quiet->bus.cpu_cycles, full->bus.cpu_cycles);
    ASSERT_EQ(quiet->bus.master_clock, full->bus.master_clock);
    ASSERT_EQ(quiet->bus.ppu_clock(), full->bus.ppu_clock());
    ASSERT_EQ(quiet->bus.open_bus, full->bus.open_bus);
    ASSERT_EQ(quiet->bus.data_bus, full->bus.data_bus);
    ASSERT_EQ(quiet->bus.board->save_state(), full->bus.board->save_state());
    // Work RAM, and whether a frame's writes changed a battery-backed byte.
    ASSERT_EQ(quiet->bus.board->board().prg_ram, full->bus.board->board().prg_ram);
    ASSERT_EQ(std::exchange(quiet->bus.board->board_mut().dirty, false),
              std::exchange(full->bus.board->board_mut().dirty, false));
    ASSERT_TRUE(quiet->bus.ppu.frame_buffer == full->bus.ppu.frame_buffer);
    // Sprite DMA in VBlank stores into OAM on quiet cycles.
    ASSERT_EQ(quiet->bus.ppu.oam, full->bus.ppu.oam);
    ASSERT_EQ(quiet->bus.ppu.oam_addr, full->bus.ppu.oam_addr);
    ASSERT_EQ(quiet->bus.ppu.io_latch, full->bus.ppu.io_latch);
    quiet_samples.clear();
    full_samples.clear();
    quiet->take_samples(quiet_samples);
    full->take_samples(full_samples);
    ASSERT_EQ(quiet_samples, full_samples);
  }
}

// ROMs that lean on interrupt timing (APU frame and DMC IRQs, NMI, IRQ
// during DMA, CLI/SEI/PLP latency, branches, an IRQ line left asserted
// across RTI), boards that skip their ticks or watch the NMI vector, work
// RAM at $6000-$7FFF, sprite DMA (with DMC fetches), bank, sound and IRQ
// register writes with the picture on, writes to NROM's ROM and to nothing
// below it, and games.
INSTANTIATE_TEST_SUITE_P(
    Roms, QuietCycles,
    ::testing::Values(
        Case{"cli_latency", false, "cpu_interrupts_v2/rom_singles/1-cli_latency.nes", 90},
        Case{"nmi_and_brk", false, "cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", 90},
        Case{"nmi_and_irq", false, "cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", 90},
        Case{"irq_and_dma", false, "cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", 90},
        Case{"branch_delays_irq", false, "cpu_interrupts_v2/rom_singles/5-branch_delays_irq.nes", 120},
        Case{"apu_irq_flag", false, "apu_test/rom_singles/3-irq_flag.nes", 60},
        Case{"apu_irq_flag_timing", false, "apu_test/rom_singles/6-irq_flag_timing.nes", 60},
        Case{"apu_dmc_basics", false, "apu_test/rom_singles/7-dmc_basics.nes", 60},
        Case{"nmi_on_timing", false, "ppu_vbl_nmi/rom_singles/07-nmi_on_timing.nes", 60},
        Case{"nmi_sync", false, "nmi_sync/demo_ntsc.nes", 60}, Case{"stars_se", false, "stars_se/StarsSE.NES", 60},
        Case{"mmc1_a12", false, "MMC1_A12/mmc1_a12.nes", 60}, Case{"nes15", false, "nes15-1.0.0/nes15-NTSC.nes", 120},
        Case{"spritecans", false, "spritecans-2011/spritecans.nes", 60},
        Case{"mmc3_timing", false, "mmc3_test_2/rom_singles/4-scanline_timing.nes", 90},
        Case{"nrom_bench", true, "bench-nrom-reference.nes", 60}, Case{"mmc3_bench", true, "mmc3-bench.nes", 60},
        Case{"nrom_mmc3_twin", true, "bench-nrom-mmc3.nes", 60}, Case{"mmc3_stress", true, "mmc3-stress.nes", 120},
        Case{"mmc3_banks", true, "mmc3-banks.nes", 30}, Case{"mmc3_board", true, "mmc3-board.nes", 60},
        Case{"mmc5_bench", true, "mmc5-bench.nes", 60}, Case{"nrom_mmc5_twin", true, "bench-nrom-mmc5.nes", 60},
        Case{"mmc5_stress", true, "mmc5-stress.nes", 120}, Case{"vrc6_bench", true, "bench-vrc6.nes", 60},
        Case{"vrc6_irq_stress", true, "vrc6-irq-stress.nes", 60}, Case{"vrc7_bench", true, "bench-vrc7.nes", 30},
        Case{"vrc7_irq_stress", true, "vrc7-irq-stress.nes", 60},
        Case{"fme7_irq_stress", true, "fme7-irq-stress.nes", 60},
        Case{"n163_irq_stress", true, "n163-irq-stress.nes", 60},
        Case{"prg_ram_stress", true, "prg-ram-stress.nes", 60}, Case{"prg_ram_mmc3", true, "prg-ram-mmc3.nes", 60},
        Case{"prg_ram_vrc4", true, "prg-ram-vrc4.nes", 60}, Case{"prg_ram_vrc6", true, "prg-ram-vrc6.nes", 60},
        Case{"prg_ram_vrc7", true, "prg-ram-vrc7.nes", 60}, Case{"prg_ram_fme7", true, "prg-ram-fme7.nes", 60},
        Case{"prg_ram_n163", true, "prg-ram-n163.nes", 60}, Case{"prg_ram_mmc5", true, "prg-ram-mmc5.nes", 60},
        Case{"mmc2_board", true, "mmc2-board.nes", 60}, Case{"mmc4_board", true, "mmc4-board.nes", 60},
        Case{"more32_board", true, "more32-board.nes", 60}, Case{"more68_board", true, "more68-board.nes", 60},
        Case{"banks_mmc1", true, "banks-mmc1.nes", 40}, Case{"banks_vrc2", true, "banks-vrc2.nes", 40},
        Case{"banks_vrc4", true, "banks-vrc4.nes", 40}, Case{"banks_vrc6", true, "banks-vrc6.nes", 40},
        Case{"banks_vrc7", true, "banks-vrc7.nes", 40}, Case{"banks_fme7", true, "banks-fme7.nes", 40},
        Case{"banks_n163", true, "banks-n163.nes", 40}, Case{"banks_uxrom", true, "banks-uxrom.nes", 40},
        Case{"banks_more88", true, "banks-more88.nes", 40}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nes::bus_quiet_diff_test
