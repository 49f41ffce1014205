// Tables of the composite-video picture filter: the signal level every
// colour index puts on the wire at each of the twelve colour-subcarrier
// phases, the carrier itself, and the decoder's scratch and output buffers.
// Built once when the window opens; decoding a frame allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace larkspire {

inline constexpr std::size_t kCompositeColours = 512;
inline constexpr std::size_t kCarrierPhases = 12;
// Samples generated per console line (24 beyond each end of 256 x 8), plus
// the zero that starts every running sum.
inline constexpr std::size_t kNtscSamples = 2096;
inline constexpr std::size_t kNtscSums = kNtscSamples + 1;
inline constexpr std::size_t kNtscWidth = 512;
inline constexpr std::size_t kNtscLines = 240;

struct CompositeTables {
  // composite[n][k]: colour index n (9 bits) at phase k, black 0, white 1.
  std::vector<std::array<float, kCarrierPhases>> composite;
  std::array<float, kCarrierPhases> carrier_cos{};
  std::array<float, kCarrierPhases> carrier_sin{};
  // Decoder scratch: running sums of one line; entry 0 stays 0.
  std::vector<float> luma_sums;
  std::vector<float> i_sums;
  std::vector<float> q_sums;
  // Decoded picture, 512 words 0x00RRGGBB per console line.
  std::vector<uint32_t> ntsc_image;
  // Per colour index, the level and its products with the carrier at each
  // phase, written twice over so a run of samples needs no wrap-around.
  // The products are the same single-precision values the decoder would
  // form sample by sample.
  struct SignalRow {
    std::array<float, 2 * kCarrierPhases> level;
    std::array<float, 2 * kCarrierPhases> cos_level;
    std::array<float, 2 * kCarrierPhases> sin_level;
  };
  std::vector<SignalRow> signal_rows;

  // All tables filled, scratch and output zeroed.
  static CompositeTables build();
};

}  // namespace larkspire
