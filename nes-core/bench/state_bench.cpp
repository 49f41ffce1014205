// Save and load of a machine's state, per board, on real test ROMs (from
// LARKSPIRE_TEST_ROMS, default ../shared/testroms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/nes.h"

namespace {

std::filesystem::path rom_dir() {
  // An empty variable counts as unset, because `*env` reads its first character.
  if (const char* env = std::getenv("LARKSPIRE_TEST_ROMS"); env && *env) return env;
  return LARKSPIRE_TEST_ROMS_DEFAULT;
}

// A machine some frames into the game, or nothing when the ROM is missing.
std::optional<nes::Nes> machine(const char* rom) {
  auto built = nes::Nes::from_path((rom_dir() / rom).string());
  if (!built) return std::nullopt;
  // Sixty frames run here, outside the timed loops, so the state holds a program under way and not
  // a fresh reset.
  for (int i = 0; i < 60; ++i) built->step_frame();
  built->bus.apu.samples.clear();
  // `*built` is an lvalue, so without the move the whole machine would be copied into the
  // optional.
  return std::move(*built);
}

// Each pass makes a new image and destroys it at the end of the loop body, so both costs are in
// the measured time.
void save(benchmark::State& state, const char* rom) {
  auto nes = machine(rom);
  if (!nes) return state.SkipWithError("test ROM not found");
  size_t bytes = 0;
  for (auto _ : state) {
    auto image = nes->save_state();
    bytes = image.size();
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["image_bytes"] = static_cast<double>(bytes);
}

void load(benchmark::State& state, const char* rom) {
  auto nes = machine(rom);
  if (!nes) return state.SkipWithError("test ROM not found");
  // Taken once, before timing starts. No frame runs between loads, so each pass restores the same
  // image into the same machine.
  const auto image = nes->save_state();
  for (auto _ : state) {
    auto ok = nes->load_state(image);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["image_bytes"] = static_cast<double>(image.size());
}

// The second argument is only the label after the slash, as in save/nrom.
BENCHMARK_CAPTURE(save, nrom, "spritecans-2011/spritecans.nes");
BENCHMARK_CAPTURE(load, nrom, "spritecans-2011/spritecans.nes");
BENCHMARK_CAPTURE(save, nrom_chr_ram, "nes15-1.0.0/nes15-NTSC.nes");
BENCHMARK_CAPTURE(load, nrom_chr_ram, "nes15-1.0.0/nes15-NTSC.nes");
BENCHMARK_CAPTURE(save, mmc1, "instr_test-v5/official_only.nes");
BENCHMARK_CAPTURE(load, mmc1, "instr_test-v5/official_only.nes");
BENCHMARK_CAPTURE(save, mmc3, "mmc3_test_2/rom_singles/4-scanline_timing.nes");
BENCHMARK_CAPTURE(load, mmc3, "mmc3_test_2/rom_singles/4-scanline_timing.nes");

}  // namespace

BENCHMARK_MAIN();
