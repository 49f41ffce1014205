// MMC5 expansion sound, from register writes to the board's audio level.
#include <gtest/gtest.h>

#include <cmath>

#include "mappers/boards.h"
#include "mappers/mmc5.h"

namespace nes::mmc5_sound_test {
namespace {

std::unique_ptr<Mapper> build() {
  BoardBase b;
  b.header.mapper = 5;
  b.prg_rom.assign(32768, 0);
  b.chr_rom.assign(8192, 0);
  return std::move(*make_mmc5(std::move(b)));
}

float pulse_level(int n) { return n == 0 ? 0.0f : static_cast<float>(95.88 / (8128.0 / n + 100.0)); }

std::vector<float> run(Mapper& m, int cycles) {
  std::vector<float> out;
  out.reserve(cycles);
  for (int i = 0; i < cycles; ++i) {
    m.cpu_tick();
    out.push_back(m.audio_sample());
  }
  return out;
}

// Cycles between rising edges of the level, averaged over the run.
double rise_period(const std::vector<float>& s) {
  std::vector<size_t> rises;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] > s[i - 1]) rises.push_back(i);
  if (rises.size() < 2) return 0;
  return double(rises.back() - rises.front()) / double(rises.size() - 1);
}

void play(Mapper& m, uint16_t base, uint8_t ctrl, uint16_t period, uint8_t length_index = 1) {
  m.cpu_write(base, ctrl);
  m.cpu_write(base + 2, static_cast<uint8_t>(period));
  m.cpu_write(base + 3, static_cast<uint8_t>((length_index << 3) | (period >> 8)));
}

TEST(Mmc5Sound, PitchFollowsPeriod) {
  // A timer step every second cycle, 8 steps per wave: 16 * (period + 1) cycles.
  for (uint16_t period : {0x010, 0x0FD, 0x1AB, 0x7FF}) {
    for (uint16_t base : {0x5000, 0x5004}) {
      auto m = build();
      m->cpu_write(0x5015, 0x03);
      play(*m, base, 0xBF, period);  // duty 2, halt, constant volume 15
      const auto s = run(*m, 16 * (period + 1) * 6);
      EXPECT_NEAR(rise_period(s), 16.0 * (period + 1), 0.5) << "period " << period << " base " << base;
    }
  }
}

TEST(Mmc5Sound, ConstantVolumeStepsAndTwoChannels) {
  for (int v = 0; v <= 15; ++v) {
    auto m = build();
    m->cpu_write(0x5015, 0x01);
    play(*m, 0x5000, static_cast<uint8_t>(0xB0 | v), 0x20);
    const auto s = run(*m, 2000);
    EXPECT_FLOAT_EQ(*std::max_element(s.begin(), s.end()), pulse_level(v)) << v;
    EXPECT_FLOAT_EQ(*std::min_element(s.begin(), s.end()), 0.0f);
  }
  auto m = build();
  m->cpu_write(0x5015, 0x03);
  play(*m, 0x5000, 0xFF, 0x20);  // duty 3: high 6 steps of 8
  play(*m, 0x5004, 0xFF, 0x20);
  const auto s = run(*m, 2000);
  EXPECT_FLOAT_EQ(*std::max_element(s.begin(), s.end()), pulse_level(30));
}

TEST(Mmc5Sound, PcmLevel) {
  auto m = build();
  m->cpu_write(0x5011, 0xFF);
  EXPECT_NEAR(m->audio_sample(), 0.42f, 1e-4);
  m->cpu_write(0x5011, 0x00);  // ignored
  EXPECT_NEAR(m->audio_sample(), 0.42f, 1e-4);
  m->cpu_write(0x5011, 0x40);
  EXPECT_NEAR(m->audio_sample(), 0x40 * 0.0016470588f, 1e-6);
}

TEST(Mmc5Sound, EnvelopeDecaysOncePerSequencerStep) {
  auto m = build();
  m->cpu_write(0x5015, 0x01);
  play(*m, 0x5000, 0xA0, 0x08);  // envelope period 0, halted length
  std::vector<float> peaks;
  for (int step = 0; step < 5; ++step) {
    const auto s = run(*m, 7457);
    peaks.push_back(*std::max_element(s.begin() + 100, s.end()));
  }
  // The first sequencer step starts the envelope at 15, then it falls by one per step.
  EXPECT_FLOAT_EQ(peaks[1], pulse_level(15));
  EXPECT_FLOAT_EQ(peaks[2], pulse_level(14));
  EXPECT_FLOAT_EQ(peaks[3], pulse_level(13));
  EXPECT_FLOAT_EQ(peaks[4], pulse_level(12));
}

