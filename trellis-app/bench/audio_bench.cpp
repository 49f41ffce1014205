// The audio path's per-frame costs: one device callback and one emulated
// frame's samples into the ring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/output.h"
#include "audio/ring.h"

namespace {

using namespace trellis;

// Each sample advances the phase by 0.13 rad, about 48 samples a cycle, and the peak of 12000
// stays well inside int16 range, so neither the cast nor the negation can overflow. The right
// channel is the left one negated, so the two halves of a frame differ.
std::vector<PackedFrame> tone(std::size_t n) {
  std::vector<PackedFrame> frames;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(i * 0.13)));
    frames.push_back(pack_frame(v, static_cast<std::int16_t>(-v)));
  }
  return frames;
}

// An output as start_audio leaves it, without a device behind it.
AudioOut output(std::uint32_t rate) {
  AudioOut out;
  out.ring = std::make_shared<AudioRing>(rate / 4);
  out.scratch.reserve(4096);
  out.device_rate = rate;
  // The step is 1.0 at 48000 and about 1.088 at 44100, so the two rates of the push benchmark
  // cover both an even and a fractional step.
  out.step = 48000.0 / rate;
  // Playing from the first block, so the device side can drain it.
  out.target = 0;
  return out;
}

template <class T, void (*Fill)(OutputChannels&, std::span<T>)>
void BM_Callback512(benchmark::State& state) {
  auto ring = std::make_shared<AudioRing>(12000);
  ring->apply_start_rule(0);
  ring->set_gain(0.8f);
  const std::vector<PackedFrame> frames = tone(512);
  OutputChannels out{ring, 2};
  std::vector<T> buffer(2 * 512);
  for (auto _ : state) {
    // Refilled before the clock starts: 512 frames go in for a buffer of 512 stereo frames, and
    // the pushes stay out of the measured time.
    for (PackedFrame f : frames) ring->push(f);
    const auto start = std::chrono::steady_clock::now();
    Fill(out, buffer);
    // Keeps the compiler from dropping the writes to a buffer that nothing reads.
    benchmark::DoNotOptimize(buffer.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_Callback512<float, fill_output_f32>)->Name("callback_512_frames/f32")->UseManualTime();
BENCHMARK(BM_Callback512<std::int16_t, fill_output_i16>)->Name("callback_512_frames/i16")->UseManualTime();

void BM_PushSamples800(benchmark::State& state) {
  AudioOut out = output(static_cast<std::uint32_t>(state.range(0)));
  // 800 frames are one sixtieth of a second at 48000.
  const std::vector<PackedFrame> frame = tone(800);
  OutputChannels channels{out.ring, 2};
  std::vector<float> drain(2 * 2048);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    out.push_samples(frame);
    // The time is taken before the drain below, which empties the ring so that each push starts
    // from the same fill.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    while (out.ring->fill() > 0) fill_output_f32(channels, drain);
  }
  state.SetItemsProcessed(state.iterations() * 800);
}
BENCHMARK(BM_PushSamples800)->Name("push_samples_800")->Arg(48000)->Arg(44100)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
