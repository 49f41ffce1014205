// The game library's costly steps: scanning a folder of 2,000 ROM files
// from cold (nothing known: every file is read and described) and from a
// warm index (every file reused from index.toml), alone and as a whole
// library open up to the merged end of the scan; and one title capture of
// 600 frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "glue/nes_system.h"
#include "library/library.h"
#include "library/scan.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 2000;

fs::path bench_dir() { return fs::path(LIBRARY_BENCH_DIR); }

// 2,000 distinct NROM images (16 KB PRG, 8 KB CHR), made once.
const fs::path& rom_folder() {
  static const fs::path folder = [] {
    const fs::path dir = bench_dir() / "roms";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<char> image(16 + 16384 + 8192, 0);
    const char header[16] = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0};
    std::copy(std::begin(header), std::end(header), image.begin());
    for (int i = 0; i < kFiles; ++i) {
      image[16] = static_cast<char>(i & 0xFF);
      image[17] = static_cast<char>(i >> 8);
      std::ofstream(dir / ("Game " + std::to_string(i) + " (USA) (Rev 1).nes"), std::ios::binary)
          .write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    return dir;
  }();
  return folder;
}

// Runs the scan body on this thread and drains what it sent.
size_t run_scan(std::vector<trellis::IndexEntry> known, trellis::PathSet systems,
                const std::shared_ptr<const trellis::GameSystem>& system) {
  auto [tx, rx] = trellis::make_channel<trellis::ScanMessage>();
  trellis::library_scan_thread({rom_folder()}, std::move(known), std::move(systems), system, std::move(tx), {});
  size_t n = 0;
  while (rx.try_recv()) ++n;
  return n;
}

// The index and systems rows a first scan leaves behind.
std::pair<std::vector<trellis::IndexEntry>, trellis::PathSet> warm_state(
    const std::shared_ptr<const trellis::GameSystem>& system) {
  auto [tx, rx] = trellis::make_channel<trellis::ScanMessage>();
  trellis::library_scan_thread({rom_folder()}, {}, {}, system, std::move(tx), {});
  std::vector<trellis::IndexEntry> known;
  trellis::PathSet systems;
  while (auto m = rx.try_recv()) {
    if (auto* e = std::get_if<trellis::ScanMessage::Entry>(&m->value)) {
      trellis::IndexEntry r;
      r.assign_from(e->entry);
      known.push_back(std::move(r));
      systems.insert(e->entry.path);
    }
  }
  return {std::move(known), std::move(systems)};
}

void BM_ScanCold(benchmark::State& state) {
  auto system = std::make_shared<larkspire::NesSystem>();
  rom_folder();
  for (auto _ : state) benchmark::DoNotOptimize(run_scan({}, {}, system));
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond);

void BM_ScanWarm(benchmark::State& state) {
  auto system = std::make_shared<larkspire::NesSystem>();
  const auto [known, systems] = warm_state(system);
  for (auto _ : state) benchmark::DoNotOptimize(run_scan(known, systems, system));
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond);

// A whole library: open (reading index.toml), scan, merge every message,
// write both files at the end. The art thread is left nothing to do: its
// captures folder holds nothing, so it would capture; it is stopped when
// the library is released, outside the timed part.
void library_open_to_done(benchmark::State& state, bool warm) {
  auto system = std::make_shared<larkspire::NesSystem>();
  const fs::path data = bench_dir() / (warm ? "data-warm" : "data-cold");
  fs::remove_all(data);
  if (warm) {
    auto lib = trellis::GameLibrary::open({rom_folder()}, data, system);
    while (lib.scanning) lib.update();
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      fs::remove(data / "index.toml");
      fs::remove(data / "systems.toml");
      state.ResumeTiming();
    }
    auto lib = trellis::GameLibrary::open({rom_folder()}, data, system);
    while (lib.scanning) {
      lib.update();
      std::this_thread::yield();
    }
    benchmark::DoNotOptimize(lib.entries.size());
    state.PauseTiming();
    { auto gone = std::move(lib); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
void BM_LibraryOpenCold(benchmark::State& state) { library_open_to_done(state, false); }
void BM_LibraryOpenWarm(benchmark::State& state) { library_open_to_done(state, true); }
BENCHMARK(BM_LibraryOpenCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryOpenWarm)->Unit(benchmark::kMillisecond);

void BM_TitleCapture(benchmark::State& state) {
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  const fs::path rom = fs::path(env && *env ? env : LARKSPIRE_TEST_ROMS_DEFAULT) / "240pee" / "240pee.nes";
  if (!fs::exists(rom)) {
    state.SkipWithError("test ROM 240pee/240pee.nes not found (set LARKSPIRE_TEST_ROMS)");
    return;
  }
  const larkspire::NesSystem system;
  const fs::path png = bench_dir() / "captures" / "capture.png";
  for (auto _ : state) {
    auto art = system.capture_label_art(rom, png, {});
    if (!art) state.SkipWithError(art.error().full().c_str());
    benchmark::DoNotOptimize(art);
  }
}
BENCHMARK(BM_TitleCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
