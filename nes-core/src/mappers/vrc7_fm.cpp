// The VRC7's FM synthesizer: six two-operator channels, one step every 36
// CPU cycles, in lanes of several channels at a time.
#include "mappers/vrc7_fm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#include <limits>

#include "mappers/vrc7_lanes.h"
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
#if defined(LARKSPIRE_WIDE_LANES)
static_assert(kTwoPi == vrc7_lanes::kTurn);
#endif
// The feedback term, feedback x ((prev + last) / 2 x pi / 16) / 2pi, as
// feedback x ((prev + last) x pi) / (32 x 2pi): the halving and the
// sixteenth are powers of two, exact for every value the outputs take (none
// comes near the denormals), so the bits are the same with two multiplies
// fewer on the path from one step's modulator to the next.
constexpr float kFeedbackDivisor = kTwoPi * 32.0f;
// LFO time of one synthesis step.
constexpr float kLfoStep = 2.0114248e-5f;

// Four lanes at a time; every lane operation is the scalar float operation.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));

F4 load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
I4 load(const int32_t* p) {
  I4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
F4 splat(float x) { return F4{x, x, x, x}; }
// `a` where the mask is set, else `b`.
F4 pick(I4 mask, F4 a, F4 b) { return F4((I4(a) & mask) | (I4(b) & ~mask)); }
// x - trunc(x) for 0 <= x < 2^31.
F4 frac(F4 x) { return x - __builtin_convertvector(__builtin_convertvector(x, I4), F4); }
// max(floor, x) as std::max(floor, x) gives it: x only when floor < x.
F4 at_least(F4 x, F4 floor) { return pick(floor < x, x, floor); }
// One bit per lane where the mask is set.
unsigned lane_bits(I4 mask) {
#if defined(__SSE2__)
  return unsigned(_mm_movemask_ps(__m128(mask)));
#else
  return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

#if defined(LARKSPIRE_FAST_SINE)

// x - trunc(x) for 0 <= x < 2^31.
[[gnu::target("avx2,fma")]] inline __m256 frac8(__m256 x) {
  return _mm256_sub_ps(x, _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x)));
}

// The six channels' outputs added channel by channel, as the chip's order
// gives it.
[[gnu::target("avx2,fma")]] inline float mix8(__m256 out) {
  const __m128 lo = _mm256_castps256_ps128(out);
  const __m128 hi = _mm256_extractf128_ps(out, 1);
  float sum = 0;
  sum += _mm_cvtss_f32(lo);
  sum += _mm_cvtss_f32(_mm_movehdup_ps(lo));
  sum += _mm_cvtss_f32(_mm_unpackhi_ps(lo, lo));
  sum += _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 3));
  sum += _mm_cvtss_f32(hi);
  sum += _mm_cvtss_f32(_mm_movehdup_ps(hi));
  return sum;
}

// Both halves' attenuations from the envelope levels and the tremolo term.
struct Attenuations {
  __m256 mod, car;
};

// Without the tremolo term.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline Attenuations attenuation_bases(const FmLanes& l) {
  return {_mm256_add_ps(_mm256_load_ps(l.mod_total.data()),
                        _mm256_add_ps(_mm256_load_ps(l.mod_level.data()), _mm256_load_ps(l.mod_keyscale.data()))),
          _mm256_add_ps(_mm256_add_ps(_mm256_load_ps(l.car_level.data()), _mm256_load_ps(l.car_keyscale.data())),
                        _mm256_load_ps(l.car_volume.data()))};
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline Attenuations attenuations(const FmLanes& l, float am) {
  const __m256 am8 = _mm256_set1_ps(am);
  const Attenuations base = attenuation_bases(l);
  return {
      _mm256_add_ps(base.mod, _mm256_and_ps(am8, _mm256_load_ps(reinterpret_cast<const float*>(l.mod_tremolo.data())))),
      _mm256_add_ps(base.car,
                    _mm256_and_ps(am8, _mm256_load_ps(reinterpret_cast<const float*>(l.car_tremolo.data()))))};
}

// The LFO's tremolo term and vibrato factor at `lfo_time`. Worked out
// before any lane work: its calls would otherwise push the lanes'
// constants out of their registers.
struct Lfo {
  float am, vib;
};

