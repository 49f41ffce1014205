// The VRC7's FM synthesizer: six two-operator channels, one step every 36
// CPU cycles, all channels' operators side by side in lanes.
#include "mappers/vrc7_fm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "mappers/vrc7_math.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
constexpr float kTwoPi = 6.2831855f;
// LFO time of one synthesis step.
constexpr float kLfoStep = 2.0114248e-5f;

// The LFO's time a step after `time` (within one period, as `time` is): a
// time that reaches the period goes back by it, which is exact there.
[[gnu::always_inline]] inline float next_lfo_time(float time) {
  const float next = time + kLfoStep;
  return next >= Vrc7Fm::kLfoPeriod ? next - Vrc7Fm::kLfoPeriod : next;
}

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
// The LFO's arguments are its time times these.
constexpr F8 kLfoRates = {0, 0, 0, 0, 0, 0, 23.247787f, 40.212387f};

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
[[gnu::always_inline]] inline F4 low(F8 x) { return __builtin_shufflevector(x, x, 0, 1, 2, 3); }
[[gnu::always_inline]] inline F4 high(F8 x) { return __builtin_shufflevector(x, x, 4, 5, 6, 7); }
[[gnu::always_inline]] inline F8 join(F4 lo, F4 hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }

// The few lane operations that GCC's vector code does poorly, by set of
// instructions: floats widened to doubles (GCC 12 widens a whole vector in
// halves put back together, which lengthens a step's feedback path) and
// the lanes of a mask that are set (the processors move a mask's top bits
// out at once). Each gives the same values on every set. The ones of a set
// are inlined into its own steps only (an always_inline of theirs would
// first be inlined into the generic helpers, built for no set).
struct PlainOps {
  [[gnu::always_inline]] static D8 widen(F8 x) { return __builtin_convertvector(x, D8); }
  [[gnu::always_inline]] static D4 widen(F4 x) { return __builtin_convertvector(x, D4); }
  // 0x0F when some lane of 0-3 is set, 0xF0 when some lane of 4-7 is.
  [[gnu::always_inline]] static unsigned set_lanes(I8 mask) {
    uint64_t w[4];
    std::memcpy(w, &mask, sizeof w);
    return ((w[0] | w[1]) != 0 ? 0x0Fu : 0u) | ((w[2] | w[3]) != 0 ? 0xF0u : 0u);
  }
};
// clang (the fuzz build's compiler) refuses these vectors passed between
// functions of other targets, so it builds the plain lanes only: every
// lane set gives the same bits.
#if defined(__x86_64__) && !defined(__clang__)
struct Avx2Ops : PlainOps {
  using PlainOps::widen;
  [[gnu::target("avx2")]] static D4 widen(F4 x) { return std::bit_cast<D4>(_mm256_cvtps_pd(std::bit_cast<__m128>(x))); }
  // Bit i for lane i.
  [[gnu::target("avx2")]] static unsigned set_lanes(I8 mask) {
    return unsigned(_mm256_movemask_ps(std::bit_cast<__m256>(mask)));
  }
};
struct Avx512Ops : Avx2Ops {
  using Avx2Ops::widen;
  [[gnu::target("avx512f")]] static D8 widen(F8 x) {
    return std::bit_cast<D8>(_mm512_maskz_cvtps_pd(0xFF, std::bit_cast<__m256>(x)));
  }
};
#endif

// The amplitudes 10^(-min(att, 96) / 20) of four or eight lanes (floats F,
// worked out in doubles D).
template <class Ops, class F, class D>
[[gnu::always_inline]] inline F powers(F att) {
  const F cap = F{} + 96.0f;
  const F y = (cap < att ? cap : att) / -20.0f;
  return __builtin_convertvector(vrc7_math::pow10(Ops::widen(y), vrc7_math::vectors<D>()), F);
}

