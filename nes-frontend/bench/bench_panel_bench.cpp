// Drawing the developer bench panel over a running game into a 1280x800
// canvas: text, register tables, channel bars and the doubled picture.
//   build/<dir>/nes-frontend/bench/bench-panel-bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/bench_panel.h"
#include "text/font_set.h"

namespace larkspire {
namespace {

std::string rom_path(const char* rel) {
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  return (std::filesystem::path(env ? env : LARKSPIRE_TEST_ROMS_DEFAULT) / rel).string();
}

void BM_BenchPanel(benchmark::State& state) {
  auto built = nes::Nes::from_path(rom_path("nes15-1.0.0/nes15-NTSC.nes"));
  if (!built) {
    state.SkipWithError("test ROM missing (set LARKSPIRE_TEST_ROMS)");
    return;
  }
  nes::Nes console = std::move(*built);
  for (int i = 0; i < 180; ++i) {
    console.step_frame();
    console.discard_samples();
  }
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  std::vector<BenchChannelRow> rows;
  const BenchView view{console, false, "NROM", "none", 60.0988, 2.1, 16.6, uint64_t{0}};
  for (auto _ : state) {
    draw_bench(canvas, view, rows, 0, 0);
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_BenchPanel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