// The LFO's arguments at eight step times from `lfo_time` on, each time
// one step's add after the last as the steps add them; the times are
// kept in the table's half from slot `first`.
struct LfoArgs {
  __m256 cos_arg, sin_arg;
};
[[gnu::target("avx2,fma"), gnu::always_inline]] inline LfoArgs lfo_args(FmLanes& l, uint32_t first, float lfo_time) {
  float t[FmLanes::kCount];
  t[0] = lfo_time;
  for (size_t i = 1; i < FmLanes::kCount; ++i) t[i] = t[i - 1] + kLfoStep;
  // Put together in registers: a vector load of the eight stores would
  // wait for them to reach the cache.
  const __m256 times = _mm256_setr_ps(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
  _mm256_store_ps(&l.lfo_times[first], times);
  return {_mm256_mul_ps(_mm256_set1_ps(23.247787f), times), _mm256_mul_ps(times, _mm256_set1_ps(40.212387f))};
}

[[gnu::target("avx2,fma"), gnu::noinline]] void lfo_ahead_avx2(FmLanes& l, uint32_t first, float lfo_time) {
  const LfoArgs a = lfo_args(l, first, lfo_time);
  _mm256_store_ps(&l.lfo_cos[first], vrc7_lanes::lfo_trig8<true>(a.cos_arg));
  _mm256_store_ps(&l.lfo_sin[first], vrc7_lanes::lfo_trig8<false>(a.sin_arg));
}

// Where the LFO at `lfo_time` is in the table. A time that is not the
// table's next fills both halves afresh; the first step of a half fills the
// other with the eight steps after it, which this step and the next seven
// do not wait for.
struct LfoPlace {
  uint32_t slot;
  bool fresh;  // fill both halves, the first from `lfo_time`
  bool other;  // fill the half after slot's
};
inline LfoPlace lfo_place(const FmLanes& l, float lfo_time) {
  const uint32_t i = l.lfo_next;
  if (i >= FmLanes::kLfoSlots || std::bit_cast<uint32_t>(l.lfo_times[i]) != std::bit_cast<uint32_t>(lfo_time)) {
    return {0, true, true};
  }
  return {i, false, (i & 7) == 0};
}
// The LFO at table slot `i`, the next slot after it.
inline Lfo lfo_take(FmLanes& l, uint32_t i, bool tremolo, bool vibrato) {
  l.lfo_next = (i + 1) & (FmLanes::kLfoSlots - 1);
  return {tremolo ? (1.0f - l.lfo_cos[i]) * 2.4f : 0.0f, vibrato ? l.lfo_sin[i] * 0.004f + 1.0f : 1.0f};
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline Lfo lfo_at_avx2(FmLanes& l, float lfo_time, bool tremolo,
                                                                       bool vibrato) {
  if (!tremolo && !vibrato) return {0.0f, 1.0f};
  const LfoPlace p = lfo_place(l, lfo_time);
  if (p.fresh) lfo_ahead_avx2(l, 0, lfo_time);
  const Lfo lfo = lfo_take(l, p.slot, tremolo, vibrato);
  if (p.other) lfo_ahead_avx2(l, p.slot ^ 8, l.lfo_times[p.slot + 7] + kLfoStep);
  return lfo;
}

// The first part of a lane step, the same on every path: the phases moved
// on from `mod_phase` and `car_phase` (not stored).
struct LaneFront {
  __m256 mod_phase, car_phase;
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline LaneFront lane_front(const FmLanes& l, __m256 mod_phase,
                                                                            __m256 car_phase, float vib) {
  LaneFront f;
  const __m256 vib8 = _mm256_set1_ps(vib);
  const __m256 one = _mm256_set1_ps(1.0f);
  f.mod_phase = frac8(_mm256_add_ps(
      mod_phase, _mm256_mul_ps(_mm256_load_ps(l.mod_step.data()),
                               _mm256_blendv_ps(
                                   one, vib8, _mm256_load_ps(reinterpret_cast<const float*>(l.mod_vibrato.data()))))));
  f.car_phase = frac8(_mm256_add_ps(
      car_phase, _mm256_mul_ps(_mm256_load_ps(l.car_step.data()),
                               _mm256_blendv_ps(
                                   one, vib8, _mm256_load_ps(reinterpret_cast<const float*>(l.car_vibrato.data()))))));
  return f;
}

// pow10_4's constants, four of each, read as memory operands: as
// broadcasts the compiler would load each again in each operator half.
struct Pow10Consts {
  const double* q;
  [[gnu::target("avx2,fma"), gnu::always_inline]] __m256d at(int i) const { return _mm256_load_pd(q + 4 * i); }
};
alignas(32) constexpr double kPow10Quads[7][4] = {
    {vrc7_lanes::kLog2Of10, vrc7_lanes::kLog2Of10, vrc7_lanes::kLog2Of10, vrc7_lanes::kLog2Of10},
    {vrc7_lanes::kExp2Shift, vrc7_lanes::kExp2Shift, vrc7_lanes::kExp2Shift, vrc7_lanes::kExp2Shift},
    {vrc7_lanes::kExp2C0, vrc7_lanes::kExp2C0, vrc7_lanes::kExp2C0, vrc7_lanes::kExp2C0},
    {vrc7_lanes::kExp2C1, vrc7_lanes::kExp2C1, vrc7_lanes::kExp2C1, vrc7_lanes::kExp2C1},
    {vrc7_lanes::kExp2C2, vrc7_lanes::kExp2C2, vrc7_lanes::kExp2C2, vrc7_lanes::kExp2C2},
    {1.0, 1.0, 1.0, 1.0},
    // The table index mask, 31 in each 64-bit lane.
    {std::bit_cast<double>(uint64_t{31}), std::bit_cast<double>(uint64_t{31}), std::bit_cast<double>(uint64_t{31}),
     std::bit_cast<double>(uint64_t{31})},
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline Pow10Consts pow10_consts() {
  const double* q = &kPow10Quads[0][0];
  // Hidden from the compiler, so that it cannot turn the loads back into
  // constants.
  asm("" : "+r"(q));
  return {q};
}

// New amplitudes of four lanes of which `changed` has moved; the others
// keep theirs (`amp`). Attenuations are never negative and are capped at
// 96 dB, so every exponent lies within -4.8 to 0, where pow10_4's
// operations give the library's bits.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 moved_amplitudes4(float* att_lanes, __m128 amp,
                                                                                __m128 att, __m128 changed,
                                                                                const Pow10Consts& k) {
  using namespace vrc7_lanes;
  _mm_store_ps(att_lanes, _mm_blendv_ps(_mm_load_ps(att_lanes), att, changed));
  const __m128 yf = _mm_div_ps(_mm_min_ps(_mm_set1_ps(96.0f), att), _mm_set1_ps(-20.0f));
  const __m256d ylogx = _mm256_mul_pd(_mm256_cvtps_pd(yf), k.at(0));
  const __m256d kd_shifted = _mm256_add_pd(ylogx, k.at(1));
  const __m256i ki = _mm256_castpd_si256(kd_shifted);
  const __m256d r = _mm256_sub_pd(ylogx, _mm256_sub_pd(kd_shifted, k.at(1)));
  const __m256i entry = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExp2Table),
                                               _mm256_and_si256(ki, _mm256_castpd_si256(k.at(6))), 8);
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
  const __m256d z = _mm256_fmadd_pd(r, k.at(2), k.at(3));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d y = _mm256_fmadd_pd(z, r2, _mm256_fmadd_pd(r, k.at(4), k.at(5)));
  return _mm_blendv_ps(amp, _mm256_cvtpd_ps(_mm256_mul_pd(y, s)), changed);
}

// Both halves' amplitudes.
struct Amplitudes {
  __m256 mod, car;
};

// One half's amplitudes (`amp_lanes`), four lanes at a time where some
// attenuation moved (`moved`, a bit per lane); handed on in a register
// and stored whole: the step's loads would wait for two half stores.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 half_amplitudes_avx2(float* att_lanes, float* amp_lanes,
                                                                                   __m256 att, __m256 moved_mask,
                                                                                   unsigned moved,
                                                                                   const Pow10Consts& k) {
  const __m256 amp = _mm256_load_ps(amp_lanes);
  if (moved == 0) return amp;
  __m128 lo = _mm256_castps256_ps128(amp);
  __m128 hi = _mm256_extractf128_ps(amp, 1);
  if (moved & 0x0F)
    lo = moved_amplitudes4(att_lanes, lo, _mm256_castps256_ps128(att), _mm256_castps256_ps128(moved_mask), k);
  if (moved & 0xF0) {
    hi = moved_amplitudes4(att_lanes + 4, hi, _mm256_extractf128_ps(att, 1), _mm256_extractf128_ps(moved_mask, 1), k);
  }
  const __m256 out = _mm256_set_m128(hi, lo);
  _mm256_store_ps(amp_lanes, out);
  return out;
}