// One operator half's amplitudes, worked out again only in the groups of
// four lanes where some attenuation moved (held notes keep theirs for many
// steps); handed on in a register and stored whole.
template <class Ops>
[[gnu::always_inline]] inline F8 amplitudes(FmLanes::Floats& att_lanes, FmLanes::Floats& amp_lanes, F8 att) {
  const F8 amp = load<F8>(amp_lanes);
  const unsigned moved = Ops::set_lanes(att != load<F8>(att_lanes));
  if (moved == 0) return amp;
  store(att_lanes, att);
  const F4 lo = (moved & 0x0F) != 0 ? powers<Ops, F4, D4>(low(att)) : low(amp);
  const F4 hi = (moved & 0xF0) != 0 ? powers<Ops, F4, D4>(high(att)) : high(amp);
  const F8 out = join(lo, hi);
  store(amp_lanes, out);
  return out;
}

// The mixes of eight steps' channel outputs (rows[k] the outputs of step
// k): the rows turned into columns of eight steps, so that each add takes
// the same channel of eight steps, in the chip's channel order.
[[gnu::always_inline]] inline F8 mixes(const F8 (&rows)[8]) {
  // Lanes 0, 1, 4, 5 and 2, 3, 6, 7 of two rows, interleaved.
  const auto low_pairs = [](F8 a, F8 b) { return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13); };
  const auto high_pairs = [](F8 a, F8 b) { return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15); };
  // The first or last two of each four lanes of two vectors.
  const auto firsts = [](F8 a, F8 b) { return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13); };
  const auto lasts = [](F8 a, F8 b) { return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15); };
  const F8 t0 = low_pairs(rows[0], rows[1]);
  const F8 t1 = high_pairs(rows[0], rows[1]);
  const F8 t2 = low_pairs(rows[2], rows[3]);
  const F8 t3 = high_pairs(rows[2], rows[3]);
  const F8 t4 = low_pairs(rows[4], rows[5]);
  const F8 t5 = high_pairs(rows[4], rows[5]);
  const F8 t6 = low_pairs(rows[6], rows[7]);
  const F8 t7 = high_pairs(rows[6], rows[7]);
  // Channels c and c + 4 of steps 0-3 (u) and 4-7 (v).
  const F8 u0 = firsts(t0, t2);
  const F8 u1 = lasts(t0, t2);
  const F8 u2 = firsts(t1, t3);
  const F8 u3 = lasts(t1, t3);
  const F8 v0 = firsts(t4, t6);
  const F8 v1 = lasts(t4, t6);
  const F8 v2 = firsts(t5, t7);
  const F8 v3 = lasts(t5, t7);
  F8 sum = F8{};
  sum += __builtin_shufflevector(u0, v0, 0, 1, 2, 3, 8, 9, 10, 11);
  sum += __builtin_shufflevector(u1, v1, 0, 1, 2, 3, 8, 9, 10, 11);
  sum += __builtin_shufflevector(u2, v2, 0, 1, 2, 3, 8, 9, 10, 11);
  sum += __builtin_shufflevector(u3, v3, 0, 1, 2, 3, 8, 9, 10, 11);
  sum += __builtin_shufflevector(u0, v0, 4, 5, 6, 7, 12, 13, 14, 15);
  sum += __builtin_shufflevector(u1, v1, 4, 5, 6, 7, 12, 13, 14, 15);
  return sum;
}
// The mixes of the first `count` rows, into out[0..count).
[[gnu::always_inline]] inline void store_mixes(const F8 (&rows)[8], float* out, size_t count) {
  const F8 sums = mixes(rows);
  if (count == 8) {
    std::memcpy(out, &sums, sizeof sums);
    return;
  }
  for (size_t i = 0; i < count; ++i) out[i] = sums[i];
}

// A phase moved on by its step, times the vibrato factor where the
// operator follows the LFO.
[[gnu::always_inline]] inline F8 advance(F8 phase, F8 step, I8 vibrato, float vib) {
  return frac(phase + step * (vibrato ? splat(vib) : splat(1.0f)));
}
// The modulators' sines at their phases moved on by the feedback term from
// their last two outputs (±0 in a lane without feedback, which leaves its
// phase as it is).
template <class Ops>
[[gnu::always_inline]] inline F8 mod_sines(F8 phase, F8 prev, F8 last, F8 scale, vrc7_math::Vectors<D8> k) {
  return vrc7_math::turn_sine<F8, D8, vrc7_math::Vectors<D8>, Ops>(phase + (prev + last) * scale, k);
}
// The tremolo's depth and the vibrato's factor from the LFO.
[[gnu::always_inline]] inline float tremolo(float lfo_cos) { return (1.0f - lfo_cos) * 2.4f; }
[[gnu::always_inline]] inline float vibrato(float lfo_sin) { return lfo_sin * 0.004f + 1.0f; }

}  // namespace