TEST(Mmc5Sound, LengthCounterAndStatus) {
  auto m = build();
  play(*m, 0x5000, 0x9F, 0x40);  // disabled: no length loaded
  EXPECT_EQ(m->cpu_peek(0x5015), 0x00);
  m->cpu_write(0x5015, 0x03);
  EXPECT_EQ(m->cpu_peek(0x5015), 0x00);  // enabling loads nothing either
  play(*m, 0x5000, 0x90, 0x40, 3);       // length index 3: 2 steps, volume 0
  play(*m, 0x5004, 0xB0, 0x40, 3);       // halted
  EXPECT_EQ(m->cpu_peek(0x5015), 0x03);  // whatever the output level
  run(*m, 7457 * 2);
  EXPECT_EQ(m->cpu_peek(0x5015), 0x02);
  m->cpu_write(0x5015, 0x01);
  EXPECT_EQ(m->cpu_peek(0x5015), 0x00);
}

TEST(Mmc5Sound, LoadedStateGivesSameSamples) {
  auto m = build();
  m->cpu_write(0x5015, 0x03);
  play(*m, 0x5000, 0x84, 0x123);  // envelope, length counting
  play(*m, 0x5004, 0x7A, 0x0F1);
  m->cpu_write(0x5011, 0x33);
  run(*m, 12345);
  const auto saved = m->save_state();
  const auto expect = run(*m, 40000);

  auto other = build();
  other->load_state(saved);
  EXPECT_EQ(run(*other, 40000), expect);
  // Loading into the same board rewinds it to the same place.
  m->load_state(saved);
  EXPECT_EQ(run(*m, 40000), expect);
}

// The level as the bus reads it in a catch-up: run_level or run_levels
// (batches of `batch` moves) over stretches of `n` ticks, each tick's level
// written out, against one tick at a time. Fast pulses move the level every
// few ticks, mostly one pulse alone; the other pulse and the sequencer's
// envelope steps cut into those runs.
std::vector<float> run_in_stretches(Mapper& board, size_t ticks, uint64_t stretch, size_t batch) {
  FastBoard& m = *board.fast();
  std::vector<float> out;
  float held = m.audio_sample();
  FastBoard::LevelMove moves[16];
  while (out.size() < ticks) {
    uint64_t n = std::min<uint64_t>(stretch, ticks - out.size());
    while (n != 0) {
      size_t k = 0;
      if (batch == 0) {
        float level = 0.0f;
        const uint64_t hold = m.run_level(n, level);
        if (hold != n) moves[k++] = {hold, level};
      } else {
        k = m.run_levels(n, moves, batch);
      }
      for (size_t i = 0; i < k; ++i) {
        out.insert(out.end(), moves[i].hold, held);
        held = moves[i].level;
        out.push_back(held);
        n -= moves[i].hold + 1;
      }
      // A full batch (or run_level's move) may leave ticks with more moves.
      if (k == std::max<size_t>(batch, 1)) continue;
      out.insert(out.end(), n, held);
      n = 0;
    }
  }
  return out;
}

TEST(Mmc5Sound, LevelRunsMatchSingleTicks) {
  struct Setting {
    uint8_t ctrl0;
    uint16_t period0;
    uint8_t ctrl1;
    uint16_t period1;
  };
  const Setting settings[] = {
      {0xB8, 0x000, 0x7A, 0x1EF},  // period 0 beside a slow pulse
      {0x38, 0x000, 0xFA, 0x003},  // two fast pulses, other duties
      {0x84, 0x001, 0x00, 0x000},  // an envelope and a silent pulse
      {0xF5, 0x002, 0x55, 0x002},  // equal periods: every move shared
      {0x1F, 0x007, 0x8C, 0x000},  // a looping envelope on the second pulse
      {0xBF, 0x0FD, 0x7A, 0x7FF},
  };
  for (const Setting& s : settings) {
    for (const uint64_t stretch : {uint64_t{1}, uint64_t{5}, uint64_t{29}, uint64_t{600}}) {
      for (const size_t batch : {size_t{0}, size_t{1}, size_t{3}, size_t{16}}) {
        SCOPED_TRACE(::testing::Message() << "ctrl " << int{s.ctrl0} << " stretch " << stretch << " batch " << batch);
        auto ticked = build();
        auto ran = build();
        for (Mapper* m : {ticked.get(), ran.get()}) {
          m->cpu_write(0x5015, 0x03);
          play(*m, 0x5000, s.ctrl0, s.period0);
          play(*m, 0x5004, s.ctrl1, s.period1);
          m->cpu_write(0x5011, 0x21);
        }
        const auto expect = run(*ticked, 40000);
        ASSERT_EQ(run_in_stretches(*ran, expect.size(), stretch, batch), expect);
        EXPECT_EQ(ran->save_state(), ticked->save_state());
        EXPECT_EQ(ran->cpu_peek(0x5015), ticked->cpu_peek(0x5015));
      }
    }
  }
}

}  // namespace
}  // namespace nes::mmc5_sound_test

