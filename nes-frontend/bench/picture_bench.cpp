// Drawing one game frame into a 1280x800 window buffer, per picture filter.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "app/game_picture.h"
#include "ntsc/composite_tables.h"
#include "ntsc/ntsc_filter.h"
#include "pixels/display_palette.h"

namespace larkspire {
namespace {

constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 800;

// A frame with runs of colours, like a game's picture.
std::vector<uint16_t> busy_frame() {
  // The fixed seed gives the same picture on every run and for every filter, so their times can be
  // compared.
  std::mt19937 rng(5);
  std::vector<uint16_t> f(256 * 240);
  // Each value fills four neighbouring pixels. The 61,440 pixels divide evenly by four, so the
  // inner loop ends exactly at the last one.
  for (std::size_t i = 0; i < f.size(); i += 4) {
    const auto v = static_cast<uint16_t>(rng() % 64);
    for (std::size_t k = i; k < i + 4; ++k) f[k] = v;
  }
  return f;
}

void BM_GamePicture(benchmark::State& state) {
  const auto frame = busy_frame();
  // Built before the timed loop, so the cost of making the tables is not counted in the time per
  // frame.
  CompositeTables tables = CompositeTables::build();
  std::vector<uint32_t> out(kW * kH);
  std::vector<uint32_t> previous;
  PictureOptions options;
  // The filter number comes from the Arg of each registration below; ArgName only labels it in the
  // report.
  options.filter = static_cast<uint8_t>(state.range(0));
  const DisplayPalette& palette = palette_table_ntsc();
  for (auto _ : state) {
    auto pl = draw_game_picture(out, kW, kH, frame, options, palette, previous, tables);
    benchmark::DoNotOptimize(pl);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GamePicture)->Arg(kFilterNone)->ArgName("none")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GamePicture)->Arg(kFilterScanlines)->ArgName("scanlines")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GamePicture)->Arg(kFilterFrameBlend)->ArgName("frame_blend")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GamePicture)->Arg(kFilterNtsc)->ArgName("ntsc")->Unit(benchmark::kMicrosecond);

// The composite decode alone, without scaling into the window.
void BM_NtscDecode(benchmark::State& state) {
  const auto frame = busy_frame();
  CompositeTables tables = CompositeTables::build();
  uint8_t phase = 0;
  for (auto _ : state) {
    ntsc_decode(tables, frame, phase);
    // The phase goes 0, 1, 2 and back to 0, so the reported time is an average over all three.
    phase = static_cast<uint8_t>((phase + 1) % 3);
    benchmark::DoNotOptimize(tables.ntsc_image.data());
  }
}
BENCHMARK(BM_NtscDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
