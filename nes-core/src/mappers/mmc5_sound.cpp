#include "mappers/mmc5_sound.h"

#include <algorithm>

#include "apu/tables.h"

namespace nes {

namespace {

constexpr uint8_t kDutyBytes[4] = {0x02, 0x06, 0x1E, 0xF9};

// Pulse part of the mix for n = 0..30.
constexpr std::array<float, 31> kPulseMix = [] {
  std::array<float, 31> level{};
  for (int n = 1; n <= 30; ++n) level[n] = static_cast<float>(95.88 / (8128.0 / n + 100.0));
  return level;
}();

constexpr uint32_t kSequencerPeriod = 7457;

// Steps from each duty step to the first one whose level differs (8 when
// none does), looked up rather than searched: the search's trip count
// varies from call to call.
constexpr std::array<std::array<uint8_t, 8>, 4> kStepsHeld = [] {
  std::array<std::array<uint8_t, 8>, 4> t{};
  for (unsigned d = 0; d < 4; ++d) {
    const uint8_t pattern = kDutyBytes[d];
    for (unsigned step = 0; step < 8; ++step) {
      const bool high = static_cast<uint8_t>(pattern << step) & 0x80;
      unsigned j = 1;
      while (j < 8 && (static_cast<uint8_t>(pattern << ((step + j) & 7)) & 0x80) == (high ? 0x80 : 0)) ++j;
      t[d][step] = static_cast<uint8_t>(j);
    }
  }
  return t;
}();

}  // namespace

// A mask, not a branch: the duty bit flips at every move of the level.
uint8_t Mmc5Pulse::output() const {
  const unsigned high = (unsigned{kDutyBytes[duty & 3]} << (step & 7)) >> 7 & 1;
  const unsigned on = high & unsigned{length != 0};
  const unsigned level = constant_volume ? volume : envelope_decay;
  return static_cast<uint8_t>(level & (0u - on));
}

bool Mmc5Pulse::clock_timer() {
  if (timer == 0) {
    timer = period;
    step = (step + 1) & 7;
    return true;
  }
  --timer;
  return false;
}

void Mmc5Pulse::clock_envelope_and_length() {
  if (envelope_start) {
    envelope_start = false;
    envelope_decay = 15;
    envelope_divider = volume;
  } else if (envelope_divider != 0) {
    --envelope_divider;
  } else {
    envelope_divider = volume;
    if (envelope_decay != 0) {
      --envelope_decay;
    } else if (envelope_loop) {
      envelope_decay = 15;
    }
  }
  if (length != 0 && !length_halt) --length;
}

void Mmc5Sound::write(uint16_t addr, uint8_t value) {
  write_register(addr, value);
  refresh();
}

void Mmc5Sound::write_register(uint16_t addr, uint8_t value) {
  if (addr == 0x5015) {
    for (int i = 0; i < 2; ++i) {
      pulse[i].enabled = value & (1 << i);
      if (!pulse[i].enabled) pulse[i].length = 0;
    }
    return;
  }
  if (addr < 0x5000 || addr > 0x5007) return;
  Mmc5Pulse& p = pulse[(addr >> 2) & 1];
  switch (addr & 3) {
    case 0:
      p.duty = value >> 6;
      p.length_halt = p.envelope_loop = value & 0x20;
      p.constant_volume = value & 0x10;
      p.volume = value & 0x0F;
      break;
    case 2: p.period = static_cast<uint16_t>((p.period & 0x700) | value); break;
    case 3:
      p.period = static_cast<uint16_t>((p.period & 0xFF) | ((value & 7) << 8));
      if (p.enabled) p.length = apu_tables::kLength[value >> 3];
      p.step = 0;
      p.envelope_start = true;
      break;
    default: break;  // no sweep unit
  }
}

uint8_t Mmc5Sound::status() const {
  return static_cast<uint8_t>((pulse[0].length != 0 ? 1 : 0) | (pulse[1].length != 0 ? 2 : 0));
}

void Mmc5Sound::clock() {
  if (!half_cycle) {
    const bool stepped0 = pulse[0].clock_timer();  // both timers run every time
    const bool stepped1 = pulse[1].clock_timer();
    if (stepped0 || stepped1) refresh();
  }
  half_cycle = !half_cycle;
  if (++frame_divider >= kSequencerPeriod) {
    frame_divider = 0;
    pulse[0].clock_envelope_and_length();
    pulse[1].clock_envelope_and_length();
    refresh();
  }
}

namespace {

// Timer clocks, counted from 1, of the j-th step of a pulse (j >= 1).
uint64_t clocks_to_step(const Mmc5Pulse& p, uint64_t j) { return p.timer + 1 + (j - 1) * (uint64_t{p.period} + 1); }

}  // namespace

namespace {

// Ticks that keep a pulse's output (UINT64_MAX when nothing but a register
// write or the sequencer can move it); the tick after them moves it.
uint64_t pulse_quiet(const Mmc5Pulse& p, bool half_cycle) {
  // A silent channel's output stays 0 whatever its duty step.
  if (p.length == 0 || (p.constant_volume ? p.volume : p.envelope_decay) == 0) return UINT64_MAX;
  const uint64_t j = kStepsHeld[p.duty & 3][p.step & 7];
  if (j == 8) return UINT64_MAX;  // every duty byte has both levels, so this does not happen
  // The k-th timer clock falls on tick 2k - 1 when half_cycle is clear,
  // on tick 2k when it is set.
  const uint64_t k = clocks_to_step(p, j);
  const uint64_t tick = half_cycle ? 2 * k : 2 * k - 1;
  return tick - 1;
}

}  // namespace

uint64_t Mmc5Sound::quiet_cycles() const {
  const uint64_t quiet = kSequencerPeriod - 1 - frame_divider;  // the sequencer clocks on the tick after
  return std::min({quiet, pulse_quiet(pulse[0], half_cycle), pulse_quiet(pulse[1], half_cycle)});
}

uint64_t Mmc5Sound::quiet_cycles(Cadence& cadence) const {
  const uint64_t sequencer = kSequencerPeriod - 1 - frame_divider;
  const uint64_t q0 = pulse_quiet(pulse[0], half_cycle);
  const uint64_t q1 = pulse_quiet(pulse[1], half_cycle);
  const unsigned i = q1 < q0 ? 1 : 0;
  const uint64_t mover = i ? q1 : q0;
  const uint64_t others = std::min(sequencer, i ? q0 : q1);
  cadence.on = mover < others;
  if (!cadence.on) return std::min(mover, others);
  // The mover's steps fall every 2 (period + 1) ticks from the one that
  // moves it; after that step its output holds for the next run's length.
  const Mmc5Pulse& p = pulse[i];
  const uint64_t stride = 2 * (uint64_t{p.period} + 1);
  const unsigned next = (p.step + kStepsHeld[p.duty & 3][p.step & 7]) & 7;
  const uint64_t run = kStepsHeld[p.duty & 3][next];
  cadence.hold = {run * stride, (8 - run) * stride};
  const unsigned other = pulse[i ^ 1].output();
  const unsigned now = p.output();
  const unsigned on = p.constant_volume ? p.volume : p.envelope_decay;
  cadence.level = {kPulseMix[(now ^ on) + other], kPulseMix[now + other]};
  cadence.last = others;
  return mover;
}

void Mmc5Sound::skip(uint64_t n) {
  if (n == 0) return;
  const uint64_t clocks = half_cycle ? n / 2 : (n + 1) / 2;
  if (n & 1) half_cycle = !half_cycle;
  frame_divider += static_cast<uint32_t>(n);
  for (Mmc5Pulse& p : pulse) {
    if (clocks <= p.timer) {
      p.timer = static_cast<uint16_t>(p.timer - clocks);
      continue;
    }
    const uint64_t rest = clocks - p.timer - 1;
    const uint64_t period = uint64_t{p.period} + 1;
    p.timer = static_cast<uint16_t>(p.period - rest % period);
    p.step = static_cast<uint8_t>((p.step + 1 + rest / period) & 7);
  }
}

void Mmc5Sound::refresh() { pulse_level_ = kPulseMix[pulse[0].output() + pulse[1].output()]; }

}  // namespace nes

namespace nes {

void Mmc5Sound::after_load() {
  for (Mmc5Pulse& p : pulse) {
    p.volume &= 0x0F;
    p.envelope_divider &= 0x0F;
    p.envelope_decay &= 0x0F;
    p.period &= 0x7FF;
    p.timer &= 0x7FF;
    p.duty &= 3;
    p.step &= 7;
  }
  if (frame_divider >= kSequencerPeriod) frame_divider = 0;
  refresh();
}

}  // namespace nes
