// The VRC7 synthesizer's steps, on each set of instructions this processor
// has, in runs of 16 as a board's level runs take them. Its steps follow
// one another through the modulators' feedback, so the time per step is
// mostly that path's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "mappers/vrc7_fm.h"

namespace {

using nes::FmLaneSet;
using nes::Vrc7Fm;

// The sound register writes of roms' bench-vrc7 (six channels, held notes
// on instruments 1, 3, 5, 7, 10 and 13: feedback, vibrato, tremolo) or of
// held-note-vrc7 (instrument 2 on channel 0).
constexpr std::pair<uint8_t, uint8_t> kSixChannels[] = {
    {0x30, 0x10}, {0x31, 0x32}, {0x32, 0x54}, {0x33, 0x76}, {0x34, 0xA8}, {0x35, 0xDA},
    {0x10, 0xAC}, {0x11, 0xC0}, {0x12, 0x20}, {0x13, 0x58}, {0x14, 0x81}, {0x15, 0x6B},
    {0x20, 0x38}, {0x21, 0x3A}, {0x22, 0x36}, {0x23, 0x1C}, {0x24, 0x3B}, {0x25, 0x37},
};
constexpr std::pair<uint8_t, uint8_t> kHeldNote[] = {{0x30, 0x20}, {0x10, 0x59}, {0x20, 0x39}};

template <size_t N>
void steps(benchmark::State& state, FmLaneSet set, const std::pair<uint8_t, uint8_t> (&writes)[N]) {
  if (!nes::fm_lanes_usable(set)) return state.SkipWithError("instructions not on this processor");
  Vrc7Fm fm(set);
  for (const auto& [reg, value] : writes) fm.write(reg, value);
  float out[16];
  // Past the attacks and decays: the notes are held.
  for (int i = 0; i < 20000; ++i) fm.steps(16, out);
  for (auto _ : state) {
    fm.steps(16, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}

void six_channels(benchmark::State& state, FmLaneSet set) { steps(state, set, kSixChannels); }
void held_note(benchmark::State& state, FmLaneSet set) { steps(state, set, kHeldNote); }

BENCHMARK_CAPTURE(six_channels, plain, FmLaneSet::Plain);
BENCHMARK_CAPTURE(six_channels, avx2, FmLaneSet::Avx2);
BENCHMARK_CAPTURE(six_channels, avx512, FmLaneSet::Avx512);
BENCHMARK_CAPTURE(held_note, plain, FmLaneSet::Plain);
BENCHMARK_CAPTURE(held_note, avx2, FmLaneSet::Avx2);
BENCHMARK_CAPTURE(held_note, avx512, FmLaneSet::Avx512);

}  // namespace
