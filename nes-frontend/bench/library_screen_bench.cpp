// Drawing the library screen at 1280x800: a library of 500 games with
// title pictures, the grid scrolled to the middle and a game selected, as
// every frame on the library draws it (the tray and card thumbnails are
// cached after the first frame, the television picture is copied).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "screens/library_screen.h"

namespace {

trellis::ArtImage picture(uint64_t id) {
  trellis::ArtImage a;
  a.width = 256;
  a.height = 240;
  a.id = id;
  a.rgb.resize(256 * 240 * 3);
  for (std::size_t i = 0; i < a.rgb.size(); ++i) a.rgb[i] = static_cast<uint8_t>(i * 7 + id);
  return a;
}

trellis::GameLibrary big_library(std::size_t n) {
  trellis::GameLibrary lib;
  lib.folders = {"/home/p/Games"};
  for (std::size_t i = 0; i < n; ++i) {
    trellis::LibraryEntry e;
    e.path = fmt::format("/home/p/Games/game{}.nes", i);
    e.title = fmt::format("A Rather Long Game Title {}", i);
    e.subtitle = i % 2 ? "Europe · Rev A" : "";
    e.code = fmt::format("{:08X}", 0x9E3779B9u * (i + 1));
    e.rom_len = 262'160;
    e.save = i % 3 ? "none" : "battery";
    lib.entries.push_back(e);
    lib.art.emplace(e.path, picture(i + 1));
  }
  lib.last_played_path = lib.entries[7].path;
  return lib;
}

void BM_DrawLibrary1280x800(benchmark::State& state) {
  const trellis::GameLibrary lib = big_library(500);
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  larkspire::LibraryScreen s = larkspire::LibraryScreen::create();
  s.select_path(lib.entries[250].path);
  s.card = larkspire::LibraryCard{false, 0, 0, {}, lib.entries[250].path};
  s.favourites = {lib.entries[250].path, lib.entries[251].path};
  larkspire::draw_library(s, canvas, lib);
  s.scroll = s.scroll_target;
  for (auto _ : state) {
    larkspire::draw_library(s, canvas, lib);
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_DrawLibrary1280x800)->Unit(benchmark::kMillisecond);

void BM_DrawEmptyLibrary1280x800(benchmark::State& state) {
  trellis::GameLibrary lib;
  lib.folders = {"/home/p/Games"};
  lib.scanning = true;
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  larkspire::LibraryScreen s = larkspire::LibraryScreen::create();
  for (auto _ : state) {
    larkspire::draw_library(s, canvas, lib);
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_DrawEmptyLibrary1280x800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
