// The VRC7's FM synthesizer: six two-operator channels, one step every 36
// CPU cycles, all channels' operators side by side in lanes.
#include "mappers/vrc7_fm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "mappers/vrc7_math.h"

namespace nes {

namespace {

constexpr uint8_t kPatches[16][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // instrument 0 is the custom one
    {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27}, {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
    {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12}, {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28}, {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07}, {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
    {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01}, {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12}, {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
    {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02}, {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
    {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06},
};

constexpr float kMultiple[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
constexpr float kKeyScale[4] = {0.0f, 1.5f, 3.0f, 6.0f};
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// The feedback term, feedback x ((prev + last) / 2 x pi / 16) / 2pi, as
// ((prev + last) x pi) / (32 x 2pi / feedback): the halving, the sixteenth
// and the feedback are powers of two, exact for every value the outputs
// take (none comes near the denormals), so the bits are the same with
// three operations fewer on the path from one step's modulator to the next.
constexpr float kFeedbackDivisor = kTwoPi * 32.0f;
// LFO time of one synthesis step.
constexpr float kLfoStep = 2.0114248e-5f;

// Envelope step size by min(4 x rate + scaling, 63): 0.87771267 / 2^((60 -
// index) / 4).
constexpr std::array<float, 64> kRateTable = [] {
  std::array<float, 64> t{};
  for (int i = 0; i < 64; ++i) t[i] = 0.87771267f / float(vrc7_math::exp2(double(60 - i) * 0.25));
  return t;
}();

// The lanes, eight at a time; every lane operation is the plain float or
// double operation, whatever the instructions. The helpers taking them are
// inlined into each set's step (nes-core builds with -Wno-psabi: how a
// vector would be passed to a call does not matter).
using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));
// The spare lanes 6 and 7 and their shifts: the tremolo's cosine, the
// vibrato's sine.
constexpr I8 kSpareLanes = {0, 0, 0, 0, 0, 0, -1, -1};
constexpr D8 kLfoShift = {0, 0, 0, 0, 0, 0, 0.5, 0};

template <class V, class T>
[[gnu::always_inline]] inline V load(const std::array<T, FmLanes::kCount>& a) {
  V v;
  std::memcpy(&v, a.data(), sizeof v);
  return v;
}
template <class T, class V>
[[gnu::always_inline]] inline void store(std::array<T, FmLanes::kCount>& a, V v) {
  std::memcpy(a.data(), &v, sizeof v);
}
[[gnu::always_inline]] inline F8 splat(float x) { return F8{} + x; }
// x - trunc(x) for 0 <= x < 2^31.
[[gnu::always_inline]] inline F8 frac(F8 x) { return x - __builtin_convertvector(__builtin_convertvector(x, I8), F8); }
// max(floor, x) as std::max(floor, x) gives it: x only when floor < x.
[[gnu::always_inline]] inline F8 at_least(F8 x, F8 floor) { return floor < x ? x : floor; }
// Nonzero when some lane of the mask is set.
[[gnu::always_inline]] inline uint64_t lane_bits(I4 mask) {
  uint64_t w[2];
  std::memcpy(w, &mask, sizeof w);
  return w[0] | w[1];
}
[[gnu::always_inline]] inline F4 low(F8 x) { return __builtin_shufflevector(x, x, 0, 1, 2, 3); }
[[gnu::always_inline]] inline F4 high(F8 x) { return __builtin_shufflevector(x, x, 4, 5, 6, 7); }
[[gnu::always_inline]] inline F8 join(F4 lo, F4 hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }

// The amplitudes 10^(-min(att, 96) / 20) of four lanes of which those in
// `moved` are worked out again.
[[gnu::always_inline]] inline F4 powers(F4 amp, F4 att, I4 moved) {
  const F4 cap = F4{} + 96.0f;
  const F4 y = (cap < att ? cap : att) / -20.0f;
  return moved ? __builtin_convertvector(vrc7_math::pow10(__builtin_convertvector(y, D4), vrc7_math::vectors<D4>()), F4)
               : amp;
}

// One operator half's amplitudes, worked out again only in the groups of
// four lanes where some attenuation moved (held notes keep theirs for many
// steps); handed on in a register and stored whole.
[[gnu::always_inline]] inline F8 amplitudes(FmLanes::Floats& att_lanes, FmLanes::Floats& amp_lanes, F8 att) {
  const F8 amp = load<F8>(amp_lanes);
  const I8 moved = att != load<F8>(att_lanes);
  const uint64_t moved_lo = lane_bits(__builtin_shufflevector(moved, moved, 0, 1, 2, 3));
  const uint64_t moved_hi = lane_bits(__builtin_shufflevector(moved, moved, 4, 5, 6, 7));
  if ((moved_lo | moved_hi) == 0) return amp;
  store(att_lanes, att);
  F4 lo = low(amp);
  F4 hi = high(amp);
  if (moved_lo != 0) lo = powers(lo, low(att), __builtin_shufflevector(moved, moved, 0, 1, 2, 3));
  if (moved_hi != 0) hi = powers(hi, high(att), __builtin_shufflevector(moved, moved, 4, 5, 6, 7));
  const F8 out = join(lo, hi);
  store(amp_lanes, out);
  return out;
}

// A phase moved on by its step, times the vibrato factor where the
// operator follows the LFO.
[[gnu::always_inline]] inline F8 advance(F8 phase, F8 step, I8 vibrato, float vib) {
  return frac(phase + step * (vibrato ? splat(vib) : splat(1.0f)));
}
// The feedback term from the modulator's last two outputs. A lane without
// feedback gets ±0, which leaves its phase as it is.
[[gnu::always_inline]] inline F8 feedback(const FmLanes& l, F8 prev, F8 last) {
  return ((prev + last) * kPi) / load<F8>(l.feedback_divisor);
}
[[gnu::always_inline]] inline F8 sines(F8 x, vrc7_math::Vectors<D8> k) {
  return __builtin_convertvector(vrc7_math::sine(__builtin_convertvector(x, D8), k), F8);
}

// The lanes' part of a step: attenuations and amplitudes, the modulators'
// outputs and feedback history, the carriers' sines, and the mix channel by
// channel, as the chip's order gives it. The step's phases and modulator
// sines were worked out by the step before (FmLanes::next_*), which needs
// nothing an envelope moves; each step works out the next one's beside its
// carriers, so that one step's modulators wait for the last only through
// the feedback. `vib` is the vibrato factor of this step (used when no
// step before worked it out), `next_vib` the next one's. The carriers'
// spare lanes 6 and 7 work out the LFO's cosine and sine at the time
// `lfo_time` of the step after the next (FmLanes::lfo_*).
[[gnu::always_inline]] inline float lanes_step(FmLanes& l, float am, float vib, float next_vib, float lfo_time) {
  const auto k = vrc7_math::vectors<D8>();
  const I8 mod_vibrato = load<I8>(l.mod_vibrato);
  const I8 car_vibrato = load<I8>(l.car_vibrato);
  if (!l.ahead) {
    const F8 mod_phase = advance(load<F8>(l.mod_phase), load<F8>(l.mod_step), mod_vibrato, vib);
    store(l.next_mod_phase, mod_phase);
    store(l.next_car_phase, advance(load<F8>(l.car_phase), load<F8>(l.car_step), car_vibrato, vib));
    store(l.next_mod_sine, sines((mod_phase + feedback(l, load<F8>(l.fb_prev), load<F8>(l.fb_last))) * kTwoPi, k));
    l.ahead = true;
  }
  const F8 mod_phase = load<F8>(l.next_mod_phase);
  const F8 car_phase = load<F8>(l.next_car_phase);
  store(l.mod_phase, mod_phase);
  store(l.car_phase, car_phase);
  const I8 am8 = std::bit_cast<I8>(splat(am));
  const F8 att_m = load<F8>(l.mod_total) + (load<F8>(l.mod_level) + load<F8>(l.mod_keyscale)) +
                   std::bit_cast<F8>(am8 & load<I8>(l.mod_tremolo));
  const F8 att_c = load<F8>(l.car_level) + load<F8>(l.car_keyscale) + load<F8>(l.car_volume) +
                   std::bit_cast<F8>(am8 & load<I8>(l.car_tremolo));
  const F8 amp_m = amplitudes(l.mod_att, l.mod_amp, att_m);
  const F8 amp_c = amplitudes(l.car_att, l.car_amp, att_c);

  const F8 fb_last = load<F8>(l.fb_last);
  const F8 mod_out = amp_m * at_least(load<F8>(l.next_mod_sine), load<F8>(l.mod_floor));
  store(l.fb_prev, fb_last);
  store(l.fb_last, mod_out);
  // The next step's modulators first: they wait on this step's outputs.
  const F8 next_mod_phase = advance(mod_phase, load<F8>(l.mod_step), mod_vibrato, next_vib);
  store(l.next_mod_phase, next_mod_phase);
  store(l.next_car_phase, advance(car_phase, load<F8>(l.car_step), car_vibrato, next_vib));
  const F8 car_arg = (car_phase + 2.0f * mod_out) * kTwoPi;
  store(l.next_mod_sine, sines((next_mod_phase + feedback(l, fb_last, mod_out)) * kTwoPi, k));
  const F8 lfo_arg = {0, 0, 0, 0, 0, 0, 23.247787f * lfo_time, lfo_time * 40.212387f};
  const F8 car_sine = __builtin_convertvector(
      vrc7_math::shifted_sine(__builtin_convertvector(kSpareLanes ? lfo_arg : car_arg, D8), kLfoShift, k), F8);
  l.lfo_slot ^= 1;
  l.lfo_time[l.lfo_slot] = lfo_time;
  l.lfo_cos[l.lfo_slot] = car_sine[6];
  l.lfo_sin[l.lfo_slot] = car_sine[7];
  const F8 out = amp_c * at_least(car_sine, load<F8>(l.car_floor));
  float sum = 0;
  sum += out[0];
  sum += out[1];
  sum += out[2];
  sum += out[3];
  sum += out[4];
  sum += out[5];
  return sum;
}

float lanes_plain(FmLanes& l, float am, float vib, float next_vib, float lfo_time) {
  return lanes_step(l, am, vib, next_vib, lfo_time);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] float lanes_avx2(FmLanes& l, float am, float vib, float next_vib, float lfo_time) {
  return lanes_step(l, am, vib, next_vib, lfo_time);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] float lanes_avx512(FmLanes& l, float am, float vib, float next_vib,
                                                                float lfo_time) {
  return lanes_step(l, am, vib, next_vib, lfo_time);
}
#endif

using LaneStep = float (*)(FmLanes&, float, float, float, float);
LaneStep lane_step(FmLaneSet set) {
#if defined(__x86_64__)
  if (set == FmLaneSet::Avx512) return lanes_avx512;
  if (set == FmLaneSet::Avx2) return lanes_avx2;
#endif
  (void)set;
  return lanes_plain;
}

}  // namespace

bool fm_lanes_usable(FmLaneSet set) {
  switch (set) {
    case FmLaneSet::Plain: return true;
#if defined(__x86_64__)
    case FmLaneSet::Avx2: return __builtin_cpu_supports("avx2");
    case FmLaneSet::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl");
#else
    default: return false;
#endif
  }
  return false;
}

FmLaneSet best_fm_lanes() {
  for (const FmLaneSet s : {FmLaneSet::Avx512, FmLaneSet::Avx2}) {
    if (fm_lanes_usable(s)) return s;
  }
  return FmLaneSet::Plain;
}

Vrc7Fm::Vrc7Fm(FmLaneSet lanes) : step_lanes_(lane_step(fm_lanes_usable(lanes) ? lanes : FmLaneSet::Plain)) { reset(); }

FmChannel Vrc7Fm::channel(int i) const {
  const Regs& r = regs_by_channel_[i];
  FmChannel c;
  c.fb_prev = l_.fb_prev[i];
  c.fb_last = l_.fb_last[i];
  c.mod_phase = l_.mod_phase[i];
  c.mod_level = l_.mod_level[i];
  c.car_phase = l_.car_phase[i];
  c.car_level = l_.car_level[i];
  c.mod_state = mod_state_[i];
  c.car_state = car_state_[i];
  c.fnum = r.fnum;
  c.block = r.block;
  c.instrument = r.instrument;
  c.volume = r.volume;
  c.key_on = r.key_on;
  c.sustain = r.sustain;
  return c;
}

Vrc7Fm::EnvRates Vrc7Fm::env_rates(unsigned attack, unsigned decay, unsigned sustain_level, unsigned release,
                                   unsigned ksr, bool hold) {
  const auto step_size = [ksr](unsigned nibble) {
    return nibble == 0 ? 0.0f : kRateTable[std::min(4 * nibble + ksr, 63u)];
  };
  EnvRates r;
  r.attack = step_size(attack);
  r.decay = step_size(decay);
  r.release = step_size(release);
  r.sustain = 3.0f * float(sustain_level);
  r.instant = attack == 15;
  r.hold = hold;
  return r;
}

bool Vrc7Fm::envelope(float& level, EnvState& state, const EnvRates& r) {
  switch (state) {
    case EnvState::Attack:
      if (r.instant) {
        level = 0;
        state = EnvState::Decay;
        return true;
      }
      level = level - (level / 6.0f + 1.0f) * r.attack;
      if (level <= 0) {
        level = 0;
        state = EnvState::Decay;
        return true;
      }
      if (level >= 48) level = 48;
      return false;
    case EnvState::Decay:
      level += r.decay;
      if (level >= r.sustain) {
        level = r.sustain;
        state = EnvState::Sustain;
        if (level >= 48) {
          level = 48;
          state = EnvState::Off;
        }
        return true;
      }
      break;
    case EnvState::Sustain:
      if (!r.hold) level += r.release;
      break;
    case EnvState::Release: level += r.release; break;
    case EnvState::Off: level = 48; return true;
  }
  if (level >= 48) {
    level = 48;
    state = EnvState::Off;
    return true;
  }
  return false;
}

bool Vrc7Fm::env_moves(unsigned op) const {
  const unsigned ch = op & 7;
  const bool car = op >= 8;
  const EnvState state = car ? car_state_[ch] : mod_state_[ch];
  if (state == EnvState::Sustain) return !(car ? car_rates_[ch] : mod_rates_[ch]).hold;
  if (state == EnvState::Off) return (car ? l_.car_level[ch] : l_.mod_level[ch]) != 48.0f;
  return true;
}

void Vrc7Fm::update_moving(unsigned op) {
  if (env_moves(op)) {
    moving_ |= 1u << op;
  } else {
    moving_ &= ~(1u << op);
  }
}

void Vrc7Fm::derive(size_t ch) {
  const Regs& c = regs_by_channel_[ch];
  const uint8_t* p = c.instrument == 0 ? custom_patch_.data() : kPatches[c.instrument & 15];
  const float base = float(1u << c.block) * float(c.fnum) * 1.9073486e-6f;
  const unsigned kc = (unsigned(c.block) << 1) | (c.fnum >> 8);
  const unsigned ksr_m = (p[0] & 0x10) ? kc : (c.block >> 1);
  const unsigned ksr_c = (p[1] & 0x10) ? kc : (c.block >> 1);
  const bool hold_m = c.key_on && ((p[0] & 0x20) || c.sustain);
  const bool hold_c = c.key_on && ((p[1] & 0x20) || c.sustain);
  const bool own_release = c.key_on || !c.sustain;
  const unsigned rel_m = own_release ? (p[6] & 15u) : 5u;
  const unsigned rel_c = own_release ? (p[7] & 15u) : 5u;
  mod_rates_[ch] = env_rates(p[4] >> 4, p[4] & 15u, p[6] >> 4, rel_m, ksr_m, hold_m);
  car_rates_[ch] = env_rates(p[5] >> 4, p[5] & 15u, p[7] >> 4, rel_c, ksr_c, hold_c);
  l_.mod_step[ch] = kMultiple[p[0] & 15] * base * 0.5f;
  l_.car_step[ch] = kMultiple[p[1] & 15] * base * 0.5f;
  const float ksl = std::max(0.0f, float(c.block) + float(c.fnum) * 0.001953125f - 2.0f);
  l_.mod_total[ch] = float(p[2] & 0x3F) * 0.75f;
  l_.mod_keyscale[ch] = kKeyScale[p[2] >> 6] * ksl;
  l_.car_keyscale[ch] = kKeyScale[p[3] >> 6] * ksl;
  l_.car_volume[ch] = float(c.volume) * 3.0f;
  const unsigned f = p[3] & 7;
  l_.feedback_divisor[ch] = f != 0 ? kFeedbackDivisor / float(1u << (f - 1)) : std::numeric_limits<float>::infinity();
  constexpr float kNoFloor = -std::numeric_limits<float>::infinity();
  l_.mod_floor[ch] = (p[3] & 0x08) ? 0.0f : kNoFloor;
  l_.car_floor[ch] = (p[3] & 0x10) ? 0.0f : kNoFloor;
  l_.mod_vibrato[ch] = (p[0] & 0x40) ? -1 : 0;
  l_.car_vibrato[ch] = (p[1] & 0x40) ? -1 : 0;
  l_.mod_tremolo[ch] = (p[0] & 0x80) ? -1 : 0;
  l_.car_tremolo[ch] = (p[1] & 0x80) ? -1 : 0;
  update_moving(unsigned(ch));
  update_moving(unsigned(ch) + 8);
}

void Vrc7Fm::derive_all() {
  l_.ahead = false;
  any_tremolo_ = false;
  any_vibrato_ = false;
  for (size_t ch = 0; ch < regs_by_channel_.size(); ++ch) {
    derive(ch);
    any_tremolo_ |= (l_.mod_tremolo[ch] | l_.car_tremolo[ch]) != 0;
    any_vibrato_ |= (l_.mod_vibrato[ch] | l_.car_vibrato[ch]) != 0;
  }
}

void Vrc7Fm::write(uint8_t reg, uint8_t v) {
  const uint8_t r = reg & 0x3F;
  regs_[r] = v;
  if (r < 8) {
    custom_patch_[r] = v;
    derive_all();
    return;
  }
  const unsigned hi = r >> 4;
  const unsigned ch = r & 0x0F;
  if (hi == 0 || ch > 5) return;
  Regs& c = regs_by_channel_[ch];
  switch (hi) {
    case 1: c.fnum = uint16_t((c.fnum & 0x100) | v); break;
    case 2: {
      c.fnum = uint16_t((c.fnum & 0xFF) | ((v & 1) << 8));
      c.block = (v >> 1) & 7;
      c.sustain = v & 0x20;
      const bool k = v & 0x10;
      if (k && !c.key_on) {
        l_.mod_phase[ch] = 0;
        mod_state_[ch] = EnvState::Attack;
        l_.car_phase[ch] = 0;
        car_state_[ch] = EnvState::Attack;
      } else if (!k && c.key_on) {
        if (mod_state_[ch] != EnvState::Off) mod_state_[ch] = EnvState::Release;
        if (car_state_[ch] != EnvState::Off) car_state_[ch] = EnvState::Release;
      }
      c.key_on = k;
      break;
    }
    default:
      c.instrument = v >> 4;
      c.volume = v & 0x0F;
      break;
  }
  derive_all();
}

void Vrc7Fm::reset() {
  regs_by_channel_.fill(Regs{});
  for (FmLanes::Floats* l : {&l_.mod_phase, &l_.car_phase, &l_.mod_level, &l_.car_level, &l_.fb_prev, &l_.fb_last})
    l->fill(0.0f);
  mod_state_.fill(EnvState::Off);
  car_state_.fill(EnvState::Off);
  custom_patch_.fill(0);
  regs_.fill(0);
  lfo_time_ = 0;
  // An impossible attenuation: the first step works every amplitude out.
  // The spare lanes' attenuation is always 0, their amplitude 0, and their
  // feedback term 0.
  l_.feedback_divisor.fill(std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < FmLanes::kCount; ++i) {
    l_.mod_att[i] = i < 6 ? -1.0f : 0.0f;
    l_.car_att[i] = i < 6 ? -1.0f : 0.0f;
  }
  derive_all();
}

[[gnu::always_inline]] inline void Vrc7Fm::step_envelopes(uint32_t moving, unsigned first_op,
                                                          std::array<EnvState, 6>& states, FmLanes::Floats& levels,
                                                          const std::array<EnvRates, 6>& rates) {
  for (; moving != 0; moving &= moving - 1) {
    const unsigned ch = unsigned(std::countr_zero(moving));
    // Most moving operators decay toward a sustain level (at most 45 dB):
    // a level still below it neither turns nor reaches 48.
    if (states[ch] == EnvState::Decay) {
      const float level = levels[ch] + rates[ch].decay;
      if (level < rates[ch].sustain) {
        levels[ch] = level;
        continue;
      }
    }
    if (envelope(levels[ch], states[ch], rates[ch])) update_moving(first_op + ch);
  }
}

// Out of line: held notes move no envelope, and their steps stay free of
// the registers this takes.
[[gnu::noinline]] void Vrc7Fm::step_moving_envelopes() {
  const uint32_t moving = moving_;
  step_envelopes(moving & 0xFF, 0, mod_state_, l_.mod_level, mod_rates_);
  step_envelopes(moving >> 8, 8, car_state_, l_.car_level, car_rates_);
}

Vrc7Fm::Lfo Vrc7Fm::lfo_at(float time, size_t slot) const {
  if (std::bit_cast<uint32_t>(l_.lfo_time[slot]) == std::bit_cast<uint32_t>(time)) {
    return {l_.lfo_cos[slot], l_.lfo_sin[slot]};
  }
  return {float(vrc7_math::shifted_sine(double(23.247787f * time), 0.5)),
          float(vrc7_math::sine(double(time * 40.212387f)))};
}

void Vrc7Fm::step(bool silenced) {
  if (silenced) {
    output_ = 0;
    return;
  }
  lfo_time_ += kLfoStep;
  if (moving_ != 0) step_moving_envelopes();
  // Operators without tremolo or vibrato add 0 and multiply by 1 instead.
  const float next_time = lfo_time_ + kLfoStep;
  float am = 0.0f;
  float vib = 1.0f;
  float next_vib = 1.0f;
  if (any_tremolo_ || any_vibrato_) {
    // The newest slot holds the next step's time, the other this one's.
    const Lfo now = lfo_at(lfo_time_, l_.lfo_slot ^ 1u);
    if (any_tremolo_) am = (1.0f - now.cos) * 2.4f;
    if (any_vibrato_) {
      vib = now.sin * 0.004f + 1.0f;
      next_vib = lfo_at(next_time, l_.lfo_slot).sin * 0.004f + 1.0f;
    }
  }
  output_ = step_lanes_(l_, am, vib, next_vib, next_time + kLfoStep);
}

void Vrc7Fm::steps(size_t n, float* out) {
  for (size_t i = 0; i < n; ++i) {
    step(false);
    out[i] = output_;
  }
}

}  // namespace nes
