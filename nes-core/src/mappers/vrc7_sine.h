// Sines for the FM synthesizer, eight lanes at a time. The synthesizer's
// output bits follow the C library's single-precision sine; on processors
// where the library takes its FMA path, the lanes are worked out here with
// that path's operations (a reduction by pi/2 and a double-precision
// polynomial, each rounding where the library's rounds), four lanes per
// instruction, instead of eight calls.
#pragma once

#include <cstdint>

namespace nes {

// Whether sine_lanes gives the library's bits on this processor.
bool fast_sine_usable();

// arg[i] = std::sin(arg[i]) for the eight lanes. Only when fast_sine_usable().
void sine_lanes(float* arg);

}  // namespace nes
