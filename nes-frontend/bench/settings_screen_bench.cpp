// Drawing each settings page at 1280x800 from scratch, as every frame does.
#include <benchmark/benchmark.h>

#include <chrono>

#include "screens/settings_draw.h"

namespace {

using namespace larkspire;

// Times one settings page per run. The Arg values at the registration arrive as state.range(0) and
// go to turn_to, so 0, 1 and 2 are reported as three separate results.
void BM_DrawSettingsPage(benchmark::State& state) {
  Settings settings = Settings::defaults();
  settings.library_folders = {"/home/player/Games/NES", "/media/usb/roms"};
  trellis::KeyBindings keys_p1 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1);
  trellis::KeyBindings keys_p2 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2);
  trellis::PadBindings pads = trellis::PadBindings::with_defaults(trellis::kButtonList);
  HotkeyList hotkeys = hotkeys_from_settings(default_hotkeys());
  const std::vector<std::string> devices{"Built-in Audio Analog Stereo", "USB Headset"};
  SettingsContext ctx{settings, keys_p1, keys_p2, pads, hotkeys, devices};
  SettingsScreen screen = SettingsScreen::create();
  screen.turn_to(static_cast<std::uint64_t>(state.range(0)));
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  // One time point serves the warm-up and the timed draws, so whatever the drawing works out from
  // the clock stays the same between iterations.
  const auto now = std::chrono::steady_clock::now();
  draw_settings(screen, canvas, ctx, now);  // fills the glyph cache, as the first frame does
  for (auto _ : state) {
    draw_settings(screen, canvas, ctx, now);
    // Hands the pixel pointer to the benchmark library so that the compiler cannot treat the
    // drawing as unused and drop it.
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_DrawSettingsPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
