// Konami VRC7 sound: six two-operator FM channels with fifteen built-in
// instruments and one programmable one, synthesised once every 36 CPU cycles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nes {

enum class EnvState : uint8_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };

struct FmChannel {
  float fb_prev = 0;
  float fb_last = 0;
  float mod_phase = 0;
  float mod_level = 0;
  float car_phase = 0;
  float car_level = 0;
  EnvState mod_state = EnvState::Off;
  EnvState car_state = EnvState::Off;
  uint16_t fnum = 0;
  uint8_t block = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  bool key_on = false;
  bool sustain = false;
};

// The synthesizer's running state and what its registers decide, by lane:
// one lane per channel, six channels and two spare lanes that stay 0, so
// a step works on all channels at a time with the same float operations a
// channel-by-channel step would do.
struct FmLaneFields {
  bool operator==(const FmLaneFields&) const = default;
  static constexpr size_t kCount = 8;
  using Floats = std::array<float, kCount>;
  using Masks = std::array<int32_t, kCount>;

  alignas(32) Floats mod_phase{};
  alignas(32) Floats car_phase{};
  alignas(32) Floats mod_level{};
  alignas(32) Floats car_level{};
  alignas(32) Floats fb_prev{};
  alignas(32) Floats fb_last{};
  // Last attenuation -> amplitude of each operator: held notes keep their
  // attenuation for many steps. Attenuations are never negative.
  alignas(32) Floats mod_att{};
  alignas(32) Floats car_att{};
  alignas(32) Floats mod_amp{};
  alignas(32) Floats car_amp{};
  // Worked out again after each sound register write.
  alignas(32) Floats mod_step{};  // phase step of each operator before vibrato
  alignas(32) Floats car_step{};
  alignas(32) Floats mod_total{};  // modulator total level in dB
  alignas(32) Floats mod_keyscale{};
  alignas(32) Floats car_keyscale{};
  alignas(32) Floats car_volume{};
  // The feedback term's factor: the term is (prev + last) x factor, a
  // power of two (0 without feedback).
  alignas(32) Floats feedback_scale{};
  alignas(32) Floats mod_floor{};  // 0 for a half wave, else -infinity
  alignas(32) Floats car_floor{};
  alignas(32) Masks mod_vibrato{};  // all ones where the operator follows the LFO
  alignas(32) Masks car_vibrato{};
  alignas(32) Masks mod_tremolo{};
  alignas(32) Masks car_tremolo{};
  // The next step's phases and modulator sines (before the half-wave
  // floor), which no envelope moves: worked out by a step for the next.
  // Good until a register write or reset (`ahead` false).
  alignas(32) Floats next_mod_phase{};
  alignas(32) Floats next_car_phase{};
  alignas(32) Floats next_mod_sine{};
  bool ahead = false;
  // Steps since the last sound reset (mod 2^32), which number the rows of
  // the LFO and tremolo tables.
  uint32_t count = 0;
  // The LFO's cosine (tremolo) and sine (vibrato) by step number mod 16,
  // for the steps from `count` up to `lfo_end`, kLfoAhead past it after a
  // run: a step works out the one kLfoAhead steps after it in its
  // carriers' spare lanes. `lfo_end_time` is step lfo_end's time.
  static constexpr uint32_t kLfoAhead = 9;
  uint32_t lfo_end = 0;
  float lfo_end_time = 0;
  alignas(32) std::array<float, 16> lfo_cos{};
  alignas(32) std::array<float, 16> lfo_sin{};
  // Lanes whose operator follows the tremolo (bit ch: modulator, 8 + ch:
  // carrier).
  uint32_t tremolo_lanes = 0;
  // While no envelope moves, the amplitudes of the eight steps from
  // `tremolo_from` (a multiple of 8) by step mod 8, worked out operator by
  // operator over the eight steps: only the tremolo moves them. Good until
  // a register write or reset (`tremolo_rows` false).
  bool tremolo_rows = false;
  uint32_t tremolo_from = 0;
  alignas(32) std::array<Floats, 8> tremolo_mod{};
  alignas(32) std::array<Floats, 8> tremolo_car{};
};

