// The per-frame update on the game and bench screens, the draw's picture
// composition, and the main loop's pure pieces, on our own battery ROM.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/draw.h"
#include "app/main_loop.h"
#include "app/start_game.h"
#include "app/update.h"
#include "base/env_var.h"
#include "session/commands.h"

namespace larkspire::app_update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pause key under the default bindings: it opens the overlay and closes it again. hotkey()
// passes over it, so a test gets an action's other key.
constexpr uint8_t kEscape = 70;

// An App running our showcase game without sound, or none when the ROM
// was not assembled.
// `folder` keeps the slot files a test writes away from the others.
std::optional<App> running_app(const std::string& folder = "update") {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) return std::nullopt;
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / folder;
  fs::create_directories(dir);
  // The game starts from a copy because slot files take their path from the ROM's and land beside
  // it. Overwriting lets a later run use the same folder again.
  fs::copy_file(rom, dir / "showcase.nes", fs::copy_options::overwrite_existing);
  App app;
  app.settings = Settings::defaults();
  app.settings.audio = AudioMode::Off;
  // At 60 frames a second this is over four and a half hours, far more than a test here runs.
  app.settings.autosave_frames = 1'000'000;
  bindings_from_settings(app);
  // Googletest allows one stdout capture at a time, so this one is ended before the result is
  // looked at: both returns leave stdout free for the test's own captures.
  testing::internal::CaptureStdout();
  const bool ok = start_game(app, dir / "showcase.nes", false).has_value();
  testing::internal::GetCapturedStdout();
  if (!ok) return std::nullopt;
  return app;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself. The holder owns the App until the test ends; app is only a reference into
