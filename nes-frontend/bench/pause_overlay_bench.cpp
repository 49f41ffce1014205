// Composing the pause overlay onto one frame: the game picture copied into
// the layer, dimmed, and the menu with a page and the hint bar drawn on top.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "app/game_picture.h"
#include "overlay/mod.h"
#include "overlay/pause.h"

namespace larkspire {
namespace {

std::vector<uint16_t> busy_frame() {
  std::mt19937 rng(7);
  std::vector<uint16_t> f(kLayerSize);
  for (auto& v : f) v = static_cast<uint16_t>(rng() % 64);
  return f;
}

std::vector<CheatLine> lines(int n) {
  std::vector<CheatLine> out;
  for (int i = 0; i < n; ++i) out.push_back({"INFINITE LIVES FOR ALL", "SXIOPO", i % 2 == 0, i % 5 == 0});
  return out;
}

void BM_PauseOverlay(benchmark::State& state) {
  const auto frame = busy_frame();
  OverlayLayer layer = new_overlay_layer();
  auto overlay = new_pause_overlay(1, lines(14), lines(30));
  overlay.page = static_cast<PausePage>(state.range(0));
  SlotPreviews previews;
  for (std::size_t i = 0; i < 8; i += 2) {
    previews[i] = SlotPreview{};
    previews[i]->play_seconds = 4000;
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::copy(frame.begin(), frame.end(), layer.begin());
    dim_picture(layer);
    draw_pause_overlay(overlay, layer, previews, now);
    benchmark::DoNotOptimize(layer.data());
  }
}
BENCHMARK(BM_PauseOverlay)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
