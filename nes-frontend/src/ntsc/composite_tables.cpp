/*
 * Fills the tables the composite-video decoder reads. The order matters: signal_rows multiplies
 * the levels by the carrier, so both must be complete before it is built.
 */
#include "ntsc/composite_tables.h"

#include <cmath>
#include <numbers>

#include "ppu/colour_model.h"

namespace larkspire {

namespace {

float signal_level(unsigned n, unsigned k) {
  const unsigned hue = n & 15;
  const unsigned luma = (n >> 4) & 3;
  // Hues 14 and 15 carry no signal at all, not an attenuated black.
  if (hue >= 14) return 0.0f;
  const double low = nes::kLowLevels[luma];
  const double high = nes::kHighLevels[luma];
  double level;
  if (hue == 0) {
    level = high;
  } else if (hue == 13) {
    level = low;
  } else {
    // A square wave, high for six of the twelve phases and shifted by the hue: hue 1 is high at
    // phases 11 and 0 to 4.
    level = (hue + k) % 12 < 6 ? high : low;
  }
  // Each emphasis bit dims half the cycle: red phases 0 to 5, green 8 to 11 and 0 to 1, blue 4 to
  // 9. Where they overlap the level is still dimmed only once.
  const bool red = (n & 0x40) && k <= 5;
  const bool green = (n & 0x80) && (k + 4) % 12 < 6;
  const bool blue = (n & 0x100) && k >= 4 && k <= 9;
  if (red || green || blue) level *= nes::kEmphasisAttenuation;
  return static_cast<float>((level - nes::kBlackLevel) / nes::kWhiteMinusBlack);
}

}  // namespace

CompositeTables CompositeTables::build() {
  CompositeTables t;
  t.composite.resize(kCompositeColours);
  for (unsigned n = 0; n < kCompositeColours; ++n)
    for (unsigned k = 0; k < kCarrierPhases; ++k) t.composite[n][k] = signal_level(n, k);
  const double step = std::numbers::pi / 6.0;
  for (unsigned k = 0; k < kCarrierPhases; ++k) {
    const double angle = (k + 4) * step;
    t.carrier_cos[k] = static_cast<float>(std::cos(angle));
    t.carrier_sin[k] = static_cast<float>(std::sin(angle));
  }
  t.signal_rows.resize(kCompositeColours);
  for (unsigned n = 0; n < kCompositeColours; ++n) {
    // A dot reads eight samples from a start phase of at most 11, so the highest index is 18,
    // within the 24 entries.
    for (unsigned k = 0; k < 2 * kCarrierPhases; ++k) {
      const unsigned phase = k % kCarrierPhases;
      const float level = t.composite[n][phase];
      t.signal_rows[n].level[k] = level;
      t.signal_rows[n].cos_level[k] = t.carrier_cos[phase] * level;
      t.signal_rows[n].sin_level[k] = level * t.carrier_sin[phase];
    }
  }
  t.luma_sums.assign(kNtscSums, 0.0f);
  t.i_sums.assign(kNtscSums, 0.0f);
  t.q_sums.assign(kNtscSums, 0.0f);
  t.ntsc_image.assign(kNtscWidth * kNtscLines, 0);
  return t;
}

}  // namespace larkspire