// it.
#define REQUIRE_APP(app)                                                              \
  std::optional<App> app##_holder = running_app();                                    \
  if (!app##_holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)"; \
  App& app = *app##_holder

// Puts the keys in both lists, so code that reads either one sees the press. The rest of the input
// stays at its defaults.
FrameInput keys(std::vector<uint8_t> pressed) {
  FrameInput in;
  in.keys_pressed = pressed;
  in.keys_repeated = pressed;
  return in;
}

TEST(HotkeyActions, ListedOnceInBindingOrder) {
  // Keys 5 and 7 both mean Reset, so pressing all three gives Reset once, then Bench. Keys 1 and 2
  // are bound to nothing and give an empty list.
  const HotkeyList list{{{5, HotkeyAction::Reset}, {6, HotkeyAction::Bench}, {7, HotkeyAction::Reset}}, 9};
  EXPECT_EQ(collect_hotkey_actions(list, {7, 6, 5}),
            (std::vector<HotkeyAction>{HotkeyAction::Reset, HotkeyAction::Bench}));
  EXPECT_TRUE(collect_hotkey_actions(list, {1, 2}).empty());
}

TEST(GameScreen, RunsFramesAndQuitsAfterTheCount) {
  REQUIRE_APP(app);
  AppWindow window;
  // The count is compared with the frames run: two updates leave the app going, and the third sets
  // quit within that same update.
  app.exit_after = 3;
  for (int i = 0; i < 2; ++i) update_frame(app, FrameInput{}, window);
  EXPECT_EQ(app.session->frames_run, 2u);
  EXPECT_FALSE(app.quit);
  update_frame(app, FrameInput{}, window);
  EXPECT_TRUE(app.quit);
}

TEST(GameScreen, PadBitsReachTheConsoleAndTheGame) {
  REQUIRE_APP(app);
  AppWindow window;
  // A 16-bit value carries two pads, the lower-numbered one in its low byte: 0x0201 gives pad 2
  // 0x01 and pad 3 0x02, and 0x4001 below gives pad 0 0x01 and pad 1 0x40. Pads 2 and 3 come from
  // the window, pads 0 and 1 from the frame's input.
  window.buttons34 = 0x0201;
  FrameInput in;
  in.pad_bits = 0x4001;
  update_frame(app, in, window);
  const auto& pads = app.session->nes.bus.controllers.pads;
  EXPECT_EQ(pads[0], 0x01);
  EXPECT_EQ(pads[1], 0x40);
  EXPECT_EQ(pads[2], 0x01);
  EXPECT_EQ(pads[3], 0x02);
  // No Zapper without the setting.
  EXPECT_FALSE(app.session->nes.bus.controllers.light_gun);
  // Holding the input for eight more frames gives the game time to read it and leave its mark in
  // battery RAM, which the bus alone would not do.
  for (int i = 0; i < 8; ++i) update_frame(app, in, window);
  EXPECT_EQ(app.session->nes.bus.board->board().prg_ram[0], 0x80);
}

// The light gun sees the mouse only over a placed picture: before the game
// picture is first drawn (or with the setting off) it reads as unplugged.
TEST(GameScreen, ZapperAimsOnlyAtAPlacedPicture) {
  REQUIRE_APP(app);
  base::Result<AppWindow> opened = [] {
    const base::test::EnvVar driver("SDL_VIDEODRIVER", "dummy");
    return open_window("t", 640, 480, false);
  }();
  ASSERT_TRUE(opened) << opened.error().full();
  AppWindow& window = *opened;
  // The mouse goes in through the window's event handler, not through FrameInput: the updates
  // below get an empty input and must find position and button in the window.
  const auto mouse = [&](int x, int y, bool left) {
    SDL_Event e{};
    e.type = left ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    window.window->handle_event(e, Clock::now());
  };

  struct Case {
    const char* name;
    bool zapper;
    bool placed;
    int mouse_x, mouse_y;
    bool left;
    std::optional<nes::LightGun> gun;
    uint8_t trigger;
  };
  // The picture at (10, 20), twice enlarged.
  const Case cases[] = {
      {"setting off", false, true, 110, 70, true, std::nullopt, 2},
      {"not placed yet", true, false, 110, 70, true, std::nullopt, 2},
      {"aimed", true, true, 110, 70, false, nes::LightGun{50, 25, false}, 0},
      {"fired", true, true, 110, 70, true, nes::LightGun{50, 25, true}, 1},
      {"off the picture", true, true, 5, 5, false, nes::LightGun{0xFFFFFFFF, 0xFFFFFFFF, false}, 0},
  };
  // One app and window serve all the cases, so each sets every value again. A picture dot is the
  // mouse less the corner, over the scale: (110 - 10) / 2 = 50 and (70 - 20) / 2 = 25. The mouse
  // at (5, 5) lies left of and above the corner, so the gun stays plugged in with both coordinates
  // at 0xFFFFFFFF. Without a gun the trigger is 2, otherwise 0 for up and 1 for pulled.
  for (const Case& c : cases) {
    app.settings.zapper = c.zapper;
    window.picture_placed = c.placed;
    window.picture_x = 10;
    window.picture_y = 20;
    window.picture_width = 512;
    window.picture_height = 480;
    window.line_scale = 2;
    mouse(c.mouse_x, c.mouse_y, c.left);
    update_frame(app, FrameInput{}, window);
    EXPECT_EQ(app.session->nes.bus.controllers.light_gun, c.gun) << c.name;
    EXPECT_EQ(app.session->zapper_trigger, c.trigger) << c.name;
  }
}

TEST(GameScreen, PauseKeyPausesAndFrameStepRunsOneFrame) {
  REQUIRE_APP(app);
  AppWindow window;
  // Two states change together here: paused stops the frames, and pause holds the overlay. Closing
  // has to clear both, or the game would run under a menu or stand still without one.
  update_frame(app, keys({kEscape}), window);
  EXPECT_TRUE(app.session->paused);
  EXPECT_TRUE(app.session->pause);
  const uint64_t frames = app.session->frames_run;
  update_frame(app, FrameInput{}, window);
  EXPECT_EQ(app.session->frames_run, frames);
  // Escape again closes the overlay and runs on.
  update_frame(app, keys({kEscape}), window);
  EXPECT_FALSE(app.session->paused);
  EXPECT_FALSE(app.session->pause);
}

TEST(GameScreen, SelectStartHeldPausesOnceAfterOneSecond) {
  REQUIRE_APP(app);
  AppWindow window;
  FrameInput held;
  // Two buttons at once, bits 0x04 and 0x08. The times are handed to update_frame, so the test
  // does not wait for real seconds.
  held.pad_bits = 0x0C;
  const Clock::time_point t0 = Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool paused;
  };
  // The first step starts the hold and the last lands exactly on the limit: 1000 ms already counts
  // as held long enough, 900 ms does not.
  for (const Step& s : {Step{0ms, false}, Step{900ms, false}, Step{1000ms, true}}) {
    update_frame(app, held, window, t0 + s.at);
    EXPECT_EQ(app.session->paused, s.paused) << s.at.count();
  }
  // Closed with the key, still held for ten seconds: no second pause.
  update_frame(app, keys({kEscape}), window, t0 + 1100ms);
  held.keys_pressed.clear();
  update_frame(app, held, window, t0 + 10s);
  EXPECT_FALSE(app.session->paused);
  // The Mode button pauses at once.
  FrameInput mode;
  // Given as a fresh press and not among the held bits, so no hold time applies.
  mode.pad_pressed = {kPadMode};
  update_frame(app, mode, window, t0 + 11s);
  EXPECT_TRUE(app.session->paused);
}

