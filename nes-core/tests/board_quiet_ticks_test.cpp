// Boards with IRQ counters and sound let the bus run their quiet ticks in
// one go, and boards whose ticks only count cycles have them counted. The
// reference is the same board behind a forwarding board that hides that,
// so the bus ticks it and reads its level every cycle: samples, frames, CPU
// state, RAM and board records must agree frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "core/nes.h"
#include "forwarding_board.h"
#include "mappers/fme7.h"
#include "mappers/mmc5_sound.h"
#include "mappers/vrc24.h"
#include "mappers/vrc6.h"
#include "nes_test_support.h"

namespace nes::board_quiet_ticks_test {
namespace {

std::unique_ptr<Nes> machine(const std::filesystem::path& path, bool every_tick, std::optional<Region> region) {
  if (!every_tick) return testing::machine_for_rom(path, {}, region);
  // Ticks the board cannot skip: the bus runs each in its own cycle, as
  // cpu_tick (a board that only counts its cycles too).
  const auto tick_every_cycle = [](BoardUses& uses, FastBoard::Caps& caps) {
    uses.cpu_tick = true;
    caps.skips_ticks = false;
  };
  return testing::machine_for_rom(
      path,
      [&](std::unique_ptr<Mapper> b) {
        return std::make_unique<testing::ForwardingBoard>(std::move(b), tick_every_cycle);
      },
      region);
}

struct Case {
  const char* name;
  const char* rom;  // one of our own ROMs
  int frames;
  // A PAL console's samples are closer together: a board's level stretch
  // may then hold two sample ends.
  std::optional<Region> region = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.rom; }

class QuietTicks : public ::testing::TestWithParam<Case> {};

TEST_P(QuietTicks, MatchesEveryTickRunFrameByFrame) {
  const Case& c = GetParam();
  const std::filesystem::path path = testing::own_rom(c.rom);
  ASSERT_TRUE(testing::own_rom_built(path));
  auto fast = machine(path, false, c.region);
  auto exact = machine(path, true, c.region);
  ASSERT_TRUE(fast && exact);
  const FastBoard* board = fast->bus.board->fast();
  ASSERT_TRUE((board != nullptr && board->caps().skips_ticks) || fast->bus.board->cycle_count() != nullptr);
  for (int f = 0; f < testing::own_rom_run(c.frames); ++f) {
    fast->step_frame();
    exact->step_frame();
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(fast->bus.cpu_cycles, exact->bus.cpu_cycles);
    ASSERT_EQ(fast->cpu.pc, exact->cpu.pc);
    ASSERT_EQ(fast->cpu.instructions, exact->cpu.instructions);
    ASSERT_TRUE(fast->bus.ram == exact->bus.ram);
    ASSERT_EQ(fast->bus.board->save_state(), exact->bus.board->save_state());
    ASSERT_EQ(fast->bus.apu.samples, exact->bus.apu.samples);
    ASSERT_TRUE(fast->bus.ppu.frame_buffer == exact->bus.ppu.frame_buffer);
    fast->bus.apu.samples.clear();
    exact->bus.apu.samples.clear();
  }
}

// Stepping one instruction at a time makes every instruction its own
// stretch, so the board is caught up at other points than in whole frames.
TEST_P(QuietTicks, MatchesEveryTickRunInstructionByInstruction) {
  const Case& c = GetParam();
  const std::filesystem::path path = testing::own_rom(c.rom);
  ASSERT_TRUE(testing::own_rom_built(path));
  auto fast = machine(path, false, c.region);
  auto exact = machine(path, true, c.region);
  ASSERT_TRUE(fast && exact);
  for (int i = 0; i < testing::own_rom_run(150000); ++i) {
    fast->cpu.step(fast->bus);
    exact->cpu.step(exact->bus);
    ASSERT_EQ(fast->bus.cpu_cycles, exact->bus.cpu_cycles) << "instruction " << i;
    ASSERT_EQ(fast->cpu.pc, exact->cpu.pc) << "instruction " << i;
  }
  EXPECT_EQ(fast->bus.apu.samples, exact->bus.apu.samples);
  EXPECT_EQ(fast->bus.board->save_state(), exact->bus.board->save_state());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, QuietTicks,
    ::testing::Values(
        Case{"mmc3_bench", "mmc3-bench.nes", 60}, Case{"mmc3_stress", "mmc3-stress.nes", 120},
        Case{"vrc6_bench", "bench-vrc6.nes", 120}, Case{"vrc6_irq_stress", "vrc6-irq-stress.nes", 120},
        Case{"vrc6_irq_stress_pal", "vrc6-irq-stress.nes", 120, Region::Pal}, Case{"vrc7_bench", "bench-vrc7.nes", 120},
        Case{"vrc7_bench_pal", "bench-vrc7.nes", 120, Region::Pal}, Case{"vrc7_irq_stress", "vrc7-irq-stress.nes", 120},
        Case{"vrc7_irq_stress_pal", "vrc7-irq-stress.nes", 120, Region::Pal},
        Case{"vrc6a_board", "board-vrc6a.nes", 60}, Case{"vrc6b_board", "board-vrc6b.nes", 60},
        Case{"vrc7a_board", "board-vrc7a.nes", 60}, Case{"vrc7b_board", "board-vrc7b.nes", 60},
        Case{"vrc4a_board", "board-vrc4a.nes", 60}, Case{"vrc4e_board", "board-vrc4e.nes", 60},
        Case{"fme7_bench", "bench-fme7.nes", 120}, Case{"fme7_board", "board-fme7.nes", 60},
        Case{"fme7_irq_stress", "fme7-irq-stress.nes", 120},
        Case{"fme7_irq_stress_pal", "fme7-irq-stress.nes", 120, Region::Pal}, Case{"n163_bench", "bench-n163.nes", 120},
        Case{"n163_board", "board-n163.nes", 60}, Case{"n163_irq_stress", "n163-irq-stress.nes", 120},
        Case{"n163_irq_stress_pal", "n163-irq-stress.nes", 120, Region::Pal},
        Case{"prg_ram_mmc3", "prg-ram-mmc3.nes", 60}, Case{"prg_ram_vrc4", "prg-ram-vrc4.nes", 60},
        Case{"prg_ram_vrc6", "prg-ram-vrc6.nes", 60}, Case{"prg_ram_vrc7", "prg-ram-vrc7.nes", 60},
        Case{"prg_ram_fme7", "prg-ram-fme7.nes", 60}, Case{"prg_ram_n163", "prg-ram-n163.nes", 60},
        Case{"prg_ram_mmc5", "prg-ram-mmc5.nes", 60}, Case{"mmc5_bench", "mmc5-bench.nes", 120},
        Case{"mmc5_stress", "mmc5-stress.nes", 120}, Case{"banks_mmc1", "banks-mmc1.nes", 40},
        Case{"banks_vrc4", "banks-vrc4.nes", 40}, Case{"banks_vrc6", "banks-vrc6.nes", 40},
        Case{"banks_vrc7", "banks-vrc7.nes", 40}, Case{"banks_fme7", "banks-fme7.nes", 40},
        Case{"banks_n163", "banks-n163.nes", 40}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The counter's arithmetic skip against single ticks, from states that
// cover both modes, the prescaler's odd corners (loaded states can hold any
// value) and counters about to wrap.
TEST(VrcIrqSkip, MatchesSingleTicks) {
  std::mt19937 rng(12);
  const int16_t prescalers[] = {341, 340, 339, 4, 3, 1, 0, -5, -337, -338, -700, -32768, 2000, 32767};
  for (const bool cycle_mode : {false, true}) {
    for (const int16_t p : prescalers) {
      for (const uint8_t counter : {0x00, 0x80, 0xFD, 0xFE, 0xFF}) {
        for (const uint8_t latch : {0x00, 0xF0, 0xFE, 0xFF}) {
          VrcIrq start;
          start.enabled = true;
          start.cycle_mode = cycle_mode;
          start.prescaler = p;
          start.counter = counter;
          start.latch = latch;
          const uint64_t n = std::uniform_int_distribution<uint64_t>(0, 3000)(rng);
          VrcIrq ticked = start;
          for (uint64_t i = 0; i < n; ++i) ticked.tick();
          VrcIrq skipped = start;
          skipped.skip(n);
          SCOPED_TRACE(::testing::Message() << "mode " << cycle_mode << " prescaler " << p << " counter "
                                            << int(counter) << " latch " << int(latch) << " n " << n);
          EXPECT_EQ(skipped.prescaler, ticked.prescaler);
          EXPECT_EQ(skipped.counter, ticked.counter);
          EXPECT_EQ(skipped.pending, ticked.pending);
        }
      }
    }
  }
}

// quiet_ticks is the ticks before the one that raises the line, in both
// modes, from every prescaler a running counter can hold (and a loaded one
// above them); below 1 (loaded states only) it never promises too much.
TEST(VrcIrqSkip, QuietTicksEndRightBeforeTheRise) {
  std::vector<int> prescalers;
  for (int p = 1; p <= 341; ++p) prescalers.push_back(p);
  for (const int p : {500, 2000, 0, -5, -337, -338, -700}) prescalers.push_back(p);
  for (const bool cycle_mode : {false, true}) {
    for (const int p : prescalers) {
      for (const uint8_t counter : {0x00, 0x7F, 0xFC, 0xFD, 0xFE, 0xFF}) {
        VrcIrq irq;
        irq.enabled = true;
        irq.cycle_mode = cycle_mode;
        irq.prescaler = static_cast<int16_t>(p);
        irq.counter = counter;
        irq.latch = 0x10;
        const uint64_t quiet = irq.quiet_ticks();
        uint64_t rise = 0;
        for (VrcIrq t = irq; !t.pending; t.tick()) ++rise;
        SCOPED_TRACE(::testing::Message()
                     << "mode " << cycle_mode << " prescaler " << p << " counter " << int(counter));
        // `rise` counts the ticks up to and including the one that raises
        // the line.
        if (cycle_mode || p > 0) {
          EXPECT_EQ(quiet + 1, rise);
        } else {
          EXPECT_LT(quiet, rise);
        }
      }
    }
  }
  VrcIrq off;
  EXPECT_EQ(off.quiet_ticks(), ~uint64_t{0});
}

// The channels' skips against single clocks, over periods, shifts and duty
// settings; quiet_ticks never covers a tick that moves the output.
TEST(Vrc6ChannelSkip, MatchesSingleClocksAndHoldsTheOutput) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const uint8_t shift = static_cast<uint8_t>((round % 3) * 4);
    Vrc6Pulse pulse;
    pulse.enabled = round % 7 != 0;
    pulse.period = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFF)(rng) >> (round % 5));
    pulse.timer = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 40)(rng));
    pulse.volume = static_cast<uint8_t>(round % 16);
    pulse.duty = static_cast<uint8_t>(round % 8);
    pulse.step = static_cast<uint8_t>(round % 16);
    pulse.ignore_duty = round % 11 == 0;
    Vrc6Saw saw;
    saw.enabled = round % 5 != 0;
    saw.period = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFF)(rng) >> (round % 6));
    saw.timer = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 40)(rng));
    saw.rate = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 63)(rng));
    saw.step = static_cast<uint8_t>(round % 14);
    saw.accumulator = static_cast<uint8_t>(round * 37);
    const uint64_t n = std::uniform_int_distribution<uint64_t>(0, 5000)(rng);
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n);

    Vrc6Pulse p1 = pulse;
    Vrc6Saw s1 = saw;
    const uint64_t pulse_quiet = pulse.quiet_ticks(shift);
    const uint64_t saw_quiet = saw.quiet_ticks(shift);
    for (uint64_t i = 0; i < n; ++i) {
      p1.clock(shift);
      s1.clock(shift);
      // Both answers are exact: the tick after the quiet ones moves the output.
      if (i < pulse_quiet) {
        ASSERT_EQ(p1.output(), pulse.output()) << "pulse tick " << i;
      } else if (i == pulse_quiet) {
        ASSERT_NE(p1.output(), pulse.output()) << "pulse tick " << i;
      }
      if (i < saw_quiet) {
        ASSERT_EQ(s1.output(), saw.output()) << "saw tick " << i;
      } else if (i == saw_quiet) {
        ASSERT_NE(s1.output(), saw.output()) << "saw tick " << i;
      }
    }
    Vrc6Pulse p2 = pulse;
    Vrc6Saw s2 = saw;
    p2.skip(n, shift);
    s2.skip(n, shift);
    EXPECT_EQ(p2.timer, p1.timer);
    EXPECT_EQ(p2.step, p1.step);
    EXPECT_EQ(s2.timer, s1.timer);
    EXPECT_EQ(s2.step, s1.step);
    EXPECT_EQ(s2.accumulator, s1.accumulator);
  }
}