// A run of steps, as one routine built for each set of instructions. The
// values one step hands the next stay in registers: the phases and the
// modulator sines (worked out a step ahead, beside the carriers, since they
// need nothing an envelope moves, so that one step waits for the last only
// through the modulators' feedback) and the feedback history. The LFO
// comes from a table the carriers' spare lanes fill kLfoAhead steps ahead,
// and while no envelope moves, the tremolo's amplitudes from rows worked
// out eight steps at a time.
struct Vrc7Fm::Steps {
  static constexpr uint32_t kLfoAhead = FmLanes::kLfoAhead;

  struct Amplitudes {
    F8 mod, car;
  };
  // Step `c`'s envelopes, then its operators' amplitudes: from the
  // tremolo rows where they hold the step (the envelopes held), else lane
  // by lane from the attenuations.
  template <class Ops>
  [[gnu::always_inline]] static Amplitudes amplitudes_of(Vrc7Fm& fm, uint32_t c) {
    FmLanes& l = fm.l_;
    if (l.tremolo_rows && c - l.tremolo_from < 8)
      return {load<F8>(l.tremolo_mod[c & 7]), load<F8>(l.tremolo_car[c & 7])};
    if (fm.moving_ != 0) fm.step_moving_envelopes();
    const I8 am = std::bit_cast<I8>(splat(tremolo(l.lfo_cos[c & 15])));
    const F8 base_m = load<F8>(l.mod_total) + (load<F8>(l.mod_level) + load<F8>(l.mod_keyscale));
    const F8 base_c = load<F8>(l.car_level) + load<F8>(l.car_keyscale) + load<F8>(l.car_volume);
    const Amplitudes amp = {
        amplitudes<Ops>(l.mod_att, l.mod_amp, base_m + std::bit_cast<F8>(am & load<I8>(l.mod_tremolo))),
        amplitudes<Ops>(l.car_att, l.car_amp, base_c + std::bit_cast<F8>(am & load<I8>(l.car_tremolo)))};
    if ((c & 7) != 0 || fm.moving_ != 0 || l.tremolo_lanes == 0) return amp;
    // Some operator follows the tremolo and the envelopes hold until the
    // next register write: the rows of the eight steps from this one, the
    // tremolo's operators each worked out over the eight steps at once.
    // The LFO holds their times (kLfoAhead > 8).
    F8 am8;
    std::memcpy(&am8, &l.lfo_cos[c & 8], sizeof am8);
    am8 = (1.0f - am8) * 2.4f;
    for (size_t row = 0; row < 8; ++row) {
      store(l.tremolo_mod[row], amp.mod);
      store(l.tremolo_car[row], amp.car);
    }
    for (uint32_t lanes = l.tremolo_lanes; lanes != 0; lanes &= lanes - 1) {
      const unsigned op = unsigned(std::countr_zero(lanes));
      const unsigned ch = op & 7;
      const F8 powers_over_time = powers<Ops, F8, D8>(splat(op < 8 ? base_m[ch] : base_c[ch]) + am8);
      std::array<FmLanes::Floats, 8>& rows = op < 8 ? l.tremolo_mod : l.tremolo_car;
      for (size_t row = 0; row < 8; ++row) rows[row][ch] = powers_over_time[row];
    }
    l.tremolo_rows = true;
    l.tremolo_from = c;
    return amp;
  }

