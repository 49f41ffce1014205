// A running game with cheats installed, by the number of codes: a cheats
// file of some 3 MB holds about 50,000. Frames of nes15 (from
// LARKSPIRE_TEST_ROMS, default ../shared/testroms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "core/nes.h"

namespace {

std::filesystem::path rom_dir() {
  if (const char* env = std::getenv("LARKSPIRE_TEST_ROMS"); env && *env) return env;
  return LARKSPIRE_TEST_ROMS_DEFAULT;
}

// Codes as a big cheats file has them: letter codes over the ROM, most
// with a compare byte, and RAM pokes.
std::vector<nes::Cheat> codes(size_t n) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::vector<nes::Cheat> list;
  for (size_t i = 0; i < n; ++i) {
    nes::Cheat c;
    if (i % 4 == 0) {
      c.address = static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(0, 0x7FF)(rng));
    } else {
      c.address = static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(0x8000, 0xFFFF)(rng));
      if (i % 4 != 1) c.compare = static_cast<uint8_t>(byte(rng));
    }
    c.value = static_cast<uint8_t>(byte(rng));
    list.push_back(c);
  }
  return list;
}

void frames_with_cheats(benchmark::State& state) {
  auto built = nes::Nes::from_path((rom_dir() / "nes15-1.0.0/nes15-NTSC.nes").string());
  if (!built) return state.SkipWithError("test ROM not found");
  nes::Nes& nes = *built;
  nes.bus.cheats = codes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    nes.step_frame();
    nes.discard_samples();
  }
  state.SetItemsProcessed(state.iterations());  // frames
}

BENCHMARK(frames_with_cheats)->Arg(0)->Arg(1)->Arg(100)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
