// Channels, frame sequencer and registers of the sound unit.
#include "apu/apu.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "apu/channels.h"
#include "apu/tables.h"
#include "common/region.h"

namespace nes {

namespace {

using namespace apu_tables;

// Steps from each duty step to the first one whose level differs (8 when
// none does), looked up rather than searched: the search's trip count
// varies from call to call.
constexpr std::array<std::array<uint8_t, 8>, 4> kDutyHold = [] {
  std::array<std::array<uint8_t, 8>, 4> t{};
  for (unsigned d = 0; d < 4; ++d) {
    for (unsigned now = 0; now < 8; ++now) {
      unsigned j = 1;
      while (j < 8 && ((kDuty[d] >> ((now + j) & 7)) & 1) == ((kDuty[d] >> now) & 1)) ++j;
      t[d][now] = static_cast<uint8_t>(j);
    }
  }
  return t;
}();

void clock_envelope(Envelope& e) {
  if (e.start) {
    e.start = false;
    e.decay = 15;
    e.divider = e.volume;
  } else if (e.divider > 0) {
    e.divider -= 1;
  } else {
    e.divider = e.volume;
    if (e.decay != 0) {
      e.decay -= 1;
    } else if (e.loop_flag) {
      e.decay = 15;
    }
  }
}

void clock_length(LengthCounter& l) {
  l.clocked = l.counter;
  if (l.counter > 0 && !l.halt) l.counter -= 1;
}

void clock_sweep(Pulse& p) {
  if (p.sweep_divider == 0 && p.sweep_enabled && p.sweep_shift > 0) {
    if (p.period >= 8) {
      const uint32_t change = uint32_t{p.period} >> (p.sweep_shift & 31);
      if (p.sweep_negate) {
        const uint32_t sub = change + (p.second_channel ? 0u : 1u);
        p.period = sub > p.period ? 0 : static_cast<uint16_t>(p.period - sub);
      } else {
        const uint32_t target = p.period + change;
        if (target <= 0x7FF) p.period = static_cast<uint16_t>(target);
      }
    }
    p.sweep_divider = p.sweep_period;
    p.sweep_reload = false;
  } else if (p.sweep_divider > 0 && !p.sweep_reload) {
    p.sweep_divider -= 1;
  } else {
    p.sweep_divider = p.sweep_period;
    p.sweep_reload = false;
  }
}

// A load waits for the end of the cycle; a half-frame clock of a non-zero
// counter in the same cycle wins over it.
inline void end_cycle(LengthCounter& l) {
  if (l.reload) [[unlikely]] {
    if (!(l.clocked && *l.clocked != 0)) l.counter = *l.reload;
    l.reload.reset();
  }
  l.clocked.reset();
  l.halt = l.halt_written;
}

void write_pulse(Pulse& p, uint16_t reg, uint8_t d, bool enabled) {
  switch (reg & 3) {
    case 0:
      p.duty = d >> 6;
      p.length.halt_written = p.envelope.loop_flag = (d & 0x20) != 0;
      p.envelope.constant = (d & 0x10) != 0;
      p.envelope.volume = d & 15;
      break;
    case 1:
      p.sweep_enabled = (d & 0x80) != 0;
      p.sweep_period = (d >> 4) & 7;
      p.sweep_negate = (d & 0x08) != 0;
      p.sweep_shift = d & 7;
      p.sweep_reload = true;
      break;
    case 2: p.period = static_cast<uint16_t>((p.period & 0x700) | d); break;
    case 3:
      p.period = static_cast<uint16_t>((p.period & 0xFF) | (d & 7) << 8);
      if (enabled) p.length.reload = kLength[d >> 3];
      p.duty_step = 0;
      p.envelope.start = true;
      break;
  }
}

void disable_length(LengthCounter& l) {
  l.counter = 0;
  l.reload.reset();
}

}  // namespace

uint64_t cpu_rate_for(Region region) {
  const RegionTiming& t = region_timing(region);
  return t.master_clock_hz / t.cpu_divider;
}

void Dmc::fetch_done(uint8_t value, uint64_t now) {
  cycle = now;
  dma_request = false;
  sample_buffer = value;
  address = address == 0xFFFF ? 0x8000 : static_cast<uint16_t>(address + 1);
  if (bytes_remaining != 0) {
    bytes_remaining -= 1;
    if (bytes_remaining == 0) {
      if (loop_flag) {
        address = sample_address;
        bytes_remaining = sample_length;
      } else {
        stop_cycle = now;
        if (irq_enabled) irq_flag = true;
      }
    }
  }
}

Apu::Apu(Region region) {
  pulse2.second_channel = true;
  const bool pal_tables = region != Region::Ntsc;
  noise.pal = pal_tables;
  dmc.pal = pal_tables;
  dmc.rate = pal_tables ? kDmcPal[0] : kDmcNtsc[0];
  pal = region == Region::Pal;
  cpu_rate = cpu_rate_for(region);
  highpass_90 = {std::bit_cast<float>(0x3F7D04E9u), true, 0.0f, 0.0f};
  highpass_440 = {std::bit_cast<float>(0x3F720EF5u), true, 0.0f, 0.0f};
  lowpass_14k = {std::bit_cast<float>(0x3F259F9Fu), false, 0.0f, 0.0f};
  samples.reserve(kSampleCapacity);
}

void Apu::tick() {
  planned_ = false;
  next_slow_ = 0;
  clock();
  sync();
}

void Apu::slow_cycle(uint64_t k) {
  if (!planned_) [[unlikely]]
    start_plan(k);
  if (k >= channel_next_) {
    channel_cycle(k);
  } else if (mute != mute_seen_) [[unlikely]] {
    update_levels();
  }
  sample_sum += mix_value_ + board_audio;
  cycles = k + 1;
  if (cycles >= emit_at_) emit_sample();
  next_slow_ = std::min(channel_next_, emit_at_ - 1);
}

// Everything a cycle does but the mixing, with the lazily kept fields
// brought up to the cycle first; then the next cycle that needs it.
void Apu::channel_cycle(uint64_t k) {
  catch_up(k);

  // The line is computed before this cycle's delayed work; none of that work
  // touches the flags it reads.
  irq_line = (frame_irq & !irq_inhibit) | dmc.irq_flag;
  if (pending_) start_of_cycle_work(k);

  if (sequencer_cycle >= next_event_) sequencer_event();
  sequencer_cycle += 1;

  if (k & 1) {
    if (pulse1.timer == 0) {
      pulse1.timer = pulse1.period;
      pulse1.duty_step = (pulse1.duty_step + 1) & 7;
      levels_dirty_ |= pulse1.length.counter != 0;  // a silent channel stays silent
    } else {
      pulse1.timer -= 1;
    }
    if (pulse2.timer == 0) {
      pulse2.timer = pulse2.period;
      pulse2.duty_step = (pulse2.duty_step + 1) & 7;
      levels_dirty_ |= pulse2.length.counter != 0;  // a silent channel stays silent
    } else {
      pulse2.timer -= 1;
    }
    if (noise.timer == 0) {
      noise.shift = noise_shifted(noise);
      noise.timer = noise_reload(noise);
      levels_dirty_ |= noise.length.counter != 0;
    } else {
      noise.timer -= 1;
    }
    if (dmc.timer == 0) {
      dmc.timer = dmc_reload(dmc);
      dmc_output_step();
    } else {
      dmc.timer -= 1;
    }
  }

  if (triangle.timer == 0) {
    triangle.timer = triangle.period;
    if (triangle_steps(triangle)) {
      triangle.step = (triangle.step + 1) & 31;
      levels_dirty_ = true;
    }
  } else {
    triangle.timer -= 1;
  }

  // DMC stop and the length counters' end of cycle; independent of the
  // triangle step above.
  if (pending_) end_of_cycle_work(k);

  synced_ = k + 1;
  // Levels only move at a timer step, a register write or a frame clock;
  // those mark them.
  if (levels_dirty_ | (mute != mute_seen_)) update_levels();
  plan_channels(k);
}

void Apu::start_plan(uint64_t k) {
  planned_ = true;
  synced_ = k;
  channel_next_ = k;
  base_cycle_ = k;
  base_count_ = sample_count;
  base_phase_ = resample_phase;
  plan_sample();
}

// Cycles between k + 1 and the returned one (exclusive) need no channel
// work: the mix holds, the IRQ line holds, no request reaches the bus.
void Apu::plan_channels(uint64_t k) {
  const uint64_t next = k + 1;
  const bool line = (frame_irq & !irq_inhibit) | dmc.irq_flag;
  if (pending_ || line != irq_line) {
    channel_next_ = next;
    return;
  }
  // The sequencer acts at the first cycle that starts at or past its next
  // position.
  uint64_t at = next + (next_event_ > sequencer_cycle ? next_event_ - sequencer_cycle : 0);

  // The cycle of the j-th (from 1) expiry of a timer at `timer` reloading
  // to `reload`, counted on odd cycles or on every cycle.
  const uint64_t first_odd = next | 1;
  auto odd_expiry = [&](uint16_t timer, uint32_t reload, uint64_t j) {
    return first_odd + 2 * (uint64_t{timer} + (j - 1) * (uint64_t{reload} + 1));
  };
  for (const Pulse* p : {&pulse1, &pulse2}) {
    if (!pulse_gate_open(*p)) continue;
    const uint64_t j = kDutyHold[p->duty & 3][p->duty_step & 7];
    at = std::min(at, odd_expiry(p->timer, p->period, j));
  }
  if (triangle_steps(triangle)) {
    const uint8_t now = triangle.step & 31;
    const uint64_t j = kTriangle[(now + 1) & 31] == kTriangle[now] ? 2 : 1;
    at = std::min(at, next + triangle.timer + (j - 1) * (uint64_t{triangle.period} + 1));
  }
  if (noise.length.counter != 0 && envelope_level(noise.envelope) != 0) {
    // The level follows bit 0; look ahead for its next change.
    Noise ahead = noise;
    uint64_t j = 1;
    for (; j < 32; ++j) {
      ahead.shift = noise_shifted(ahead);
      if (((ahead.shift ^ noise.shift) & 1) != 0) break;
    }
    at = std::min(at, odd_expiry(noise.timer, noise_reload(noise), j));
  }
  // A silent DMC's steps move no level until one loads a waiting byte; with
  // none waiting (the idle unit, 70 steps a frame) no step matters.
  if (!dmc.silence) {
    at = std::min(at, odd_expiry(dmc.timer, dmc_reload(dmc), 1));
  } else if (dmc.sample_buffer) {
    at = std::min(at, odd_expiry(dmc.timer, dmc_reload(dmc), dmc_steps_to_load(dmc)));
  }
  channel_next_ = at;
}

// Applies the timer counts of cycles synced_ .. k - 1, none of which had an
// event: pulse and triangle expiries there moved no level, and the DMC timer
// expired there only while its unit was silent and loaded no byte.
void Apu::catch_up(uint64_t k) {
  if (k == synced_) return;
  const uint64_t n = k - synced_;
  const uint64_t odd = k / 2 - synced_ / 2;
  for (Pulse* p : {&pulse1, &pulse2}) {
    const uint64_t w = count_down(p->timer, p->period, odd);
    if (w != 0) p->duty_step = static_cast<uint8_t>((p->duty_step + (w & 7)) & 7);
  }
  noise.shift = noise_shifted_by(noise.shift, noise.mode, count_down(noise.timer, noise_reload(noise), odd));
  const uint64_t steps = count_down(dmc.timer, dmc_reload(dmc), odd);
  if (steps != 0) dmc_silent_steps(dmc, steps);
  const uint64_t w = count_down(triangle.timer, triangle.period, n);
  if (w != 0 && triangle_steps(triangle)) triangle.step = static_cast<uint8_t>((triangle.step + (w & 31)) & 31);
  sequencer_cycle += static_cast<uint32_t>(n);
  synced_ = k;
}

void Apu::sync() {
  flush_samples();
  if (!planned_) return;
  catch_up(cycles);
  sync_samples();
}

Apu Apu::synced() const {
  Apu a = *this;
  a.sync();
  return a;
}

void Apu::set_mute(uint8_t bits) {
  mute = bits;
  replan_now();
}

void Apu::start_of_cycle_work(uint64_t k) {
  if (dmc_start_delay > 0) {
    dmc_start_delay -= 1;
    if (dmc_start_delay == 0 && dmc.bytes_remaining == 0) {
      dmc.address = dmc.sample_address;
      dmc.bytes_remaining = dmc.sample_length;
      if (!dmc.sample_buffer) dmc.dma_request = true;
    }
  }

  if (frame_irq_clear && (k & 1) == 0) {
    frame_irq = false;
    frame_irq_clear = false;
  }

  if (frame_counter_write) {
    if (frame_counter_write->delay >= 2) {
      frame_counter_write->delay -= 1;
    } else {
      five_step = (frame_counter_write->value & 0x80) != 0;
      frame_counter_write.reset();
      sequencer_cycle = 0;
      next_event_ = 0;
      if (five_step) {
        clock_quarter_frame();
        clock_half_frame();
      }
    }
  }
}

void Apu::end_of_cycle_work(uint64_t k) {
  if (dmc_stop_request) {
    dmc_stop_request = false;
    if (dmc.bytes_remaining != 0) {
      dmc.stop_cycle = k;
      dmc.bytes_remaining = 0;
    }
  }
  end_cycle(pulse1.length);
  end_cycle(pulse2.length);
  end_cycle(triangle.length);
  end_cycle(noise.length);
  levels_dirty_ = true;
  pending_ = dmc_start_delay != 0 || frame_irq_clear || frame_counter_write.has_value();
}

void Apu::sequencer_event() {
  const SequencerSteps& s = pal ? kStepsPal : kStepsNtsc;
  const uint32_t c = sequencer_cycle;
  if (c == s.step1 || c == s.step3) {
    clock_quarter_frame();
  } else if (c == s.step2) {
    clock_quarter_frame();
    clock_half_frame();
  } else if (!five_step) {
    if (c == s.four_irq) {
      frame_irq = true;
    } else if (c == s.four_clock) {
      clock_quarter_frame();
      clock_half_frame();
      frame_irq = true;
    } else if (c == s.four_wrap) {
      frame_irq = !irq_inhibit;
      sequencer_cycle = 0;
    }
  } else {
    if (c == s.five_clock) {
      clock_quarter_frame();
      clock_half_frame();
    } else if (c == s.five_wrap) {
      sequencer_cycle = 0;
    }
  }

  // Next position with something to do, after the increment that follows.
  const uint32_t now = sequencer_cycle;
  const uint32_t four[] = {s.step1, s.step2, s.step3, s.four_irq, s.four_clock, s.four_wrap};
  const uint32_t five[] = {s.step1, s.step2, s.step3, s.five_clock, s.five_wrap};
  next_event_ = UINT32_MAX;
  for (const uint32_t v : five_step ? std::span<const uint32_t>(five) : std::span<const uint32_t>(four)) {
    if (v > now) {
      next_event_ = v;
      break;
    }
  }
}

void Apu::dmc_output_step() {
  if (!dmc.silence) {
    levels_dirty_ = true;
    if (dmc.shift & 1) {
      if (dmc.output <= 125) dmc.output += 2;
    } else if (dmc.output >= 2) {
      dmc.output -= 2;
    }
  }
  dmc.shift >>= 1;
  dmc.bits_remaining -= 1;
  if (dmc.bits_remaining != 0) return;
  dmc.bits_remaining = 8;
  if (dmc.sample_buffer) {
    dmc.silence = false;
    dmc.shift = *dmc.sample_buffer;
    dmc.sample_buffer.reset();
    if (dmc.bytes_remaining != 0) {
      dmc.dma_request = true;
    } else if (dmc.stop_cycle) {
      const uint64_t since = dmc.cycle - *dmc.stop_cycle;
      if (since == 1 || since == 2) dmc.halt_request = true;
    }
  } else {
    dmc.silence = true;
  }
}

void Apu::clock_quarter_frame() {
  levels_dirty_ = true;
  clock_envelope(pulse1.envelope);
  clock_envelope(pulse2.envelope);
  clock_envelope(noise.envelope);
  if (triangle.linear_reload_flag) {
    triangle.linear_counter = triangle.linear_reload;
  } else if (triangle.linear_counter != 0) {
    triangle.linear_counter -= 1;
  }
  if (!triangle.control) triangle.linear_reload_flag = false;
}

void Apu::clock_half_frame() {
  levels_dirty_ = true;
  pending_ = true;  // the counters' `clocked` values end with the cycle
  clock_length(pulse1.length);
  clock_length(pulse2.length);
  clock_length(triangle.length);
  clock_length(noise.length);
  clock_sweep(pulse1);
  clock_sweep(pulse2);
}

void Apu::write_register(uint16_t address, uint8_t d) {
  if (planned_) catch_up(cycles);
  replan_now();
  dmc.cycle = cycles;
  levels_dirty_ = true;
  pending_ = true;
  switch (address) {
    case 0x4000:
    case 0x4001:
    case 0x4002:
    case 0x4003: write_pulse(pulse1, address, d, (enabled & 1) != 0); break;
    case 0x4004:
    case 0x4005:
    case 0x4006:
    case 0x4007: write_pulse(pulse2, address, d, (enabled & 2) != 0); break;
    case 0x4008:
      triangle.control = triangle.length.halt_written = (d & 0x80) != 0;
      triangle.linear_reload = d & 0x7F;
      break;
    case 0x400A: triangle.period = static_cast<uint16_t>((triangle.period & 0x700) | d); break;
    case 0x400B:
      triangle.period = static_cast<uint16_t>((triangle.period & 0xFF) | (d & 7) << 8);
      if (enabled & 4) triangle.length.reload = kLength[d >> 3];
      triangle.linear_reload_flag = true;
      break;
    case 0x400C:
      noise.length.halt_written = noise.envelope.loop_flag = (d & 0x20) != 0;
      noise.envelope.constant = (d & 0x10) != 0;
      noise.envelope.volume = d & 15;
      break;
    case 0x400E:
      noise.mode = (d & 0x80) != 0;
      noise.period = (noise.pal ? kNoisePal : kNoiseNtsc)[d & 15];
      break;
    case 0x400F:
      if (enabled & 8) noise.length.reload = kLength[d >> 3];
      noise.envelope.start = true;
      break;
    case 0x4010:
      dmc.irq_enabled = (d & 0x80) != 0;
      if (!dmc.irq_enabled) dmc.irq_flag = false;
      dmc.loop_flag = (d & 0x40) != 0;
      dmc.rate = (dmc.pal ? kDmcPal : kDmcNtsc)[d & 15];
      break;
    case 0x4011: dmc.output = d & 0x7F; break;
    case 0x4012: dmc.sample_address = static_cast<uint16_t>(0xC000 | d << 6); break;
    case 0x4013: dmc.sample_length = static_cast<uint16_t>(d << 4 | 1); break;
    case 0x4015:
      enabled = d & 0x0F;
      if (!(d & 1)) disable_length(pulse1.length);
      if (!(d & 2)) disable_length(pulse2.length);
      if (!(d & 4)) disable_length(triangle.length);
      if (!(d & 8)) disable_length(noise.length);
      dmc.irq_flag = false;
      if (d & 0x10) {
        dmc_start_delay = static_cast<uint8_t>(3 + (cycles & 1));
      } else {
        dmc_stop_request = true;
        dmc_start_delay = 0;
      }
      break;
    case 0x4017:
      irq_inhibit = (d & 0x40) != 0;
      if (irq_inhibit) frame_irq = false;
      frame_counter_write = FrameCounterWrite{d, static_cast<uint8_t>(3 + (cycles & 1))};
      break;
    default: break;
  }
}

uint8_t Apu::peek_status() const {
  uint8_t v = 0;
  if (pulse1.length.counter) v |= 0x01;
  if (pulse2.length.counter) v |= 0x02;
  if (triangle.length.counter) v |= 0x04;
  if (noise.length.counter) v |= 0x08;
  if (dmc.bytes_remaining) v |= 0x10;
  if (frame_irq) v |= 0x40;
  if (dmc.irq_flag) v |= 0x80;
  return v;
}

void Apu::dmc_fetch_done(uint8_t value, uint64_t now) {
  dmc.fetch_done(value, now);
  replan_now();  // the IRQ line may follow at the next cycle
}

uint8_t Apu::read_status(uint8_t data_bus) {
  frame_irq_clear = true;
  pending_ = true;
  replan_now();
  return static_cast<uint8_t>(peek_status() | (data_bus & 0x20));
}

void Apu::reset() {
  write_register(0x4015, 0);
  frame_irq = false;
  dmc.irq_flag = false;
  const uint8_t mode = static_cast<uint8_t>((five_step ? 0x80 : 0) | (irq_inhibit ? 0x40 : 0));
  frame_counter_write = FrameCounterWrite{mode, static_cast<uint8_t>(3 + (cycles & 1))};
  replan_now();
}

}  // namespace nes