#include "core/nes.h"

namespace nes::mmc5_sound_test {
namespace {

// A small MMC5 program: both pulses playing, a PCM ramp written in a loop,
// rendering on.
std::vector<uint8_t> playing_image() {
  std::vector<uint8_t> img = {'N', 'E', 'S', 0x1A, 2, 1, 0x50, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> prg(32768, 0xEA);
  // clang-format off
  const uint8_t code[] = {
      0xA9, 0x03, 0x8D, 0x15, 0x50,  // pulses on
      0xA9, 0xBF, 0x8D, 0x00, 0x50, 0xA9, 0xFD, 0x8D, 0x02, 0x50, 0xA9, 0x08, 0x8D, 0x03, 0x50,
      0xA9, 0x7A, 0x8D, 0x04, 0x50, 0xA9, 0x40, 0x8D, 0x06, 0x50, 0xA9, 0x09, 0x8D, 0x07, 0x50,
      0xA9, 0x1E, 0x8D, 0x01, 0x20,  // rendering on
      0xE6, 0x00, 0xA5, 0x00, 0x8D, 0x11, 0x50,  // loop: PCM ramp
      0x4C, 0x28, 0xE0,
      0x40,  // $E032: RTI
  };
  // clang-format on
  std::copy(std::begin(code), std::end(code), prg.begin() + 0x6000);
  const uint8_t vectors[] = {0x32, 0xE0, 0x00, 0xE0, 0x32, 0xE0};
  std::copy(std::begin(vectors), std::end(vectors), prg.begin() + 0x7FFA);
  img.insert(img.end(), prg.begin(), prg.end());
  std::vector<uint8_t> chr(8192);
  for (size_t i = 0; i < chr.size(); ++i) chr[i] = static_cast<uint8_t>(i * 13);
  img.insert(img.end(), chr.begin(), chr.end());
  return img;
}

std::vector<uint32_t> run_frames(Nes& nes, int frames) {
  std::vector<uint32_t> out;
  for (int i = 0; i < frames; ++i) {
    nes.bus.apu.samples.clear();
    nes.step_frame();
    out.insert(out.end(), nes.bus.apu.samples.begin(), nes.bus.apu.samples.end());
  }
  return out;
}

TEST(Mmc5Sound, MachineStateLoadGivesSameSamples) {
  auto nes = Nes::from_image(playing_image());
  ASSERT_TRUE(nes.has_value()) << nes.error().full();
  run_frames(*nes, 20);
  const auto state = nes->save_state();
  const auto expect = run_frames(*nes, 15);
  const auto picture = nes->bus.ppu.frame_buffer;
  ASSERT_FALSE(expect.empty());
  // The pulses are audible: the samples are not all one value.
  EXPECT_NE(std::count(expect.begin(), expect.end(), expect.front()), static_cast<long>(expect.size()));

  ASSERT_TRUE(nes->load_state(state).has_value());
  EXPECT_EQ(run_frames(*nes, 15), expect);
  EXPECT_EQ(nes->bus.ppu.frame_buffer, picture);

  auto fresh = Nes::from_image(playing_image());
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->load_state(state).has_value());
  EXPECT_EQ(run_frames(*fresh, 15), expect);
}

// Samples made by cycles run outside a frame, the last one included, stay
// in the list across a state load or a reset, as the frame's do.
TEST(Mmc5Sound, LoadAndResetKeepSamplesMadeBeforeThem) {
  struct Case {
    const char* name;
    bool load;
  };
  for (const Case c : {Case{"state load", true}, Case{"reset", false}}) {
    SCOPED_TRACE(c.name);
    auto nes = Nes::from_image(playing_image());
    ASSERT_TRUE(nes.has_value()) << nes.error().full();
    run_frames(*nes, 5);
    const auto state = nes->save_state();
    nes->bus.apu.samples.clear();
    Apu copy = nes->bus.apu;
    for (int i = 0; i < 200; ++i) {
      nes->bus.apu.clock();
      copy.clock();
    }
    copy.flush_samples();
    ASSERT_GE(copy.samples.size(), 5u);
    if (c.load) {
      ASSERT_TRUE(nes->load_state(state).has_value());
    } else {
      nes->bus.apu.reset();
    }
    std::vector<uint32_t> out;
    nes->take_samples(out);
    EXPECT_EQ(out, copy.samples);
  }
}

}  // namespace
}  // namespace nes::mmc5_sound_test