  template <class Ops>
  [[gnu::always_inline]] static void run(Vrc7Fm& fm, size_t n, float* out) {
    FmLanes& l = fm.l_;
    const auto k = vrc7_math::vectors<D8>();
    const uint32_t first = l.count;
    fm.fill_lfo(first + kLfoAhead);
    const I8 mod_vibrato = load<I8>(l.mod_vibrato);
    const I8 car_vibrato = load<I8>(l.car_vibrato);
    F8 fb_prev = load<F8>(l.fb_prev);
    F8 fb_last = load<F8>(l.fb_last);
    F8 mod_phase;
    F8 car_phase;
    F8 mod_sine;
    if (l.ahead) {
      mod_phase = load<F8>(l.next_mod_phase);
      car_phase = load<F8>(l.next_car_phase);
      mod_sine = load<F8>(l.next_mod_sine);
    } else {
      const float vib = vibrato(l.lfo_sin[first & 15]);
      mod_phase = advance(load<F8>(l.mod_phase), load<F8>(l.mod_step), mod_vibrato, vib);
      car_phase = advance(load<F8>(l.car_phase), load<F8>(l.car_step), car_vibrato, vib);
      mod_sine = mod_sines<Ops>(mod_phase, fb_prev, fb_last, load<F8>(l.feedback_scale), k);
    }
    Amplitudes amp = amplitudes_of<Ops>(fm, first);
    // The time of the step whose LFO the spare lanes work out.
    float lfo_time = l.lfo_end_time;
    // The channels' outputs of up to eight steps, mixed together.
    F8 rows[8] = {};
    for (size_t i = 0;;) {
      const uint32_t c = first + uint32_t(i);
      // The next step's envelopes and amplitudes a step ahead, so that
      // they are ready when its modulators are.
      Amplitudes next_amp;
      if (i + 1 != n) next_amp = amplitudes_of<Ops>(fm, c + 1);
      const F8 mod_out = amp.mod * at_least(mod_sine, load<F8>(l.mod_floor));
      // The next step's modulators first: they wait on this step's outputs.
      const float next_vib = vibrato(l.lfo_sin[(c + 1) & 15]);
      const F8 next_mod_phase = advance(mod_phase, load<F8>(l.mod_step), mod_vibrato, next_vib);
      const F8 next_car_phase = advance(car_phase, load<F8>(l.car_step), car_vibrato, next_vib);
      const F8 next_mod_sine = mod_sines<Ops>(next_mod_phase, fb_last, mod_out, load<F8>(l.feedback_scale), k);
      const F8 car_arg = (car_phase + 2.0f * mod_out) * kTwoPi;
      const F8 lfo_arg = splat(lfo_time) * kLfoRates;
      const F8 car_sine = __builtin_convertvector(
          vrc7_math::shifted_sine(Ops::widen(kSpareLanes ? lfo_arg : car_arg), kLfoShift, k), F8);
      l.lfo_cos[(c + kLfoAhead) & 15] = car_sine[6];
      l.lfo_sin[(c + kLfoAhead) & 15] = car_sine[7];
      lfo_time = next_lfo_time(lfo_time);
      rows[i & 7] = amp.car * at_least(car_sine, load<F8>(l.car_floor));
      if ((i & 7) == 7 || i + 1 == n) store_mixes(rows, out + (i & ~size_t{7}), (i & 7) + 1);
      fb_prev = fb_last;
      fb_last = mod_out;
      if (++i == n) {
        store(l.mod_phase, mod_phase);
        store(l.car_phase, car_phase);
        store(l.next_mod_phase, next_mod_phase);
        store(l.next_car_phase, next_car_phase);
        store(l.next_mod_sine, next_mod_sine);
        break;
      }
      mod_phase = next_mod_phase;
      car_phase = next_car_phase;
      mod_sine = next_mod_sine;
      amp = next_amp;
    }
    store(l.fb_prev, fb_prev);
    store(l.fb_last, fb_last);
    l.ahead = true;
    l.count = first + uint32_t(n);
    l.lfo_end = l.count + kLfoAhead;
    l.lfo_end_time = lfo_time;
  }

  static void plain(Vrc7Fm& fm, size_t n, float* out) { run<PlainOps>(fm, n, out); }
#if defined(__x86_64__) && !defined(__clang__)
  [[gnu::target("avx2")]] static void avx2(Vrc7Fm& fm, size_t n, float* out) { run<Avx2Ops>(fm, n, out); }
  [[gnu::target("avx512f,avx512dq,avx512vl")]] static void avx512(Vrc7Fm& fm, size_t n, float* out) {
    run<Avx512Ops>(fm, n, out);
  }
#endif

  static auto pick(FmLaneSet set) {
#if defined(__x86_64__) && !defined(__clang__)
    if (set == FmLaneSet::Avx512) return avx512;
    if (set == FmLaneSet::Avx2) return avx2;
#endif
    (void)set;
    return plain;
  }
};

