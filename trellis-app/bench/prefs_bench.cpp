// What the disk flushes of write_atomic cost a battery autosave: the same
// 8 KB write with and without them, in a folder on the build's own disk
// (not /tmp, which may live in memory). The argument is the number of other
// files in the folder (a ROM folder), which the scan for a killed writer's
// leftover temporaries walks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "prefs/write_atomic_detail.h"

namespace {

void write_8k(benchmark::State& state, trellis::detail::Flush flush) {
  auto dir = std::filesystem::path(PREFS_BENCH_DIR) / ("write-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (std::int64_t i = 0; i < state.range(0); ++i) std::ofstream(dir / ("rom" + std::to_string(i) + ".nes"));
  std::vector<std::uint8_t> bytes(8192, 0x5a);
  auto target = dir / "game.sav";
  for (auto _ : state) {
    bytes[state.iterations() % bytes.size()]++;
    if (!trellis::detail::write_atomic(target, bytes, {}, flush)) state.SkipWithError("write failed");
  }
  std::filesystem::remove_all(dir);
}

void BM_WriteAtomic8kFlushed(benchmark::State& state) { write_8k(state, trellis::detail::Flush::Yes); }
void BM_WriteAtomic8kUnflushed(benchmark::State& state) { write_8k(state, trellis::detail::Flush::No); }

BENCHMARK(BM_WriteAtomic8kFlushed)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteAtomic8kUnflushed)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
