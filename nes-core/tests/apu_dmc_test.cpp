// Delta-modulation channel: fetch bookkeeping, output unit, stop, and the
// per-region rate and noise tables.
#include <gtest/gtest.h>

#include <optional>

#include "apu/apu.h"
#include "apu_test_util.h"

namespace nes::apu_dmc_test {
namespace {

using apu_test::run;
using apu_test::serve_dmc;

// Starts a sample and runs until the first fetch is wanted.
void start_sample(Apu& apu) {
  // The first request comes some ticks after the enable write, so the loop polls for it, and the
  // limit of 8 turns a missing request into a failure instead of a hang. ASSERT needs a void
  // function and leaves only this helper, so the caller still runs on.
  apu.write_register(0x4015, 0x10);
  for (int i = 0; i < 8 && !apu.dmc.dma_request; ++i) apu.tick();
  ASSERT_TRUE(apu.dmc.dma_request);
}

TEST(ApuDmc, SingleByteSampleRaisesIrqRightAfterItsFetch) {
  Apu apu(Region::Ntsc);
  // Bit 7 enables the interrupt and bit 6, looping, is clear, so the end of the sample raises the
  // flag.
  apu.write_register(0x4010, 0x80);
  apu.write_register(0x4013, 0x00);  // length 1
  start_sample(apu);
  EXPECT_EQ(apu.peek_status() & 0x10, 0x10);
  apu.dmc.fetch_done(0x55, apu.cycles);
  EXPECT_TRUE(apu.dmc.irq_flag);
  EXPECT_EQ(apu.dmc.stop_cycle, apu.cycles);
  // Bit 7 is the DMC interrupt and bit 4 tells whether bytes remain. The line checked below must
  // still be up after this read.
  EXPECT_EQ(apu.read_status(0) & 0x90, 0x80);
  apu.tick();
  EXPECT_TRUE(apu.irq_line);
}

TEST(ApuDmc, FetchBookkeeping) {
  struct Case {
    const char* name;
    uint8_t reg4010;
    uint16_t address;
    uint16_t remaining;
    uint16_t address_after;
    uint16_t remaining_after;
    bool irq;
    bool stopped;
  };
  // The address runs from $FFFF to $8000, not to 0. A looping sample reloads from the registers
  // written below, $C000 + 1 * 64 = $C040 and 1 * 16 + 1 = 17 bytes ($0011), and neither
  // interrupts nor records a stop, even though $C0 has the interrupt bit set.
  const Case cases[] = {
      {"middle of a sample", 0x80, 0xC123, 5, 0xC124, 4, false, false},
      {"address wraps to $8000", 0x00, 0xFFFF, 5, 0x8000, 4, false, false},
      {"last byte with IRQ", 0x80, 0xC010, 1, 0xC011, 0, true, true},
      {"last byte without IRQ", 0x00, 0xC010, 1, 0xC011, 0, false, true},
      {"last byte loops", 0xC0, 0xC010, 1, 0xC040, 0x0011, false, false},
  };
  for (const Case& c : cases) {
    Apu apu(Region::Ntsc);
    apu.write_register(0x4010, c.reg4010);
    apu.write_register(0x4012, 0x01);  // $C040
    apu.write_register(0x4013, 0x01);  // 17 bytes
    // The position is set by hand, so the $4012 and $4013 values matter only in the looping case.
    apu.dmc.address = c.address;
    apu.dmc.bytes_remaining = c.remaining;
    apu.dmc.dma_request = true;
    apu.dmc.fetch_done(0xA5, 1234);
    EXPECT_FALSE(apu.dmc.dma_request) << c.name;
    EXPECT_EQ(apu.dmc.sample_buffer, std::optional<uint8_t>{0xA5}) << c.name;
    EXPECT_EQ(apu.dmc.address, c.address_after) << c.name;
    EXPECT_EQ(apu.dmc.bytes_remaining, c.remaining_after) << c.name;
    EXPECT_EQ(apu.dmc.irq_flag, c.irq) << c.name;
    EXPECT_EQ(apu.dmc.stop_cycle.has_value(), c.stopped) << c.name;
  }
}

TEST(ApuDmc, EnablingWhilePlayingDoesNotRestart) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4013, 0x01);
  start_sample(apu);
  apu.dmc.fetch_done(0x00, apu.cycles);
  ASSERT_EQ(apu.dmc.bytes_remaining, 16);
  // One of 17 bytes has been fetched. A restart would put the address back to $C000 and the count
  // to 17, and the six ticks give a delayed restart time to show.
  apu.write_register(0x4015, 0x10);
  run(apu, 6);
  EXPECT_EQ(apu.dmc.address, 0xC001);
  EXPECT_EQ(apu.dmc.bytes_remaining, 16);
}