TEST(GameScreen, BenchKeyEntersPausedAndLeavesRunning) {
  REQUIRE_APP(app);
  AppWindow window;
  // Looked up in the bindings, so the test keeps working when the default key changes.
  const uint8_t bench = [&] {
    for (const HotkeyPair& p : app.hotkeys.pairs)
      if (p.action == HotkeyAction::Bench) return p.key;
    return uint8_t{0};
  }();
  // Set while the game screen is still up: entering the bench has to hand the mask to the sound
  // unit.
  app.bench_muted = 0x04;
  update_frame(app, keys({bench}), window);
  EXPECT_EQ(app.screen, Screen::Bench);
  EXPECT_TRUE(app.session->paused);
  EXPECT_EQ(app.session->nes.bus.apu.mute, 0x04);
  update_frame(app, keys({bench}), window);
  EXPECT_EQ(app.screen, Screen::Game);
  EXPECT_FALSE(app.session->paused);
}

// Finds a key for the action by walking the bindings in order, and gives kNoKey when Escape is its
// only key or it has none.
uint8_t hotkey(const App& app, HotkeyAction action) {
  for (const HotkeyPair& p : app.hotkeys.pairs)
    if (p.action == action && p.key != kEscape) return p.key;
  return trellis::kNoKey;
}

// The bench's footer offers F1 and F3: they save and load the current slot
// and say so on standard output, as the bench shows no toasts.
TEST(BenchScreen, SaveAndLoadStateKeys) {
  // Written out because REQUIRE_APP takes the default folder, and this test writes slot files.
  std::optional<App> holder = running_app("bench-slots");
  if (!holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App& app = *holder;
  AppWindow window;
  update_frame(app, keys({hotkey(app, HotkeyAction::Bench)}), window);
  ASSERT_EQ(app.screen, Screen::Bench);
  Session& s = *app.session;
  // The bench is entered paused, so the frames have to be let run before there is a state worth
  // saving.
  s.paused = false;
  for (int i = 0; i < 5; ++i) update_frame(app, FrameInput{}, window);
  const uint64_t saved_at = s.nes.frame_count();
  app.current_slot = 3;

  struct Step {
    HotkeyAction key;
    const char* out;
    const char* err;
  };
  const Step steps[] = {
      {HotkeyAction::SaveState, "state saved to slot 3\n", ""},
      {HotkeyAction::LoadState, "state loaded from slot 3\n", ""},
  };
  for (const Step& step : steps) {
    // Loading is only visible if the console has moved on since the save. The seven frames see to
    // that, and the check stops the test if they did not run.
    if (step.key == HotkeyAction::LoadState) {
      s.paused = false;
      for (int i = 0; i < 7; ++i) update_frame(app, FrameInput{}, window);
      ASSERT_GT(s.nes.frame_count(), saved_at + 1);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    s.paused = true;  // the key's own frame runs nothing more
    update_frame(app, keys({hotkey(app, step.key)}), window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), step.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), step.err);
    EXPECT_EQ(app.screen, Screen::Bench);
    EXPECT_FALSE(s.toast) << "the bench shows no toasts";
  }
  EXPECT_EQ(s.nes.frame_count(), saved_at);
  // Slots count from 1 and the list from 0, so slot 3 is entry 2.
  ASSERT_TRUE(s.slot_list[2]);
  EXPECT_EQ(s.slot_list[2]->frames, saved_at);

  // An empty slot can't be loaded: said on standard error, the game goes on.
  app.current_slot = 4;
  testing::internal::CaptureStderr();
  update_frame(app, keys({hotkey(app, HotkeyAction::LoadState)}), window);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("state load failed: "));
  EXPECT_EQ(s.nes.frame_count(), saved_at);
}

TEST(BenchScreen, ChannelListMovesAndToggles) {
  App app;  // no game: the list still works
  app.screen = Screen::Bench;
  AppWindow window;
  FrameInput up;
  // The list has five channels and wraps both ways: up from 0 goes to 4, and down from 4 goes back
  // to 0.
  up.menu_events = {MenuEvent::Up};
  update_frame(app, up, window);
  EXPECT_EQ(app.bench_channel, 4u);
  FrameInput down;
  down.menu_events = {MenuEvent::Down};
  update_frame(app, down, window);
  EXPECT_EQ(app.bench_channel, 0u);
  // No draw runs here, so the row is placed by hand: its corner at (10, 20), 100 wide and 10 high,
  // for channel 2. The click at (50, 25) falls inside, selects the channel and flips its bit, 1 <<
  // 2 = 0x04; a second click flips it back.
  app.bench_rows = {{10, 20, 100, 10, 2}};
  FrameInput click;
  click.mouse_clicked = true;
  click.mouse_x = 50;
  click.mouse_y = 25;
  update_frame(app, click, window);
  EXPECT_EQ(app.bench_channel, 2u);
  EXPECT_EQ(app.bench_muted, 0x04);
  update_frame(app, click, window);
  EXPECT_EQ(app.bench_muted, 0);
}

