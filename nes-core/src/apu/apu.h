// The 2A03 sound unit: two pulses, triangle, noise, DMC, the frame sequencer
// and the mixer that turns the channel levels into 48 kHz stereo words.
// The saved fields are public, in `ApuCarried`; the save-state writer reads
// and restores them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/saturate.h"
#include "common/not_carried.h"
#include "common/types.h"

namespace nes {

// Volume envelope of the pulse and noise channels.
struct Envelope {
  bool start = false;
  bool loop_flag = false;  // same register bit as the length counter's halt
  bool constant = false;
  uint8_t volume = 0;  // constant volume or divider period
  uint8_t divider = 0;
  uint8_t decay = 0;  // 0..15

  bool operator==(const Envelope&) const = default;
};

// Length counter with the end-of-cycle load and halt latches.
struct LengthCounter {
  uint8_t counter = 0;
  bool halt = false;               // in effect this cycle
  bool halt_written = false;       // as last written; copied to `halt` at the end of a cycle
  std::optional<uint8_t> reload;   // value loaded by a register write this cycle
  std::optional<uint8_t> clocked;  // counter value when a half frame clocked it this cycle

  bool operator==(const LengthCounter&) const = default;
};

struct Pulse {
  Envelope envelope;
  LengthCounter length;
  uint8_t duty = 0;       // 0..3
  uint8_t duty_step = 0;  // 0..7
  uint16_t period = 0;    // 11 bits
  uint16_t timer = 0;
  bool sweep_enabled = false;
  uint8_t sweep_period = 0;
  bool sweep_negate = false;
  uint8_t sweep_shift = 0;
  bool sweep_reload = false;
  uint8_t sweep_divider = 0;
  bool second_channel = false;  // pulse 2 negates without the extra 1

  bool operator==(const Pulse&) const = default;
};

struct Triangle {
  LengthCounter length;
  bool control = false;
  uint8_t linear_reload = 0;
  uint8_t linear_counter = 0;
  bool linear_reload_flag = false;
  uint16_t period = 0;
  uint16_t timer = 0;
  uint8_t step = 0;  // 0..31

  bool operator==(const Triangle&) const = default;
};

struct Noise {
  Envelope envelope;
  LengthCounter length;
  bool mode = false;
  uint16_t period = 4;
  uint16_t timer = 0;
  uint16_t shift = 1;  // 15-bit feedback register
  bool pal = false;    // PAL period table

  bool operator==(const Noise&) const = default;
};

struct Dmc {
  bool irq_enabled = false;
  bool irq_flag = false;
  bool loop_flag = false;
  uint16_t rate = 428;
  uint16_t timer = 0;
  uint8_t output = 0;  // 0..127
  uint16_t sample_address = 0xC000;
  uint16_t sample_length = 1;
  uint16_t address = 0xC000;  // next byte to fetch
  uint16_t bytes_remaining = 0;
  std::optional<uint8_t> sample_buffer;
  uint8_t shift = 0;
  uint8_t bits_remaining = 8;
  bool silence = true;
  bool dma_request = false;   // the bus must fetch a sample byte
  bool halt_request = false;  // the CPU loses one cycle at its next read
  uint64_t cycle = 0;         // APU cycle count as last copied in
  std::optional<uint64_t> stop_cycle;
  bool pal = false;  // PAL rate table

  bool operator==(const Dmc&) const = default;

  // Completes a sample fetch made by the bus: `value` is the byte read at
  // `address`, `now` the cycle count after the fetch cycle.
  void fetch_done(uint8_t value, uint64_t now);
};

// First-order filter section at the output rate.
struct OnePoleFilter {
  float coefficient = 0.0f;
  bool high_pass = false;
  float prev_input = 0.0f;
  float prev_output = 0.0f;

  bool operator==(const OnePoleFilter&) const = default;

