/*
 * Models a palette entry as a composite signal sampled at twelve phases of the colour cycle,
 * averages the samples into one brightness and two colour components, and converts those to packed
 * RGB.
 */
#include "ppu/colour_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nes {

namespace {

uint32_t to_channel(double c) {
  // Adding 0.5 makes the cast round to nearest: 0.5 becomes 128, while 1.0 reaches 255.5 and needs
  // the second clamp.
  c = std::clamp(c, 0.0, 1.0) * 255.0 + 0.5;
  return static_cast<uint32_t>(std::clamp(c, 0.0, 255.0));
}

}  // namespace

uint32_t palette_rgb(uint8_t colour, uint8_t emphasis) {
  const unsigned hue = colour & 15;
  const unsigned row = (colour >> 4) & 3;
  if (hue >= 14) return 0;
  const double low = kLowLevels[row];
  const double high = kHighLevels[row];

  double y = 0.0;
  double i = 0.0;
  double q = 0.0;
  for (unsigned p = 0; p < 12; ++p) {
    double signal;
    if (hue == 0) {
      signal = high;
    } else if (hue == 13) {
      signal = low;
    } else {
      signal = (hue + p) % 12 < 6 ? high : low;
    }
    bool attenuated = false;
    for (unsigned b = 0; b < 3; ++b) {
      // Several emphasis bits may cover one phase, but the flag attenuates it only once.
      if (((emphasis >> b) & 1) && (4 * b + p) % 12 < 6) attenuated = true;
    }
    if (attenuated) signal *= kEmphasisAttenuation;
    const double s = (signal - kBlackLevel) / kWhiteMinusBlack;
    const double theta = (p + 4) * std::numbers::pi / 6.0;
    y += s;
    i += s * std::cos(theta);
    q += s * std::sin(theta);
  }
  y /= 12.0;
  i /= 12.0;
  q /= 12.0;

  const double r = y + 0.946882 * i + 0.623557 * q;
  const double g = y - 0.274788 * i - 0.635691 * q;
  const double b = y - 1.108545 * i + 1.709007 * q;
  return to_channel(r) | to_channel(g) << 8 | to_channel(b) << 16;
}

}  // namespace nes
