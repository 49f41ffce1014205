// When the window gets a new picture while no game runs: the gate's
// decisions on their own, then the real loop on SDL's dummy driver, where
// each thing that changes the picture makes one new present and nothing
// else makes any.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/draw.h"
#include "app/main_loop.h"
#include "app/pause_menu.h"
#include "app/redraw.h"
#include "app/start_game.h"
#include "base/env_var.h"
#include "overlay/pause.h"
#include "pixels/display_palette.h"
#include "session/commands.h"

namespace larkspire::app_redraw_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Clock::duration kRefresh = 16ms;
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

struct GateCase {
  const char* name;
  std::function<void(RedrawGate&)> before;  // the gate's history, from kT0
  Clock::duration at;                       // when it is asked, after kT0
  bool looks;
  Clock::duration wakes;  // when it asks to be woken, after kT0 (not held)
};

TEST(RedrawGate, LooksOnlyAfterSomethingMayHaveChangedAndOnceARefresh) {
  const auto looked = [](bool presented) {
    return [presented](RedrawGate& g) {
      ASSERT_TRUE(g.look_now(kT0, kRefresh));
      g.looked(presented, kT0);
    };
  };
  const auto then = [](std::function<void(RedrawGate&)> a, std::function<void(RedrawGate&)> b) {
    return [a, b](RedrawGate& g) {
      a(g);
      b(g);
    };
  };
  const GateCase cases[] = {
      {"a new gate looks at once", [](RedrawGate&) {}, 0ms, true, 0ms},
      {"an unchanged picture is left alone", looked(false), 50ms, false, 50ms + RedrawGate::kPoll},
      {"a changed picture is looked at again one refresh later", looked(true), 10ms, false, kRefresh},
      {"... and then", looked(true), kRefresh, true, kRefresh},
      {"input within a refresh waits for its end", then(looked(false), [](RedrawGate& g) { g.pending = true; }), 5ms,
       false, kRefresh},
      {"input later looks at once", then(looked(false), [](RedrawGate& g) { g.pending = true; }), 40ms, true, 40ms},
      {"a timed change is waited for", then(looked(false), [](RedrawGate& g) { g.due = kT0 + 70ms; }), 30ms, false,
       70ms},
      {"... and looked at when it comes", then(looked(false), [](RedrawGate& g) { g.due = kT0 + 70ms; }), 70ms, true,
       70ms},
      {"the wall clock's texts are looked at each minute", looked(false), RedrawGate::kWallClock, true,
       RedrawGate::kWallClock},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    RedrawGate g;
    c.before(g);
    const Clock::time_point now = kT0 + c.at;
    EXPECT_EQ(g.look_now(now, kRefresh), c.looks);
    EXPECT_EQ(g.wake_at(now, kRefresh, false), kT0 + std::max<Clock::duration>(c.wakes, c.at));
  }
}

TEST(RedrawGate, HeldInputWakesEveryRefreshWithoutLooking) {
  RedrawGate g;
  ASSERT_TRUE(g.look_now(kT0, kRefresh));
  g.looked(false, kT0);
  EXPECT_EQ(g.wake_at(kT0 + 1s, kRefresh, true), kT0 + 1s + kRefresh);
  EXPECT_FALSE(g.look_now(kT0 + 1s + kRefresh, kRefresh));
}

using base::test::EnvVar;

