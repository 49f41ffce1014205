// Reading index.toml of a large library as the program writes it: the time
// of one read, and the memory it takes at its peak over what was there
// before (measured once per size in a forked process, as "peak_MB"). And
// the end of a scan of such a library: the merge that drops or keeps the
// records of files the scan did not list.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "library/index_files.h"
#include "library/library.h"

namespace {

// Records as a scan and plays leave them: paths in a home folder, tagged
// titles, play times (about 230 bytes of text a record).
std::vector<trellis::IndexEntry> index_records(std::size_t n) {
  std::vector<trellis::IndexEntry> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    trellis::IndexEntry& r = records[i];
    r.path = fmt::format("/home/player/Games/NES/Game {:05} (USA) (Rev 1).nes", i);
    r.size = 262160 + i;
    r.mtime = 1700000000 + static_cast<int64_t>(i);
    r.title = fmt::format("Game {:05}", i);
    r.subtitle = "USA \u00B7 Rev 1";
    r.code = fmt::format("{:08X}", i * 2654435761u % 4294967296u);
    r.save = i % 3 ? "none" : "battery";
    r.rom_len = 262144;
    r.played_secs = i * 37 + 1;
    r.last_played = 1700000000 + static_cast<int64_t>(i);
  }
  return records;
}

std::string index_text(std::size_t n) { return trellis::format_index(index_records(n)); }

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The peak resident memory one read adds, in kB; -1 when it failed. In a
// fork, with the heap's free memory given back and the peak reset first,
// so that neither earlier reads nor the text's making count.
long read_peak_kb(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS");
    const auto records = trellis::read_index(text);
    const long peak = records ? status_kb("VmHWM") - before : -1;
    (void)!::write(fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(fds[1]);
  long peak = -1;
  if (::read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return peak;
}

void BM_ReadIndex(benchmark::State& state) {
  const std::string text = index_text(static_cast<std::size_t>(state.range(0)));
  if (auto first = trellis::read_index(text); !first) {
    state.SkipWithError(first.error().full().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(trellis::read_index(text));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(read_peak_kb(text)) / 1024;
}

BENCHMARK(BM_ReadIndex)->Arg(10000)->Arg(45000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The update that takes a scan's end, on a library without a data folder
// (nothing written): a tenth of the files were not listed, half of those
// never played.
void BM_ScanEnd(benchmark::State& state) {
  std::vector<trellis::IndexEntry> records = index_records(static_cast<std::size_t>(state.range(0)));
  trellis::ScanMessage::Done done;
  done.listed_folders = {"/home/player/Games/NES"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % 10 != 0) done.paths.emplace_back(records[i].path);
    if (i % 20 == 0) records[i].played_secs = records[i].last_played = 0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    trellis::GameLibrary lib;
    lib.folders = done.listed_folders;
    lib.index = records;
    lib.entries = trellis::entries_in_folders(lib.index, lib.folders);
    auto [tx, rx] = trellis::make_channel<trellis::ScanMessage>();
    tx.send(trellis::ScanMessage{done});
    lib.scan_results = std::move(rx);
    state.ResumeTiming();
    lib.update();
    benchmark::DoNotOptimize(lib.index.size());
    state.PauseTiming();
    { auto gone = std::move(lib); }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ScanEnd)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
