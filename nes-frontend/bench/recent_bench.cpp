// Reading recent.toml at start-up, with the file as large as its reader
// takes (16 MiB): distinct games (none there to see, as on a drive that is
// away), one game listed over and over, one game reached through 1,000
// linked folders (each told apart by its file), and the same distinct list
// with a key the program never writes, which only the TOML library reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/recent.h"

namespace {

using namespace larkspire;
namespace fs = std::filesystem;

// A game and 1,000 links to its folder, gone when the program ends.
struct BenchDir {
  fs::path path = fs::path(RECENT_BENCH_DIR) / std::to_string(::getpid());
  BenchDir() {
    fs::remove_all(path);
    fs::create_directories(path / "links");
    std::ofstream(path / "game.nes") << "x";
    for (int i = 0; i < 1000; ++i) fs::create_directory_symlink("..", path / "links" / std::to_string(i));
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

// Entries until the text is as large as the reader takes.
template <class PathOf>
std::string fill(PathOf path_of, std::string_view extra = {}) {
  std::string text;
  for (int i = 0;; ++i) {
    const std::string entry =
        fmt::format("[[played]]\npath = \"{}\"\nat = {}\n{}\n", path_of(i), 1700000000 + i, extra);
    if (text.size() + entry.size() > kMaxRecentBytes) return text;
    text += entry;
  }
}

void read_file(benchmark::State& state, const std::string& text) {
  const fs::path file = bench_dir() / "recent.toml";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  std::size_t games = 0;
  for (auto _ : state) {
    const RecentFile read = load_recent(file);
    if (read.left_in_place || read.kept) state.SkipWithError("the file was not read");
    games = read.list.size();
  }
  state.SetLabel(fmt::format("{} bytes, {} games kept", text.size(), games));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RecentDistinctGames(benchmark::State& state) {
  read_file(state, fill([](int i) { return fmt::format("/media/usb/Games/NES/Game {:07} (USA).nes", i); }));
}

void BM_RecentOneGameOverAndOver(benchmark::State& state) {
  const std::string game = (bench_dir() / "game.nes").string();
  read_file(state, fill([&](int) { return game; }));
}

void BM_RecentOneFileThroughLinks(benchmark::State& state) {
  const std::string links = (bench_dir() / "links").string();
  read_file(state, fill([&](int i) { return fmt::format("{}/{}/game.nes", links, i % 1000); }));
}

void BM_RecentReadByTheTomlLibrary(benchmark::State& state) {
  read_file(state,
            fill([](int i) { return fmt::format("/media/usb/Games/NES/Game {:07} (USA).nes", i); }, "note = 1\n"));
}

BENCHMARK(BM_RecentDistinctGames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentOneGameOverAndOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentOneFileThroughLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentReadByTheTomlLibrary)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