struct FmLanes : FmLaneFields {
  // Written comparison: the look-ahead counts only where `ahead` holds on
  // both sides, the tremolo rows where `tremolo_rows` does (either is
  // worked out again otherwise), and the attenuations and amplitudes are
  // the last ones worked out, each step working them out again where they
  // moved: two lane sets compare without them.
  bool operator==(const FmLanes& o) const {
    FmLaneFields a = *this;
    FmLaneFields b = o;
    const bool ahead = a.ahead && b.ahead;
    const bool rows = a.tremolo_rows && b.tremolo_rows;
    for (FmLaneFields* l : {&a, &b}) {
      l->mod_att = l->car_att = l->mod_amp = l->car_amp = {};
      l->ahead = ahead;
      if (!ahead) l->next_mod_phase = l->next_car_phase = l->next_mod_sine = {};
      l->tremolo_rows = rows;
      if (!rows) {
        l->tremolo_from = 0;
        l->tremolo_mod = l->tremolo_car = {};
      }
    }
    return a == b;
  }
};

// Which instructions a step's lanes run on; every way gives the same bits.
enum class FmLaneSet : uint8_t {
  Plain,   // what every processor of the build's target has
  Avx2,    // eight floats or four doubles per instruction
  Avx512,  // eight doubles per instruction
};
bool fm_lanes_usable(FmLaneSet set);
// The fastest usable set.
FmLaneSet best_fm_lanes();

// The synthesizer's register file and running state.
class Vrc7Fm {
 public:
  explicit Vrc7Fm(FmLaneSet lanes = best_fm_lanes());
  bool operator==(const Vrc7Fm&) const = default;

  // A write to sound register `reg` (wrapped to 0-63).
  void write(uint8_t reg, uint8_t value);
  // Every channel, the custom instrument, the registers and the LFO back to 0.
  void reset();
  // One synthesis step; `silenced` is the board's sound-reset bit.
  void step(bool silenced);
  // `n` steps not silenced, each one's output in out[i].
  void steps(size_t n, float* out);

  float output() const { return output_; }
  const std::array<uint8_t, 64>& regs() const { return regs_; }
  FmChannel channel(int i) const;

  // The LFO's time grows by a step's time and goes back by kLfoPeriod on
  // reaching it. Ten seconds are whole turns of both oscillators (37 of
  // the tremolo's, 64 of the vibrato's), so their phases go on, and the
  // time stays where a step moves the float by about its length: a time
  // left to grow would move by 0.76 of a step from 128 s and stand still
  // from 512 s, and the LFO with it.
  static constexpr float kLfoPeriod = 10.0f;

  // What the running synthesizer's floats can reach. A phase is the
  // fraction of a turn (0 after a key-on), an envelope's level lies from 0
  // to 48 dB (each step brings it back there), and an operator's output,
  // a sine of our own (within 2.5 x 10^-11 of +-1) times an amplitude of at
  // most 1 (10^(-attenuation / 20), every attenuation's part at least 0),
  // within +-1, as the LFO's values are; the last output mixes six
  // carriers. The LFO's time lies within one period; in images written
  // before it was kept there, up to 512 s, where the step stood still. The
  // outputs' bounds leave room for rounding.
  static constexpr float kPhaseTop = 1.0f;
  static constexpr float kLevelTop = 48.0f;
  static constexpr float kOperatorReach = 1.001f;
  static constexpr float kOutputReach = 6.0f * kOperatorReach;
  static constexpr float kLfoTimeTop = kLfoPeriod;
  static constexpr float kOlderLfoTimeTop = 512.0f;