bool fm_lanes_usable(FmLaneSet set) {
  switch (set) {
    case FmLaneSet::Plain: return true;
#if defined(__x86_64__) && !defined(__clang__)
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

Vrc7Fm::Vrc7Fm(FmLaneSet lanes) : run_steps_(Steps::pick(fm_lanes_usable(lanes) ? lanes : FmLaneSet::Plain)) {
  reset();
}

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
  // The feedback term in turns, feedback x ((prev + last) / 2 x pi / 16)
  // / 2pi, is (prev + last) x feedback / 64, a power of two: exact, with
  // one multiplication on the path from one step's modulators to the next.
  l_.feedback_scale[ch] = f != 0 ? float(1u << (f - 1)) * 0.015625f : 0.0f;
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
  l_.tremolo_rows = false;
  l_.tremolo_lanes = 0;
  for (size_t ch = 0; ch < regs_by_channel_.size(); ++ch) {
    derive(ch);
    l_.tremolo_lanes |= (l_.mod_tremolo[ch] != 0 ? 1u : 0u) << ch | (l_.car_tremolo[ch] != 0 ? 1u : 0u) << (8 + ch);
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
  // The first step's time is one step's.
  l_.count = 0;
  l_.lfo_end = 0;
  l_.lfo_end_time = kLfoStep;
  // An impossible attenuation: the first step works every amplitude out.
  // The spare lanes' attenuation is always 0, their amplitude 0, and their
  // feedback term 0.
  for (size_t i = 0; i < FmLanes::kCount; ++i) {
    l_.mod_att[i] = i < 6 ? -1.0f : 0.0f;
    l_.car_att[i] = i < 6 ? -1.0f : 0.0f;
  }
  derive_all();
}

void Vrc7Fm::restore(const std::array<uint8_t, 64>& regs) {
  regs_ = regs;
  std::copy_n(regs.begin(), custom_patch_.size(), custom_patch_.begin());
  for (size_t ch = 0; ch < regs_by_channel_.size(); ++ch) {
    Regs& c = regs_by_channel_[ch];
    const uint8_t keys = regs[0x20 + ch];
    c.fnum = uint16_t(regs[0x10 + ch] | (keys & 1) << 8);
    c.block = (keys >> 1) & 7;
    c.sustain = keys & 0x20;
    c.key_on = keys & 0x10;
    c.instrument = regs[0x30 + ch] >> 4;
    c.volume = regs[0x30 + ch] & 0x0F;
    if (mod_state_[ch] > EnvState::Off) mod_state_[ch] = EnvState::Off;
    if (car_state_[ch] > EnvState::Off) car_state_[ch] = EnvState::Off;
  }
  // The LFO's values run at most kLfoAhead steps ahead (fill_lfo loops up
  // to there). Whole periods of its time are whole turns: an older image's
  // time, up to 512 s, goes on from the same phases (the remainder is
  // exact).
  if (l_.lfo_end - l_.count > FmLanes::kLfoAhead) l_.lfo_end = l_.count;
  l_.lfo_end_time = std::fmod(l_.lfo_end_time, kLfoPeriod);
  // Every amplitude is worked out again at the next step.
  for (size_t i = 0; i < regs_by_channel_.size(); ++i) l_.mod_att[i] = l_.car_att[i] = -1.0f;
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

void Vrc7Fm::fill_lfo(uint32_t end) {
  for (; l_.lfo_end != end; ++l_.lfo_end) {
    const float time = l_.lfo_end_time;
    l_.lfo_cos[l_.lfo_end & 15] = float(vrc7_math::shifted_sine(double(23.247787f * time), 0.5));
    l_.lfo_sin[l_.lfo_end & 15] = float(vrc7_math::sine(double(time * 40.212387f)));
    l_.lfo_end_time = next_lfo_time(time);
  }
}

void Vrc7Fm::step(bool silenced) {
  if (silenced) {
    output_ = 0;
    return;
  }
  run_steps_(*this, 1, &output_);
}

void Vrc7Fm::steps(size_t n, float* out) {
  if (n == 0) return;
  run_steps_(*this, n, out);
  output_ = out[n - 1];
}

}  // namespace nes