  float process(float x);
  // process() for a section known to be high-pass or low-pass: the same
  // operations without the test (the mixer's sections never change kind).
  float process_high(float x) {
    const float y = (prev_output + x - prev_input) * coefficient;
    prev_input = x;
    prev_output = y;
    return y;
  }
  float process_low(float x) {
    const float y = (x - prev_output) * coefficient + prev_output;
    prev_input = x;
    prev_output = y;
    return y;
  }
};

// A $4017 write waiting to take effect.
struct FrameCounterWrite {
  uint8_t value = 0;
  uint8_t delay = 0;
  friend bool operator==(const FrameCounterWrite&, const FrameCounterWrite&) = default;
};

// Channel mute bits of `Apu::mute`.
enum ApuMute : uint8_t {
  kMutePulse1 = 0x01,
  kMutePulse2 = 0x02,
  kMuteTriangle = 0x04,
  kMuteNoise = 0x08,
  kMuteDmc = 0x10,
};

inline constexpr uint32_t kOutputRate = 48000;
inline constexpr size_t kSampleCapacity = 2048;

// Cycles per second of the CPU for a region (master clock / CPU divider).
uint64_t cpu_rate_for(Region region);

// The process-wide pulse mixing table (31 entries), built once on first use.
const std::array<float, 31>& pulse_mix_table();

// Non-linear mix of the triangle, noise and DMC levels.
float tnd_mix(uint8_t triangle, uint8_t noise, uint8_t dmc);

// The audio processor's part of a save state, in record order. Compared
// whole (see Apu's comparison): a field added here is compared without
// anyone listing it.
struct ApuCarried {
  Pulse pulse1;
  Pulse pulse2;
  Triangle triangle;
  Noise noise;
  Dmc dmc;
  uint8_t dmc_start_delay = 0;
  bool dmc_stop_request = false;
  uint8_t enabled = 0;  // $4015 bits 0-3
  uint64_t cycles = 0;
  uint32_t sequencer_cycle = 0;
  bool five_step = false;
  bool irq_inhibit = false;
  bool frame_irq = false;
  bool frame_irq_clear = false;
  bool irq_line = false;
  std::optional<FrameCounterWrite> frame_counter_write;
  bool pal = false;  // PAL frame-sequencer steps

  // Mixer and output.
  uint8_t mute = 0;
  uint64_t cpu_rate = 0;
  uint64_t resample_phase = 0;
  float sample_sum = 0.0f;
  uint32_t sample_count = 0;
  OnePoleFilter highpass_90;
  OnePoleFilter highpass_440;
  OnePoleFilter lowpass_14k;
  float board_audio = 0.0f;  // set by the bus before every tick

  bool operator==(const ApuCarried&) const = default;
};

// The output handed to the owner: not in a save state, whose load keeps
// the samples of the machine it is loaded into.
struct ApuOutput {
  // 48 kHz output: 16-bit sample in both halves (left low). Owners take the
  // samples after each frame and clear the vector.
  std::vector<uint32_t> samples;
};

// Derived values that keep rare work off the per-cycle path. They are not
// state: a freshly built Apu starts with everything marked for
// recomputation, so one rebuilt field by field (a save-state load) into a
// new object is exact. Code that edits channel fields of a running Apu in
// place goes through write_register instead.
struct ApuPlan {
 protected:
  bool pending_ = true;       // delayed register effects or end-of-cycle work
  bool levels_dirty_ = true;  // some channel level may have changed
  uint8_t mute_seen_ = 0;     // `mute` as of the last level update
  uint32_t next_event_ = 0;   // next sequencer position with an action
  // The cycle plan. Between planned cycles no level moves and no flag the
  // bus or CPU reads changes, so those cycles only add the held mix; the
  // skipped timer counts are applied by catch_up. A fresh object has no plan.
  bool planned_ = false;
  uint64_t next_slow_ = 0;     // first cycle that takes slow_cycle
  uint64_t channel_next_ = 0;  // first cycle that needs the channel work
  uint64_t synced_ = 0;        // lazily kept fields are exact at this cycle's start
  uint64_t emit_at_ = 0;       // `cycles` value at which the next sample is due
  uint64_t base_cycle_ = 0;    // sample_count and resample_phase were exact here
  uint64_t base_phase_ = 0;
  uint32_t base_count_ = 0;
  uint32_t mix_key_ = 0xFFFFFFFFu;  // levels of the last mix computed, muted
  float mix_value_ = 0.0f;          // tnd + pulse mix for mix_key_
  // Sums of a whole sample at one held mix: `block_add_` added
  // block_cycles_ and block_cycles_ + 1 times from 0, for the two lengths a
  // sample has (0 cycles: nothing kept yet).
  uint32_t block_add_bits_ = 0;
  uint64_t block_cycles_ = 0;
  std::array<float, 2> block_sum_{};
  // The last sample's sum and cycle count, not yet divided, filtered and
  // pushed: that work waits for the next sample, so it runs beside that
  // sample's adds instead of at the end of its own chain. A synced copy
  // (what a save takes) has it through the filters.
  bool held_sample_ = false;
  float held_sum_ = 0.0f;
  uint32_t held_count_ = 0;
};

struct Apu : ApuCarried, NotCarried<ApuOutput>, NotCarried<ApuPlan> {
  // Power-on state for the region.
  explicit Apu(Region region = Region::Ntsc);

  // Written comparison: the channel timers, the sequencer position and the
  // sample counters are kept lazily (see sync), so two audio processors
  // compare as brought up to date, by their saved part (defaulted) alone.
  bool operator==(const Apu& other) const {
    return static_cast<const ApuCarried&>(synced()) == static_cast<const ApuCarried&>(other.synced());
  }