// The 5B's skip against single ticks; its quiet ticks keep the mix.
TEST(Sunsoft5bSkip, MatchesSingleTicksAndHoldsTheMix) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    Sunsoft5b start;
    for (uint8_t r = 0; r < 14; ++r) {
      // Short periods, so that timers fire often within a run.
      uint8_t v = static_cast<uint8_t>(rng());
      if (r == 1 || r == 3 || r == 5 || r == 12) v &= 0x00;
      if (r == 0 || r == 2 || r == 4 || r == 11) v &= 0x3F;
      if (r == 7) v = static_cast<uint8_t>(round % 4 == 0 ? 0x38 : v & 0x3F);
      start.write(r, v);
    }
    for (int t = static_cast<int>(rng() % 200); t != 0; --t) start.tick();
    if (round % 3 == 1) {
      // Periods cut below where their counters stand: those fire on the
      // next clock.
      for (uint8_t r : {0, 2, 4, 6, 11}) start.write(r, static_cast<uint8_t>(rng() % 3));
    }
    // Some runs long enough for every counter to wrap many times.
    const uint64_t n = round % 5 == 2 ? 20000 + rng() % 50000 : rng() % 3000;
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n);
    const uint64_t quiet = start.quiet_ticks();
    Sunsoft5b ticked = start;
    for (uint64_t i = 0; i < n; ++i) {
      ticked.tick();
      if (i < quiet) {
        ASSERT_EQ(ticked.sample(), start.sample()) << "tick " << i;
      }
    }
    Sunsoft5b skipped = start;
    skipped.skip(n);
    EXPECT_EQ(skipped.prescaler, ticked.prescaler);
    EXPECT_EQ(skipped.tone_timers, ticked.tone_timers);
    EXPECT_EQ(skipped.tone_high, ticked.tone_high);
    EXPECT_EQ(skipped.noise_timer, ticked.noise_timer);
    EXPECT_EQ(skipped.noise_lfsr, ticked.noise_lfsr);
    EXPECT_EQ(skipped.env_timer, ticked.env_timer);
    EXPECT_EQ(skipped.env_step, ticked.env_step);
    EXPECT_EQ(skipped.env_holding, ticked.env_holding);
    EXPECT_EQ(skipped.sample(), ticked.sample());
  }
}

