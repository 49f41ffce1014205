// The audio processor's floats a save state carries (the mix summed so far,
// the board's level, each filter section's last input and output) and the
// range the state loader holds each to, worked out from the levels the
// chips reach: the loader refuses an image with one beyond its range, and
// the tests drive each toward it.
#pragma once

#include <vector>

#include "apu/apu.h"

namespace nes {

struct LevelReach {
  const char* name;   // the item, as a refusal names it
  const float* item;  // in the Apu given
  float value;
  // What the range holds: the item itself, or for a high-pass section's
  // output, that output less the coefficient times the section's input.
  double held;
  double lo;
  double hi;
  bool holds() const { return held >= lo && held <= hi; }  // never for NaN
};

// The audio processor's levels in `a`, in the order the loader checks them;
// `board_sound` says whether the board has a level of its own.
std::vector<LevelReach> audio_level_reaches(const Apu& a, bool board_sound);

}  // namespace nes