// Both halves' amplitudes (held notes keep theirs for many steps).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline Amplitudes amplitudes_avx2(FmLanes& l, __m256 att_m,
                                                                                  __m256 att_c) {
  const __m256 moved_m = _mm256_cmp_ps(att_m, _mm256_load_ps(l.mod_att.data()), _CMP_NEQ_UQ);
  const __m256 moved_c = _mm256_cmp_ps(att_c, _mm256_load_ps(l.car_att.data()), _CMP_NEQ_UQ);
  const unsigned moved = unsigned(_mm256_movemask_ps(moved_m)) | unsigned(_mm256_movemask_ps(moved_c)) << 8;
  if (moved == 0) return {_mm256_load_ps(l.mod_amp.data()), _mm256_load_ps(l.car_amp.data())};
  const Pow10Consts k = pow10_consts();
  return {half_amplitudes_avx2(l.mod_att.data(), l.mod_amp.data(), att_m, moved_m, moved & 0xFF, k),
          half_amplitudes_avx2(l.car_att.data(), l.car_amp.data(), att_c, moved_c, moved >> 8, k)};
}

// The next step's phases and tremolo term from this step's phases, and
// its modulators' sine arguments (from the feedback term `fb_next`).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 next_front(FmLanes& l, __m256 mod_phase, __m256 car_phase,
                                                                         __m256 fb_next, Lfo lfo) {
  const LaneFront front = lane_front(l, mod_phase, car_phase, lfo.vib);
  _mm256_store_ps(l.next_mod_phase.data(), front.mod_phase);
  _mm256_store_ps(l.next_car_phase.data(), front.car_phase);
  l.next_am = lfo.am;
  l.ahead = true;
  // Arguments stay below 19, within the one-step reduction: a phase below
  // 1 plus a feedback term of at most 64 x (pi/16) / 2pi = 2, or plus twice
  // a modulator output (amplitudes are at most 1), times 2pi.
  return _mm256_mul_ps(_mm256_add_ps(front.mod_phase, fb_next), _mm256_set1_ps(kTwoPi));
}

// The step's own look-ahead part, after a register write or reset.
[[gnu::target("avx2,fma"), gnu::noinline]] void prime_avx2(FmLanes& l, float lfo_time, bool tremolo, bool vibrato) {
  const __m256 mod_arg = next_front(l, _mm256_load_ps(l.mod_phase.data()), _mm256_load_ps(l.car_phase.data()),
                                    _mm256_load_ps(l.fb_next.data()), lfo_at_avx2(l, lfo_time, tremolo, vibrato));
  _mm256_store_ps(l.next_mod_sine.data(), vrc7_lanes::sine8(mod_arg));
}

// What a step hands the next in registers, besides storing it in FmLanes
// (next_*, fb_last): a run of steps waits for no store of its own.
struct LaneCarry {
  __m256 mod_phase, car_phase, mod_sine, fb_last;
  float am;
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline LaneCarry lane_carry(const FmLanes& l) {
  return {_mm256_load_ps(l.next_mod_phase.data()), _mm256_load_ps(l.next_car_phase.data()),
          _mm256_load_ps(l.next_mod_sine.data()), _mm256_load_ps(l.fb_last.data()), l.next_am};
}

// The lane step (the LFO, phases, attenuations and amplitudes, both sine
// passes), its six channel outputs in lanes 0-5, with the sines and powers
// in line. Each lane sees the operations of Vrc7Fm::step_lanes in its
// order. The step works out the next one's phases and modulator sines
// (FmLanes::next_* and `c`) beside its own carrier sines: six lanes of
// each fill three registers of four doubles, where two passes of eight
// would take four.
// `next_lfo`: the LFO at the next step's time.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 lane_step_avx2(FmLanes& l, LaneCarry& c, Lfo next_lfo) {
  using namespace vrc7_lanes;
  const __m256 mod_phase = c.mod_phase;
  const __m256 car_phase = c.car_phase;
  _mm256_store_ps(l.mod_phase.data(), mod_phase);
  _mm256_store_ps(l.car_phase.data(), car_phase);
  const auto [att_m, att_c] = attenuations(l, c.am);
  const Amplitudes amp = amplitudes_avx2(l, att_m, att_c);

  const __m256 fb_last = c.fb_last;
  const __m256 mod_out = _mm256_mul_ps(amp.mod, _mm256_max_ps(c.mod_sine, _mm256_load_ps(l.mod_floor.data())));
  _mm256_store_ps(l.fb_prev.data(), fb_last);
  _mm256_store_ps(l.fb_last.data(), mod_out);
  const __m256 fb_next = _mm256_div_ps(_mm256_mul_ps(_mm256_add_ps(fb_last, mod_out), _mm256_set1_ps(kPi)),
                                       _mm256_load_ps(l.feedback_divisor.data()));
  _mm256_store_ps(l.fb_next.data(), fb_next);
  const __m256 car_turns = _mm256_add_ps(car_phase, _mm256_mul_ps(_mm256_set1_ps(2.0f), mod_out));
  const LaneFront front = lane_front(l, mod_phase, car_phase, next_lfo.vib);
  _mm256_store_ps(l.next_mod_phase.data(), front.mod_phase);
  _mm256_store_ps(l.next_car_phase.data(), front.car_phase);
  l.next_am = next_lfo.am;
  l.ahead = true;
  // Both sines' arguments are their turns x kTwoPi. Turns stay below 3: a
  // phase below 1 plus a feedback term of at most 64 x (pi/16) / 2pi = 2,
  // or plus twice a modulator output (amplitudes are at most 1).
  const __m256 mod_turns = _mm256_add_ps(front.mod_phase, fb_next);