// The MMC5 pulses' skip against single clocks, within their quiet cycles.
TEST(Mmc5SoundSkip, MatchesSingleClocksAndHoldsTheMix) {
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    Mmc5Sound start;
    start.write(0x5015, 0x03);
    for (uint16_t base : {uint16_t{0x5000}, uint16_t{0x5004}}) {
      start.write(base, static_cast<uint8_t>(rng()));
      start.write(static_cast<uint16_t>(base + 2), static_cast<uint8_t>(rng()));
      start.write(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(rng() & (round % 3 ? 0x00 : 0xFF)));
    }
    start.frame_divider = static_cast<uint32_t>(rng() % 7457);
    for (int t = static_cast<int>(rng() % 100); t != 0; --t) start.clock();
    const uint64_t quiet = start.quiet_cycles();
    const uint64_t n = std::min<uint64_t>(quiet, rng() % 4000);
    SCOPED_TRACE(::testing::Message() << "round " << round << " quiet " << quiet << " n " << n);
    Mmc5Sound ticked = start;
    for (uint64_t i = 0; i < n; ++i) {
      ticked.clock();
      ASSERT_EQ(ticked.output(0), start.output(0)) << "cycle " << i;
      ASSERT_EQ(ticked.status(), start.status()) << "cycle " << i;
    }
    Mmc5Sound skipped = start;
    skipped.skip(n);
    EXPECT_EQ(skipped.half_cycle, ticked.half_cycle);
    EXPECT_EQ(skipped.frame_divider, ticked.frame_divider);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(skipped.pulse[i].timer, ticked.pulse[i].timer);
      EXPECT_EQ(skipped.pulse[i].step, ticked.pulse[i].step);
    }
    // The cycle after the quiet ones is where something may move; running
    // on from there must still agree.
    for (int i = 0; i < 50; ++i) {
      ticked.clock();
      skipped.clock();
    }
    EXPECT_EQ(skipped.output(0), ticked.output(0));
  }
}

}  // namespace
}  // namespace nes::board_quiet_ticks_test
