// Drawing the save-states screen at 1280x800: a steady frame with the card
// strips cached, and a frame after a slot changed, when all three strips
// are rendered again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "screens/states_screen.h"
#include "text/font_set.h"

namespace larkspire {
namespace {

// Fills five slots with made-up saves. Slot n goes to list[n - 1], so slot 7 sits at index 6, and
// the numbers left out, such as 3 and 6, keep what a new SlotList holds.
trellis::SlotList some_slots() {
  trellis::SlotList list;
  for (uint8_t n : {1, 2, 4, 5, 7}) {
    trellis::SlotInfo s;
    s.slot = n;
    s.path = "/games/Quest of the Benchmark.s" + std::to_string(n) + ".state";
    s.thumbnail.resize(trellis::kThumbnailEntries);
    // Runs of seven equal entries, kept within 0 to 63 by the remainder: for slot 1, entries 0 to
    // 6 are 1 and entries 7 to 13 are 2.
    for (std::size_t i = 0; i < s.thumbnail.size(); ++i) s.thumbnail[i] = static_cast<uint16_t>((i / 7 + n) % 64);
    s.frames = 12'345u * n;
    s.play_seconds = 400u * n;
    s.file_len = 190'000;
    s.saved_at = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}};
    if (n == 5) s.problem = "corrupt state: short file";
    list[n - 1] = std::move(s);
  }
  return list;
}

void BM_StatesScreen(benchmark::State& state) {
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  trellis::SlotList slots = some_slots();
  StatesScreen screen = StatesScreen::open(4);
  screen.mouse_x = 700;
  screen.mouse_y = 300;
  const bool changing = state.range(0) != 0;
  draw_save_states(screen, canvas, {slots, "Quest of the Benchmark", true});
  uint64_t frames = 0;
  for (auto _ : state) {
    // Counting up gives slot 1 a frame count that differs from the last draw: 12345 in the untimed
    // draw, then 1, 2, 3.
    if (changing) slots[0]->frames = ++frames;
    draw_save_states(screen, canvas, {slots, "Quest of the Benchmark", true});
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_StatesScreen)->ArgName("strips_redrawn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