  // Carrier lanes 0-5 and the next modulator lanes 0-5 in three groups of
  // four; the spare lanes get sines of real lanes, which their zero
  // amplitudes and floors turn into 0. No argument is -0: phases are +0 or
  // positive, and a sum with one is -0 only when both terms are.
  // The constants as memory operands, a table address of its own for each
  // sine: sixteen registers hold three sines' work or their constants,
  // not both.
  const __m128 car_lo = _mm256_castps256_ps128(car_turns);
  const __m128 mod_lo = _mm256_castps256_ps128(mod_turns);
  const __m128 a = turn_sine4_no_minus_zero(car_lo, sine_table());
  const __m128 b = turn_sine4_no_minus_zero(
      _mm_shuffle_ps(_mm256_extractf128_ps(car_turns, 1), mod_lo, _MM_SHUFFLE(1, 0, 1, 0)), sine_table());
  const __m128 d = turn_sine4_no_minus_zero(
      _mm_shuffle_ps(mod_lo, _mm256_extractf128_ps(mod_turns, 1), _MM_SHUFFLE(1, 0, 3, 2)), sine_table());
  const __m256 next_sine = _mm256_set_m128(_mm_movehl_ps(d, d), _mm_shuffle_ps(b, d, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm256_store_ps(l.next_mod_sine.data(), next_sine);
  c = {front.mod_phase, front.car_phase, next_sine, mod_out, next_lfo.am};
  return _mm256_mul_ps(amp.car, _mm256_max_ps(_mm256_set_m128(b, a), _mm256_load_ps(l.car_floor.data())));
}

[[gnu::target("avx2,fma")]] float step_lanes_avx2(FmLanes& l, float lfo_time, bool tremolo, bool vibrato) {
  if (!l.ahead) prime_avx2(l, lfo_time, tremolo, vibrato);
  LaneCarry c = lane_carry(l);
  return mix8(lane_step_avx2(l, c, lfo_at_avx2(l, lfo_time + kLfoStep, tremolo, vibrato)));
}

// lfo_at_avx2 at the step time after the last one's, which the table holds
// in the slot after it: the times are added up as the steps add them.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline Lfo lfo_after_avx2(FmLanes& l, bool tremolo, bool vibrato) {
  if (!tremolo && !vibrato) return {0.0f, 1.0f};
  const uint32_t i = l.lfo_next;
  const Lfo lfo = lfo_take(l, i, tremolo, vibrato);
  if ((i & 7) == 0) lfo_ahead_avx2(l, i ^ 8, l.lfo_times[i + 7] + kLfoStep);
  return lfo;
}

// mix8 of the first `count` of eight steps' channel outputs (`rows`), into
// out[0..count): the channels turned into rows of eight steps and added in
// mix8's order, eight steps per add.
[[gnu::target("avx2,fma")]] inline void mix_rows(const __m256* rows, size_t count, float* out) {
  const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
  const __m256 t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
  const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]);
  const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
  const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]);
  const __m256 t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
  const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]);
  const __m256 t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
  // Channels c and c + 4 of four steps each.
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_permute2f128_ps(u0, u4, 0x20));
  sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(u1, u5, 0x20));
  sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(u2, u6, 0x20));
  sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(u3, u7, 0x20));
  sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(u0, u4, 0x31));
  sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(u1, u5, 0x31));
  // Whole stores: the caller's loads of single outputs would wait for a
  // masked store to reach the cache.
  if (count == 8) {
    _mm256_storeu_ps(out, sum);
    return;
  }
  alignas(32) float v[8];
  _mm256_store_ps(v, sum);
  for (size_t i = 0; i < count; ++i) out[i] = v[i];
}

// `n` steps (n > 0), their outputs in `out`. `envelopes` steps the
// envelopes that move.
template <class Envelopes>
[[gnu::target("avx2,fma")]] void steps_lanes_avx2(FmLanes& l, float& lfo_time, bool tremolo, bool vibrato, size_t n,
                                                  float* out, Envelopes envelopes) {
  lfo_time += kLfoStep;
  envelopes();
  if (!l.ahead) prime_avx2(l, lfo_time, tremolo, vibrato);
  LaneCarry c = lane_carry(l);
  // The steps' channel outputs, mixed eight steps at a time.
  __m256 rows[8] = {};
  Lfo next_lfo = lfo_at_avx2(l, lfo_time + kLfoStep, tremolo, vibrato);
  for (size_t i = 0;;) {
    rows[i & 7] = lane_step_avx2(l, c, next_lfo);
    ++i;
    if ((i & 7) == 0 || i == n) mix_rows(rows, ((i - 1) & 7) + 1, out + ((i - 1) & ~size_t{7}));
    if (i == n) break;
    lfo_time += kLfoStep;
    envelopes();
    next_lfo = lfo_after_avx2(l, tremolo, vibrato);
  }
}

#endif

#if defined(LARKSPIRE_WIDE_LANES)

// Amplitudes from `ys` (attenuation / -20) of the lanes in `changed`,
// some beyond where pow10_wide gives the library's bits.
[[gnu::target("avx2,fma"), gnu::noinline, gnu::cold]] void amplitudes_by_lane_wide(FmLanes::Floats& amp_lanes,
                                                                                   const FmLanes::Floats& ys,
                                                                                   unsigned changed) {
  for (; changed != 0; changed &= changed - 1) {
    const unsigned i = unsigned(std::countr_zero(changed));
    amp_lanes[i] = vrc7_lanes::pow10_lane(ys[i]);
  }
}

