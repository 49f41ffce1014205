// A damaged slot file: one float of a saved image, at each place one lies
// (found by walking the image's records and the board's own), set to the
// largest float, to infinity or to NaN. The machine refuses the image as
// damaged, or loads it into a state it can be in: one that re-saves to
// itself, before and after two frames of play, with its sound going on. A
// refusal names the float.
// On a plain machine and on the boards with sound or floats of their own,
// each playing a note, with the clocks far above 2^32.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cart_fixture.h"
#include "nes_test_support.h"
#include "state/level_reach.h"
#include "state_image_map.h"

namespace nes::state_damaged_floats_test {
namespace {

// Whether the machine plays on from where it stands: its image loads back
// to itself now and after two frames, and those frames' sound moves.
::testing::AssertionResult plays_on(Nes& nes) {
  for (int round = 0; round < 2; ++round) {
    const std::vector<uint8_t> image = nes.save_state();
    if (auto loaded = nes.load_state(image); !loaded) {
      return ::testing::AssertionFailure() << "its own image is refused: " << loaded.error().message();
    }
    if (nes.save_state() != image) return ::testing::AssertionFailure() << "its own image loads to another";
    if (round == 1) break;
    std::vector<uint32_t> samples;
    nes.take_samples(samples);
    samples.clear();
    for (int f = 0; f < 2; ++f) nes.step_frame();
    nes.take_samples(samples);
    if (std::set<uint32_t>(samples.begin(), samples.end()).size() < 2) {
      return ::testing::AssertionFailure()
             << "its sound stands still over two frames (" << samples.size() << " samples)";
    }
  }
  return ::testing::AssertionSuccess();
}

// A plain machine (NROM) holding a pulse note and looping a DMC sample.
std::unique_ptr<Nes> plain_machine() {
  std::vector<uint8_t> image = testing::ines_image({.mapper = 0, .nes2_submapper = {}, .prg = 16384, .chr = 8192});
  const uint8_t program[] = {
      0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI CLD LDX #$FF TXS
      0xA9, 0x0F, 0x8D, 0x15, 0x40,  // the pulses, triangle and noise on
      0xA9, 0xBF, 0x8D, 0x00, 0x40,  // pulse 1: duty 2, held, volume 15
      0xA9, 0x80, 0x8D, 0x02, 0x40,  // period
      0xA9, 0x08, 0x8D, 0x03, 0x40,  // length
      0xA9, 0x4F, 0x8D, 0x10, 0x40,  // DMC: looping, fastest, from $C000
      0xA9, 0xFF, 0x8D, 0x13, 0x40,  // longest sample
      0xA9, 0x1F, 0x8D, 0x15, 0x40,  // and the DMC
      0x4C, 0x28, 0xC0,              // JMP *
  };

  std::copy(std::begin(program), std::end(program), image.begin() + 16);
  for (const size_t vector : {0x3FFAu, 0x3FFCu, 0x3FFEu}) {
    image[16 + vector] = 0x00;
    image[16 + vector + 1] = 0xC0;
  }
  auto nes = Nes::from_image(image);
  EXPECT_TRUE(nes.has_value());
  return nes ? std::make_unique<Nes>(std::move(*nes)) : nullptr;
}

class DamagedSlotFile : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedSlotFile, AFloatBeyondReachIsRefusedOrPlaysOn) {
  std::unique_ptr<Nes> nes;
  if (std::string(GetParam()) == "plain") {
    nes = plain_machine();
  } else {
    const auto path = testing::own_rom(std::string(GetParam()) + ".nes");
    ASSERT_TRUE(testing::own_rom_built(path));
    nes = testing::machine_for_rom(path);
  }
  ASSERT_TRUE(nes);
  ASSERT_TRUE(testing::move_clocks(*nes, (uint64_t{1} << 34) + 1234567));
  for (int f = 0; f < 30; ++f) nes->step_frame();
  // Inside a frame, a sample half summed.
  for (int i = 0; i < 5000; ++i) nes->cpu.step(nes->bus);
  const std::vector<uint8_t> image = nes->save_state();
  const testing::ImageMap map(*nes, image);
  ASSERT_FALSE(map.floats.empty());
  ASSERT_TRUE(plays_on(*nes)) << "the undamaged image";

  // The name a refusal gives each float: the board record's as its record
  // names them, the audio processor's levels as the loader names their
  // ranges (one not a number is refused as such, its filters' coefficients
  // as a filter other than the machine's).
  std::map<size_t, std::string> names;
  for (const FloatNote& note : map.board_floats) names[note.at] = note.name;
  for (const LevelReach& r : audio_level_reaches(map.apu, nes->bus.board->uses().audio)) names[map.at(r.item)] = r.name;

  constexpr float kValues[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (const size_t at : map.floats) {
    for (const float value : kValues) {
      SCOPED_TRACE(::testing::Message() << "float at byte " << at << (at >= map.board_record ? " (board record)" : "")
                                        << " set to " << value);
      std::vector<uint8_t> damaged = image;
      const auto bits = std::bit_cast<uint32_t>(value);
      for (size_t i = 0; i < 4; ++i) damaged[at + i] = static_cast<uint8_t>(bits >> (8 * i));
      const auto loaded = nes->load_state(damaged);
      if (!loaded) {
        ASSERT_EQ(loaded.error().kind, StateError::Kind::Corrupt) << loaded.error().message();
        const std::string& text = loaded.error().message();
        const bool machine_float = at < map.board_record;
        if (const auto name = names.find(at); name != names.end() && !(machine_float && !std::isfinite(value))) {
          EXPECT_NE(text.find(name->second + " "), std::string::npos)
              << "the refusal names no float " << name->second << ": " << text;
        }
        continue;
      }
      ASSERT_TRUE(plays_on(*nes));
      ASSERT_TRUE(nes->load_state(image).has_value());
    }
  }
}

// A plain machine, then the boards with sound (our own ROMs, beside the
// console's sound where they have it), the VRC7's record carrying floats
// of its own.
INSTANTIATE_TEST_SUITE_P(Machines, DamagedSlotFile,
                         ::testing::Values("plain", "mmc5-stress", "vrc6-irq-stress", "vrc7-irq-stress",
                                           "fme7-irq-stress", "n163-irq-stress"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nes::state_damaged_floats_test
