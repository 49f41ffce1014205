// The built-in cheat list: the one-time inflate at the first lookup, and a
// lookup that scans the whole list (a game near the end, and one not in it).
#include <benchmark/benchmark.h>

#include "cheatdb/cheatdb.h"

namespace {

void BM_CheatListInflate(benchmark::State& state) {
  auto stream = larkspire::builtin_cheat_stream();
  for (auto _ : state) {
    auto text = larkspire::inflate_cheat_text(stream, 16u << 20);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CheatListInflate)->Unit(benchmark::kMillisecond);

void BM_CheatLookupUnknownGame(benchmark::State& state) {
  larkspire::load_cheat_database();
  for (auto _ : state) {
    auto found = larkspire::find_builtin_cheats(0x01234567, "roms/Not A Game.nes");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CheatLookupUnknownGame)->Unit(benchmark::kMicrosecond);

void BM_CheatLookupByName(benchmark::State& state) {
  larkspire::load_cheat_database();
  for (auto _ : state) {
    auto found = larkspire::find_builtin_cheats(0x01234567, "roms/10-Yard Fight (USA, Europe).nes");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CheatLookupByName)->Unit(benchmark::kMicrosecond);

void BM_CheatLookupByCrc(benchmark::State& state) {
  larkspire::load_cheat_database();
  for (auto _ : state) {
    auto found = larkspire::find_builtin_cheats(0x3D564757, "roms/x.nes");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CheatLookupByCrc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