TEST(ApuDmc, DisablingStopsAtTheNextTick) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4013, 0x01);
  start_sample(apu);
  apu.write_register(0x4015, 0x00);
  EXPECT_EQ(apu.peek_status() & 0x10, 0x10);
  // Taken before the tick, because the stop is stamped with the number of the cycle in which it
  // takes effect. Until then the status still reports the channel as playing.
  const uint64_t at = apu.cycles;
  apu.tick();
  EXPECT_EQ(apu.peek_status() & 0x10, 0);
  EXPECT_EQ(apu.dmc.stop_cycle, at);
}

TEST(ApuDmc, WritingIrqEnableOffClearsTheFlag) {
  Apu apu(Region::Ntsc);
  apu.dmc.irq_flag = true;
  apu.write_register(0x4010, 0x80);
  EXPECT_TRUE(apu.dmc.irq_flag);
  apu.write_register(0x4010, 0x00);
  EXPECT_FALSE(apu.dmc.irq_flag);
}

TEST(ApuDmc, OutputUnitMovesByTwoWithinRange) {
  struct Case {
    uint8_t start;
    uint8_t byte;
    uint8_t final_level;
  };
  // Bits play from the lowest up, a 1 adding 2 and a 0 subtracting 2, and a step that would leave
  // 0 to 127 is skipped. From 120, $FF gives 122, 124, 126 and stays there. From 0, $AA skips its
  // first bit, then alternates 2 and 0 and ends at 2.
  for (const Case c : {Case{64, 0xFF, 80}, Case{64, 0x00, 48}, Case{64, 0x0F, 64}, Case{120, 0xFF, 126},
                       Case{125, 0xFF, 127}, Case{3, 0x00, 1}, Case{0, 0xAA, 2}}) {
    Apu apu(Region::Ntsc);
    apu.write_register(0x4011, c.start);
    apu.write_register(0x4010, 0x0F);  // fastest rate
    apu.write_register(0x4013, 0x00);
    start_sample(apu);
    // 54 cycles is one output bit at this rate. Up to eight bits pass before the fetched byte
    // reaches the shifter and eight more play it, so 20 leaves room for the unit to fall silent.
    for (int i = 0; i < 54 * 20; ++i) {
      serve_dmc(apu, c.byte);
      apu.tick();
    }
    EXPECT_EQ(apu.dmc.output, c.final_level) << int{c.start} << " " << std::hex << int{c.byte};
    EXPECT_TRUE(apu.dmc.silence);
  }
}

TEST(ApuDmc, DirectLoadKeepsSevenBits) {
  Apu apu(Region::Ntsc);
  apu.write_register(0x4011, 0xFF);
  EXPECT_EQ(apu.dmc.output, 0x7F);
}

TEST(ApuDmc, HaltRequestWhenBufferEmptiesJustAfterStop) {
  struct Case {
    std::optional<uint64_t> stop;
    bool halt;
  };
  // The output unit empties the buffer in the tick of cycle 101.
  for (const Case c : {Case{100, true}, Case{99, true}, Case{98, false}, Case{101, false}, Case{std::nullopt, false}}) {
    Apu apu(Region::Ntsc);
    apu.cycles = 101;
    // A timer at 0 on an odd cycle with one bit left makes this very tick finish the output byte
    // and take the buffer.
    apu.dmc.timer = 0;
    apu.dmc.bits_remaining = 1;
    apu.dmc.sample_buffer = 0x12;
    apu.dmc.bytes_remaining = 0;
    apu.dmc.stop_cycle = c.stop;
    apu.tick();
    EXPECT_FALSE(apu.dmc.sample_buffer.has_value());
    EXPECT_EQ(apu.dmc.halt_request, c.halt) << (c.stop ? static_cast<int64_t>(*c.stop) : -1);
    EXPECT_FALSE(apu.dmc.dma_request);
  }
}

