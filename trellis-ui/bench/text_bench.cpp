// Speed of drawing a screen full of text once its glyphs are cached, and the
// allocations a cached glyph costs (counted by replacing operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "canvas/canvas.h"

namespace {
// Constant-initialized, so allocations made before main already find a valid counter. It covers
// the whole process; a benchmark must take the difference between two readings.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The default array form calls this one, so new[] is counted too. A request for 0 bytes asks
// malloc for 1, since malloc(0) may return null and would then look like running out of memory.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacement pair of the operator above, not a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using trellis::Canvas;
using trellis::FontSet;
using trellis::Rgb;
using trellis::TextStyle;

struct Line {
  std::string text;
  TextStyle style;
  float x, y;
};

// 60 texts of 20 to 40 characters in mixed fonts, sizes and cases.
std::vector<Line> screen_lines() {
  const char* words[] = {"library",   "Super",  "quest",   "save",     "state",  "frame", "pacer", "audio", "ring",
                         "cartridge", "Zapper", "gamepad", "settings", "rewind", "cheat", "slot",  "bench", "river"};
  const float sizes[] = {10.5f, 11, 12.5f, 13, 13.5f, 14, 17, 22, 30};
  std::vector<Line> lines;
  unsigned seed = 12345;
  // The comma operator steps the seed first, then yields 15 of its upper bits (0 to 32767). The
  // fixed seed gives the same texts on each run, which keeps timings comparable.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 60; ++i) {
    const std::size_t len = 20 + next() % 21;
    std::string s;
    while (s.size() < len) {
      if (!s.empty()) s += ' ';
      s += words[next() % std::size(words)];
    }
    // The loop stops after a whole word and may overshoot, so the text is cut back to len, if need
    // be inside a word.
    s.resize(len);
    const auto font = static_cast<std::uint8_t>(i % 7);
    const TextStyle st{sizes[next() % std::size(sizes)], (i % 5 == 0) ? 1.8f : 0.0f, Rgb{26, 26, 26}, font, i % 4 == 0};
    // Two columns, at x 40 and 660, with 30 rows 25.5 apart. The last row is at 30 + 29 * 25.5 =
    // 769.5, still within the canvas height of 800.
    lines.push_back({s, st, 40.0f + static_cast<float>((i % 2) * 620), 30.0f + static_cast<float>(i / 2) * 25.5f});
  }
  return lines;
}

void BM_DrawScreenOfText(benchmark::State& state) {
  Canvas canvas(1280, 800, FontSet::load_builtin());
  const auto lines = screen_lines();
  for (const auto& l : lines) canvas.draw_text(l.x, l.y, l.text, l.style);  // fill the glyph cache
  // Read after the warm-up pass, so allocations made while filling the cache are left out.
  const std::uint64_t before = g_allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (const auto& l : lines) benchmark::DoNotOptimize(canvas.draw_text(l.x, l.y, l.text, l.style));
    ++frames;
  }
  state.counters["allocs_per_screen"] =
      frames ? static_cast<double>(g_allocations.load() - before) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BM_DrawScreenOfText)->Unit(benchmark::kMicrosecond);

void BM_CachedGlyphLookup(benchmark::State& state) {
  FontSet fonts = FontSet::load_builtin();
  // Looks the glyph up once beforehand, so the loop measures only repeated lookups of the same
  // font, size and character.
  fonts.glyph(1, 14, U'a');
  const std::uint64_t before = g_allocations.load();
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fonts.glyph(1, 14, U'a').get());
    ++n;
  }
  state.counters["allocs_per_lookup"] = n ? static_cast<double>(g_allocations.load() - before) / n : 0.0;
}
BENCHMARK(BM_CachedGlyphLookup);

void BM_MeasureCached(benchmark::State& state) {
  FontSet fonts = FontSet::load_builtin();
  const TextStyle st{13.5f, 0, Rgb{}, 3, false};
  const std::string text = "The quick brown fox jumps over the lazy";
  // A first call outside the loop keeps the cost of uncached glyphs out of the timing.
  fonts.measure(st, text);
  for (auto _ : state) benchmark::DoNotOptimize(fonts.measure(st, text));
}
BENCHMARK(BM_MeasureCached);

void BM_LoadBuiltinFonts(benchmark::State& state) {
  for (auto _ : state) {
    // Created inside the loop, so the time includes destroying the set as well as loading it.
    FontSet fonts = FontSet::load_builtin();
    benchmark::DoNotOptimize(&fonts);
  }
}
BENCHMARK(BM_LoadBuiltinFonts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