// New amplitudes of one operator half where the attenuation moved; the
// other lanes keep theirs. In line: a call would push the lanes' constants
// out of their registers.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void amplitudes_wide(FmLanes::Floats& att_lanes,
                                                                                       FmLanes::Floats& amp_lanes,
                                                                                       __m256 att) {
  using namespace vrc7_lanes;
  const __m256 old = _mm256_load_ps(att_lanes.data());
  const __mmask8 changed = _mm256_cmp_ps_mask(att, old, _CMP_NEQ_UQ);
  if (changed == 0) return;
  const __m256 y = _mm256_div_ps(_mm256_min_ps(_mm256_set1_ps(96.0f), att), _mm256_set1_ps(-20.0f));
  const __mmask8 in_range = _mm256_cmp_ps_mask(y, _mm256_set1_ps(-32.0f), _CMP_GE_OQ) &
                            _mm256_cmp_ps_mask(y, _mm256_setzero_ps(), _CMP_LE_OQ);
  _mm256_store_ps(att_lanes.data(), _mm256_mask_blend_ps(changed, old, att));
  if (in_range == 0xFF) [[likely]] {
    const __m256 amp = _mm256_load_ps(amp_lanes.data());
    _mm256_store_ps(amp_lanes.data(), _mm256_mask_blend_ps(changed, amp, pow10_wide(y)));
    return;
  }
  alignas(32) FmLanes::Floats ys;
  _mm256_store_ps(ys.data(), y);
  amplitudes_by_lane_wide(amp_lanes, ys, changed);
}

// The amplitudes of one half's tremolo operators (`lanes`) at the eight
// step times of the tremolo terms `am`, from the attenuations without them
// (`base`), into `table` from slot `first`; false when some lies beyond
// pow10_wide's range.
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] inline bool tremolo_amplitudes_wide(__m256 base, unsigned lanes, __m256 am,
                                                                           FmLanes::Floats* table) {
  using namespace vrc7_lanes;
  alignas(32) FmLanes::Floats b;
  _mm256_store_ps(b.data(), base);
  for (; lanes != 0; lanes &= lanes - 1) {
    const unsigned j = unsigned(std::countr_zero(lanes));
    const __m256 att = _mm256_add_ps(_mm256_set1_ps(b[j]), am);
    const __m256 y = _mm256_div_ps(_mm256_min_ps(_mm256_set1_ps(96.0f), att), _mm256_set1_ps(-20.0f));
    const __mmask8 in_range = _mm256_cmp_ps_mask(y, _mm256_set1_ps(-32.0f), _CMP_GE_OQ) &
                              _mm256_cmp_ps_mask(y, _mm256_setzero_ps(), _CMP_LE_OQ);
    if (in_range != 0xFF) return false;
    // One lane of eight rows: stores of single floats (a scatter is slower).
    const __m256 amp = pow10_wide(y);
    const __m128 lo = _mm256_castps256_ps128(amp);
    const __m128 hi = _mm256_extractf128_ps(amp, 1);
    _mm_store_ss(&table[0][j], lo);
    table[1][j] = _mm_cvtss_f32(_mm_movehdup_ps(lo));
    table[2][j] = _mm_cvtss_f32(_mm_unpackhi_ps(lo, lo));
    table[3][j] = _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 3));
    _mm_store_ss(&table[4][j], hi);
    table[5][j] = _mm_cvtss_f32(_mm_movehdup_ps(hi));
    table[6][j] = _mm_cvtss_f32(_mm_unpackhi_ps(hi, hi));
    table[7][j] = _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, 3));
  }
  return true;
}

// lfo_ahead_avx2 with eight lanes per instruction, and the tremolo
// operators' amplitudes at the same steps for the envelopes as they are.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void lfo_ahead_wide(FmLanes& l, uint32_t first,
                                                                                      float lfo_time) {
  const LfoArgs a = lfo_args(l, first, lfo_time);
  const __m256 cos8 = vrc7_lanes::lfo_trig8_wide<true>(a.cos_arg);
  _mm256_store_ps(&l.lfo_cos[first], cos8);
  _mm256_store_ps(&l.lfo_sin[first], vrc7_lanes::lfo_trig8_wide<false>(a.sin_arg));
  // lfo_at's tremolo terms, eight steps at a time.
  const __m256 am = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), cos8), _mm256_set1_ps(2.4f));
  const Attenuations base = attenuation_bases(l);
  const unsigned mod_lanes =
      unsigned(_mm256_movemask_ps(_mm256_load_ps(reinterpret_cast<const float*>(l.mod_tremolo.data()))));
  const unsigned car_lanes =
      unsigned(_mm256_movemask_ps(_mm256_load_ps(reinterpret_cast<const float*>(l.car_tremolo.data()))));
  l.trem_ready[first / 8] = tremolo_amplitudes_wide(base.mod, mod_lanes, am, &l.trem_mod_amp[first]) &&
                            tremolo_amplitudes_wide(base.car, car_lanes, am, &l.trem_car_amp[first]);
}

// lfo_at_avx2 with the table filled in line: a call would put the step's
// vector registers on the stack.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline Lfo lfo_at_wide(FmLanes& l, float lfo_time,
                                                                                  bool tremolo, bool vibrato) {
  if (!tremolo && !vibrato) return {0.0f, 1.0f};
  const LfoPlace p = lfo_place(l, lfo_time);
  if (p.fresh) [[unlikely]]
    lfo_ahead_wide(l, 0, lfo_time);
  const Lfo lfo = lfo_take(l, p.slot, tremolo, vibrato);
  if (p.other) lfo_ahead_wide(l, p.slot ^ 8, l.lfo_times[p.slot + 7] + kLfoStep);
  return lfo;
}

// lfo_at_wide at the step time after the last one's, which the table holds
// in the slot after it: the times are added up as the steps add them.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline Lfo lfo_after_wide(FmLanes& l, bool tremolo,
                                                                                     bool vibrato) {
  if (!tremolo && !vibrato) return {0.0f, 1.0f};
  const uint32_t i = l.lfo_next;
  const Lfo lfo = lfo_take(l, i, tremolo, vibrato);
  if ((i & 7) == 0) lfo_ahead_wide(l, i ^ 8, l.lfo_times[i + 7] + kLfoStep);
  return lfo;
}

