// The VRC7's tremolo (3.7 Hz) and vibrato (6.4 Hz) keep their rates however
// long a game plays: a held note is heard (the board's level, step by step)
// at points from power-on to ten hours on, and from images written before
// the LFO's time was kept within one period, whose time may be anything up
// to 512 s. Hours of play are reached the quick way: the LFO's time at that
// point is set through the board's record, worked out by stepping it as the
// chip does, in whole periods, which a run of the chip checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_record_layouts.h"
#include "expansion_board_image.h"
#include "mappers/fast_board.h"
#include "mappers/vrc7_fm.h"

namespace nes::vrc7_lfo_test {
namespace {

// Synthesis steps a second at the NTSC clock: one every 36 CPU cycles.
constexpr double kStepsPerSecond = 1789772.7272727 / 36.0;
constexpr float kTremoloHz = 3.7f;
constexpr float kVibratoHz = 6.4f;
// The LFO's time of one step, and what a step does to it.
constexpr float kLfoStep = 2.0114248e-5f;
float next_time(float t) {
  const float next = t + kLfoStep;
  return next >= Vrc7Fm::kLfoPeriod ? next - Vrc7Fm::kLfoPeriod : next;
}

// The LFO's time `steps` steps after a sound reset (where step 0's time is
// one step's). Each period after the first starts from the remainder its
// last step left, below a step: a period from each remainder is stepped
// once and then taken whole.
class LfoClock {
 public:
  float time_after(uint64_t steps) {
    float t = kLfoStep;
    bool at_start = false;  // t is a remainder a period begins from
    while (steps > 0) {
      if (at_start) {
        const Period& p = period_from(t);
        if (p.steps <= steps) {
          steps -= p.steps;
          t = p.next;
          continue;
        }
      }
      t = next_time(t);
      --steps;
      at_start = t < kLfoStep;
    }
    return t;
  }

 private:
  struct Period {
    uint64_t steps;  // up to and including the step that goes back
    float next;      // that step's time
  };
  const Period& period_from(float t) {
    auto it = periods_.find(std::bit_cast<uint32_t>(t));
    if (it != periods_.end()) return it->second;
    Period p{0, t};
    do {
      p.next = next_time(p.next);
      ++p.steps;
    } while (p.next >= kLfoStep);
    return periods_.emplace(std::bit_cast<uint32_t>(t), p).first->second;
  }
  std::map<uint32_t, Period> periods_;
};

uint64_t steps_of(double seconds) { return static_cast<uint64_t>(seconds * kStepsPerSecond); }

std::unique_ptr<Mapper> vrc7() {
  return testing::expansion_board({.mapper = 85, .nes2_submapper = {}, .prg = 128 * 1024, .chr = 128 * 1024});
}

void sound(Mapper& m, uint8_t reg, uint8_t v) {
  m.cpu_write(0x9010, reg);
  m.cpu_write(0x9030, v);
}

// A held note close to a pure sine at 523 Hz on channel 0's carrier, which
// follows both the tremolo and the vibrato; the modulator is attenuated to
// almost nothing, both envelopes jump to full level and hold.
std::unique_ptr<Mapper> held_note() {
  auto m = vrc7();
  const uint8_t patch[8] = {0x21, 0xE1, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x00};
  for (uint8_t r = 0; r < 8; ++r) sound(*m, r, patch[r]);
  sound(*m, 0x30, 0x00);  // the custom instrument, full volume
  sound(*m, 0x10, 0x59);
  sound(*m, 0x20, 0x19);  // key on, block 4, fnum $159
  return m;
}

// The board's level after each of `steps` synthesis steps, taken in
// batches as the bus takes them.
std::vector<float> step_levels(Mapper& board, size_t steps) {
  FastBoard& m = *board.fast();
  std::vector<FastBoard::LevelMove> moves(4096);
  std::vector<float> out;
  out.reserve(steps);
  while (out.size() < steps) {
    const size_t want = std::min(moves.size(), steps - out.size());
    const size_t k = m.run_levels(want * 36, moves.data(), want);
    EXPECT_EQ(k, want);
    if (k == 0) break;
    for (size_t i = 0; i < k; ++i) out.push_back(moves[i].level);
  }
  return out;
}

// The LFO's time as the record carries it: its last item of that name.
float lfo_time(const Mapper& board) {
  float time = -1;
  for (const FloatNote& n : board.state_floats()) {
    if (std::string_view(n.name) == "lfo_time") time = n.value;
  }
  return time;
}

void put_float(std::vector<uint8_t>& bytes, size_t at, float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The board's record with every item of the LFO's time set to `time`.
std::vector<uint8_t> record_at_time(const Mapper& board, float time) {
  std::vector<uint8_t> record = board.save_state();
  for (const FloatNote& n : board.state_floats()) {
    if (std::string_view(n.name) == "lfo_time") put_float(record, n.at, time);
  }
  return record;
}

// The rate of a slow swing of `values` (taken at `times`, in steps): its
// rises through its middle, counted with some hysteresis, per second.
double swing_rate(const std::vector<double>& times, const std::vector<double>& values) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double mid = (*lo + *hi) / 2;
  const double band = (*hi - *lo) / 4;
  std::vector<double> rises;
  bool armed = false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] < mid - band) armed = true;
    if (armed && values[i] > mid + band) {
      rises.push_back(times[i]);
      armed = false;
    }
  }
  if (rises.size() < 3) return 0;
  return double(rises.size() - 1) / (rises.back() - rises.front()) * kStepsPerSecond;
}

struct Heard {
  double vibrato_hz;  // how fast the note's pitch swings
  double tremolo_hz;  // how fast its loudness swings
};

