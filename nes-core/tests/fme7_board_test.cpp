/*
 * Drives a mapper 69 board through its register ports and checks bank switching, the
 * cycle-counting IRQ, the three sound channels and the saved record. The registers sit behind two
 * select-then-data port pairs, which command() and sound() wrap. Board time moves when a helper
 * calls cpu_tick, so register writes between runs cost no cycles and the tests can state exact
 * tick counts. Expected loudness comes from level_amplitude(), and the state tests compare whole
 * audio runs of two boards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "board_record_layouts.h"
#include "expansion_board_image.h"

namespace nes::fme7_board_test {
namespace {

using testing::expansion_board;
using testing::run_audio;

// Handed to ppu_peek, which requires nametable memory; the peeks here stay below $2000, in the
// pattern banks.
NametableRam g_nt{};

// 256 KB of PRG is 32 banks of 8 KB and 256 KB of CHR is 256 banks of 1 KB, so the last PRG bank
// is 31 and a CHR bank number can use all eight bits.
std::unique_ptr<Mapper> fme7() {
  return expansion_board({.mapper = 69, .nes2_submapper = {}, .prg = 256 * 1024, .chr = 256 * 1024});
}

// The select write must come first, since the data write goes to whichever register was selected
// last.
void command(Mapper& m, uint8_t cmd, uint8_t v) {
  m.cpu_write(0x8000, cmd);
  m.cpu_write(0xA000, v);
}
void sound(Mapper& m, uint8_t reg, uint8_t v) {
  m.cpu_write(0xC000, reg);
  m.cpu_write(0xE000, v);
}

// Amplitude of a 0-31 level: 31 gives 0.15 and each step down loses 1.5 dB, so level 29 is 3 dB
// lower, about 0.106. Levels 0 and 1 are exactly silent rather than very quiet.
float level_amplitude(int v) { return v < 2 ? 0.0f : 0.15f * std::pow(10.0f, float(v - 31) * 1.5f / 20.0f); }

TEST(Fme7Board, BankCommands) {
  auto m = fme7();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->board().prg_ram.size(), 8192u);  // iNES default
  // 0x43 has bit 6 set above the bank number; 0x43 & 0x3F = 3, the bank expected at $8000.
  command(*m, 9, 0x43);                         // bank bits 0-5
  command(*m, 10, 4);
  command(*m, 11, 5);
  EXPECT_EQ(m->cpu_peek(0x8000), 3);
  EXPECT_EQ(m->cpu_peek(0xA000), 4);
  EXPECT_EQ(m->cpu_peek(0xC000), 5);
  // No command selects this window: it holds the last bank, 256 / 8 - 1 = 31.
  EXPECT_EQ(m->cpu_peek(0xE000), 31);
  for (uint8_t i = 0; i < 8; ++i) command(*m, i, uint8_t(100 + i));
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(m->ppu_peek(uint16_t(i * 0x400), g_nt), 100 + i);
  const Mirroring want[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                             Mirroring::SingleScreenUpper};
  for (uint8_t i = 0; i < 4; ++i) {
    command(*m, 12, i);
    EXPECT_EQ(m->board().mirroring, want[i]);
  }
}

// Bit 6 of command 8 picks RAM over ROM at $6000 and bit 7 enables that RAM. RAM picked but not
// enabled (0x40) reads as nothing, while with bit 6 clear the write is ignored and the low bits
// choose the ROM bank, so 0x85 reads 5.
TEST(Fme7Board, LowWindowIsRomOrRam) {
  struct Case {
    uint8_t reg;
    std::optional<uint8_t> read_after_write;
  };
  const Case cases[] = {{0x40, std::nullopt}, {0xC0, 0x77}, {0x05, 5}, {0x85, 5}, {0x80, 0}};
  for (const Case& c : cases) {
    auto m = fme7();
    command(*m, 8, c.reg);
    m->cpu_write(0x6010, 0x77);
    EXPECT_EQ(m->cpu_peek(0x6010), c.read_after_write) << std::hex << int(c.reg);
  }
}

// Ticks until the IRQ line is up, counting from 1, or -1 if it stays down for `limit` ticks. The
// board is left at the tick that raised it, so a later check continues from there.
int ticks_to_irq(Mapper& m, int limit) {
  for (int i = 1; i <= limit; ++i) {
    m.cpu_tick();
    if (m.irq()) return i;
  }
  return -1;
}

// Commands 14 and 15 set the low and high counter bytes. From 2 the counter goes 1, 0, 0xFFFF, and
// the IRQ comes on that third tick, at the wrap and not on reaching zero.
TEST(Fme7Board, IrqCountsDownAndFiresOnWrap) {
  auto m = fme7();
  command(*m, 14, 2);
  command(*m, 15, 0);
  command(*m, 13, 0x81);
  EXPECT_EQ(ticks_to_irq(*m, 10), 3);
  EXPECT_EQ(m->save_state()[16], 0xFF);  // keeps counting from 0xFFFF
  command(*m, 13, 0x81);                 // the only acknowledge
  EXPECT_FALSE(m->irq());
  // Replaces just the low byte, so 0xFFFF becomes 0xFF05.
  command(*m, 14, 5);
  command(*m, 13, 0x80);  // counting without IRQ
  EXPECT_EQ(ticks_to_irq(*m, 100), -1);
  // Byte 16 of the record is the counter's low byte: 0xFF05 - 100 = 0xFEA1.
  EXPECT_EQ(m->save_state()[16], 0xA1);  // 0xFF05 - 100
}

TEST(Fme7Board, TonePitchFromPeriod) {
  struct Case {
    uint16_t period;
    unsigned cycles;  // per square wave
  };
  // A wave lasts 32 cycles per unit of period, and period 0 behaves as 1. The last case needs all
  // twelve bits: 0xABC is 2748, or 87,936 cycles.
  const Case cases[] = {{0, 32}, {1, 32}, {2, 64}, {100, 3200}, {0xABC, 32 * 0xABC}};
  for (const Case& c : cases) {
    auto m = fme7();
    sound(*m, 7, 0x38);  // tones on, noise off
    sound(*m, 2, uint8_t(c.period));
    sound(*m, 3, uint8_t(c.period >> 8));
    sound(*m, 9, 0x0F);
    const auto s = run_audio(*m, size_t(c.cycles) * 12);
    // The threshold is about half the 0.15 peak, so each wave crosses it upward once. The margin
    // of one allows for where in a wave the run begins and ends.
    EXPECT_NEAR(double(testing::rising_crossings(s, 0.07f)), 12.0, 1.0) << c.period;
    EXPECT_FLOAT_EQ(*std::max_element(s.begin(), s.end()), 0.15f);
  }
}

TEST(Fme7Board, VolumeStepsAreOnePointFiveDecibelsPerLevel) {
  for (uint8_t vol = 0; vol < 16; ++vol) {
    auto m = fme7();
    sound(*m, 7, 0x3F);  // everything off: a constant level
    sound(*m, 10, vol);
    const auto s = run_audio(*m, 64);
    // A four-bit volume lands on the odd levels of the 32-step scale: volume 15 is level 31,
    // volume 14 is level 29, and volume 0 is level 1, which is silent.
    EXPECT_NEAR(s.back(), level_amplitude(2 * vol + 1), 1e-7) << int(vol);
  }
  auto m = fme7();
  sound(*m, 7, 0x3F);
  sound(*m, 8, 0x0F);
  sound(*m, 9, 0x0F);
  sound(*m, 10, 0x0F);
  // Three channels at full volume add linearly: 3 * 0.15 = 0.45.
  EXPECT_NEAR(run_audio(*m, 1).back(), 0.45f, 1e-6);
}

// Levels of channel 0 at each envelope step (envelope period 1 = 16 cycles).
std::vector<float> envelope_levels(uint8_t shape, int steps) {
  auto m = fme7();
  sound(*m, 7, 0x3F);
  // Bit 4 makes the channel follow the envelope instead of its own volume bits.
  sound(*m, 8, 0x10);
  sound(*m, 11, 1);
  sound(*m, 13, shape);
  std::vector<float> out;
  // Each entry is sampled after its 16 cycles, so entry i shows step i + 1, not step i.
  for (int i = 0; i < steps; ++i) out.push_back(run_audio(*m, 16).back());
  return out;
}

TEST(Fme7Board, EnvelopeShapes) {
  // Shape 0x0D climbs from 0 and holds the top: entry 30 is step 31, the first at full level, and
  // the remaining entries must stay there.
  const auto rise_hold = envelope_levels(0x0D, 100);
  EXPECT_TRUE(std::is_sorted(rise_hold.begin(), rise_hold.end()));
  EXPECT_EQ(rise_hold[0], level_amplitude(1));
  EXPECT_EQ(rise_hold[30], level_amplitude(31));
  EXPECT_EQ(rise_hold.back(), level_amplitude(31));

  // Shape 0x09 starts at 31, so the first entry already shows 30, and it then rests at zero.
  const auto fall_hold = envelope_levels(0x09, 100);
  EXPECT_TRUE(std::is_sorted(fall_hold.rbegin(), fall_hold.rend()));
  EXPECT_EQ(fall_hold[0], level_amplitude(30));
  EXPECT_EQ(fall_hold.back(), 0.0f);

  const auto saw = envelope_levels(0x0E, 32 * 4);
  size_t restarts = 0;
  for (size_t i = 1; i < saw.size(); ++i) restarts += saw[i] < saw[i - 1];
  EXPECT_EQ(restarts, 4u);  // after steps 31, 63, 95 and 127
  EXPECT_EQ(*std::max_element(saw.begin(), saw.end()), level_amplitude(31));
}

TEST(Fme7Board, WritingTheShapeRestartsTheEnvelope) {
  auto m = fme7();
  sound(*m, 7, 0x3F);
  sound(*m, 8, 0x10);
  sound(*m, 11, 1);
  sound(*m, 13, 0x0D);
  // 40 steps are well past the 31 that the rise needs, so the envelope is holding at the top.
  testing::run_cycles(*m, 16 * 40);
  EXPECT_EQ(m->audio_sample(), level_amplitude(31));
  sound(*m, 13, 0x0D);
  // Sampled without a tick in between: the shape write alone must take effect, even though it
  // repeats the same value.
  EXPECT_EQ(m->audio_sample(), 0.0f);  // step 0 is level 0
}

TEST(Fme7Board, MixerGates) {
  struct Case {
    uint8_t mixer;
    bool follows_square;
  };
  // A set mixer bit turns a source off. 0x3F leaves channel 0 at a steady level, while 0x3E and
  // 0x38 both let its tone through; the other channels have volume 0 and add nothing.
  for (const Case c : {Case{0x38, true}, Case{0x3F, false}, Case{0x3E, true}}) {
    auto m = fme7();
    sound(*m, 7, c.mixer);
    sound(*m, 8, 0x0F);
    sound(*m, 0, 4);
    // Period 4 gives 128 cycles per wave, so this is ten whole waves, silent for half the time.
    const auto s = run_audio(*m, 16 * 4 * 20);
    const auto silent = std::count(s.begin(), s.end(), 0.0f);
    if (c.follows_square) {
      EXPECT_NEAR(double(silent) / double(s.size()), 0.5, 0.05) << std::hex << int(c.mixer);
    } else {
      EXPECT_EQ(silent, 0);
    }
  }
}

TEST(Fme7Board, StateRoundTrip) {
  auto a = fme7();
  command(*a, 8, 0xC0);
  command(*a, 2, 7);
  command(*a, 11, 9);
  command(*a, 14, 0x34);
  command(*a, 15, 0x12);
  command(*a, 13, 0x81);
  command(*a, 5, 0x33);
  sound(*a, 7, 0x3F);
  sound(*a, 9, 0x0B);
  sound(*a, 10, 0x06);
  // Selects a sound register without writing data, so the record also has to carry a pending
  // selection.
  a->cpu_write(0xC000, 4);
  const auto s = a->save_state();
  ASSERT_EQ(s.size(), 53u);

  auto b = fme7();
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(b->save_state(), s);
  EXPECT_EQ(b->cpu_peek(0xC000), 9);
  EXPECT_EQ(b->ppu_peek(0x0800, g_nt), 7);
  EXPECT_EQ(run_audio(*b, 500), run_audio(*a, 500));
  // 0x1234 is 4660; after the 500 audio ticks 4160 remain, so both wrap 4161 ticks later, well
  // inside the limit.
  EXPECT_EQ(ticks_to_irq(*b, 0x20000), ticks_to_irq(*a, 0x20000));
  // The command register is four bits wide.
  std::vector<uint8_t> wide(34, 0xFF);
  wide[2] = 1;  // the IRQ flag
  ASSERT_TRUE(b->load_state(wide).has_value());
  EXPECT_EQ(b->save_state()[0], 0x0F);
}

// All three channels sounding, one through the noise, one on a repeating
// envelope, after `ticks`.
std::unique_ptr<Mapper> playing(size_t ticks) {
  auto m = fme7();
  // Mixer value 0x30 leaves the three tones on and noise on for channel 0 alone; 0x10 puts channel
  // 1 on the envelope. The shape is written last, so the envelope starts with its period already
  // set.
  const uint8_t regs[14] = {0x51, 0x00, 0x37, 0x01, 0x1D, 0x00, 0x07, 0x30, 0x0F, 0x10, 0x0C, 0x30, 0x00, 0x0E};
  for (uint8_t r = 0; r < 14; ++r) sound(*m, r, regs[r]);
  testing::run_cycles(*m, ticks);
  return m;
}

// A board loaded mid-note, mid-envelope and mid-noise plays on as the one
// saved did, whatever its own sound was doing.
TEST(Fme7Board, LoadedStateCarriesTheRunningSound) {
  auto a = playing(12345);
  auto b = playing(777);
  ASSERT_TRUE(b->load_state(a->save_state()).has_value());
  EXPECT_EQ(b->save_state(), a->save_state());
  EXPECT_EQ(run_audio(*b, 5000), run_audio(*a, 5000));
}

// A record written before it carried the running sound sets the registers
// and leaves the sound playing on from where it stands.
TEST(Fme7Board, OlderRecordLeavesTheRunningSound) {
  auto a = playing(12345);
  auto b = playing(777);
  // Runs exactly as b does but loads nothing, so it shows what b would have played undisturbed.
  auto twin = playing(777);
  const auto older = testing::older_record(a->save_state(), 69);
  ASSERT_EQ(older.size(), 34u);
  ASSERT_TRUE(b->load_state(older).has_value());
  const auto heard = run_audio(*b, 5000);
  EXPECT_EQ(heard, run_audio(*twin, 5000));
  // Shows that the two starting points really sound different, without which the match with twin
  // would prove little.
  EXPECT_NE(heard, run_audio(*a, 5000));
}

TEST(Fme7Board, SurvivesRandomUseAndKeepsItsRecord) {
  {
    // With no CHR ROM in the image the board has CHR RAM, so the random picture-side writes have
    // memory to change. The fixed seed makes a failure repeatable.
    auto m = testing::expansion_board({.mapper = 69, .nes2_submapper = {}, .chr = 0});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
}

}  // namespace
}  // namespace nes::fme7_board_test
