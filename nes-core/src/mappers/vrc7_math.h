// Sines and powers of ten for the FM synthesizer. Its output bits follow
// the C library's single-precision sinf and powf; on processors where the
// library takes its FMA paths, those paths' operations (table lookups,
// reductions and double-precision polynomials, each rounding where the
// library's rounds) are done here in line, the sines four lanes per
// instruction.
#pragma once

#include <cstdint>

namespace nes {

// Whether sine_lanes and pow10 give the library's bits on this processor.
bool fast_math_usable();

// arg[i] = std::sin(arg[i]) for the eight lanes. Only when fast_math_usable().
void sine_lanes(float* arg);

// sine_lanes for lanes none of which is -0, as the synthesizer's step
// works them out. Only when fast_math_usable().
void sine_lanes_no_minus_zero(float* arg);

// std::sin(y) and std::cos(y) for one argument. Only when fast_math_usable().
float sine(float y);
float cosine(float y);

// arg[i] = std::sin(arg[i]), or std::cos, for the eight lanes, as the
// LFO works them out eight steps at a time: in eight-lane doubles when
// `wide` (only where FmMath::Wide is usable), else in four-lane ones (only
// when fast_math_usable()).
void lfo_lanes(float* arg, bool cosine, bool wide);

// arg[i] = std::sin(turns[i] x 6.2831855f) for eight lanes of turns below
// 3, none -0, as the synthesizer's steps work them out from the turns: in
// eight-lane doubles when `wide` (only where FmMath::Wide is usable), else
// in four-lane ones (only when fast_math_usable()).
void turn_sine_lanes(float* turns, bool wide);

// std::pow(10.0f, y). Only when fast_math_usable().
float pow10(float y);

}  // namespace nes
