// Save-state image: its byte layout, and every way a load refuses an image
// while leaving the machine untouched.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/nes.h"
#include "nes_test_support.h"
#include "state/state_error.h"

namespace nes::state_image_test {
namespace {

using nes::testing::RamBoard;

constexpr uint32_t kCrc = 0x1234ABCD;

Nes fresh_machine(uint32_t crc = kCrc) { return Nes(Region::Ntsc, std::make_unique<RamBoard>(), crc); }

uint64_t get_le(const std::vector<uint8_t>& img, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{img.at(at + i)} << (8 * i);
  return v;
}
void put_le(std::vector<uint8_t>& img, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) img.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets of items in the image of a machine with no optional value present
// (counted by hand from the record tables).
namespace at {
constexpr size_t kCrc = 8;
constexpr size_t kCpuS = 15;
constexpr size_t kCpuPc = 17;
constexpr size_t kCpuJammed = 19;
constexpr size_t kCpuResetPending = 34;
constexpr size_t kRamCount = 35;
constexpr size_t kRam = 43;
constexpr size_t kCpuCycles = 2093;
constexpr size_t kMasterClock = 2101;
constexpr size_t kPpuClock = 2109;
constexpr size_t kOamDmaTag = 2117;
constexpr size_t kPortReadCycle = 2118;
constexpr size_t kPpu = 2136;
constexpr size_t kOamCount = 2144;
constexpr size_t kSecondaryOam = 2408;
constexpr size_t kNametableCount = 2440;
constexpr size_t kV = 4528;
constexpr size_t kFineX = 4532;
constexpr size_t kPendingReadTag = 4535;
constexpr size_t kScanline = 4569;
constexpr size_t kDot = 4573;
constexpr size_t kPrerenderLine = 4586;
constexpr size_t kVblankLine = 4590;
constexpr size_t kRegion = 4594;
constexpr size_t kSpritesFound = 4613;
constexpr size_t kEvalM = 4614;
constexpr size_t kEvalState = 4615;
constexpr size_t kSpriteCount = 4618;
constexpr size_t kSpriteX = 4643;
constexpr size_t kNmiOutput = 4660;
constexpr size_t kApu = 4661;
constexpr size_t kPulse2SecondChannel = 4708;
constexpr size_t kNoisePeriod = 4735;
constexpr size_t kNoiseShift = 4739;
constexpr size_t kDmcRate = 4745;
constexpr size_t kDmcSampleAddress = 4750;
constexpr size_t kDmcBitsRemaining = 4760;
constexpr size_t kApuCycles = 4777;
constexpr size_t kCpuRate = 4797;
constexpr size_t kResamplePhase = 4805;
constexpr size_t kSampleSum = 4813;
constexpr size_t kHighpass90 = 4821;
constexpr size_t kHighpass440 = 4834;
constexpr size_t kLowpass14k = 4847;
constexpr size_t kControllers = 4864;
constexpr size_t kLightGunTag = 4869;
constexpr size_t kBoard = 4881;  // CHR RAM count
}  // namespace at

TEST(StateImage, HeaderAndRecordOffsets) {
  const Nes nes = fresh_machine();
  const std::vector<uint8_t> img = nes.save_state();
  const BoardBase& base = nes.bus.board->board();
  ASSERT_EQ(base.chr_ram.size(), 8192u);

  // Fixed part plus the board's memories and bytes (none optional present).
  EXPECT_EQ(img.size(),
            4919u + base.chr_ram.size() + base.prg_ram.size() + base.vram.size() + nes.bus.board->save_state().size());

  const std::vector<uint8_t> header(img.begin(), img.begin() + 8);
  EXPECT_EQ(header, (std::vector<uint8_t>{'N', 'E', 'S', 'S', 2, 0, 0, 0}));
  EXPECT_EQ(get_le(img, at::kCrc, 4), kCrc);

  // CPU right after its reset sequence.
  EXPECT_EQ(img[at::kCpuS], 0xFD);
  EXPECT_EQ(get_le(img, at::kCpuPc, 2), nes.cpu.pc);
  EXPECT_EQ(img[at::kCpuJammed], 0);
  EXPECT_EQ(img[at::kCpuResetPending], 0);

  // Bus.
  EXPECT_EQ(get_le(img, at::kRamCount, 8), 2048u);
  EXPECT_EQ(0, std::memcmp(&img[at::kRam], nes.bus.ram.data(), 2048));
  EXPECT_EQ(get_le(img, at::kCpuCycles, 8), 7u);
  EXPECT_EQ(get_le(img, at::kMasterClock, 8), nes.bus.master_clock);
  EXPECT_EQ(get_le(img, at::kPpuClock, 8), nes.bus.ppu_clock());
  EXPECT_EQ(img[at::kOamDmaTag], 0);
  EXPECT_EQ(get_le(img, at::kPortReadCycle, 8), ~uint64_t{0} - 1);
  EXPECT_EQ(get_le(img, at::kPortReadCycle + 8, 8), ~uint64_t{0} - 1);

  // Picture processor.
  EXPECT_EQ(at::kPpu, 2136u);
  EXPECT_EQ(get_le(img, at::kOamCount, 8), 256u);
  EXPECT_EQ(img[at::kSecondaryOam], 0xFF);
  EXPECT_EQ(img[at::kSecondaryOam + 31], 0xFF);
  EXPECT_EQ(get_le(img, at::kNametableCount, 8), 2048u);
  EXPECT_EQ(img[at::kPendingReadTag], 0);
  EXPECT_EQ(get_le(img, at::kScanline, 4), nes.bus.ppu.scanline);
  EXPECT_EQ(get_le(img, at::kDot, 4), nes.bus.ppu.dot);
  EXPECT_EQ(get_le(img, at::kPrerenderLine, 4), 261u);
  EXPECT_EQ(get_le(img, at::kVblankLine, 4), 241u);
  EXPECT_EQ(get_le(img, at::kRegion, 4), 0u);
  EXPECT_EQ(img[at::kEvalState], 3);
  EXPECT_EQ(img[at::kSpriteX], nes.bus.ppu.sprite_x[0]);
  EXPECT_EQ(img[at::kSpriteX + 7], nes.bus.ppu.sprite_x[7]);

  // Audio processor (its timers and noise register are kept lazily).
  const Apu apu = nes.bus.apu.synced();
  EXPECT_EQ(img[at::kPulse2SecondChannel - 24], 0);
  EXPECT_EQ(img[at::kPulse2SecondChannel], 1);
  EXPECT_EQ(get_le(img, at::kNoisePeriod, 2), 4u);
  EXPECT_EQ(get_le(img, at::kNoiseShift, 2), apu.noise.shift);
  EXPECT_EQ(get_le(img, at::kDmcRate, 2), 428u);
  EXPECT_EQ(get_le(img, at::kDmcSampleAddress, 2), 0xC000u);
  EXPECT_EQ(img[at::kDmcBitsRemaining], apu.dmc.bits_remaining);
  EXPECT_EQ(get_le(img, at::kApuCycles, 8), 7u);
  EXPECT_EQ(get_le(img, at::kCpuRate, 8), 1'789'772u);
  EXPECT_EQ(get_le(img, at::kHighpass90, 4), 0x3F7D04E9u);
  EXPECT_EQ(img[at::kHighpass90 + 4], 1);
  EXPECT_EQ(get_le(img, at::kHighpass440, 4), 0x3F720EF5u);
  EXPECT_EQ(get_le(img, at::kLowpass14k, 4), 0x3F259F9Fu);
  EXPECT_EQ(img[at::kLowpass14k + 4], 0);

  // Controllers: no light gun.
  EXPECT_EQ(img[at::kLightGunTag], 0);

  // Board common part, then the board bytes.
  size_t pos = at::kBoard;
  EXPECT_EQ(get_le(img, pos, 8), 8192u);
  pos += 8 + 8192;
  EXPECT_EQ(get_le(img, pos, 8), 0u);  // PRG RAM
  pos += 8;
  EXPECT_EQ(img[pos], 0);                   // battery
  EXPECT_EQ(get_le(img, pos + 1, 4), 1u);   // Vertical
  EXPECT_EQ(get_le(img, pos + 5, 8), 0u);   // four-screen RAM
  EXPECT_EQ(img[pos + 13], 0);              // dirty
  EXPECT_EQ(get_le(img, pos + 14, 8), 0u);  // board bytes
  EXPECT_EQ(pos + 22, img.size());
}

TEST(StateImage, OptionalValuesAddTheirBytes) {
  Nes nes = fresh_machine();
  const size_t plain = nes.save_state().size();
  nes.bus.ppu.mask_change = MaskChange{0x18, 3};
  nes.bus.ppu.pending_read = PendingRead{0x2000, 2};
  nes.bus.oam_dma_page = 2;
  nes.bus.controllers.light_gun = LightGun{10, 20, true};
  nes.bus.apu.frame_counter_write = FrameCounterWrite{0x80, 3};
  nes.bus.apu.dmc.sample_buffer = 0x55;
  nes.bus.apu.dmc.stop_cycle = 99;
  for (Pulse* p : {&nes.bus.apu.pulse1, &nes.bus.apu.pulse2}) p->length.reload = p->length.clocked = 1;
  nes.bus.apu.triangle.length.reload = nes.bus.apu.triangle.length.clocked = 1;
  nes.bus.apu.noise.length.reload = nes.bus.apu.noise.length.clocked = 1;
  EXPECT_EQ(nes.save_state().size(), plain + 34);
}

TEST(StateImage, SavingTwiceGivesTheSameBytesAndLoadGivesThemBack) {
  Nes nes = fresh_machine();
  for (int i = 0; i < 5000; ++i) nes.cpu.step(nes.bus);
  const auto first = nes.save_state();
  EXPECT_EQ(first, nes.save_state());
  ASSERT_TRUE(nes.load_state(first).has_value());
  EXPECT_EQ(first, nes.save_state());
}

// --- Refused images ---------------------------------------------------------

struct BadImage {
  const char* name;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
  std::string text;
};

void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name << ": " << ::testing::PrintToString(c.text); }

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

auto set_at(size_t offset, size_t width, uint64_t value) {
  return [=](std::vector<uint8_t> img) {
    put_le(img, offset, width, value);
    return img;
  };
}
auto float_at(size_t offset, float value) { return set_at(offset, 4, std::bit_cast<uint32_t>(value)); }
// Two edits, the first one first.
auto both(auto first, auto second) {
  return [=](std::vector<uint8_t> img) { return second(first(std::move(img))); };
}

// Replaces the byte vector whose count is at `offset` by `count` zero bytes.
auto resize_vector(size_t offset, uint64_t count) {
  return [=](std::vector<uint8_t> img) {
    const uint64_t old = get_le(img, offset, 8);
    img.erase(img.begin() + static_cast<std::ptrdiff_t>(offset + 8),
              img.begin() + static_cast<std::ptrdiff_t>(offset + 8 + old));
    img.insert(img.begin() + static_cast<std::ptrdiff_t>(offset + 8), count, 0);
    put_le(img, offset, 8, count);
    return img;
  };
}

const std::string kEnd = "savestate is corrupt: unexpected end of input";
// Mirroring item of the RAM board's image: after CHR RAM, PRG RAM and battery.
constexpr size_t kMirroring = at::kBoard + 8 + 8192 + 8 + 1;

class StateLoadRefuses : public ::testing::TestWithParam<BadImage> {};

TEST_P(StateLoadRefuses, WithItsTextAndLeavesTheMachineAlone) {
  Nes nes = fresh_machine();
  for (int i = 0; i < 3000; ++i) nes.cpu.step(nes.bus);
  const auto image = nes.save_state();
  for (int i = 0; i < 3000; ++i) nes.cpu.step(nes.bus);
  const auto before = nes.save_state();
  const auto frame_before = nes.bus.ppu.frame_buffer;

  const auto bad = GetParam().damage(image);
  const auto result = nes.load_state(bad);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), GetParam().text);
  EXPECT_EQ(nes.save_state(), before);
  EXPECT_EQ(nes.bus.ppu.frame_buffer, frame_before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateLoadRefuses,
    ::testing::Values(
        BadImage{"Empty", [](auto) { return std::vector<uint8_t>{}; }, "not a Larkspire savestate"},
        BadImage{"MagicAndThreeBytes", [](auto) { return bytes_of("NESS\x02\x00\x00"); }, "not a Larkspire savestate"},
        BadImage{"OtherMagic",
                 [](auto img) {
                   img[3] = 'L';
                   return img;
                 },
                 "not a Larkspire savestate"},
        BadImage{"VersionOne", set_at(4, 4, 1), "savestate version 1, this build reads 2"},
        BadImage{"VersionOneNothingElse", [](auto) { return bytes_of(std::string("NESS\x01\x00\x00\x00", 8)); },
                 "savestate version 1, this build reads 2"},
        BadImage{"VersionHuge", set_at(4, 4, 0xFFFFFFFF), "savestate version 4294967295, this build reads 2"},
        BadImage{"HeaderOnly", [](auto img) { return std::vector<uint8_t>(img.begin(), img.begin() + 8); }, kEnd},
        BadImage{"CutInsideBoard", [](auto img) { return std::vector<uint8_t>(img.begin(), img.end() - 1); }, kEnd},
        BadImage{"CountLargerThanInput", set_at(at::kRamCount, 8, ~uint64_t{0}), kEnd},
        BadImage{"FlagTwo", set_at(at::kCpuJammed, 1, 2), "savestate is corrupt: flag byte 2 is not 0 or 1"},
        BadImage{"TagFive", set_at(at::kOamDmaTag, 1, 5), "savestate is corrupt: optional tag 5 is not 0 or 1"},
        BadImage{"RegionThree", set_at(at::kRegion, 4, 3),
                 "savestate is corrupt: enumeration index 3 out of range (3 values)"},
        BadImage{"MirroringSeven", set_at(kMirroring, 4, 7),
                 "savestate is corrupt: enumeration index 7 out of range (5 values)"},
        BadImage{"Oam255", resize_vector(at::kOamCount, 255), "savestate is corrupt: array length"},
        BadImage{"Nametable2049", resize_vector(at::kNametableCount, 2049), "savestate is corrupt: array length"},
        BadImage{"Ram2047", resize_vector(at::kRamCount, 2047), "savestate is corrupt: array length"},
        BadImage{"OtherGame", set_at(at::kCrc, 4, kCrc ^ 1), "savestate belongs to a different game"},
        // Damage beats a foreign game: the record must be readable first.
        BadImage{"OtherGameDamaged", both(set_at(at::kCrc, 4, kCrc ^ 1), set_at(at::kCpuJammed, 1, 9)),
                 "savestate is corrupt: flag byte 9 is not 0 or 1"},
        // Values the chips would index, shift or loop with.
        BadImage{"Dot", set_at(at::kDot, 4, 341), "savestate is corrupt: dot 341 out of range"},
        BadImage{"DotHuge", set_at(at::kDot, 4, 0xFFFFFFFF), "savestate is corrupt: dot 4294967295 out of range"},
        BadImage{"Scanline", set_at(at::kScanline, 4, 262), "savestate is corrupt: scanline 262 out of range"},
        BadImage{"FineX", set_at(at::kFineX, 1, 8), "savestate is corrupt: fine_x 8 out of range"},
        BadImage{"V", set_at(at::kV, 2, 0x8000), "savestate is corrupt: v 32768 out of range"},
        BadImage{"EvalState", set_at(at::kEvalState, 1, 4), "savestate is corrupt: eval_state 4 out of range"},
        BadImage{"SpritesFound", set_at(at::kSpritesFound, 1, 9), "savestate is corrupt: sprites_found 9 out of range"},
        BadImage{"SpritesFoundWhileCopying", both(set_at(at::kEvalState, 1, 1), set_at(at::kSpritesFound, 1, 8)),
                 "savestate is corrupt: sprites_found 8 out of range"},
        BadImage{"EvalM", set_at(at::kEvalM, 1, 200), "savestate is corrupt: eval_m 200 out of range"},
        BadImage{"SpriteCount", set_at(at::kSpriteCount, 1, 9), "savestate is corrupt: sprite_count 9 out of range"},
        BadImage{"PrerenderLine", set_at(at::kPrerenderLine, 4, 1000000),
                 "savestate is corrupt: pre-render line 1000000 out of range"},
        BadImage{"VblankLine", set_at(at::kVblankLine, 4, 291), "savestate is corrupt: vblank line 291 out of range"},
        BadImage{"ForeignRegion", set_at(at::kRegion, 4, 1), "savestate is for PAL consoles, this game runs as NTSC"},
        BadImage{"PpuClockFarBehind", set_at(at::kPpuClock, 8, 0), "savestate is corrupt: ppu_clock 0 out of range"},
        BadImage{"PpuClockAhead", set_at(at::kPpuClock, 8, ~uint64_t{0}),
                 "savestate is corrupt: ppu_clock 18446744073709551615 out of range"},
        BadImage{"MasterClockHuge",
                 both(set_at(at::kMasterClock, 8, ~uint64_t{0} - 2), set_at(at::kPpuClock, 8, ~uint64_t{0} - 4)),
                 "savestate is corrupt: master_clock 18446744073709551613 out of range"},
        // From clock 0 the PPU's catch-up ran 2^32 dots in the first frame.
        BadImage{"MasterClockZero", both(set_at(at::kMasterClock, 8, 0), set_at(at::kPpuClock, 8, 0)),
                 "savestate is corrupt: master_clock 0 out of range"},
        BadImage{"CpuCyclesHuge", set_at(at::kCpuCycles, 8, ~uint64_t{0} - 100),
                 "savestate is corrupt: cpu_cycles 18446744073709551515 out of range"},
        // Its master ticks are 2^63 + 4: the fetch clock's signed origin
        // overflowed.
        BadImage{"CpuCyclesTicksPastSigned", set_at(at::kCpuCycles, 8, 768614336404564651),
                 "savestate is corrupt: cpu_cycles 768614336404564651 out of range"},
        // Near wrapping, the resampler's next sample lies behind it and it
        // emitted samples until memory ran out.
        BadImage{"ApuCyclesNearWrap", set_at(at::kApuCycles, 8, ~uint64_t{0} - 1000),
                 "savestate is corrupt: APU cycles 18446744073709550615 out of range"},
        // Accepted below the limit, it ran past it within two frames, and
        // the machine's own image was refused.
        BadImage{"ApuCyclesApartFromTheCpu", set_at(at::kApuCycles, 8, (uint64_t{1} << 62) - 60000),
                 "savestate is corrupt: APU cycles differ from the CPU's"},
        BadImage{"ResamplePhase", set_at(at::kResamplePhase, 8, 1ull << 62),
                 "savestate is corrupt: resample_phase 4611686018427387904 out of range"},
        BadImage{"PulseDuty", set_at(at::kApu + 11, 1, 4), "savestate is corrupt: pulse duty 4 out of range"},
        BadImage{"SweepShift", set_at(at::kApu + 24 + 20, 1, 8),
                 "savestate is corrupt: pulse sweep_shift 8 out of range"},
        BadImage{"EnvelopeDecay", set_at(at::kApu + 5, 1, 16), "savestate is corrupt: envelope decay 16 out of range"},
        BadImage{"TriangleStep", set_at(at::kApu + 48 + 13, 1, 32),
                 "savestate is corrupt: triangle step 32 out of range"},
        BadImage{"DmcOutput", set_at(at::kDmcRate + 4, 1, 128), "savestate is corrupt: DMC output 128 out of range"},
        BadImage{"CpuRateZero", set_at(at::kCpuRate, 8, 0), "savestate is corrupt: cpu_rate 0 out of range"},
        BadImage{"FilterCoefficient", float_at(at::kHighpass440, 2.0f),
                 "savestate is corrupt: audio filter differs from the machine's"},
        BadImage{"SampleSumNaN", float_at(at::kSampleSum, std::bit_cast<float>(0x7FC00000u)),
                 "savestate is corrupt: audio level is not finite"},
        BadImage{"ChrRamSize", resize_vector(at::kBoard, 4096),
                 "savestate is corrupt: CHR RAM size differs from the board's"},
        BadImage{"ChrRamEmpty", resize_vector(at::kBoard, 0),
                 "savestate is corrupt: CHR RAM size differs from the board's"},
        BadImage{"PrgRamAdded", resize_vector(at::kBoard + 8 + 8192, 8192),
                 "savestate is corrupt: PRG RAM size differs from the board's"},
        BadImage{"VramAdded", resize_vector(kMirroring + 4, 2048),
                 "savestate is corrupt: nametable RAM size differs from the board's"},
        BadImage{"FourScreenWithoutRam", set_at(kMirroring, 4, 2),
                 "savestate is corrupt: four-screen arrangement without nametable RAM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateLoad, CutAnywhereGivesTheEndOfInputText) {
  Nes nes = fresh_machine();
  const auto image = nes.save_state();
  const auto before = nes.save_state();
  for (size_t len = 8; len < image.size(); len += (len < at::kBoard + 64 ? 1 : 997)) {
    const auto result = nes.load_state(std::span(image.data(), len));
    ASSERT_FALSE(result.has_value()) << len;
    ASSERT_EQ(result.error().message(), kEnd) << len;
  }
  EXPECT_EQ(nes.save_state(), before);
}

TEST(StateLoad, ExtraBytesAfterTheImageAreIgnored) {
  Nes nes = fresh_machine();
  for (int i = 0; i < 2000; ++i) nes.cpu.step(nes.bus);
  auto image = nes.save_state();
  const auto want = image;
  image.insert(image.end(), {1, 2, 3, 4, 5});
  Nes other = fresh_machine();
  ASSERT_TRUE(other.load_state(image).has_value());
  EXPECT_EQ(other.save_state(), want);
}

TEST(StateLoad, RamVectorLongerThanWorkRamUsesItsStart) {
  Nes nes = fresh_machine();
  nes.bus.ram[0] = 0x11;
  nes.bus.ram[2047] = 0x22;
  auto image = resize_vector(at::kRamCount, 2050)(nes.save_state());
  image[at::kRam] = 0x33;
  image[at::kRam + 2047] = 0x44;
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.ram[0], 0x33);
  EXPECT_EQ(nes.bus.ram[2047], 0x44);
}

TEST(StateLoad, KeepsFrameBufferSamplesAndCheatsAndClearsUnsavedFields) {
  Nes nes = fresh_machine();
  const auto image = nes.save_state();
  nes.bus.ppu.frame_buffer[100] = 0x1AB;
  nes.bus.apu.samples.assign({1, 2, 3});
  nes.bus.cheats = {Cheat{std::nullopt, 0x0300, 5}};
  nes.bus.ppu.frame_phase = 2;
  nes.bus.ppu.dot_skipped = true;
  nes.bus.dma_occurred = true;
  const uint16_t* storage = nes.bus.ppu.frame_buffer.data();
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.ppu.frame_buffer.data(), storage);
  EXPECT_EQ(nes.bus.ppu.frame_buffer.size(), Ppu::kFrameBufferSize);
  EXPECT_EQ(nes.bus.ppu.frame_buffer[100], 0x1AB);
  EXPECT_EQ(nes.bus.apu.samples, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(nes.bus.cheats.size(), 1u);
  EXPECT_EQ(nes.bus.ppu.frame_phase, 0);
  EXPECT_FALSE(nes.bus.ppu.dot_skipped);
  EXPECT_FALSE(nes.bus.dma_occurred);
}

TEST(StateLoad, RestoresLightGunAndBoardMemories) {
  Nes nes = fresh_machine();
  nes.bus.controllers.light_gun = LightGun{12, 34, true};
  nes.bus.board->board_mut().chr_ram[5] = 0x77;
  nes.bus.board->board_mut().mirroring = Mirroring::SingleScreenUpper;
  const auto image = nes.save_state();
  nes.bus.controllers.light_gun.reset();
  nes.bus.board->board_mut().chr_ram[5] = 0;
  nes.bus.board->board_mut().mirroring = Mirroring::Horizontal;
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.controllers.light_gun, (LightGun{12, 34, true}));
  EXPECT_EQ(nes.bus.board->board().chr_ram[5], 0x77);
  EXPECT_EQ(nes.bus.board->board().mirroring, Mirroring::SingleScreenUpper);
}

}  // namespace
}  // namespace nes::state_image_test