// The real program on SDL's dummy drivers: the application built as the
// command line builds it, on a library folder with our showcase game, its
// window, and the main loop run an iteration at a time.
class RestingLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
    if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
    dir_ = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / "redraw" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "games");
    rom_ = dir_ / "games" / "showcase.nes";
    fs::copy_file(rom, rom_);
    env_.emplace_back("SDL_VIDEODRIVER", "dummy");
    env_.emplace_back("SDL_AUDIODRIVER", "dummy");
    env_.emplace_back("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.emplace_back("XDG_DATA_HOME", (dir_ / "data").string());
    Cli cli;
    cli.library = {(dir_ / "games").string()};
    cli.no_audio = true;
    testing::internal::CaptureStdout();
    base::Result<App> app = App::create(cli);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(app) << app.error().full();
    app_.emplace(std::move(*app));
    base::Result<AppWindow> window = open_window("Larkspire", 1280, 800, false);
    ASSERT_TRUE(window) << window.error().full();
    window_.emplace(std::move(*window));
  }

  // One iteration of the main loop, sleep included; false when it ended.
  bool step() {
    const bool ended = run_iteration(*app_, *window_, pads_, loop_);
    EXPECT_FALSE(ended);
    return !ended;
  }
  // Iterations until `done` holds (at most 200, some 20 s at rest).
  bool step_until(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i)
      if (!step()) return false;
    return done();
  }
  // New presents over `n` iterations.
  uint64_t presents_over(int n) {
    const uint64_t before = window_->presents;
    for (int i = 0; i < n; ++i) step();
    return window_->presents - before;
  }
  // Runs until nothing is left moving or pending (a pushed event is taken
  // in by the first iterations).
  void settle() {
    step();
    step();
    step_until([&] { return !loop_.gate.pending && !loop_.gate.moving; });
  }
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // The pointer moved over nothing: a look at the picture, which by itself
  // changes nothing.
  void nudge() {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window_->window->handle());
    e.motion.x = 4;
    e.motion.y = 4 + static_cast<int>(nudges_++ % 2);
    push(e);
  }
  uint64_t nudges_ = 0;
  uint32_t shown(uint32_t x, uint32_t y) const { return window_->shown.at(static_cast<std::size_t>(y) * 1280 + x); }

  fs::path dir_;
  fs::path rom_;
  std::deque<EnvVar> env_;
  std::optional<App> app_;
  std::optional<AppWindow> window_;
  trellis::Pads pads_;
  LoopState loop_;
};

TEST_F(RestingLoop, TheLibraryShowsItsCaptureThenRestsAndAnswersEachChange) {
  // The library's scan and title capture finish on their own threads: the
  // window shows the captured title screen (our game's blue) on the
  // television without any input, and then rests.
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  ASSERT_TRUE(step_until([&] { return !window_->shown.empty() && shown(828 + 128, 154 + 120) == blue; }))
      << "the finished capture never reached the window";
  settle();
  EXPECT_EQ(presents_over(5), 0u) << "an idle library presents";

  struct Trigger {
    const char* name;
    std::function<void()> make;
    bool presents;
  };
  const uint32_t id = SDL_GetWindowID(window_->window->handle());
  const Trigger triggers[] = {
      {"the pointer moving over nothing", [&] { nudge(); }, false},
      {"a typed letter (FIND)",
       [&] {
         SDL_Event e{};
         e.type = SDL_TEXTINPUT;
         e.text.windowID = id;
         std::strcpy(e.text.text, "x");
         push(e);
       },
       true},
      {"the window exposed",
       [&] {
         SDL_Event e{};
         e.type = SDL_WINDOWEVENT;
         e.window.windowID = id;
         e.window.event = SDL_WINDOWEVENT_EXPOSED;
         push(e);
       },
       true},
      {"the window resized", [&] { SDL_SetWindowSize(window_->window->handle(), 1000, 700); }, true},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.name);
    t.make();
    const uint64_t before = window_->presents;
    settle();
    if (t.presents) {
      EXPECT_GE(window_->presents - before, 1u);
    } else {
      EXPECT_EQ(window_->presents - before, 0u);
    }
    EXPECT_EQ(presents_over(3), 0u) << "presents go on afterwards";
  }
  EXPECT_EQ(window_->shown.size(), 1000u * 700u) << "the last picture has the window's new size";
}