  // The running synthesizer (each channel's phases, envelopes and feedback,
  // the last output, the LFO's step count, time and values ahead): its part
  // of the board's record, after the registers. The LFO's time is held to
  // the reach images written before kept it to; lfo_record holds it to its
  // own. Loading them is finished by restore().
  template <class Ar, class Self>
  static void running_record(Ar& ar, Self& fm) {
    for (size_t ch = 0; ch < 6; ++ch) {
      ar.f32(fm.l_.mod_phase[ch], 0.0f, kPhaseTop, "mod_phase");
      ar.f32(fm.l_.car_phase[ch], 0.0f, kPhaseTop, "car_phase");
      ar.f32(fm.l_.mod_level[ch], 0.0f, kLevelTop, "mod_level");
      ar.f32(fm.l_.car_level[ch], 0.0f, kLevelTop, "car_level");
      ar.f32(fm.l_.fb_prev[ch], -kOperatorReach, kOperatorReach, "fb_prev");
      ar.f32(fm.l_.fb_last[ch], -kOperatorReach, kOperatorReach, "fb_last");
      uint8_t states = static_cast<uint8_t>(static_cast<unsigned>(fm.mod_state_[ch]) |
                                            static_cast<unsigned>(fm.car_state_[ch]) << 4);
      ar.u8(states);
      if constexpr (Ar::kLoading) {
        fm.mod_state_[ch] = static_cast<EnvState>(states & 0x0F);
        fm.car_state_[ch] = static_cast<EnvState>(states >> 4);
      }
    }
    ar.f32(fm.output_, -kOutputReach, kOutputReach, "output");
    ar.u32(fm.l_.count);
    ar.u32(fm.l_.lfo_end);
    ar.f32(fm.l_.lfo_end_time, 0.0f, kOlderLfoTimeTop, "lfo_time");
    for (auto& v : fm.l_.lfo_cos) ar.f32(v, -kOperatorReach, kOperatorReach, "lfo_cos");
    for (auto& v : fm.l_.lfo_sin) ar.f32(v, -kOperatorReach, kOperatorReach, "lfo_sin");
  }
  // The LFO's time again, within one period: the board's record ends with
  // it, after the running synthesizer. Images written before carry only
  // running_record's.
  template <class Ar, class Self>
  static void lfo_record(Ar& ar, Self& fm) {
    ar.f32(fm.l_.lfo_end_time, 0.0f, kLfoTimeTop, "lfo_time");
  }
  // The register file `regs` taken as it was written, with no key-on or
  // key-off, over the running state running_record and lfo_record loaded
  // (their floats checked there); an older image's LFO time is taken
  // within one period, and an envelope state or LFO count the chip never
  // reaches (from a damaged image) is brought into range.
  void restore(const std::array<uint8_t, 64>& regs);

 private:
  // What one operator's envelope steps by, from its patch nibbles and the
  // channel's registers.
  struct EnvRates {
    bool operator==(const EnvRates&) const = default;
    float attack = 0;  // step size of the attack rate (unused when `instant`)
    float decay = 0;
    float release = 0;     // of the release nibble in force
    float sustain = 0;     // level where decay ends: 3 x the sustain nibble
    bool instant = false;  // attack rate 15
    bool hold = false;     // the sustain state holds its level
  };
  // A channel's registers.
  struct Regs {
    bool operator==(const Regs&) const = default;
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;
    bool key_on = false;
    bool sustain = false;
  };

  static EnvRates env_rates(unsigned attack, unsigned decay, unsigned sustain_level, unsigned release, unsigned ksr,
                            bool hold);
  // One envelope step; true when the state changed or is Off (the only
  // times the operator may stop or start moving).
  static bool envelope(float& level, EnvState& state, const EnvRates& r);
  // Operator `op` (channel, + 8 for the carrier) needs its envelope stepped.
  bool env_moves(unsigned op) const;
  // The envelopes of the operators in `moving` (bit ch for channel ch),
  // which are operators first_op + ch.
  void step_envelopes(uint32_t moving, unsigned first_op, std::array<EnvState, 6>& states, FmLanes::Floats& levels,
                      const std::array<EnvRates, 6>& rates);
  void update_moving(unsigned op);
  // step_envelopes of every operator in moving_.
  void step_moving_envelopes();
  void derive(size_t ch);
  void derive_all();
  // The LFO's cosine and sine of the steps from FmLanes::lfo_end up to
  // `end`, one at a time.
  void fill_lfo(uint32_t end);
  // Runs of steps on each set of instructions (vrc7_fm.cpp).
  struct Steps;

  std::array<Regs, 6> regs_by_channel_{};
  std::array<uint8_t, 8> custom_patch_{};
  std::array<uint8_t, 64> regs_{};
  float output_ = 0;

  // Envelope states of the modulators and the carriers.
  std::array<EnvState, 6> mod_state_{};
  std::array<EnvState, 6> car_state_{};
  // Operators whose envelope moves: bit ch for a modulator, 8 + ch for a
  // carrier. A held sustain and a finished release keep their level.
  uint32_t moving_ = 0;
  std::array<EnvRates, 6> mod_rates_{};
  std::array<EnvRates, 6> car_rates_{};
  FmLanes l_;
  // `n` (at least 1) steps not silenced, each one's output in out[i], on
  // the instructions chosen.
  void (*run_steps_)(Vrc7Fm& fm, size_t n, float* out);
};

}  // namespace nes
