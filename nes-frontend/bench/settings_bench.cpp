// Reading and writing a default settings.toml: the text alone, and the whole
// save with its folder check and atomic write on the build's own disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "settings/settings_read.h"

namespace {

using namespace larkspire;

void BM_ParseDefaultSettings(benchmark::State& state) {
  const auto text = encode_settings(Settings::defaults()).value();
  for (auto _ : state) {
    auto s = settings_from_text(text);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EncodeDefaultSettings(benchmark::State& state) {
  // As read from a file, so the kept table is as full as at start-up.
  const auto s = *settings_from_text(encode_settings(Settings::defaults()).value());
  for (auto _ : state) {
    auto text = encode_settings(s);
    benchmark::DoNotOptimize(text);
  }
}

void BM_ReadSettingsFile(benchmark::State& state) {
  auto dir = std::filesystem::path(SETTINGS_BENCH_DIR) / ("read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  if (auto r = write_settings(Settings::defaults(), dir / "settings.toml"); !r) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto s = parse_settings(dir / "settings.toml");
    benchmark::DoNotOptimize(s);
  }
  std::filesystem::remove_all(dir);
}

void BM_SaveDefaultSettings(benchmark::State& state) {
  auto dir = std::filesystem::path(SETTINGS_BENCH_DIR) / ("save-" + std::to_string(::getpid()));
  const auto s = Settings::defaults();
  for (auto _ : state) {
    if (auto r = write_settings(s, dir / "larkspire" / "settings.toml"); !r) state.SkipWithError("save failed");
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ParseDefaultSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeDefaultSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSettingsFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveDefaultSettings)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