TEST_F(RestingLoop, APausedGameChangesOnlyWhenATimedTextRunsOut) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(*app_, rom_, false));
  testing::internal::GetCapturedStdout();
  // Playing, every iteration presents a frame.
  EXPECT_EQ(presents_over(5), 5u);
  Session& s = *app_->session;
  s.paused = true;
  settle();
  EXPECT_EQ(presents_over(5), 0u) << "a paused game presents";
  // The title says so within its half-second refresh, with no input.
  EXPECT_TRUE(step_until([&] { return window_->window->title().find("[PAUSED]") != std::string::npos; }))
      << window_->window->title();

  // Each shown (with the input that shows it) with 300 ms left to run.
  struct Timed {
    const char* name;
    std::function<void()> show;
    std::function<bool()> still_held;  // in the application's state
  };
  const Timed timed[] = {
      {"a toast",
       [&] {
         set_toast_str(s, "RESET");
         s.toast->shown_at -= 1200ms;
       },
       [&] { return s.toast.has_value(); }},
      {"a notice",
       [&] {
         testing::internal::CaptureStdout();
         raise_notice(s, ".SAV IS A LINK: AUTOSAVE OFF");
         testing::internal::GetCapturedStdout();
         s.notices.front().seen = 1200ms;
       },
       [&] { return !s.notices.empty(); }},
      {"a message of the pause menu",
       [&] {
         open_pause_menu(*app_);
         s.pause->message = OverlayMessage{"SAVED TO SLOT 1", Clock::now() - 1200ms};
       },
       [&] { return s.pause && s.pause->message.has_value(); }},
      {"a keycap's flash on the settings screen",
       [&] {
         open_settings(*app_, Screen::Game);
         app_->settings_screen.flashes.push_back({KeycapId{kColumnKey, 0, 0x01}, Clock::now() + 50ms});
       },
       [&] { return !app_->settings_screen.flashes.empty(); }},
  };
  for (const Timed& t : timed) {
    SCOPED_TRACE(t.name);
    t.show();
    nudge();
    const uint64_t before = window_->presents;
    settle();
    ASSERT_TRUE(t.still_held());
    EXPECT_EQ(window_->presents - before, 1u) << "not shown, or shown more than once";
    ASSERT_TRUE(step_until([&] { return !t.still_held(); }));
    settle();
    EXPECT_EQ(window_->presents - before, 2u) << "its end is not shown, or shown more than once";
    EXPECT_EQ(presents_over(3), 0u);
  }
}

// A notice's time stops while another screen shows: back on the game it
// is on the picture for the rest of its time.
TEST_F(RestingLoop, ANoticeWaitsWhileAnotherScreenShows) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(*app_, rom_, false));
  raise_notice(*app_->session, "CHEATS FILE IS A LINK: NOT USED");
  testing::internal::GetCapturedStdout();
  Session& s = *app_->session;
  s.paused = true;
  settle();
  ASSERT_FALSE(s.notices.empty());
  ASSERT_TRUE(s.notices.front().since) << "on the picture";
  open_settings(*app_, Screen::Game);
  settle();
  std::this_thread::sleep_for(1600ms);
  settle();
  ASSERT_FALSE(s.notices.empty()) << "ran out behind the settings screen";
  EXPECT_LT(s.notices.front().seen, 1500ms);
  app_->screen = Screen::Game;
  nudge();
  settle();
  ASSERT_FALSE(s.notices.empty());
  EXPECT_TRUE(s.notices.front().since) << "back on the picture";
  EXPECT_TRUE(step_until([&] { return s.notices.empty(); }));
}

TEST_F(RestingLoop, TheButtonThatClosesThePauseMenuPressesNothingInTheGame) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(*app_, rom_, false));
  testing::internal::GetCapturedStdout();
  Session& s = *app_->session;
  open_pause_menu(*app_);
  settle();
  const auto key = [&](uint32_t type) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(window_->window->handle());
    e.key.keysym.scancode = SDL_SCANCODE_X;  // player 1's B
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  };
  // B closes the menu and is still held while the game runs on.
  key(SDL_KEYDOWN);
  ASSERT_TRUE(step_until([&] { return !s.pause && !s.paused; }));
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(s.nes.bus.controllers.pads[0] & 0x02, 0) << "the B that closed the menu reached the game";
  // Released and pressed again, it is the game's.
  key(SDL_KEYUP);
  step();
  step();
  key(SDL_KEYDOWN);
  EXPECT_TRUE(step_until([&] { return (s.nes.bus.controllers.pads[0] & 0x02) != 0; }));
}

}  // namespace
}  // namespace larkspire::app_redraw_test
