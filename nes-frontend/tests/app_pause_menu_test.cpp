// The pause menu in the running game: opened by the pause key, its actions
// carried out on the session and the App (slots, cheats, reset, screens,
// quit), and the start-up pieces around it (--slot, the cheats notice), on
// our own showcase ROM.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/draw.h"
#include "app/pause_menu.h"
#include "app/start_game.h"
#include "app/update.h"
#include "app_test_support.h"
#include "overlay/mod.h"
#include "session/cheat_commands.h"
#include "session/commands.h"

namespace larkspire::app_pause_menu_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using E = MenuEvent;

constexpr uint8_t kEscape = 70;
constexpr uint8_t kEnter = 69;
constexpr uint8_t kF2 = 37;
constexpr uint8_t kN = 23;
constexpr uint8_t kF12 = 47;
// Where the showcase game keeps its B-switched backdrop flag.
constexpr uint16_t kGreenFlag = 0x12;

// A folder of each test's own: the tests may run in parallel processes.
fs::path game_dir() {
  return fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / "pause_menu" /
         testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Our showcase game in a fresh folder of its own (no slots, no cheats file).
std::optional<fs::path> fresh_rom() {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) return std::nullopt;
  fs::remove_all(game_dir());
  fs::create_directories(game_dir());
  fs::copy_file(rom, game_dir() / "showcase.nes");
  return game_dir() / "showcase.nes";
}

std::optional<App> started(const fs::path& rom) {
  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  const bool ok = start_game(app, rom, false).has_value();
  testing::internal::GetCapturedStdout();
  if (!ok) return std::nullopt;
  // The game sets up its picture and starts reading the pad a few frames in.
  for (int i = 0; i < 6; ++i) run_frame(*app.session);
  return app;
}