// A held note's pitch (each cycle's length, from one rising zero crossing
// to the next) and loudness (each cycle's peak), and how fast each swings.
Heard listen(const std::vector<float>& level) {
  std::vector<double> crossings;
  for (size_t i = 1; i < level.size(); ++i) {
    if (level[i - 1] < 0 && level[i] >= 0)
      crossings.push_back(double(i - 1) + level[i - 1] / (level[i - 1] - level[i]));
  }
  std::vector<double> times, lengths, peaks;
  for (size_t j = 1; j < crossings.size(); ++j) {
    times.push_back((crossings[j - 1] + crossings[j]) / 2);
    lengths.push_back(crossings[j] - crossings[j - 1]);
    float peak = 0;
    for (auto i = static_cast<size_t>(crossings[j - 1]) + 1; i <= static_cast<size_t>(crossings[j]); ++i)
      peak = std::max(peak, std::fabs(level[i]));
    peaks.push_back(peak);
  }
  return {swing_rate(times, lengths), swing_rate(times, peaks)};
}

// Two seconds of the held note: about 13 swings of the vibrato and 7 of
// the tremolo.
Heard listen_on(Mapper& board) { return listen(step_levels(board, steps_of(2.0))); }

// Within 2% of the rate: the time's float steps run a few thousandths
// slow; a time past 128 s would give 0.76 or 1.52 of it, one past 512 s
// none.
::testing::AssertionResult at_the_rates(const Heard& h) {
  const bool vibrato = std::fabs(h.vibrato_hz / kVibratoHz - 1) < 0.02;
  const bool tremolo = std::fabs(h.tremolo_hz / kTremoloHz - 1) < 0.02;
  if (vibrato && tremolo) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "vibrato at " << h.vibrato_hz << " Hz, tremolo at " << h.tremolo_hz << " Hz";
}

// Stepped as the chip steps it, the LFO's time runs through the first
// period and back as the chip's does, bit for bit, and the note goes on at
// the rates across the step that goes back.
TEST(Vrc7Lfo, TheChipsTimeFollowsItsStepsAcrossAPeriod) {
  LfoClock clock;
  auto board = held_note();
  // The record's time is that of the step the LFO's values ahead end at.
  const uint64_t before_end = steps_of(9.0);
  (void)step_levels(*board, before_end);
  EXPECT_EQ(std::bit_cast<uint32_t>(lfo_time(*board)),
            std::bit_cast<uint32_t>(clock.time_after(before_end + FmLanes::kLfoAhead)));
  EXPECT_TRUE(at_the_rates(listen_on(*board))) << "from 9 s";
  const uint64_t after = before_end + steps_of(2.0);
  EXPECT_EQ(std::bit_cast<uint32_t>(lfo_time(*board)),
            std::bit_cast<uint32_t>(clock.time_after(after + FmLanes::kLfoAhead)));
  EXPECT_LT(lfo_time(*board), 2.0f);
}

// A held note at points of a long session, its LFO's time set to the one
// it has there: the tremolo and the vibrato at their rates at every one.
TEST(Vrc7Lfo, KeepsItsRatesAtEveryPointOfPlay) {
  struct Point {
    const char* when;
    double seconds;
  };
  const Point points[] = {
      {"power-on", 0},
      {"minute 1", 60},
      {"140 s, where a time left to grow ran at 0.76 of the rates", 140},
      {"270 s, where it ran at 1.52 of them", 270},
      {"530 s, where it stood still", 530},
      {"minute 22", 22 * 60},
      {"hour 10", 10 * 3600},
  };
  LfoClock clock;
  for (const Point& p : points) {
    SCOPED_TRACE(p.when);
    auto board = held_note();
    if (p.seconds > 0) {
      const float time = clock.time_after(steps_of(p.seconds));
      ASSERT_LT(time, Vrc7Fm::kLfoPeriod);
      ASSERT_TRUE(board->load_state(record_at_time(*board, time)).has_value());
    }
    EXPECT_TRUE(at_the_rates(listen_on(*board)));
  }
}

// An image written before the LFO's time was kept within one period: the
// time, up to 512 s where it stood still, is taken within the period and
// the note goes on at the rates. One beyond 512 s, or one written since
// beyond the period, is damage, and its refusal names the time.
TEST(Vrc7Lfo, OlderImagesPlayOnAtTheRates) {
  const auto& older = testing::kOlderRecords;
  const auto layout = std::find_if(std::begin(older), std::end(older), [](const testing::OlderRecord& r) {
    return r.mapper == 85 && r.length > *testing::older_record_length(85);
  });
  ASSERT_NE(layout, std::end(older));
  for (const float time : {9.5f, 128.3f, 300.7f, 511.99f, 512.0f}) {
    SCOPED_TRACE(time);
    auto saving = held_note();
    std::vector<uint8_t> record = record_at_time(*saving, time);
    record.resize(layout->length);
    auto board = vrc7();
    ASSERT_TRUE(board->load_state(record).has_value());
    EXPECT_EQ(lfo_time(*board), std::fmod(time, Vrc7Fm::kLfoPeriod));
    EXPECT_TRUE(at_the_rates(listen_on(*board)));
  }

  struct Damaged {
    size_t length;
    float time;
  };
  auto saving = held_note();
  for (const Damaged d : {Damaged{layout->length, 512.5f}, Damaged{layout->length, std::nanf("")},
                          Damaged{saving->save_state().size(), 10.5f}}) {
    std::vector<uint8_t> record = record_at_time(*saving, d.time);
    record.resize(d.length);
    auto board = vrc7();
    const auto loaded = board->load_state(record);
    ASSERT_FALSE(loaded.has_value()) << d.time;
    EXPECT_NE(loaded.error().full().find("VRC7 board record: lfo_time "), std::string::npos) << loaded.error().full();
  }
}

}  // namespace
}  // namespace nes::vrc7_lfo_test