TEST(ApuDmc, BufferEmptiedWithBytesLeftRequestsFetch) {
  Apu apu(Region::Ntsc);
  apu.cycles = 101;
  apu.dmc.timer = 0;
  apu.dmc.bits_remaining = 1;
  apu.dmc.sample_buffer = 0x12;
  // The same emptying tick, but with bytes left, asks for a normal fetch. The buffered byte moves
  // to the shifter, which ends the silence.
  apu.dmc.bytes_remaining = 3;
  apu.tick();
  EXPECT_TRUE(apu.dmc.dma_request);
  EXPECT_FALSE(apu.dmc.silence);
  EXPECT_EQ(apu.dmc.shift, 0x12);
}

struct RegionCase {
  Region region;
  uint64_t cpu_rate;
  bool pal_sequencer;
  uint16_t dmc_rate_initial;
  uint16_t dmc_rate_f;  // $4010 index 15
  uint16_t noise_2;     // $400E index 2
  uint16_t noise_f;
};

TEST(ApuRegion, TablesAndRates) {
  // Dendy mixes the two: its DMC and noise periods are the PAL ones, its sequencer is not, and its
  // CPU rate is its own.
  const RegionCase cases[] = {
      {Region::Ntsc, 1'789'772, false, 428, 54, 16, 4068},
      {Region::Pal, 1'662'607, true, 398, 50, 14, 3778},
      {Region::Dendy, 1'773'447, false, 398, 50, 14, 3778},
  };
  for (const RegionCase& c : cases) {
    Apu apu(c.region);
    const int r = static_cast<int>(c.region);
    EXPECT_EQ(apu.cpu_rate, c.cpu_rate) << r;
    EXPECT_EQ(apu.pal, c.pal_sequencer) << r;
    EXPECT_EQ(apu.dmc.rate, c.dmc_rate_initial) << r;
    apu.write_register(0x4010, 0x0F);
    EXPECT_EQ(apu.dmc.rate, c.dmc_rate_f) << r;
    apu.write_register(0x400E, 0x02);
    EXPECT_EQ(apu.noise.period, c.noise_2) << r;
    // Bit 7 selects the noise mode and the low four bits the period, here index 15.
    apu.write_register(0x400E, 0x8F);
    EXPECT_EQ(apu.noise.period, c.noise_f) << r;
    EXPECT_TRUE(apu.noise.mode);
  }
}

TEST(ApuRegion, DmcStepsOncePerRateCycles) {
  struct Case {
    Region region;
    uint8_t index;
    uint32_t rate;
  };
  for (const Case c : {Case{Region::Ntsc, 0, 428}, Case{Region::Ntsc, 9, 160}, Case{Region::Pal, 0, 398},
                       Case{Region::Dendy, 13, 78}}) {
    Apu apu(c.region);
    apu.write_register(0x4010, c.index);
    apu.dmc.timer = 0;
    uint32_t steps = 0;
    for (uint32_t i = 0; i < 10 * c.rate; ++i) {
      // Each step changes this count, including the reload from the last bit back to 8, which ten
      // steps are sure to cross. Comparing it before and after a tick therefore misses no step.
      const uint8_t bits = apu.dmc.bits_remaining;
      apu.tick();
      if (apu.dmc.bits_remaining != bits) ++steps;
    }
    EXPECT_EQ(steps, 10u) << static_cast<int>(c.region) << " index " << int{c.index};
  }
}

TEST(ApuRegion, PowerOnState) {
  const Apu apu(Region::Ntsc);
  EXPECT_EQ(apu.noise.period, 4);
  // The shift register must not start at 0: the XOR of two zero bits is 0, so it would never leave
  // that value.
  EXPECT_EQ(apu.noise.shift, 1);
  EXPECT_FALSE(apu.pulse1.second_channel);
  EXPECT_TRUE(apu.pulse2.second_channel);
  // These match registers holding 0: address $C000 + 0 * 64 and length 0 * 16 + 1.
  EXPECT_EQ(apu.dmc.sample_address, 0xC000);
  EXPECT_EQ(apu.dmc.address, 0xC000);
  EXPECT_EQ(apu.dmc.sample_length, 1);
  EXPECT_TRUE(apu.dmc.silence);
  EXPECT_EQ(apu.dmc.bits_remaining, 8);
  EXPECT_FALSE(apu.noise.pal);
  EXPECT_TRUE(Apu(Region::Dendy).noise.pal);
  EXPECT_TRUE(Apu(Region::Dendy).dmc.pal);
  EXPECT_TRUE(apu.samples.empty());
  EXPECT_GE(apu.samples.capacity(), 2048u);
}

}  // namespace
}  // namespace nes::apu_dmc_test
