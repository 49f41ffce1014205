// Every bounded float a save state carries, tested from inside as well as
// from outside: machines play their sound at its loudest (the console's
// channels at their top, each sound board at its own, the VRC7's six
// channels in step, its LFO at its turning points and at the end of its
// period) and save at many points. For every bound (the board records'
// floats as their records name them, the audio processor's levels as the
// loader works them out), the image that came nearest each end of it loads
// into a fresh machine and saves back to itself; the same image with that
// float just beyond the end is refused, naming the float; and the end lies
// within 2% of the range from what the machines reached, so a bound lowered
// below the reach refuses a game's own save, and one not reached is seen.
// An end no game reaches stands in a short list with the reason (and must
// stay unreached), as do the ends of the later filter sections' spans,
// worked out from the section before: those are loaded and refused beyond,
// but not held to the reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "core/nes.h"
#include "mappers/vrc7_fm.h"
#include "ram_program.h"
#include "state/level_reach.h"
#include "state_image_map.h"

namespace nes::state_float_reach_test {
namespace {

using testing::Code;
using testing::RegisterWrite;

// The console's channels at their top: both pulses at volume 15 on the
// longest period, high together for six of their eight steps from three
// steps after their last writes; the noise at 15 (its shift register set
// once the writes are made, noise_at_level); the DMC's level at 127; the
// triangle holds 15, where it stands from power-on.
const RegisterWrite kApuTop[] = {
    {0x4017, 0x40}, {0x4015, 0x0F}, {0x400C, 0x3F}, {0x400E, 0x0F}, {0x400F, 0xF8}, {0x4011, 0x7F},
    {0x4000, 0xFF}, {0x4001, 0x08}, {0x4002, 0xFF}, {0x4004, 0xFF}, {0x4005, 0x08}, {0x4006, 0xFF},
};
const RegisterWrite kApuPulseStarts[] = {{0x4003, 0xFF}, {0x4007, 0xFF}};

// A write, or a wait of about `value` x 1,280 CPU cycles (addr 0).
using Step = RegisterWrite;
constexpr uint16_t kWait = 0;

struct Machine {
  const char* name;
  uint16_t mapper;
  std::vector<Step> board;  // after the console's setup, before its pulses start
  double milliseconds;      // of play sampled
  // Instructions between saves: some 280 CPU cycles, where only the
  // console's levels and filters move, slowly; some 70 (two synthesis
  // steps) on the VRC7, whose operators swing a thousand times a second.
  int apart = 96;
};

std::vector<Step> vrc7_steps() {
  std::vector<Step> s;
  const auto sound = [&](uint8_t reg, uint8_t v) { s.insert(s.end(), {{0x9010, reg}, {0x9030, v}}); };
  // Channels left off for a while (each level at 48), then the sound reset
  // and silenced while six channels are set alike and keyed on: they start
  // together at its end. The custom instrument: both operators at full
  // level at once, held; the modulator at full amplitude, no feedback.
  s.push_back({kWait, 4});
  s.push_back({0xE000, 0x40});
  const uint8_t patch[8] = {0x21, 0x21, 0x00, 0x00, 0xF0, 0xF0, 0x00, 0x00};
  for (uint8_t r = 0; r < 8; ++r) sound(r, patch[r]);
  for (uint8_t ch = 0; ch < 6; ++ch) {
    sound(uint8_t(0x30 + ch), 0x00);
    sound(uint8_t(0x10 + ch), 0x59);
    sound(uint8_t(0x20 + ch), 0x1B);  // key on, block 5, fnum $159
  }
  s.push_back({0xE000, 0x00});
  return s;
}

// Three tones alike at level 15, the noise off.
std::vector<Step> fme7_steps() {
  std::vector<Step> s;
  const auto reg = [&](uint8_t r, uint8_t v) { s.insert(s.end(), {{0xC000, r}, {0xE000, v}}); };
  for (uint8_t r = 0; r < 6; ++r) reg(r, r % 2 == 0 ? 0x00 : 0x02);
  reg(7, 0x38);
  for (uint8_t r = 8; r < 11; ++r) reg(r, 0x0F);
  return s;
}

// One channel (the last) at volume 15 playing a square wave between the
// samples 15 and 0, from sound RAM 0.
std::vector<Step> n163_steps() {
  std::vector<Step> s{{0xF800, 0x80}};
  for (int i = 0; i < 16; ++i) s.push_back({0x4800, uint8_t(i < 8 ? 0xFF : 0x00)});
  s.push_back({0xF800, 0xF8});
  for (const uint8_t v : {0x00, 0x00, 0x40, 0x00, 0xE0, 0x00, 0x00, 0x0F}) s.push_back({0x4800, v});
  return s;
}

const Machine kMachines[] = {
    {"NROM", 0, {}, 25, 96},
    // Both pulses at 15 on the longest period, the PCM at its top. Their
    // duty reads its steps the other way from the console's: started four
    // steps (some 16,400 cycles) before the console's, their six high steps
    // fall on the console's.
    {"MMC5",
     5,
     {{0x5015, 0x03},
      {0x5000, 0xFF},
      {0x5002, 0xFF},
      {0x5004, 0xFF},
      {0x5006, 0xFF},
      {0x5010, 0x00},
      {0x5011, 0xFF},
      {0x5003, 0xFF},
      {0x5007, 0xFF},
      {kWait, 13}},
     25,
     96},
    // Both pulses held at 15 (their duty off), the saw climbing to 31.
    {"VRC6",
     24,
     {{0x9003, 0x00}, {0x9000, 0x8F}, {0x9002, 0x80}, {0xA000, 0x8F}, {0xA002, 0x80}, {0xB000, 0x2A}, {0xB002, 0x80}},
     10,
     96},
    {"VRC7", 85, vrc7_steps(), 12, 24},
    {"FME-7", 69, fme7_steps(), 10, 96},
    {"Namco 163", 19, n163_steps(), 10, 96},
};

// The program in work RAM: the writes, then a jump to itself.
struct Program {
  Code code;
  uint16_t entry;
  uint16_t loop;
};

Program program(const Machine& m) {
  Code c = testing::handlers({});
  const uint16_t entry = c.here();
  c.put({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI, CLD, LDX #$FF, TXS
  const auto write = [&](const Step& s) {
    if (s.addr == kWait) {
      c.put({0xA0, s.value});  // LDY #n: n x 1,280 cycles
      const uint16_t outer = c.here();
      c.put({0xA2, 0x00});
      const uint16_t inner = c.here();
      c.put({0xCA});
      c.branch_back(0xD0, inner);
      c.put({0x88});
      c.branch_back(0xD0, outer);
      return;
    }
    c.put({0xA9, s.value});  // LDA #value
    c.abs(0x8D, s.addr);     // STA addr
  };
  for (const Step& s : kApuTop) write(s);
  for (const Step& s : m.board) write(s);
  for (const Step& s : kApuPulseStarts) write(s);
  const uint16_t loop = c.here();
  c.abs(0x4C, loop);  // JMP *
  return {c, entry, loop};
}

Cartridge cartridge(const Machine& m, uint16_t entry) {
  Cartridge cart = testing::random_cartridge(m.mapper, 128 * 1024, 128 * 1024);
  testing::point_vectors(cart, entry);
  return cart;
}

std::unique_ptr<Nes> fresh(const Cartridge& cart) {
  auto board = create_mapper(cart);
  EXPECT_TRUE(board.has_value());
  if (!board) return nullptr;
  return std::make_unique<Nes>(Region::Ntsc, std::move(*board), 0);
}

void put_float(std::vector<uint8_t>& image, size_t at, float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Where a float lay in its range in one image.
struct Place {
  double frac = 0;  // 0 at the range's low end, 1 at its high end
  size_t machine = 0;
  std::vector<uint8_t> image;
  size_t at = 0;  // the float in the image
  // Its range there, and what the range holds less the float itself (0 but
  // for a high-pass section's output).
  double lo = 0;
  double hi = 0;
  double shift = 0;
};

Place unreached_yet(double sign) {
  Place p;
  p.frac = sign * std::numeric_limits<double>::infinity();
  return p;
}

// A bound: its nearest place to each end.
struct Bound {
  std::string name;  // as a refusal names the float
  Place low = unreached_yet(1);
  Place high = unreached_yet(-1);
};

class Reaches {
 public:
  // Every bounded float of `image`, saved by machine `machine`.
  void note(const Nes& nes, size_t machine, const std::vector<uint8_t>& image) {
    const testing::ImageMap map(nes, image);
    for (const FloatNote& n : map.board_floats) {
      if (n.name == nullptr) continue;
      char key[96];
      std::snprintf(key, sizeof key, "%s [%g, %g]", n.name, double(n.lo), double(n.hi));
      place(key, n.name, n.value, n.value, n.lo, n.hi, n.at, machine, image);
    }
    const bool sound = nes.bus.board->uses().audio;
    for (const LevelReach& r : audio_level_reaches(map.apu, sound)) {
      place(std::string(r.name) + (sound ? "" : ", no board sound"), r.name, r.value, r.held, r.lo, r.hi,
            map.at(r.item), machine, image);
    }
  }
  const std::map<std::string, Bound>& bounds() const { return bounds_; }

 private:
  void place(const std::string& key, const char* name, float value, double held, double lo, double hi, size_t at,
             size_t machine, const std::vector<uint8_t>& image) {
    if (!(hi > lo)) return;  // a range of one value: nothing to drive
    Bound& b = bounds_[key];
    b.name = name;
    const double frac = (held - lo) / (hi - lo);
    Place p;
    p.machine = machine;
    p.at = at;
    p.lo = lo;
    p.hi = hi;
    p.shift = held - value;
    if (frac < b.low.frac) {
      b.low = p;
      b.low.frac = frac;
      b.low.image = image;
    }
    if (frac > b.high.frac) {
      b.high = p;
      b.high.frac = frac;
      b.high.image = image;
    }
  }
  std::map<std::string, Bound> bounds_;
};

// The machine's image with the noise's register where it is a shift after
// power-on, 0x4000: its output bit stays clear, and the noise at its
// level, for the next 13 shifts (some 30 ms at the longest period), over
// the pulses' high steps.
void noise_at_level(Nes& nes) {
  std::vector<uint8_t> image = nes.save_state();
  const testing::ImageMap map(nes, image);
  const size_t at = map.at(&map.apu.noise.shift);
  image[at] = 0x00;
  image[at + 1] = 0x40;
  ASSERT_TRUE(nes.load_state(image).has_value());
}

// The VRC7's LFO time set to `time`, through its record.
void lfo_at(Nes& nes, float time) {
  std::vector<uint8_t> image = nes.save_state();
  const testing::ImageMap map(nes, image);
  for (const FloatNote& n : map.board_floats) {
    if (std::string_view(n.name) == "lfo_time") put_float(image, n.at, time);
  }
  ASSERT_TRUE(nes.load_state(image).has_value());
}

// Saves every few instructions for `milliseconds` of play.
void sample(Nes& nes, size_t machine, double milliseconds, Reaches& reaches) {
  const uint64_t end = nes.bus.cpu_cycles + static_cast<uint64_t>(milliseconds * 1789.7727);
  while (nes.bus.cpu_cycles < end) {
    for (int i = 0; i < kMachines[machine].apart; ++i) nes.cpu.step(nes.bus);
    reaches.note(nes, machine, nes.save_state());
  }
}

// Ends of bounds no game reaches, and ends of spans worked out from the
// section before, which a sharp enough jump of the level may come near or
// not, by how it falls against the sample clock: neither is held to the
// reach (the first must stay out of it, or leave the list).
struct Unreached {
  const char* bound;
  bool low;
  bool high;
  const char* reason;
};
constexpr const char* kBoardFloor =
    "the boards' level is held to one reach either way, the loudest board's (the MMC5's 0.68, never below 0); the "
    "lowest a board goes is the VRC7's -0.42";
constexpr const char* kTriangleHolds =
    "the triangle holds its level where it stops, 15 from power-on: a mix of 0 needs it stopped at one of its two "
    "zero steps";
constexpr const char* kOlderImages =
    "the VRC7's LFO time in images written before it was kept within one period; Vrc7Lfo loads one at 512 s";
constexpr const char* kJump =
    "a span worked out from the section before: its ends need the level to jump by the whole span of levels at once "
    "(from the lowest to the top, or back), and how near a jump comes depends on where it falls between samples";
const Unreached kUnreached[] = {
    {"board_audio", true, false, kBoardFloor},
    {"sample_sum", true, false, kBoardFloor},
    {"highpass_90 prev_input", true, false, kBoardFloor},
    {"highpass_90 prev_output", false, true, kBoardFloor},
    {"sample_sum, no board sound", true, false, kTriangleHolds},
    {"highpass_90 prev_input, no board sound", true, false, kTriangleHolds},
    {"lfo_time [0, 512]", false, true, kOlderImages},
    {"highpass_440 prev_input", true, true, kJump},
    {"highpass_440 prev_output", true, true, kJump},
    {"lowpass_14k prev_input", true, true, kJump},
    {"lowpass_14k prev_output", true, true, kJump},
    {"highpass_440 prev_input, no board sound", true, true, kJump},
    {"highpass_440 prev_output, no board sound", true, true, kJump},
    {"lowpass_14k prev_input, no board sound", true, true, kJump},
    {"lowpass_14k prev_output, no board sound", true, true, kJump},
};

const Unreached* unreached(const std::string& key, bool high) {
  for (const Unreached& u : kUnreached) {
    if (key == u.bound && (high ? u.high : u.low)) return &u;
  }
  return nullptr;
}

// The float of `p` just beyond the end of its range.
float just_beyond(const Place& p, bool high) {
  const double end = high ? p.hi : p.lo;
  float v = static_cast<float>(end - p.shift);
  const float away = high ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  while (high ? double(v) + p.shift <= end : double(v) + p.shift >= end) v = std::nextafter(v, away);
  return v;
}

TEST(StateFloatReach, EveryBoundIsReachedAndHeld) {
  std::vector<Cartridge> carts;
  Reaches reaches;
  for (size_t m = 0; m < std::size(kMachines); ++m) {
    const Machine& machine = kMachines[m];
    SCOPED_TRACE(machine.name);
    const Program p = program(machine);
    carts.push_back(cartridge(machine, p.entry));
    auto nes = fresh(carts.back());
    ASSERT_TRUE(nes);
    testing::load_program(*nes, p.code, p.entry);
    // The setup, saving as it goes (the VRC7's channels off a while).
    while (nes->cpu.pc != p.loop) {
      for (int i = 0; i < machine.apart && nes->cpu.pc != p.loop; ++i) nes->cpu.step(nes->bus);
      reaches.note(*nes, m, nes->save_state());
    }
    noise_at_level(*nes);
    sample(*nes, m, machine.milliseconds, reaches);
    if (machine.mapper == 85) {
      // The LFO's turning points (the vibrato's sine at +1 and -1, the
      // tremolo's cosine at -1; it starts at +1) and the end of its period.
      for (const float time : {5.0f / 128, 15.0f / 128, 5.0f / 37, Vrc7Fm::kLfoPeriod - 0.0005f}) {
        lfo_at(*nes, time);
        sample(*nes, m, 0.6, reaches);
      }
    }
  }

  constexpr double kNear = 0.02;
  for (const auto& [key, bound] : reaches.bounds()) {
    for (const bool high : {false, true}) {
      const Place& p = high ? bound.high : bound.low;
      SCOPED_TRACE(::testing::Message() << key << ", " << (high ? "top" : "bottom") << " (" << kMachines[p.machine].name
                                        << ")");
      // From inside: the state nearest the end loads and saves back.
      auto loading = fresh(carts[p.machine]);
      ASSERT_TRUE(loading);
      const auto loaded = loading->load_state(p.image);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(loading->save_state(), p.image);
      // From outside: the float just beyond the end is refused, by name.
      std::vector<uint8_t> beyond = p.image;
      put_float(beyond, p.at, just_beyond(p, high));
      const auto refused = loading->load_state(beyond);
      ASSERT_FALSE(refused.has_value());
      EXPECT_NE(refused.error().message().find(bound.name + " "), std::string::npos) << refused.error().message();
      // The end within reach, or listed.
      const double short_of = high ? 1 - p.frac : p.frac;
      if (const Unreached* u = unreached(key, high)) {
        if (u->reason != kJump) {
          EXPECT_GT(short_of, kNear) << "reached now: the list of ends no game reaches names it (" << u->reason << ")";
        }
      } else {
        EXPECT_LE(short_of, kNear) << "the machines came " << short_of * 100 << "% of the range short of it";
      }
    }
  }
}

}  // namespace
}  // namespace nes::state_float_reach_test
