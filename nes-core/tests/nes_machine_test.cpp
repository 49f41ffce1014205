// Building a machine from an image: region, trainer, reset and frame stepping.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::nes_machine_test {
namespace {

// Builds small iNES images in memory and checks the machines made from them. Each test fills an
// ImageSpec, make_image lays it out as header, optional trainer, PRG and CHR, and Nes::from_image
// yields a machine or an error. The tests then read the CPU, PPU and bus state directly, either at
// power-on or after whole frames and resets.
struct ImageSpec {
  uint16_t mapper = 0;
  int prg_banks = 1;  // 16 KB units
  int chr_banks = 1;  // 8 KB units
  bool trainer = false;
  uint8_t trainer_fill = 0;
  bool nes2 = false;
  uint8_t region_byte = 0;                            // NES 2.0 byte 12
  // The program jumps to itself, so the CPU never runs on into the filler behind it.
  std::vector<uint8_t> program = {0x4C, 0x00, 0x80};  // JMP $8000
};

// The mapper number is split over bytes 6 and 7, low nibble first: 87 is 0x57, giving 0x70 and
// 0x50, and a trainer makes the first 0x74. Bits above the low eight are dropped, so only mappers
// 0-255 can be built.
std::vector<uint8_t> make_image(const ImageSpec& s) {
  std::vector<uint8_t> img = {'N',
                              'E',
                              'S',
                              0x1A,
                              static_cast<uint8_t>(s.prg_banks),
                              static_cast<uint8_t>(s.chr_banks),
                              static_cast<uint8_t>((s.mapper & 0x0F) << 4 | (s.trainer ? 0x04 : 0)),
                              static_cast<uint8_t>((s.mapper & 0xF0) | (s.nes2 ? 0x08 : 0)),
                              0,
                              0,
                              0,
                              0,
                              s.region_byte,
                              0,
                              0,
                              0};
  // A fill of 0 selects the pattern i * 7 cut to a byte, so byte 37 is 259 - 256 = 3. Neighbouring
  // bytes differ, which exposes a trainer loaded at a shifted address.
  if (s.trainer)
    for (int i = 0; i < 512; ++i) img.push_back(static_cast<uint8_t>(s.trainer_fill ? s.trainer_fill : i * 7));
  std::vector<uint8_t> prg(size_t(s.prg_banks) * 16384, 0xEA);
  std::copy(s.program.begin(), s.program.end(), prg.begin());
  // The vector's low byte sits four bytes from the end of PRG, which is $FFFC when the last bank
  // is mapped at the top.
  prg[prg.size() - 4] = 0x00;  // reset vector $8000
  prg[prg.size() - 3] = 0x80;
  img.insert(img.end(), prg.begin(), prg.end());
  for (int bank = 0; bank < s.chr_banks; ++bank) {
    std::vector<uint8_t> chr(8192, static_cast<uint8_t>(0xC0 + bank));  // each bank marked
    img.insert(img.end(), chr.begin(), chr.end());
  }
  return img;
}

TEST(NesBuild, PowerOnAfterTheResetSequence) {
  auto nes = Nes::from_image(make_image({}));
  ASSERT_TRUE(nes) << nes.error().full();
  EXPECT_EQ(nes->bus.cpu_cycles, 7u);
  EXPECT_EQ(nes->cpu.pc, 0x8000);
  // Reset lowers the stack pointer by 3 without storing anything: from 0 it wraps to 0xFD, and the
  // reset test below goes on from there to 0xFA.
  EXPECT_EQ(nes->cpu.s, 0xFD);
  EXPECT_EQ(nes->cpu.p, 0x24);
  EXPECT_EQ(nes->region, Region::Ntsc);
  EXPECT_GE(nes->bus.apu.samples.capacity(), 2048u);
}

TEST(NesBuild, TrainerLandsInPrgRamAt7000) {
  auto nes = Nes::from_image(make_image({.trainer = true}));
  ASSERT_TRUE(nes) << nes.error().full();
  for (int i = 0; i < 512; ++i)
    ASSERT_EQ(nes->bus.peek(static_cast<uint16_t>(0x7000 + i)), static_cast<uint8_t>(i * 7)) << "byte " << i;
  EXPECT_FALSE(nes->bus.board->board().dirty);
}

// Mapper 87 takes its CHR bank from writes to $6000-$7FFF; a trainer must
// not reach that register (bytes of 3 would select the last bank).
TEST(NesBuild, TrainerDoesNotScrambleBankRegistersDecodedAt7000) {
  auto nes =
      Nes::from_image(make_image({.mapper = 87, .prg_banks = 2, .chr_banks = 4, .trainer = true, .trainer_fill = 3}));
  ASSERT_TRUE(nes) << nes.error().full();
  // 0xC0 marks bank 0; had the trainer reached the register, the last bank's 0xC3 would show here.
  EXPECT_EQ(nes->bus.board->ppu_peek(0x0000, nes->bus.ppu.nametable_ram), 0xC0);
}

TEST(NesBuild, LoadErrorsCarryTheirMessages) {
  std::vector<uint8_t> not_ines(64, 0);
  auto bad = Nes::from_image(not_ines);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().full().starts_with("bad iNES header: ")) << bad.error().full();