#define REQUIRE_ROM(rom)                                                              \
  std::optional<fs::path> rom##_holder = fresh_rom();                                 \
  if (!rom##_holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)"; \
  const fs::path& rom = *rom##_holder

#define REQUIRE_APP(app)                                \
  REQUIRE_ROM(app##_rom);                               \
  std::optional<App> app##_holder = started(app##_rom); \
  ASSERT_TRUE(app##_holder);                            \
  App& app = *app##_holder

FrameInput events(std::vector<E> ev) {
  FrameInput in;
  in.menu_events = std::move(ev);
  return in;
}

FrameInput keys(std::vector<uint8_t> pressed) {
  FrameInput in;
  in.keys_pressed = pressed;
  in.keys_repeated = pressed;
  return in;
}

// `n` frames of one event each, then an Accept.
std::vector<FrameInput> moves(E e, int n) {
  std::vector<FrameInput> out(static_cast<std::size_t>(n), events({e}));
  out.push_back(events({E::Accept}));
  return out;
}

FrameInput typed(std::u32string text) {
  FrameInput in;
  in.typed.assign(text.begin(), text.end());
  return in;
}

// One update; its standard output is returned.
std::string step(App& app, const FrameInput& in) {
  AppWindow window;
  testing::internal::CaptureStdout();
  update_frame(app, in, window);
  return testing::internal::GetCapturedStdout();
}

// Frames with B held, then released: the game switches its backdrop.
void press_b(App& app) {
  FrameInput held;
  held.pad_bits = 0x02;
  step(app, held);
  step(app, held);
  step(app, FrameInput{});
}

uint8_t green(const App& app) { return app.session->nes.bus.ram[kGreenFlag]; }

TEST(PauseMenu, OpensOnTheCurrentSlotAndClosesOnEveryWayOut) {
  struct Case {
    const char* name;
    std::vector<FrameInput> frames;  // after opening
    bool paused;                     // afterwards
  };
  const std::vector<Case> cases = {
      {"B on the main menu", {events({E::Back})}, false},
      {"Accept on RESUME", {events({E::Accept})}, false},
      {"Start (Confirm) on RESUME", {events({E::Start, E::Confirm})}, false},
      {"pause key on a slot page", {events({E::Down, E::Accept}), keys({kEscape})}, false},
      {"pause key on the add-code form is typing",
       {events({E::Down}), events({E::Down}), events({E::Down}), events({E::Accept}), events({E::Accept}),
        keys({kEscape})},
       true},
      {"Up wraps to QUIT, Down back to RESUME", {events({E::Up}), events({E::Down}), events({E::Accept})}, false},
  };
  for (const Case& c : cases) {
    REQUIRE_APP(app);
    app.current_slot = 7;
    step(app, keys({kEscape}));
    ASSERT_TRUE(app.session->pause) << c.name;
    EXPECT_EQ(app.session->pause->chosen_slot(), 7) << c.name;
    for (const FrameInput& f : c.frames) step(app, f);
    EXPECT_EQ(app.session->paused, c.paused) << c.name;
    EXPECT_EQ(app.session->pause.has_value(), c.paused) << c.name;
  }
}

TEST(PauseMenu, SaveThenLoadBringsTheGameBack) {
  REQUIRE_APP(app);
  step(app, FrameInput{});
  ASSERT_EQ(green(app), 0);

  // SAVE STATE, slot 2 (Right from slot 1), Accept: the overlay stays with its message.
  step(app, keys({kEscape}));
  step(app, events({E::Down, E::Accept}));
  step(app, events({E::Right}));
  const std::string saved = step(app, events({E::Accept}));
  ASSERT_TRUE(app.session->pause);
  ASSERT_TRUE(app.session->pause->message);
  EXPECT_EQ(app.session->pause->message->text, "SAVED TO SLOT 2");
  EXPECT_EQ(app.current_slot, 2);
  EXPECT_TRUE(fs::exists(game_dir() / "showcase.s2.state"));
  EXPECT_TRUE(app.session->slot_list[1]);

  // Play on: B switches the game to green.
  step(app, events({E::Back}));
  step(app, events({E::Back}));
  ASSERT_FALSE(app.session->paused);
  press_b(app);
  ASSERT_EQ(green(app), 1);

  // LOAD STATE on empty slot 1 does nothing; on slot 2 it loads and plays on.
  step(app, keys({kEscape}));
  for (const FrameInput& f : moves(E::Down, 2)) step(app, f);
  ASSERT_EQ(app.session->pause->page, PausePage::LoadSlot);
  step(app, events({E::Left}));
  step(app, events({E::Accept}));
  ASSERT_TRUE(app.session->pause);
  EXPECT_EQ(green(app), 1);
  step(app, events({E::Right}));
  const std::string out = step(app, events({E::Accept}));
  EXPECT_NE(out.find("state loaded from slot 2\n"), std::string::npos) << out;
  EXPECT_FALSE(app.session->pause);
  EXPECT_FALSE(app.session->paused);
  EXPECT_EQ(green(app), 0);
}

// The hint bar as drawn while the menu's message shows.
std::vector<uint16_t> hint_bar_of(App& app) {
  const std::span<const uint16_t> picture = compose_game_picture(*app.session, app.session->pause->message->set_at);
  std::vector<uint16_t> bar;
  for (int y = 144; y < 168; ++y)
    for (int x = 16; x < 240; ++x) bar.push_back(picture[static_cast<std::size_t>(y * 256 + x)]);
  return bar;
}

// A bar of its own with one red message in it.
std::vector<uint16_t> bar_with(std::string_view message) {
  OverlayLayer layer = new_overlay_layer();
  overlay_panel(layer, 16, 144, 224, 24);
  overlay_text(layer, 23, 152, message, 1539, 1);
  std::vector<uint16_t> bar;
  for (int y = 144; y < 168; ++y)
    for (int x = 16; x < 240; ++x) bar.push_back(layer[static_cast<std::size_t>(y * 256 + x)]);
  return bar;
}

// A failed save or load shows its reason in the menu's hint bar; the slot
// file's path, and for a save the whole chain, go to standard error.
TEST(PauseMenu, ASlotThatCannotBeWrittenIsReportedInTheOverlay) {
  REQUIRE_APP(app);
  // A folder where the slot file goes: the write cannot replace it.
  const fs::path slot = game_dir() / "showcase.s1.state";
  fs::create_directories(slot);
  step(app, keys({kEscape}));
  step(app, events({E::Down, E::Accept}));
  testing::internal::CaptureStderr();
  step(app, events({E::Accept}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("state save failed: renaming ")) << err;
  EXPECT_NE(err.find(slot.string() + ": Is a directory\n"), std::string::npos) << err;
  ASSERT_TRUE(app.session->pause && app.session->pause->message);
  EXPECT_EQ(app.session->pause->message->text, "SLOT 1 NOT SAVED: Is a directory");
  EXPECT_EQ(hint_bar_of(app), bar_with("SLOT 1 NOT SAVED: IS A DIRECTORY"));
}

TEST(PauseMenu, ASlotThatBrokeAfterTheMenuOpenedIsReportedInTheOverlay) {
  REQUIRE_APP(app);
  // Slot 1 saved, then spoilt behind the program's back.
  step(app, keys({kEscape}));
  step(app, events({E::Down, E::Accept}));
  step(app, events({E::Accept}));
  const fs::path slot = game_dir() / "showcase.s1.state";
  ASSERT_TRUE(fs::exists(slot));
  std::ofstream(slot, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  step(app, events({E::Back}));
  step(app, events({E::Down, E::Accept}));
  testing::internal::CaptureStderr();
  step(app, events({E::Accept}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "state load failed: " + slot.string() + ": corrupt state: bad magic\n");
  ASSERT_TRUE(app.session->pause && app.session->pause->message);
  // The reason in words of its own, whole in the bar.
  EXPECT_EQ(app.session->pause->message->text, "SLOT 1 NOT LOADED: DAMAGED FILE");
  EXPECT_EQ(hint_bar_of(app), bar_with("SLOT 1 NOT LOADED: DAMAGED FILE"));
}

TEST(PauseMenu, CheatsAreAddedToggledDeletedAndSaved) {
  REQUIRE_APP(app);
  const fs::path cheats = game_dir() / "showcase.cheats.toml";
  step(app, keys({kEscape}));
  for (const FrameInput& f : moves(E::Up, 5)) step(app, f);  // up past QUIT to CHEATS
  ASSERT_EQ(app.session->pause->menu_cursor, 3u);
  ASSERT_EQ(app.session->pause->page, PausePage::CheatList);

  // ADD CODE: a refused code, then a poke with a name.
  step(app, events({E::Accept}));
  step(app, typed(U"2007:00"));
  step(app, keys({kEnter}));
  ASSERT_EQ(app.session->pause->form_error, "2007 IS A REGISTER");
  for (int i = 0; i < 7; ++i) step(app, keys({66}));  // Backspace
  step(app, typed(U"0012:01"));
  step(app, keys({kEnter}));
  step(app, typed(U"Green"));
  step(app, keys({kEnter}));
  const PauseOverlay& o = *app.session->pause;
  EXPECT_EQ(o.page, PausePage::CheatList);
  EXPECT_EQ(o.cheat_cursor, 1u);
  ASSERT_EQ(o.cheats.size(), 1u);
  EXPECT_EQ(o.cheats[0], (CheatLine{"GREEN", "0012:01", true, false}));
  EXPECT_EQ(app.session->cheat_rows, (std::vector<CheatRow>{{"0012:01", "GREEN", true}}));
  EXPECT_EQ(app.session->nes.bus.cheats.size(), 1u);
  EXPECT_NE(read_cheats_file(cheats).rows.size(), 0u);

  // Accept switches it off (file follows); Select twice deletes it.
  step(app, events({E::Accept}));
  EXPECT_FALSE(read_cheats_file(cheats).rows.at(0).on);
  EXPECT_TRUE(app.session->nes.bus.cheats.empty());
  step(app, events({E::Select}));
  EXPECT_EQ(app.session->pause->delete_armed, 1u);
  step(app, events({E::Select}));
  EXPECT_TRUE(app.session->cheat_rows.empty());
  EXPECT_TRUE(read_cheats_file(cheats).rows.empty());
  EXPECT_TRUE(fs::exists(cheats));

  // Leaving the menu announces the changed list.
  step(app, events({E::Back}));
  const std::string out = step(app, events({E::Back}));
  EXPECT_EQ(out, "CHEATS OFF\n");
  ASSERT_TRUE(app.session->toast);
  EXPECT_EQ(app.session->toast->text, "CHEATS OFF");
}

TEST(PauseMenu, KnownCheatsAreSwitchedThroughTheGamesList) {
  REQUIRE_APP(app);
  app.session->cheat_db = {{"Green backdrop", "0012:01"}, {"Other", "0013:01"}};
  step(app, keys({kEscape}));
  for (const FrameInput& f : moves(E::Up, 5)) step(app, f);
  step(app, events({E::Down}));  // the CHEAT LIST row
  step(app, events({E::Accept}));
  ASSERT_EQ(app.session->pause->page, PausePage::KnownCheats);
  // On: added to the game's list under its description.
  step(app, events({E::Accept}));
  EXPECT_EQ(app.session->cheat_rows, (std::vector<CheatRow>{{"0012:01", "Green backdrop", true}}));
  EXPECT_TRUE(app.session->pause->known[0].on);
  EXPECT_FALSE(app.session->pause->known[1].on);
  ASSERT_EQ(app.session->pause->cheats.size(), 1u);
  // Off: the same row switched, not a second one.
  step(app, events({E::Accept}));
  EXPECT_EQ(app.session->cheat_rows, (std::vector<CheatRow>{{"0012:01", "Green backdrop", false}}));
  EXPECT_FALSE(app.session->pause->known[0].on);
  EXPECT_EQ(read_cheats_file(game_dir() / "showcase.cheats.toml").rows, app.session->cheat_rows);
}

TEST(PauseMenu, AnUnwritableCheatsFileKeepsTheChangeAndSaysSo) {
  REQUIRE_APP(app);
  fs::create_directories(game_dir() / "showcase.cheats.toml");
  app.session->pause = open_pause_overlay(*app.session, 1);
  app.session->paused = true;
  add_cheat(app.session->cheat_rows, "0012:01", "");
  testing::internal::CaptureStderr();
  save_cheats(*app.session, *app.session->pause, std::chrono::steady_clock::now());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("cheats: ")) << err;
  ASSERT_TRUE(app.session->pause->message);
  EXPECT_EQ(app.session->pause->message->text, "CHEATS NOT SAVED");
  EXPECT_EQ(app.session->nes.bus.cheats.size(), 1u);
  EXPECT_EQ(app.session->pause->cheats.size(), 1u);
}

TEST(PauseMenu, MenuItemsAndHotkeysThatLeaveTheOverlay) {
  struct Case {
    const char* name;
    std::vector<FrameInput> frames;
    Screen screen;
    bool paused;
  };
  const std::vector<Case> cases = {
      {"RESET", moves(E::Down, 4), Screen::Game, false},
      {"SETTINGS", moves(E::Up, 3), Screen::Settings, true},
      {"BENCH", moves(E::Up, 2), Screen::Bench, true},
      {"bench hotkey", {keys({kF12})}, Screen::Bench, true},
      {"save-states hotkey", {keys({kF2})}, Screen::SaveStates, true},
  };
  for (const Case& c : cases) {
    REQUIRE_APP(app);
    app.bench_muted = 0x05;
    step(app, keys({kEscape}));
    std::string out;
    for (const FrameInput& f : c.frames) out += step(app, f);
    ASSERT_TRUE(app.session) << c.name;
    EXPECT_EQ(app.screen, c.screen) << c.name;
    EXPECT_EQ(app.session->paused, c.paused) << c.name;
    EXPECT_FALSE(app.session->pause) << c.name;
    if (c.screen == Screen::Bench) {
      EXPECT_EQ(app.session->nes.bus.apu.mute, 0x05) << c.name;
    }
    if (c.screen == Screen::Game) {
      EXPECT_EQ(out, "RESET\n") << c.name;
    } else if (c.screen != Screen::Bench) {
      EXPECT_EQ(app.return_screen, Screen::Game) << c.name;
    }
  }
}

TEST(PauseMenu, FrameStepRunsOneFrameWithTheMenuOpen) {
  REQUIRE_APP(app);
  step(app, keys({kEscape}));
  const uint64_t frames = app.session->frames_run;
  step(app, FrameInput{});
  EXPECT_EQ(app.session->frames_run, frames);
  step(app, keys({kN}));
  EXPECT_EQ(app.session->frames_run, frames + 1);
  EXPECT_TRUE(app.session->pause);
}

TEST(PauseMenu, QuitEndsTheGameAndTheProgramOnlyWhenAsked) {
  for (const bool exit_on_quit : {false, true}) {
    REQUIRE_APP(app);
    app.exit_on_quit = exit_on_quit;
    press_b(app);  // battery RAM changes too
    step(app, keys({kEscape}));
    step(app, events({E::Up}));
    step(app, events({E::Accept}));
    EXPECT_FALSE(app.session);
    EXPECT_EQ(app.screen, Screen::Library);
    EXPECT_EQ(app.quit, exit_on_quit);
    EXPECT_TRUE(fs::exists(game_dir() / "showcase.s9.state"));
    EXPECT_TRUE(fs::exists(game_dir() / "showcase.sav"));
  }
}

TEST(PauseMenu, TheDrawnPictureCarriesTheMenuOverTheDimmedGame) {
  REQUIRE_APP(app);
  step(app, FrameInput{});
  step(app, keys({kEscape}));
  const std::span<const uint16_t> picture = compose_game_picture(*app.session, std::chrono::steady_clock::now());
  // The game's blue backdrop, dimmed, outside the panels; the main panel's
  // paper inside; its red RESUME beside the marker.
  EXPECT_EQ(picture[5 * 256 + 5], 0x21 | 0x200);
  EXPECT_EQ(picture[60 * 256 + 100], 1536);
  EXPECT_EQ(picture[29 * 256 + 26], 1539);
}

TEST(StartSlot, LoadsTheSlotOrBootsFreshWithTheError) {
  REQUIRE_ROM(rom);
  {
    // A slot 3 whose game is green.
    std::optional<App> first = started(rom);
    ASSERT_TRUE(first);
    press_b(*first);
    ASSERT_EQ(green(*first), 1);
    capture_state(*first->session, 3, SlotSaveTold::Line);
    ASSERT_TRUE(first->session->slot_list[2]);
  }
  struct Case {
    uint8_t slot;
    uint8_t green;
    const char* out;
    const char* err;
  };
  for (const Case& c :
       {Case{3, 1, "loaded slot 3\n", ""}, Case{5, 0, "", "error: slot 5: empty slot; starting from a fresh boot\n"}}) {
    std::optional<App> app = started(rom);
    ASSERT_TRUE(app);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_start_slot(*app, c.slot);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(app->current_slot, c.slot);
    EXPECT_EQ(green(*app), c.green);
  }
}

TEST(StartGame, AnnouncesTheGamesCheatsAndWarnsARecordingOfABatteryGame) {
  REQUIRE_ROM(rom);
  std::ofstream(game_dir() / "showcase.cheats.toml")
      << "[[code]]\ncode = \"0012:01+0013:02\"\n\n[[code]]\ncode = \"0014:01\"\non = false\n";
  std::ofstream(game_dir() / "showcase.sav", std::ios::binary) << std::string(8192, '\x01');
  App app = test::quiet_app();
  app.record_input.emplace(game_dir() / "input.toml");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_game(app, rom, false));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("2 CHEATS ON\n"), std::string::npos) << out;
  ASSERT_FALSE(app.session->notices.empty());
  EXPECT_EQ(app.session->notices.front().text, "2 CHEATS ON");
  EXPECT_FALSE(app.session->cheats_dirty);
  EXPECT_NE(err.find("record-input: this game has a battery save; the harness replays from blank RAM\n"),
            std::string::npos)
      << err;
}

TEST(PlayedPaths, KeepsTheListsOrder) {
  const std::vector<Played> recent{{"b.nes", 9}, {"a.nes", 12}, {"b.nes", 3}};
  EXPECT_EQ(played_paths(recent), (std::vector<fs::path>{"b.nes", "a.nes", "b.nes"}));
  EXPECT_TRUE(played_paths({}).empty());
}

}  // namespace
}  // namespace larkspire::app_pause_menu_test

// The unity build puts several test files in one unit.
#undef REQUIRE_APP
#undef REQUIRE_ROM