// One half's amplitudes at an LFO slot from the tremolo table (`at_slot`):
// the other operators keep theirs while the envelopes hold. The tremolo
// operators' attenuations become impossible ones, so that a step that
// works amplitudes out from attenuations again does theirs.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void tremolo_from_table(
    FmLanes::Floats& att_lanes, FmLanes::Floats& amp_lanes, const FmLanes::Floats& at_slot,
    const FmLanes::Masks& tremolo) {
  const __mmask8 lanes = _mm256_movepi32_mask(_mm256_load_si256(reinterpret_cast<const __m256i*>(tremolo.data())));
  _mm256_store_ps(amp_lanes.data(),
                  _mm256_mask_blend_ps(lanes, _mm256_load_ps(amp_lanes.data()), _mm256_load_ps(at_slot.data())));
  _mm256_store_ps(att_lanes.data(),
                  _mm256_mask_blend_ps(lanes, _mm256_load_ps(att_lanes.data()), _mm256_set1_ps(-1.0f)));
}

// The next step's work that no envelope moves (FmLanes::next_*), from
// this step's phases and feedback term. The amplitudes of the attenuations
// the levels give now are worked out too: the next step looks them up
// again after its envelopes, and held notes find them there.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void ahead_wide(FmLanes& l, __m256 mod_phase,
                                                                                  __m256 car_phase, __m256 fb_next,
                                                                                  Lfo lfo) {
  using namespace vrc7_lanes;
  const LaneFront front = lane_front(l, mod_phase, car_phase, lfo.vib);
  _mm256_store_ps(l.next_mod_phase.data(), front.mod_phase);
  _mm256_store_ps(l.next_car_phase.data(), front.car_phase);
  l.next_am = lfo.am;
  // Arguments stay below 19, within the one-step reduction (step_lanes_avx2).
  const __m256 mod_arg = _mm256_mul_ps(_mm256_add_ps(front.mod_phase, fb_next), _mm256_set1_ps(kTwoPi));
  _mm256_store_ps(l.next_mod_sine.data(), sine8_wide(mod_arg));
  const auto [att_m, att_c] = attenuations(l, lfo.am);
  amplitudes_wide(l.mod_att, l.mod_amp, att_m);
  amplitudes_wide(l.car_att, l.car_amp, att_c);
  l.ahead = true;
}

// The step's own ahead_wide part, after a register write.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::noinline]] void prime_wide(FmLanes& l, float lfo_time, bool tremolo,
                                                                      bool vibrato) {
  ahead_wide(l, _mm256_load_ps(l.mod_phase.data()), _mm256_load_ps(l.car_phase.data()),
             _mm256_load_ps(l.fb_next.data()), lfo_at_wide(l, lfo_time, tremolo, vibrato));
}

// What a wide step hands the next in registers, besides storing it in
// FmLanes (next_*, fb_last): a run of steps waits for no store of its own.
struct WideCarry {
  __m256 mod_phase, car_phase, mod_sine, fb_last;
  float am;
};

[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline WideCarry wide_carry(const FmLanes& l) {
  return {_mm256_load_ps(l.next_mod_phase.data()), _mm256_load_ps(l.next_car_phase.data()),
          _mm256_load_ps(l.next_mod_sine.data()), _mm256_load_ps(l.fb_last.data()), l.next_am};
}

// After an envelope step: the amplitudes the step before worked out for
// this one are worked out again, before the LFO fills any tremolo table.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline void moved_wide(FmLanes& l, float am) {
  l.trem_ready = {};
  const auto [att_m, att_c] = attenuations(l, am);
  amplitudes_wide(l.mod_att, l.mod_amp, att_m);
  amplitudes_wide(l.car_att, l.car_amp, att_c);
}

// step_lanes_avx2's operations, each sine pass and each operator half's
// powers on all eight lanes at once. A step's modulator sines and
// amplitudes are worked out by the step before, beside its carriers.
// `next_lfo`: the LFO at the next step's time, taken after moved_wide.
[[gnu::target(LARKSPIRE_WIDE_TARGET), gnu::always_inline]] inline __m256 wide_step(FmLanes& l, WideCarry& c,
                                                                                   Lfo next_lfo) {
  using namespace vrc7_lanes;
  const __m256 mod_phase = c.mod_phase;
  const __m256 car_phase = c.car_phase;
  _mm256_store_ps(l.mod_phase.data(), mod_phase);
  _mm256_store_ps(l.car_phase.data(), car_phase);

  const __m256 car_amp = _mm256_load_ps(l.car_amp.data());
  const __m256 fb_last = c.fb_last;
  const __m256 mod_out =
      _mm256_mul_ps(_mm256_load_ps(l.mod_amp.data()), _mm256_max_ps(c.mod_sine, _mm256_load_ps(l.mod_floor.data())));
  _mm256_store_ps(l.fb_prev.data(), fb_last);
  _mm256_store_ps(l.fb_last.data(), mod_out);
  // The next step's amplitudes first: they need nothing of this step's
  // sines, and run beside them rather than after.
  // next_lfo's slot (when it came from the table: else no half is ready).
  const uint32_t slot = (l.lfo_next - 1) & (FmLanes::kLfoSlots - 1);
  if (l.trem_ready[slot / 8]) {
    tremolo_from_table(l.mod_att, l.mod_amp, l.trem_mod_amp[slot], l.mod_tremolo);
    tremolo_from_table(l.car_att, l.car_amp, l.trem_car_amp[slot], l.car_tremolo);
  } else {
    const auto [next_m, next_c] = attenuations(l, next_lfo.am);
    amplitudes_wide(l.mod_att, l.mod_amp, next_m);
    amplitudes_wide(l.car_att, l.car_amp, next_c);
  }
  const __m256 fb_next = _mm256_div_ps(_mm256_mul_ps(_mm256_add_ps(fb_last, mod_out), _mm256_set1_ps(kPi)),
                                       _mm256_load_ps(l.feedback_divisor.data()));
  _mm256_store_ps(l.fb_next.data(), fb_next);
  const __m256 car_turns = _mm256_add_ps(car_phase, _mm256_mul_ps(_mm256_set1_ps(2.0f), mod_out));
  // The next step's phases and modulator sines beside this one's carriers.
  const LaneFront front = lane_front(l, mod_phase, car_phase, next_lfo.vib);
  _mm256_store_ps(l.next_mod_phase.data(), front.mod_phase);
  _mm256_store_ps(l.next_car_phase.data(), front.car_phase);
  l.next_am = next_lfo.am;
  l.ahead = true;
  // Both sines' arguments are their turns x kTwoPi (kTurn).
  const __m256 turns[2] = {car_turns, _mm256_add_ps(front.mod_phase, fb_next)};
  __m256 sines[2];
  turn_sines_wide<2>(turns, sines);
  _mm256_store_ps(l.next_mod_sine.data(), sines[1]);
  c = {front.mod_phase, front.car_phase, sines[1], mod_out, next_lfo.am};
  const __m256 out = _mm256_mul_ps(car_amp, _mm256_max_ps(sines[0], _mm256_load_ps(l.car_floor.data())));
  return out;
}