  // One CPU cycle, called by the bus after the cycle's access. Only cycles
  // where something happens take the long path; in between, the channel
  // timers, the sequencer position and the sample counters are kept as a
  // distance from the last such cycle (see sync).
  [[gnu::always_inline]] void clock() {
    const uint64_t k = cycles;
    dmc.cycle = k;
    if (k >= next_slow_) [[unlikely]] {
      slow_cycle(k);
      return;
    }
    sample_sum += mix_value_ + board_audio;
    cycles = k + 1;
  }
  // How many cycles from now only add the held mix and make the samples
  // that fall due (the rest of `clock` does nothing in them).
  uint64_t quiet_cycles() const { return planned_ && channel_next_ > cycles ? channel_next_ - cycles : 0; }
  // `n` such cycles at once, with the same sums and samples as `n` calls of
  // `clock`; n <= quiet_cycles().
  void run_quiet(uint64_t n) {
    if (n == 0) return;
    const float add = mix_value_ + board_audio;
    if (cycles + n >= emit_at_) [[unlikely]]
      n = quiet_samples(n, add);
    sample_sum = repeated_sum(sample_sum, add, n);
    cycles += n;
    dmc.cycle = cycles - 1;
  }
  // run_quiet for a board writing its level every few cycles: a sample
  // ending inside has its last adds run beside the next one's first, and
  // is emitted in place.
  [[gnu::noinline]] void run_quiet_paired(uint64_t n);
  // A board's level moves over quiet cycles: `run` cycles and then each
  // move's `hold` cycles at the level in force, each move's level from the
  // cycle after its hold on (that cycle runs with the next move's hold, or
  // is left to the caller after the last move). The same sums and samples
  // as run_quiet over each stretch, with the running sum kept out of
  // memory between them. Returns the cycles run.
  // `Paired`: a board whose stretches hold a sample end about every move
  // runs its copy with the end's adds paired and the sample emitted in
  // place; the other boards keep the plain loop.
  template <bool Paired, class Move>
  uint64_t run_level_moves(const Move* moves, size_t k, uint64_t run) {
    float sum = sample_sum;
    uint64_t c = cycles;
    uint64_t due = emit_at_;
    const float mix = mix_value_;
    float add = mix + board_audio;
    bool emitted = false;
    const uint64_t start = c;
    for (size_t i = 0; i < k; ++i) {
      uint64_t n = run + moves[i].hold;
      if (Paired && c + n >= due) {
        // The ending sample's last adds and the next one's first adds are
        // two chains: they go side by side (the next one from 0, as after
        // emit_sample), unless a further sample ends in the stretch.
        const uint64_t m = due - c;
        const uint64_t rest = n - m;
        float next = 0.0f;
        paired_sums(sum, next, add, m, rest);
        sample_sum = sum;
        cycles = c + m;
        emit_sample_inline();
        c = cycles;
        due = emit_at_;
        emitted = true;
        if (c + rest < due) {
          c += rest;
          sum = next;
          add = mix + moves[i].level;
          run = 1;
          continue;
        }
        sum = sample_sum;
        n = rest;
      }
      if (c + n >= due) {
        // A move is shorter than a sample: at most one falls due, except
        // after a long first stretch.
        do {
          const uint64_t m = due - c;
          sample_sum = repeated_sum(sum, add, m);
          cycles = c + m;
          n -= m;
          emit_sample();
          c = cycles;
          sum = sample_sum;
          due = emit_at_;
        } while (c + n >= due);
        emitted = true;
      }
      sum = repeated_sum(sum, add, n);
      c += n;
      add = mix + moves[i].level;
      run = 1;
    }
    if (k != 0) board_audio = moves[k - 1].level;
    sample_sum = sum;
    cycles = c;
    if (c != start) dmc.cycle = c - 1;
    if (emitted) next_slow_ = std::min(channel_next_, due - 1);
    return c - start;
  }
  // One CPU cycle with every field exact before and after: fields edited in
  // place between calls take effect as they stand.
  void tick();
  // Brings the lazily kept fields (channel timers and steps, the noise
  // register, the sequencer position, the sample counters) up to date.
  void sync();
  // A copy with every field up to date, for readers of the whole state.
  Apu synced() const;
  // $4000-$4013, $4015, $4017; called before that cycle's tick.
  void write_register(uint16_t address, uint8_t value);
  // $4015 read; bit 5 comes from the CPU data bus. Requests the frame-IRQ
  // clear at the next even cycle.
  uint8_t read_status(uint8_t data_bus);
  // The $4015 bits with bit 5 clear and no side effect (debugger, peek).
  uint8_t peek_status() const;
  // A sample byte fetched by the bus (see Dmc::fetch_done).
  void dmc_fetch_done(uint8_t value, uint64_t now);
  // Channel mute bits (ApuMute); take effect from the next cycle.
  void set_mute(uint8_t bits);
  // Console reset button.
  void reset();
  // Finishes the samples still held back from the output (see emit_sample):
  // before `samples` or the filters are read, and at the end of a run.
  void flush_samples() {
    if (held_sample_) finish_sample();
  }