  auto unsupported = Nes::from_image(make_image({.mapper = 8}));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().full(), "mapper 8 is not supported yet");
}

TEST(NesBuild, MissingFileIsAnError) {
  auto nes = Nes::from_path("/nonexistent/dir/game.nes");
  EXPECT_FALSE(nes);
}

// The prerender line is the last of the frame, so adding 1 gives the line count: 262 for 261, 312
// for 311.
struct RegionCase {
  const char* name;
  ImageSpec spec;
  Region region;
  uint32_t vblank_line;
  uint32_t prerender_line;
  uint64_t cpu_divider;
};

class NesRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(NesRegion, FrameGeometry) {
  const RegionCase& c = GetParam();
  auto nes = Nes::from_image(make_image(c.spec));
  ASSERT_TRUE(nes) << nes.error().full();
  EXPECT_EQ(nes->region, c.region);
  EXPECT_EQ(nes->bus.cpu_divider, c.cpu_divider);
  nes->step_frame();
  // A frame step ends where vertical blank begins, not at the top of the picture, so the first
  // step stops while the PPU still counts frame 0.
  EXPECT_EQ(nes->bus.ppu.scanline, c.vblank_line);
  EXPECT_EQ(nes->bus.ppu.frame, 0u);
  const uint64_t first = nes->bus.master_clock;
  nes->step_frame();
  EXPECT_EQ(nes->bus.ppu.frame, 1u);
  // One frame later, give or take the instruction the frame ended in.
  const uint64_t frame_ticks = uint64_t{c.prerender_line + 1} * 341 * nes->bus.ppu_divider;
  // The CPU stops only between instructions, so both ends may overshoot a little. Eight CPU cycles
  // are allowed, which is 96 master ticks at a divider of 12.
  EXPECT_NEAR(static_cast<double>(nes->bus.master_clock - first), static_cast<double>(frame_ticks),
              8.0 * c.cpu_divider);
}

// The first case leaves the NES 2.0 flag off and must still come out as NTSC.
INSTANTIATE_TEST_SUITE_P(
    Table, NesRegion,
    ::testing::Values(RegionCase{"ntsc", {}, Region::Ntsc, 241, 261, 12},
                      RegionCase{"pal", {.nes2 = true, .region_byte = 1}, Region::Pal, 241, 311, 16},
                      RegionCase{
                          "multi_region_runs_ntsc", {.nes2 = true, .region_byte = 2}, Region::Ntsc, 241, 261, 12},
                      RegionCase{"dendy", {.nes2 = true, .region_byte = 3}, Region::Dendy, 291, 311, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NesReset, KeepsRamAndRestartsTheCpu) {
  auto nes = Nes::from_image(make_image({}));
  ASSERT_TRUE(nes);
  nes->bus.ram[0x123] = 0x99;
  nes->bus.ppu.mask = 0x1E;
  nes->step_frame();
  // Taken right before the reset, so the difference of 7 below is the reset sequence alone.
  const uint64_t cycles = nes->bus.cpu_cycles;
  nes->reset();
  EXPECT_EQ(nes->bus.ram[0x123], 0x99);
  EXPECT_EQ(nes->bus.ppu.mask, 0);
  EXPECT_EQ(nes->cpu.pc, 0x8000);
  EXPECT_EQ(nes->cpu.s, 0xFA);
  EXPECT_EQ(nes->bus.cpu_cycles, cycles + 7);
}

// Opcode 0x02 halts the CPU for good. Time must still pass for the PPU, or step_frame would never
// reach the next vertical blank. Three steps leave the counter at 2, since the first ends within
// frame 0.
TEST(NesFrame, JammedCpuStillCompletesFrames) {
  auto nes = Nes::from_image(make_image({.program = {0x02}}));
  ASSERT_TRUE(nes);
  for (int i = 0; i < 3; ++i) nes->step_frame();
  EXPECT_TRUE(nes->cpu.jammed);
  EXPECT_EQ(nes->bus.ppu.frame, 2u);
  EXPECT_TRUE(nes->status_line().ends_with(" JAMMED"));
}

}  // namespace
}  // namespace nes::nes_machine_test
