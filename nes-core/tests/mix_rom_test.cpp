// The mixer test ROMs play a channel against its inverse on the DMC level,
// which cancels to near silence only when the non-linear mix and the
// channels' relative volumes are right. Their status byte cannot tell; the
// output samples can. Each ROM beeps before and after the cancelled part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/nes.h"
#include "nes_test_support.h"

namespace nes::mix_rom_test {
namespace {

struct RomRun {
  std::vector<int16_t> samples;
  int status = -1;
};

RomRun run_rom(const std::filesystem::path& path, int max_frames) {
  RomRun out;
  auto made = Nes::from_path(path.string());
  if (!made) {
    ADD_FAILURE() << made.error().full();
    return out;
  }
  Nes& nes = *made;
  bool running = false;
  for (int frame = 0; frame < max_frames; ++frame) {
    nes.step_frame();
    for (const uint32_t w : nes.bus.apu.samples) out.samples.push_back(static_cast<int16_t>(w & 0xFFFF));
    nes.bus.apu.samples.clear();
    const uint8_t status = nes.bus.peek(0x6000);
    if (status == 0x80) running = true;
    if (running && status < 0x80) {
      out.status = status;
      break;
    }
  }
  return out;
}

// RMS of 20 ms windows.
std::vector<double> window_rms(const std::vector<int16_t>& s) {
  constexpr size_t kWindow = 960;
  std::vector<double> out;
  for (size_t i = 0; i + kWindow <= s.size(); i += kWindow) {
    double sum = 0;
    for (size_t j = i; j < i + kWindow; ++j) sum += static_cast<double>(s[j]) * s[j];
    out.push_back(std::sqrt(sum / kWindow));
  }
  return out;
}

struct Section {
  double beep_rms = 0;  // loudest window of the first beep
  double rms = 0;       // between the two beeps
  size_t windows = 0;
};

Section cancelled_section(const std::vector<double>& rms) {
  constexpr double kLoud = 1000;
  Section s;
  size_t i = 0;
  while (i < rms.size() && rms[i] < kLoud) ++i;
  for (; i < rms.size() && rms[i] >= kLoud; ++i) s.beep_rms = std::max(s.beep_rms, rms[i]);
  double sum = 0;
  for (; i < rms.size() && rms[i] < kLoud; ++i, ++s.windows) sum += rms[i] * rms[i];
  if (s.windows) s.rms = std::sqrt(sum / static_cast<double>(s.windows));
  return s;
}

TEST(MixRom, ChannelsCancelAgainstTheDmc) {
  for (const std::string name : {"square", "triangle", "dmc"}) {
    const auto path = testing::test_rom("apu_mixer/" + name + ".nes");
    if (!path) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / ("apu_mixer/" + name + ".nes"));
    const RomRun run = run_rom(*path, 1500);
    EXPECT_EQ(run.status, 0) << name;
    const Section s = cancelled_section(window_rms(run.samples));
    EXPECT_GT(s.beep_rms, 1000) << name;
    EXPECT_GT(s.windows, 100u) << name << ": no cancelled part between two beeps";
    // Correct mixing leaves about 1/60 of the beep level; a wrong divisor or
    // a linear mix leaves five to twenty times more.
    EXPECT_LT(s.rms, s.beep_rms / 30) << name;
  }
}

TEST(MixRom, NoiseRomCompletes) {
  const auto path = testing::test_rom("apu_mixer/noise.nes");
  if (!path) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / "apu_mixer/noise.nes");
  const RomRun run = run_rom(*path, 1500);
  EXPECT_EQ(run.status, 0);
  const Section s = cancelled_section(window_rms(run.samples));
  EXPECT_GT(s.windows, 100u);
}

TEST(MixRom, SamplesRepeatAfterStateLoad) {
  // Mid-test of the square ROM the pulses, the DMC level and the filters are
  // all busy; a loaded state must reproduce the output exactly.
  const auto path = testing::test_rom("apu_mixer/square.nes");
  if (!path) GTEST_SKIP() << testing::missing_test_rom(testing::test_rom_dir() / "apu_mixer/square.nes");
  auto made = Nes::from_path(path->string());
  ASSERT_TRUE(made.has_value()) << made.error().full();
  Nes& nes = *made;
  for (int i = 0; i < 400; ++i) nes.step_frame();
  const std::vector<uint8_t> state = nes.save_state();
  const auto collect = [&nes] {
    nes.bus.apu.samples.clear();
    for (int i = 0; i < 30; ++i) nes.step_frame();
    return nes.bus.apu.samples;
  };
  const std::vector<uint32_t> first = collect();
  ASSERT_TRUE(nes.load_state(state).has_value());
  const std::vector<uint32_t> again = collect();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, again);
}

}  // namespace
}  // namespace nes::mix_rom_test
