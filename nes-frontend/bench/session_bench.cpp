// The game session's per-frame costs: one emulated frame, a rewind snapshot
// (save state plus delta), and frames with rewind and run-ahead switched on.
//   build/<dir>/nes-frontend/bench/session-bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/rewind.h"
#include "session/session.h"

namespace {

std::string rom_path(const char* rel) {
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  return (std::filesystem::path(env ? env : LARKSPIRE_TEST_ROMS_DEFAULT) / rel).string();
}

constexpr const char* kGame = "nes15-1.0.0/nes15-NTSC.nes";

// The machine after a few seconds of play, so states carry real content.
bool warm_machine(benchmark::State& state, nes::Nes*& out, std::optional<nes::Nes>& holder) {
  auto built = nes::Nes::from_path(rom_path(kGame));
  if (!built) {
    state.SkipWithError("test ROM missing (set LARKSPIRE_TEST_ROMS)");
    return false;
  }
  holder.emplace(std::move(*built));
  for (int i = 0; i < 180; ++i) {
    holder->step_frame();
    holder->discard_samples();
  }
  out = &*holder;
  return true;
}

void BM_EmulatedFrame(benchmark::State& state) {
  std::optional<nes::Nes> holder;
  nes::Nes* nes = nullptr;
  if (!warm_machine(state, nes, holder)) return;
  for (auto _ : state) {
    nes->step_frame();
    nes->discard_samples();
  }
}
BENCHMARK(BM_EmulatedFrame)->Unit(benchmark::kMicrosecond);

// What run_frame adds every second frame: the save state and its delta.
void BM_RewindSnapshot(benchmark::State& state) {
  std::optional<nes::Nes> holder;
  nes::Nes* nes = nullptr;
  if (!warm_machine(state, nes, holder)) return;
  larkspire::RewindHistory history;
  history.set_capacity(300);
  for (auto _ : state) {
    state.PauseTiming();
    nes->step_frame();
    nes->step_frame();
    nes->discard_samples();
    state.ResumeTiming();
    history.record(nes->save_state());
  }
  state.counters["delta_bytes"] = static_cast<double>(history.deltas.empty() ? 0 : history.deltas.back().size());
  state.counters["state_bytes"] = static_cast<double>(history.kept ? history.kept->size() : 0);
}
BENCHMARK(BM_RewindSnapshot)->Unit(benchmark::kMicrosecond);

void BM_SaveAndLoadState(benchmark::State& state) {
  std::optional<nes::Nes> holder;
  nes::Nes* nes = nullptr;
  if (!warm_machine(state, nes, holder)) return;
  for (auto _ : state) {
    const std::vector<uint8_t> image = nes->save_state();
    benchmark::DoNotOptimize(nes->load_state(image).has_value());
  }
}
BENCHMARK(BM_SaveAndLoadState)->Unit(benchmark::kMicrosecond);

// Whole session frames: plain, with a rewind history, with run-ahead.
void BM_SessionFrame(benchmark::State& state) {
  auto session = larkspire::open_game(rom_path(kGame), larkspire::AudioMode::Off, std::nullopt, 10);
  if (!session) {
    state.SkipWithError("test ROM missing (set LARKSPIRE_TEST_ROMS)");
    return;
  }
  session->autosave_interval = 1u << 30;
  session->rewind_history.set_capacity(static_cast<uint64_t>(state.range(0)));
  session->run_ahead = static_cast<uint8_t>(state.range(1));
  for (int i = 0; i < 180; ++i) larkspire::run_frame(*session);
  for (auto _ : state) larkspire::run_frame(*session);
}
BENCHMARK(BM_SessionFrame)
    ->ArgNames({"rewind", "run_ahead"})
    ->Args({0, 0})
    ->Args({300, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