TEST(GamePicture, ToastShownForOneAndAHalfSeconds) {
  REQUIRE_APP(app);
  Session& s = *app.session;
  run_frame(s);
  testing::internal::CaptureStdout();
  set_toast_str(s, "RESET");
  testing::internal::GetCapturedStdout();
  // Times are taken from the toast's own start, so both sides of the limit are met exactly and
  // without sleeping.
  const Clock::time_point t = s.toast->shown_at;
  // With something to overlay, the picture is composed in another buffer; with nothing, the
  // console's own frame buffer is handed out. Comparing the pointers tells the two apart.
  std::span<const uint16_t> shown = compose_game_picture(s, t + 1499ms);
  EXPECT_NE(shown.data(), s.nes.bus.ppu.frame_buffer.data());
  EXPECT_TRUE(s.toast);
  // The limit itself is already too late, and composing the picture is what removes the toast from
  // the session.
  shown = compose_game_picture(s, t + 1500ms);
  EXPECT_EQ(shown.data(), s.nes.bus.ppu.frame_buffer.data());
  EXPECT_FALSE(s.toast);
}

TEST(GamePicture, PauseDimsTheGameColours) {
  REQUIRE_APP(app);
  Session& s = *app.session;
  run_frame(s);
  s.pause.emplace();
  std::span<const uint16_t> shown = compose_game_picture(s, Clock::now());
  // 256 by 240 dots. Asserted first because the dot read below, row 230 and column 250, has to lie
  // inside.
  ASSERT_EQ(shown.size(), 61440u);
  // A dot below the menu's panels.
  constexpr std::size_t kBelowMenu = 230 * 256 + 250;
  // Dimming sets one more bit and leaves the dot's colour value below it as it was.
  EXPECT_EQ(shown[kBelowMenu], s.nes.bus.ppu.frame_buffer[kBelowMenu] | 0x200);
}

TEST(MainLoop, DurationsKeepTheirSignificantDigits) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  // The unit is the largest that leaves at least 1 before the point, and closing zeros are
  // dropped: 2'000'000 ns is 2ms, not 2.0ms. Zero stays in nanoseconds.
  for (const Case& c : {Case{1'500'000, "1.5ms"}, Case{2'000'000, "2ms"}, Case{800, "800ns"},
                        Case{1'250'000'000, "1.25s"}, Case{1'500, "1.5µs"}, Case{0, "0ns"}})
    EXPECT_EQ(format_duration(std::chrono::nanoseconds(c.ns)), c.text);
}

TEST(MainLoop, WindowSizeRule) {
  struct Case {
    std::optional<uint32_t> scale;
    PixelAspect aspect;
    bool crop;
    std::optional<WindowSize> saved;
    std::pair<uint32_t, uint32_t> want;
  };
  // A given scale beats the saved size: 256 * 3 * 8 / 7 = 877.7 rounds to 878, and cropping leaves
  // 224 lines, times 3 is 672. Without a scale, a saved size counts from 320 by 240 up; one dot
  // less either way gives 1280 by 800.
  const std::vector<Case> cases = {
      {3, PixelAspect::EightBySeven, true, WindowSize{640, 480}, {878, 672}},
      {2, PixelAspect::Square, false, std::nullopt, {512, 480}},
      {std::nullopt, PixelAspect::Square, false, WindowSize{319, 900}, {1280, 800}},
      {std::nullopt, PixelAspect::Square, false, WindowSize{800, 239}, {1280, 800}},
      {std::nullopt, PixelAspect::Square, false, WindowSize{320, 240}, {320, 240}},
      {std::nullopt, PixelAspect::Square, false, std::nullopt, {1280, 800}},
  };
  for (const Case& c : cases) {
    App app;
    app.settings.pixel_aspect = c.aspect;
    app.settings.crop_overscan = c.crop;
    app.settings.window = c.saved;
    app.scale_given = c.scale.has_value();
    app.fixed_scale = c.scale;
    EXPECT_EQ(initial_window_size(app), c.want);
  }
}

TEST(MainLoop, StatisticsLine) {
  REQUIRE_APP(app);
  Session& s = *app.session;
  for (int i = 0; i < 4; ++i) run_frame(s);
  // Set by hand, as real pacing would differ from run to run. Only the difference of the two times
  // matters: 4 frames over 2 s make 2.00 fps.
  s.pacer.late_frames = 3;
  s.pacer.margin = std::chrono::nanoseconds(1'500'000);
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(statistics_line(s, t0, t0 + 2s),
            "exit after 4 frames in 2.00s (avg 2.00 fps); late frames 3; sleep margin 1.5ms; no audio");
}

}  // namespace
}  // namespace larkspire::app_update_test

// The unity build puts several test files in one unit.
#undef REQUIRE_APP