[[gnu::target(LARKSPIRE_WIDE_TARGET)]] float step_lanes_wide(FmLanes& l, float lfo_time, bool tremolo, bool vibrato,
                                                             bool moved) {
  if (!l.ahead) {
    prime_wide(l, lfo_time, tremolo, vibrato);
    moved = false;
  }
  WideCarry c = wide_carry(l);
  if (moved) [[unlikely]]
    moved_wide(l, c.am);
  return mix8(wide_step(l, c, lfo_at_wide(l, lfo_time + kLfoStep, tremolo, vibrato)));
}

// `n` steps (n > 0), their outputs in `out`. `envelopes` steps the
// envelopes that move and tells whether there were any.
template <class Envelopes>
[[gnu::target(LARKSPIRE_WIDE_TARGET)]] void steps_lanes_wide(FmLanes& l, float& lfo_time, bool tremolo, bool vibrato,
                                                             size_t n, float* out, Envelopes envelopes) {
  lfo_time += kLfoStep;
  bool moved = envelopes();
  if (!l.ahead) {
    prime_wide(l, lfo_time, tremolo, vibrato);
    moved = false;
  }
  WideCarry c = wide_carry(l);
  // The steps' channel outputs, mixed eight steps at a time.
  __m256 rows[8] = {};
  if (moved) [[unlikely]]
    moved_wide(l, c.am);
  Lfo next_lfo = lfo_at_wide(l, lfo_time + kLfoStep, tremolo, vibrato);
  for (size_t i = 0;;) {
    rows[i & 7] = wide_step(l, c, next_lfo);
    ++i;
    if ((i & 7) == 0 || i == n) mix_rows(rows, ((i - 1) & 7) + 1, out + ((i - 1) & ~size_t{7}));
    if (i == n) break;
    lfo_time += kLfoStep;
    if (envelopes()) [[unlikely]]
      moved_wide(l, c.am);
    next_lfo = lfo_after_wide(l, tremolo, vibrato);
  }
}

#endif

}  // namespace

bool fm_math_usable(FmMath math) {
  switch (math) {
    case FmMath::Library: return true;
    case FmMath::Fma: return fast_math_usable();
    case FmMath::Wide:
#if defined(LARKSPIRE_WIDE_LANES)
      return fast_math_usable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl");
#else
      return false;
#endif
  }
  return false;
}

FmMath best_fm_math() {
  for (const FmMath m : {FmMath::Wide, FmMath::Fma}) {
    if (fm_math_usable(m)) return m;
  }
  return FmMath::Library;
}