  // Frame-sequencer actions; public for the sequencer and tests.
  void clock_quarter_frame();
  void clock_half_frame();

 private:
  // `sum` with `add` added `n` times, one add at a time in order (the
  // rounding is part of the output); unrolled only to spare the loop's work.
  static float repeated_sum(float sum, float add, uint64_t n) {
    for (; n >= 4; n -= 4) {
      sum += add;
      sum += add;
      sum += add;
      sum += add;
    }
    // The last 0-3 adds take no branch: their count moves from call to call
    // and a loop there is mispredicted. An unused place adds +0.0, which
    // leaves the sum as it is (never -0.0: it starts at +0.0 and no add is
    // -0.0).
    const uint32_t bits = std::bit_cast<uint32_t>(add);
    const uint32_t r = static_cast<uint32_t>(n);
    sum += std::bit_cast<float>(bits & (0u - static_cast<uint32_t>(r >= 1)));
    sum += std::bit_cast<float>(bits & (0u - static_cast<uint32_t>(r >= 2)));
    sum += std::bit_cast<float>(bits & (0u - static_cast<uint32_t>(r >= 3)));
    return sum;
  }
  // The ending sample's last `m` adds onto `sum` and the next one's first
  // `rest` adds onto `next`: two chains, run side by side.
  [[gnu::always_inline]] static void paired_sums(float& sum, float& next, float add, uint64_t m, uint64_t rest) {
    uint64_t both = m < rest ? m : rest;
    for (; both >= 4; both -= 4) {
      sum += add;
      next += add;
      sum += add;
      next += add;
      sum += add;
      next += add;
      sum += add;
      next += add;
    }
    for (; both != 0; --both) {
      sum += add;
      next += add;
    }
    if (m > rest) {
      sum = repeated_sum(sum, add, m - rest);
    } else {
      next = repeated_sum(next, add, rest - m);
    }
  }
  // The samples falling due in `n` quiet cycles of the mix `add`; returns
  // the cycles left after the last of them.
  [[gnu::noinline]] uint64_t quiet_samples(uint64_t n, float add);
  // Rare work stays out of line so the per-cycle path keeps few registers.
  [[gnu::noinline]] void slow_cycle(uint64_t k);
  void channel_cycle(uint64_t k);
  void start_plan(uint64_t k);
  void plan_channels(uint64_t k);
  void catch_up(uint64_t k);
  void sync_samples() {
    const uint64_t d = cycles - base_cycle_;
    sample_count = base_count_ + static_cast<uint32_t>(d);
    resample_phase = base_phase_ + d * kOutputRate;
    base_cycle_ = cycles;
    base_count_ = sample_count;
    base_phase_ = resample_phase;
  }
  // The first cycle count at which the accumulated phase reaches the rate.
  void plan_sample() {
    const uint64_t steps = resample_phase >= cpu_rate ? 1 : (cpu_rate - resample_phase + kOutputRate - 1) / kOutputRate;
    emit_at_ = base_cycle_ + steps;
  }
  void replan_now() { next_slow_ = channel_next_ = cycles; }
  void start_of_cycle_work(uint64_t k);
  void end_of_cycle_work(uint64_t k);
  void sequencer_event();
  void dmc_output_step();
  void update_levels();
  void update_mix(uint32_t key);
  void emit_sample();
  // emit_sample's body, also in place in run_level_moves, where a sample
  // ends about every move: no call to save and restore registers around.
  [[gnu::always_inline]] void emit_sample_inline() {
    sync_samples();
    resample_phase -= cpu_rate;
    if (held_sample_) samples.push_back(filtered_word(held_sum_, held_count_));
    held_sample_ = true;
    held_sum_ = sample_sum;
    held_count_ = sample_count;
    sample_sum = 0.0f;
    sample_count = 0;
    base_count_ = 0;
    base_phase_ = resample_phase;
    plan_sample();
  }
  // The output word of a finished sample, through the filters.
  [[gnu::always_inline]] uint32_t filtered_word(float sum, uint32_t count) {
    const float s = count != 0 ? sum / static_cast<float>(count) : 0.0f;
    const float y = lowpass_14k.process_low(highpass_440.process_high(highpass_90.process_high(s)));
    const int16_t v = base::saturate_cast<int16_t>(y * 38000.0f);
    const uint32_t half = static_cast<uint16_t>(v);
    return half | half << 16;
  }
  // The same, the sample finished at once (after any held one).
  void emit_sample_now();
  [[gnu::noinline]] void finish_sample();
};

}  // namespace nes
