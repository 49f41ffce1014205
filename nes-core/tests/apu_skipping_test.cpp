// The skipping clock against the cycle-by-cycle one: the same register
// writes, reads and sample fetches at the same cycles must give the same
// samples, the same lines seen by the CPU and bus on every cycle, and the
// same saved fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "apu/apu.h"
#include "state/codec.h"
#include "state/records.h"

namespace nes::apu_skipping_test {
namespace {

std::vector<uint8_t> saved_fields(const Apu& apu) {
  std::vector<uint8_t> out;
  StateWriter w(out);
  const Apu exact = apu.synced();
  records::apu(w, exact);
  return out;
}

struct Workload {
  const char* name;
  Region region;
  uint32_t seed;
  std::vector<uint16_t> registers;  // written with random values
  uint32_t max_gap;                 // cycles between accesses, 1..max_gap
  uint64_t cycles;
};

// Small deterministic generator; the workloads must not depend on the
// standard library's engines.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Bits that keep a channel sounding: lengths halted, constant volume,
// channels enabled. Most random writes get them.
uint8_t sounding_bits(uint16_t reg) {
  switch (reg) {
    case 0x4000:
    case 0x4004:
    case 0x400C: return 0x30;
    case 0x4008: return 0x80;
    case 0x4015: return 0x0F;
    default: return 0;
  }
}

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

class ApuSkipping : public ::testing::TestWithParam<Workload> {};

// The board's level: held over stretches of 5000 cycles, and moving every
// cycle in every third of them.
float board_level(uint64_t c) { return (c / 5000) % 3 == 1 ? 0.125f * static_cast<float>(c % 7) : 0.0f; }
uint64_t board_level_holds(uint64_t c) { return (c / 5000) % 3 == 1 ? 1 : 5000 - c % 5000; }

// With `quiet_runs` the fast unit runs the quiet cycles between accesses in
// one go, as the bus does, samples falling due among them included.
void run_workload(const Workload& w, bool quiet_runs) {
  Apu fast(w.region);
  Apu exact(w.region);
  Lcg rng{w.seed};
  uint64_t next_access = 0;
  for (uint64_t c = 0; c < w.cycles; ++c) {
    if (quiet_runs && c != next_access) {
      const float board = board_level(c);
      fast.board_audio = board;
      const uint64_t n = std::min({fast.quiet_cycles(), next_access - c, w.cycles - c, board_level_holds(c)});
      if (n != 0) {
        fast.run_quiet(n);
        for (uint64_t i = 0; i < n; ++i) {
          exact.board_audio = board;
          exact.tick();
          ASSERT_EQ(fast.irq_line, exact.irq_line) << "cycle " << c + i;
          ASSERT_FALSE(exact.dmc.dma_request || exact.dmc.halt_request) << "cycle " << c + i;
          ASSERT_EQ(fast.peek_status(), exact.peek_status()) << "cycle " << c + i;
        }
        fast.flush_samples();
        ASSERT_EQ(fast.samples, exact.samples) << "cycle " << c + n;
        c += n - 1;
        continue;
      }
    }
    if (c == next_access) {
      const uint32_t r = rng.next();
      const uint32_t pick = r % (w.registers.size() + 2);
      if (pick < w.registers.size()) {
        const uint16_t reg = w.registers[pick];
        auto value = static_cast<uint8_t>(rng.next());
        if ((rng.next() & 3) != 0) value |= sounding_bits(reg);
        fast.write_register(reg, value);
        exact.write_register(reg, value);
      } else if (pick == w.registers.size()) {
        ASSERT_EQ(fast.read_status(0), exact.read_status(0)) << "cycle " << c;
      } else {
        const auto bits = static_cast<uint8_t>(rng.next() & 0x1F);
        fast.set_mute(bits);
        exact.set_mute(bits);
      }
      next_access = c + 1 + rng.next() % w.max_gap;
    }
    const float board = board_level(c);
    fast.board_audio = board;
    exact.board_audio = board;
    fast.clock();
    exact.tick();
    ASSERT_EQ(fast.irq_line, exact.irq_line) << "cycle " << c;
    ASSERT_EQ(fast.dmc.dma_request, exact.dmc.dma_request) << "cycle " << c;
    ASSERT_EQ(fast.dmc.halt_request, exact.dmc.halt_request) << "cycle " << c;
    ASSERT_EQ(fast.peek_status(), exact.peek_status()) << "cycle " << c;
    if (fast.dmc.dma_request) {
      const auto byte = static_cast<uint8_t>(c * 37);
      fast.dmc_fetch_done(byte, c + 1);
      exact.dmc_fetch_done(byte, c + 1);
    }
    fast.dmc.halt_request = exact.dmc.halt_request = false;
    if (c % 4099 == 0) {
      ASSERT_EQ(saved_fields(fast), saved_fields(exact)) << "cycle " << c;
    }
  }
  EXPECT_EQ(saved_fields(fast), saved_fields(exact));
  fast.flush_samples();
  EXPECT_EQ(fast.samples, exact.samples);
}

TEST_P(ApuSkipping, MatchesTheCycleByCycleClock) { run_workload(GetParam(), false); }

TEST_P(ApuSkipping, QuietRunsMatchTheCycleByCycleClock) { run_workload(GetParam(), true); }

// A silent DMC's output steps are skipped over and applied when the unit
// is next brought up to date. Besides the idle unit: registers a machine
// only holds after a state load (bits left to shift, a bit counter of 0 or
// above 8), and a byte waiting for the step that loads it. A sequencer
// restored past its last step never acts, so nothing brings the unit up
// to date in between and one catch-up spans hundreds of steps.
struct SilentDmc {
  const char* name;
  uint8_t shift;
  uint8_t bits_remaining;
  std::optional<uint8_t> buffer;
  uint16_t rate;
  uint32_t sequencer_cycle = 0;
};

TEST(ApuSkippingSilentDmc, StepsMatchTheCycleByCycleClock) {
  const SilentDmc cases[] = {
      {"idle", 0x00, 8, std::nullopt, 428},
      {"bits_left_in_register", 0xA5, 3, std::nullopt, 428},
      {"counter_restored_as_0", 0xFF, 0, std::nullopt, 54},
      {"counter_above_8", 0x81, 200, std::nullopt, 54},
      {"byte_waiting", 0x5A, 5, 0x33, 428},
      {"byte_waiting_counter_0", 0x01, 0, 0xC3, 54},
      {"counter_0_no_frame_steps", 0x80, 0, std::nullopt, 54, 0x80000000u},
      {"byte_waiting_no_frame_steps", 0x00, 0, 0x7E, 54, 0x80000000u},
  };
  for (const SilentDmc& t : cases) {
    Apu fast;
    Apu exact;
    for (Apu* a : {&fast, &exact}) {
      a->dmc.silence = true;
      a->dmc.shift = t.shift;
      a->dmc.bits_remaining = t.bits_remaining;
      a->dmc.sample_buffer = t.buffer;
      a->dmc.rate = t.rate;
      a->sequencer_cycle = t.sequencer_cycle;
    }
    Lcg rng{7};
    const uint64_t cycles = 40000;
    for (uint64_t c = 0; c < cycles;) {
      const uint64_t n = std::min({fast.quiet_cycles(), cycles - c, uint64_t{1} + rng.next() % 97});
      if (n != 0) {
        fast.run_quiet(n);
      } else {
        fast.clock();
      }
      for (uint64_t i = 0; i < std::max<uint64_t>(n, 1); ++i) exact.tick();
      c += std::max<uint64_t>(n, 1);
      ASSERT_EQ(fast.irq_line, exact.irq_line) << t.name << " cycle " << c;
      ASSERT_EQ(saved_fields(fast), saved_fields(exact)) << t.name << " cycle " << c;
    }
    fast.flush_samples();
    EXPECT_EQ(fast.samples, exact.samples) << t.name;
  }
}

const std::vector<uint16_t> kPulses = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4015};
const std::vector<uint16_t> kTriangleNoise = {0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F, 0x4015};
const std::vector<uint16_t> kDmcFrame = {0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017};
const std::vector<uint16_t> kAll = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008, 0x400A,
                                    0x400B, 0x400C, 0x400E, 0x400F, 0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017};

// Long gaps let channels run for many expiries between events; short ones
// keep the delayed register effects overlapping.
INSTANTIATE_TEST_SUITE_P(Workloads, ApuSkipping,
                         ::testing::Values(Workload{"silence", Region::Ntsc, 1, {0x4009}, 200000, 120000},
                                           Workload{"pulses", Region::Ntsc, 2, kPulses, 3000, 150000},
                                           Workload{"triangle_noise", Region::Ntsc, 3, kTriangleNoise, 3000, 150000},
                                           Workload{"dmc_frame_counter", Region::Ntsc, 4, kDmcFrame, 2500, 150000},
                                           Workload{"everything_busy", Region::Ntsc, 5, kAll, 40, 60000},
                                           Workload{"everything_sparse", Region::Ntsc, 6, kAll, 6000, 150000},
                                           Workload{"everything_pal", Region::Pal, 7, kAll, 1500, 120000},
                                           Workload{"everything_dendy", Region::Dendy, 8, kAll, 1500, 120000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nes::apu_skipping_test