Vrc7Fm::Vrc7Fm(FmMath math)
    : math_(fm_math_usable(math) ? math : FmMath::Library), fast_math_(math_ != FmMath::Library) {
  for (int i = 0; i < 64; ++i) rate_table_[i] = 0.87771267f / std::exp2(float(60 - i) * 0.25f);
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

float Vrc7Fm::env_step_size(unsigned nibble, unsigned ksr) const {
  if (nibble == 0) return 0.0f;
  return rate_table_[std::min(4 * nibble + ksr, 63u)];
}

Vrc7Fm::EnvRates Vrc7Fm::env_rates(unsigned attack, unsigned decay, unsigned sustain_level, unsigned release,
                                   unsigned ksr, bool hold) const {
  EnvRates r;
  r.attack = env_step_size(attack, ksr);
  r.decay = env_step_size(decay, ksr);
  r.release = env_step_size(release, ksr);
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

// The arithmetic is the synthesis step's own, in the same order, so the
// step gives the same bits as working everything out each time.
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
  l_.feedback[ch] = f != 0 ? float(1u << (f - 1)) : 0.0f;
  l_.feedback_divisor[ch] = f != 0 ? kFeedbackDivisor / l_.feedback[ch] : std::numeric_limits<float>::infinity();
  l_.fb_next[ch] = l_.feedback[ch] * ((l_.fb_prev[ch] + l_.fb_last[ch]) * kPi) / kFeedbackDivisor;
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
  l_.trem_ready = {};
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
  for (Lanes* l : {&l_.mod_phase, &l_.car_phase, &l_.mod_level, &l_.car_level, &l_.fb_prev, &l_.fb_last}) l->fill(0.0f);
  mod_state_.fill(EnvState::Off);
  car_state_.fill(EnvState::Off);
  custom_patch_.fill(0);
  regs_.fill(0);
  lfo_time_ = 0;
  // An impossible attenuation: the first step works every amplitude out.
  // The spare lanes' attenuation is always 0.
  // Spare lanes: a feedback term of 0.
  l_.feedback_divisor.fill(std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < kLanes; ++i) {
    l_.mod_att[i] = i < 6 ? -1.0f : 0.0f;
    l_.car_att[i] = i < 6 ? -1.0f : 0.0f;
  }
  derive_all();
}

float Vrc7Fm::amplitude(float att) const {
  const float exponent = std::min(att, 96.0f) / -20.0f;
  return fast_math_ ? pow10(exponent) : std::pow(10.0f, exponent);
}

void Vrc7Fm::sines(float* arg, unsigned moving) const {
  if (fast_math_) {
    if (moving != 0) sine_lanes(arg);
    return;
  }
  // sin(±0) is ±0: lanes of silent channels skip the call.
  for (; moving != 0; moving &= moving - 1) {
    const unsigned i = unsigned(std::countr_zero(moving));
    arg[i] = std::sin(arg[i]);
  }
}

[[gnu::always_inline]] inline void Vrc7Fm::step_envelopes(uint32_t moving, unsigned first_op,
                                                          std::array<EnvState, 6>& states, Lanes& levels,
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

void Vrc7Fm::step(bool silenced) {
  if (silenced) {
    output_ = 0;
    return;
  }
  lfo_time_ += kLfoStep;
  const bool moved = moving_ != 0;
  if (moved) step_moving_envelopes();
#if defined(LARKSPIRE_WIDE_LANES)
  if (math_ == FmMath::Wide) {
    output_ = step_lanes_wide(l_, lfo_time_, any_tremolo_, any_vibrato_, moved);
    return;
  }
#endif
#if defined(LARKSPIRE_FAST_SINE)
  if (fast_math_) {
    output_ = step_lanes_avx2(l_, lfo_time_, any_tremolo_, any_vibrato_);
    return;
  }
#endif
  // Operators without tremolo or vibrato add 0 and multiply by 1 instead.
  const float am = any_tremolo_ ? (1.0f - std::cos(23.247787f * lfo_time_)) * 2.4f : 0.0f;
  const float vib = any_vibrato_ ? std::sin(lfo_time_ * 40.212387f) * 0.004f + 1.0f : 1.0f;
  output_ = step_lanes(am, vib);
}

void Vrc7Fm::steps(size_t n, float* out) {
#if defined(LARKSPIRE_WIDE_LANES)
  if (math_ == FmMath::Wide) {
    if (n == 0) return;
    steps_lanes_wide(l_, lfo_time_, any_tremolo_, any_vibrato_, n, out, [this] {
      if (moving_ == 0) return false;
      step_moving_envelopes();
      return true;
    });
    output_ = out[n - 1];
    return;
  }
#endif
#if defined(LARKSPIRE_FAST_SINE)
  if (fast_math_) {
    if (n == 0) return;
    steps_lanes_avx2(l_, lfo_time_, any_tremolo_, any_vibrato_, n, out, [this] {
      if (moving_ != 0) step_moving_envelopes();
    });
    output_ = out[n - 1];
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    step(false);
    out[i] = output_;
  }
}

// Out of line: the fast paths' steps stay free of its stack frame.
[[gnu::noinline]] float Vrc7Fm::step_lanes(float am, float vib) {
  // Phases, attenuations and the modulators' sine arguments. A lane without
  // feedback gets a feedback term of ±0, which leaves its phase as it is.
  const F4 am4 = splat(am);
  const F4 vib4 = splat(vib);
  const F4 one = splat(1.0f);
  const F4 two_pi = splat(kTwoPi);
  alignas(16) Lanes arg;
  alignas(16) Lanes mod_att;
  alignas(16) Lanes car_att;
  unsigned changed = 0;  // lanes whose attenuation moved
  unsigned moving = 0;   // lanes whose sine argument is not 0
  for (size_t h = 0; h < kLanes; h += 4) {
    const F4 mod_phase =
        frac(load(&l_.mod_phase[h]) + load(&l_.mod_step[h]) * pick(load(&l_.mod_vibrato[h]), vib4, one));
    store(&l_.mod_phase[h], mod_phase);
    store(&l_.car_phase[h],
          frac(load(&l_.car_phase[h]) + load(&l_.car_step[h]) * pick(load(&l_.car_vibrato[h]), vib4, one)));
    const F4 att_m = load(&l_.mod_total[h]) + (load(&l_.mod_level[h]) + load(&l_.mod_keyscale[h])) +
                     F4(I4(am4) & load(&l_.mod_tremolo[h]));
    const F4 att_c = load(&l_.car_level[h]) + load(&l_.car_keyscale[h]) + load(&l_.car_volume[h]) +
                     F4(I4(am4) & load(&l_.car_tremolo[h]));
    store(&mod_att[h], att_m);
    store(&car_att[h], att_c);
    changed |= lane_bits((att_m != load(&l_.mod_att[h])) | (att_c != load(&l_.car_att[h]))) << h;
    const F4 fb = load(&l_.feedback[h]) * ((load(&l_.fb_prev[h]) + load(&l_.fb_last[h])) * kPi) / kFeedbackDivisor;
    const F4 a = (mod_phase + fb) * two_pi;
    store(&arg[h], a);
    moving |= lane_bits(a != 0.0f) << h;
  }
  for (; changed != 0; changed &= changed - 1) {
    const unsigned i = unsigned(std::countr_zero(changed));
    if (mod_att[i] != l_.mod_att[i]) {
      l_.mod_att[i] = mod_att[i];
      l_.mod_amp[i] = amplitude(mod_att[i]);
    }
    if (car_att[i] != l_.car_att[i]) {
      l_.car_att[i] = car_att[i];
      l_.car_amp[i] = amplitude(car_att[i]);
    }
  }

  sines(arg.data(), moving);
  // Modulator outputs, feedback history and the carriers' sine arguments.
  moving = 0;
  for (size_t h = 0; h < kLanes; h += 4) {
    const F4 mod_out = load(&l_.mod_amp[h]) * at_least(load(&arg[h]), load(&l_.mod_floor[h]));
    store(&l_.fb_prev[h], load(&l_.fb_last[h]));
    store(&l_.fb_last[h], mod_out);
    const F4 a = (load(&l_.car_phase[h]) + 2.0f * mod_out) * two_pi;
    store(&arg[h], a);
    moving |= lane_bits(a != 0.0f) << h;
  }
  sines(arg.data(), moving);
  for (size_t h = 0; h < kLanes; h += 4)
    store(&arg[h], load(&l_.car_amp[h]) * at_least(load(&arg[h]), load(&l_.car_floor[h])));
  // The mix adds channel by channel, as the chip's order gives it.
  float sum = 0;
  for (size_t i = 0; i < 6; ++i) sum += arg[i];
  return sum;
}

}  // namespace nes
