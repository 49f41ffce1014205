// The short lines a player reads on the game picture: toasts, the pause
// menu's message line and its slot hints. A failure says its reason first,
// in words of its own, and every line, at its longest, is drawn whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/bench_panel.h"
#include "app/draw.h"
#include "app/game_picture.h"
#include "app/library_actions.h"
#include "app/pause_menu.h"
#include "app/start_game.h"
#include "app/update.h"
#include "app_test_support.h"
#include "base/full_disk.h"
#include "base/test_files.h"
#include "canvas/text_log.h"
#include "nrom_test_support.h"
#include "overlay/mod.h"
#include "overlay/pause.h"
#include "pixels/display_palette.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "slots/companion_writer.h"
#include "slots/slot_files.h"
#include "slots/slots.h"
#include "state/state_error.h"
#include "text/font_set.h"
#include "text/utf8.h"

namespace larkspire::app_player_lines_test {
namespace {

namespace fs = std::filesystem;
using E = MenuEvent;

constexpr uint8_t kEscape = 70;
constexpr uint8_t kF3 = 38;

std::string system_text(int code) { return std::generic_category().message(code); }

std::string state_text(nes::StateError::Kind kind, uint32_t version = 0, std::string detail = {}) {
  return nes::StateError{kind, version, std::move(detail)}.message();
}

std::size_t chars(std::string_view s) { return trellis::decode_utf8(s).size(); }

// --- Failures in words of their own ---

// Each failure names what was not saved, deleted or taken: the slot, the
// battery save, the screenshot.
TEST(PlayerLines, SaveFailuresSayTheirReasonInWordsOfTheirOwn) {
  struct Case {
    std::string cause;
    const char* slot;
    const char* battery;  // none: a kept file, said in words of its own at the save key
    const char* screenshot;
  };
  const Case cases[] = {
      {system_text(ENOSPC), "SLOT 8 NOT SAVED: DISK FULL", "BATTERY SAVE FAILED: DISK FULL",
       "SCREENSHOT FAILED: DISK FULL"},
      {system_text(EDQUOT), "SLOT 8 NOT SAVED: QUOTA FULL", "BATTERY SAVE FAILED: QUOTA FULL",
       "SCREENSHOT FAILED: QUOTA FULL"},
      {system_text(EACCES), "SLOT 8 NOT SAVED: NO PERMISSION", "BATTERY SAVE FAILED: NO PERMISSION",
       "SCREENSHOT FAILED: NO PERMISSION"},
      {system_text(EPERM), "SLOT 8 NOT SAVED: NO PERMISSION", "BATTERY SAVE FAILED: NO PERMISSION",
       "SCREENSHOT FAILED: NO PERMISSION"},
      {system_text(EROFS), "SLOT 8 NOT SAVED: READ-ONLY DISK", "BATTERY SAVE FAILED: READ-ONLY DISK",
       "SCREENSHOT FAILED: READ-ONLY DISK"},
      {system_text(EIO), "SLOT 8 NOT SAVED: DISK ERROR", "BATTERY SAVE FAILED: DISK ERROR",
       "SCREENSHOT FAILED: DISK ERROR"},
      {system_text(ENAMETOOLONG), "SLOT 8 NOT SAVED: NAME TOO LONG", "BATTERY SAVE FAILED: NAME TOO LONG",
       "SCREENSHOT FAILED: NAME TOO LONG"},
      {system_text(ENOENT), "SLOT 8 NOT SAVED: FOLDER MISSING", "BATTERY SAVE FAILED: FOLDER MISSING",
       "SCREENSHOT FAILED: FOLDER MISSING"},
      {std::string(trellis::kLinkKept), "SLOT 8 IS A LINK: NOT SAVED", nullptr, nullptr},
      {std::string(trellis::kIsTheRom), "SLOT 8 IS THE ROM: NOT SAVED", nullptr, nullptr},
      // A cause without words of its own is shown as it stands.
      {system_text(EISDIR), "SLOT 8 NOT SAVED: Is a directory", "BATTERY SAVE FAILED: Is a directory",
       "SCREENSHOT FAILED: Is a directory"},
  };
  for (const Case& c : cases) {
    const base::Error error = base::Error(c.cause).context("renaming game.s8.state.tmp -> game.s8.state");
    EXPECT_EQ(slot_save_failure(8, error), c.slot) << c.cause;
    if (c.battery) {
      EXPECT_EQ(battery_save_failure(error.cause()), c.battery) << c.cause;
    }
    if (c.screenshot) {
      EXPECT_EQ(screenshot_failure(error), c.screenshot) << c.cause;
    }
  }
}

// The error texts of a slot that cannot be loaded, as the slot files and
// the console give them.
TEST(PlayerLines, LoadFailuresSayTheirReasonInWordsOfTheirOwn) {
  using K = nes::StateError::Kind;
  using trellis::SlotError;
  struct Case {
    SlotError error;
    const char* shown;
  };
  const Case cases[] = {
      {SlotError::cant_load(state_text(K::WrongGame)), "SLOT 8 NOT LOADED: ANOTHER GAME"},
      {SlotError::cant_load(state_text(K::NotSaveState)), "SLOT 8 NOT LOADED: NOT A SAVE STATE"},
      {SlotError::cant_load(state_text(K::Version, 3)), "SLOT 8 NOT LOADED: NEWER VERSION"},
      {SlotError::cant_load(state_text(K::Version, 1)), "SLOT 8 NOT LOADED: OLDER VERSION"},
      {SlotError::cant_load(state_text(K::Corrupt, 0, "the picture record ends early")),
       "SLOT 8 NOT LOADED: DAMAGED STATE"},
      {SlotError::cant_load(std::string(trellis::kNoStateBody)), "SLOT 8 NOT LOADED: NO STATE IN FILE"},
      // A whole state of the game as another console ran it: which one.
      {SlotError::cant_load(nes::StateError::other_region(nes::Region::Pal, nes::Region::Ntsc).message()),
       "SLOT 8 NOT LOADED: PAL STATE"},
      {SlotError::cant_load(nes::StateError::other_region(nes::Region::Dendy, nes::Region::Pal).message()),
       "SLOT 8 NOT LOADED: DENDY STATE"},
      {SlotError::cant_load(nes::StateError::other_region(nes::Region::Ntsc, nes::Region::Dendy).message()),
       "SLOT 8 NOT LOADED: NTSC STATE"},
      {SlotError::corrupt("bad magic"), "SLOT 8 NOT LOADED: DAMAGED FILE"},
      {SlotError::corrupt("file is 11 bytes, header needs 12"), "SLOT 8 NOT LOADED: DAMAGED FILE"},
      {SlotError::empty(), "SLOT 8 NOT LOADED: EMPTY"},
      {SlotError::io(system_text(EACCES)), "SLOT 8 NOT LOADED: NO PERMISSION"},
      {SlotError::io(system_text(EIO)), "SLOT 8 NOT LOADED: DISK ERROR"},
      {SlotError::io("not a regular file"), "SLOT 8 NOT LOADED: NOT A FILE"},
      {SlotError::io(std::string(trellis::kLinkNotFollowed)), "SLOT 8 IS A LINK: NOT LOADED"},
      {SlotError::io(std::string(trellis::kIsTheRom)), "SLOT 8 IS THE ROM: NOT LOADED"},
  };
  for (const Case& c : cases) EXPECT_EQ(slot_load_failure(8, c.error), c.shown) << c.error.display();
}

// --- Loading a slot that cannot be loaded, in the running game ---

fs::path game_dir() {
  return fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / "player_lines" /
         testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::optional<App> started_showcase() {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) return std::nullopt;
  fs::remove_all(game_dir());
  fs::create_directories(game_dir());
  fs::copy_file(rom, game_dir() / "showcase.nes");
  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  const bool ok = start_game(app, game_dir() / "showcase.nes", false).has_value();
  testing::internal::GetCapturedStdout();
  if (!ok) return std::nullopt;
  for (int i = 0; i < 6; ++i) run_frame(*app.session);
  return app;
}

std::string step(App& app, const FrameInput& in) {
  AppWindow window;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  update_frame(app, in, window);
  testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

FrameInput keys(std::vector<uint8_t> pressed) {
  FrameInput in;
  in.keys_pressed = pressed;
  in.keys_repeated = pressed;
  return in;
}

FrameInput events(std::vector<E> ev) {
  FrameInput in;
  in.menu_events = std::move(ev);
  return in;
}

// The rows of the picture from y0 to y1, as drawn.
std::vector<uint16_t> rows_of(std::span<const uint16_t> picture, int y0, int y1) {
  return {picture.begin() + y0 * 256, picture.begin() + y1 * 256};
}

// A toast as it must look: its panel and the whole text, on the picture.
std::vector<uint16_t> whole_toast(std::span<const uint16_t> under, std::string_view text) {
  OverlayLayer layer(under.begin(), under.end());
  const auto n = static_cast<int32_t>(chars(text));
  const int32_t w = n > 0 ? 6 * n - 1 : 0;
  const auto [ox, oy] = overlay_panel(layer, (242 - w) / 2, 205, w + 14, 19);
  overlay_text(layer, ox, oy, text, kUiInk, 1);
  return rows_of(layer, 200, 240);
}

// The pause menu's hint bar with one red message in it, whole.
std::vector<uint16_t> whole_message(std::span<const uint16_t> under, std::string_view text) {
  OverlayLayer layer(under.begin(), under.end());
  overlay_panel(layer, 16, 144, 224, 24);
  overlay_text(layer, 23, 152, text, kUiRed, 1);
  return rows_of(layer, 144, 168);
}

// Slot 3 of the showcase game holding what a case plants there; loaded
// with the load-state key, and from the pause menu where the menu offers
// it. Each says why it failed, whole, on the picture.
TEST(PlayerLines, ASlotThatCannotBeLoadedSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(App&, const fs::path& slot)> plant;
    const char* shown;
    bool offered;  // the pause menu's load page offers the slot
  };
  const auto image_file = [](App& app, std::span<const uint8_t> image) {
    const std::vector<uint16_t>& frame = app.session->nes.bus.ppu.frame_buffer;
    return slot_file_bytes(120, 1'700'000'000, 2, frame, image);
  };
  const auto write = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
    base::test::write_file(p, std::string(bytes.begin(), bytes.end()));
  };
  const std::vector<Case> cases = {
      {"another game's state",
       [&](App& app, const fs::path& slot) { write(slot, image_file(app, test::looping_console().save_state())); },
       "SLOT 3 NOT LOADED: ANOTHER GAME", true},
      {"a state of a newer version",
       [&](App& app, const fs::path& slot) {
         std::vector<uint8_t> image = app.session->nes.save_state();
         image[4] = 3;
         write(slot, image_file(app, image));
       },
       "SLOT 3 NOT LOADED: NEWER VERSION", true},
      {"a damaged state",
       [&](App& app, const fs::path& slot) {
         std::vector<uint8_t> image = app.session->nes.save_state();
         image.resize(image.size() / 2);
         write(slot, image_file(app, image));
       },
       "SLOT 3 NOT LOADED: DAMAGED STATE", true},
      {"no state at all",
       [&](App& app, const fs::path& slot) {
         const std::vector<uint8_t> junk(64, 'x');
         write(slot, image_file(app, junk));
       },
       "SLOT 3 NOT LOADED: NOT A SAVE STATE", true},
      {"a header alone", [&](App& app, const fs::path& slot) { write(slot, image_file(app, {})); },
       "SLOT 3 NOT LOADED: NO STATE IN FILE", false},
      {"a damaged file", [&](App&, const fs::path& slot) { base::test::write_file(slot, std::string(4096, 'x')); },
       "SLOT 3 NOT LOADED: DAMAGED FILE", false},
      {"a missing slot", [](App&, const fs::path&) {}, "SLOT 3 NOT LOADED: EMPTY", false},
      {"a link",
       [&](App& app, const fs::path& slot) {
         const fs::path elsewhere = game_dir() / "elsewhere.state";
         write(elsewhere, image_file(app, app.session->nes.save_state()));
         fs::create_symlink(elsewhere, slot);
       },
       "SLOT 3 IS A LINK: NOT LOADED", false},
      {"the ROM itself", [](App&, const fs::path& slot) { fs::create_hard_link(game_dir() / "showcase.nes", slot); },
       "SLOT 3 IS THE ROM: NOT LOADED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<App> holder = started_showcase();
    if (!holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
    App& app = *holder;
    c.plant(app, game_dir() / "showcase.s3.state");
    app.session->slot_list = trellis::list_slots(app.session->rom_path.string());
    app.current_slot = 3;

    const std::string out = step(app, keys({kF3}));
    EXPECT_EQ(out, std::string(c.shown) + "\n");
    ASSERT_TRUE(app.session->toast);
    EXPECT_EQ(app.session->toast->text, c.shown);
    const std::vector<uint16_t> frame = app.session->nes.bus.ppu.frame_buffer;
    EXPECT_EQ(rows_of(compose_game_picture(*app.session, app.session->toast->shown_at), 200, 240),
              whole_toast(frame, c.shown));

    // The pause menu opened at once: the menu would hide the toast, so its
    // line says it for the rest of the toast's time.
    const auto toast_at = app.session->toast->shown_at;
    step(app, keys({kEscape}));
    ASSERT_TRUE(app.session->pause && app.session->pause->message);
    EXPECT_EQ(app.session->pause->message->text, c.shown);
    EXPECT_EQ(app.session->pause->message->set_at, toast_at);
    EXPECT_FALSE(app.session->toast);
    // LOAD STATE, slot 3: only a slot the page offers is tried again.
    step(app, events({E::Down}));
    step(app, events({E::Down, E::Accept}));
    ASSERT_EQ(app.session->pause->chosen_slot(), 3);
    step(app, events({E::Accept}));
    ASSERT_TRUE(app.session->pause && app.session->pause->message);
    if (!c.offered) {
      EXPECT_EQ(app.session->pause->message->set_at, toast_at);
      continue;
    }
    EXPECT_GT(app.session->pause->message->set_at, toast_at);
    EXPECT_EQ(app.session->pause->message->text, c.shown);
    OverlayLayer dimmed = frame;
    dim_picture(dimmed);
    EXPECT_EQ(rows_of(compose_game_picture(*app.session, app.session->pause->message->set_at), 144, 168),
              whole_message(dimmed, c.shown));
  }
}

// --- Saves the player asks for, on a full disk ---

// What the picture of the screen shown says of the player's last action,
// and whether it says so as a failure.
struct Said {
  std::string text;
  bool failure = false;
  bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Said& said) {
  return out << '"' << said.text << '"' << (said.failure ? " as a failure" : "");
}

// What the picture says: the toast on the game picture, the pause menu's
// message line (always a warning, in red), or the footer of the library,
// of the save-states screen and of the bench. There a failure takes the key
// hints' place in the accent colour; anything else stands before them in
// ink. Empty when it says nothing (the bare picture, the key hints).
Said picture_says(App& app) {
  const auto now = std::chrono::steady_clock::now();
  if (app.screen == Screen::Game) {
    Session& s = *app.session;
    const std::vector<uint16_t> frame = s.nes.bus.ppu.frame_buffer;
    if (s.pause) {
      if (!s.pause->message) return {};
      OverlayLayer dimmed = frame;
      dim_picture(dimmed);
      const std::string& text = s.pause->message->text;
      EXPECT_EQ(rows_of(compose_game_picture(s, now), 144, 168), whole_message(dimmed, text)) << text;
      return {text, true};
    }
    if (!s.toast) return {};
    EXPECT_EQ(rows_of(compose_game_picture(s, now), 200, 240), whole_toast(frame, s.toast->text)) << s.toast->text;
    return {s.toast->text, s.toast->kind == ToastKind::Failure};
  }
  if (!app.canvas) app.canvas.emplace(1280, 800, trellis::FontSet::load_bundled());
  trellis::TextLog log;
  app.canvas->log_texts(&log);
  if (app.screen == Screen::Library) {
    draw_library(app.library_screen, *app.canvas, app.library);
  } else {
    paint_canvas_screen(app, now);
  }
  app.canvas->log_texts(nullptr);
  EXPECT_TRUE(log.faults().empty()) << fmt::format("{}", fmt::join(log.faults(), "\n"));
  const trellis::Theme& theme = app.screen == Screen::Bench ? bench_theme : trellis::kLightTheme;
  Said said;
  bool hints = false;
  for (const trellis::DrawnText& t : log.texts) {
    if (!t.panel || log.panels[*t.panel].name != "footer") continue;
    // A note starts at the footer's margin (its first glyph's ink a dot or
    // two in); the first key chip's text stands further in.
    if (t.left >= 40 && t.left < 44) {
      // A note of two lines is said as its lines joined.
      said = {said.text.empty() ? t.text : said.text + "\n" + t.text, t.colour == theme.accent};
      EXPECT_TRUE(t.colour == theme.accent || t.colour == theme.ink) << t.text;
    }
    // The first key hint of each screen.
    hints = hints || t.text == "Choose" || t.text == "Run" || t.text == "Halt";
  }
  EXPECT_EQ(hints, !said.failure) << said << (hints ? " with the key hints" : " without the key hints");
  return said;
}

// Every save, load and screenshot the player asks for on a disk with no
// room left, on every screen that has its key: the picture says it failed
// and why, and a key over a slot the screen does not save to says why it
// did nothing. Slot 2 is a link, slot 3 another game's state, slot 4 made
// read-only; slot 1 is empty.
TEST(PlayerLines, SavesTheDiskHasNoRoomForSayWhyWhereThePlayerLooks) {
  const fs::path rom_src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom_src)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  using Act = std::function<void(App&)>;
  const auto press = [](std::vector<uint8_t> k) { return [k](App& app) { step(app, keys(k)); }; };
  const auto on_game = [](App&) {};
  const auto on_states = [](uint8_t slot) {
    return [slot](App& app) {
      open_save_states(app, Screen::Game, std::nullopt);
      app.states_screen->selected = slot;
    };
  };
  const auto on_bench = [](uint8_t slot) {
    return [slot](App& app) {
      app.current_slot = slot;
      enter_bench(app);
    };
  };
  // A click on the screen's Load or Save over button, where the last draw
  // put it.
  const auto click = [](std::optional<HitRect> StatesScreen::*button) {
    return [button](App& app) {
      picture_says(app);
      ASSERT_TRUE(app.states_screen && (*app.states_screen).*button);
      const HitRect r = *((*app.states_screen).*button);
      FrameInput in;
      in.mouse_x = r.x + r.width / 2;
      in.mouse_y = r.y + r.height / 2;
      in.mouse_clicked = true;
      step(app, in);
    };
  };
  struct Case {
    const char* name;
    bool library;  // the game is not running: the screen is the library's
    Act open;
    Act act;
    const char* says;
  };
  constexpr uint8_t kF1 = 36, kF5 = 40, kF11 = 46;
  // The key on the game, and the pause menu opened at once: before what
  // the write came to is told, and after (its toast is up then).
  const auto then_menu = [](uint8_t key, bool told_first) {
    return [key, told_first](App& app) {
      step(app, keys({key}));
      if (told_first) finish_writes(*app.session);
      step(app, keys({kEscape}));
    };
  };
  const std::vector<Case> cases = {
      {"game: save state", false, [](App& app) { app.current_slot = 1; }, press({kF1}), "SLOT 1 NOT SAVED: DISK FULL"},
      {"game: battery save", false, on_game, press({kF5}), "BATTERY SAVE FAILED: DISK FULL"},
      {"game: screenshot", false, on_game, press({kF11}), "SCREENSHOT FAILED: DISK FULL"},
      {"game: load state", false, [](App& app) { app.current_slot = 3; }, press({kF3}),
       "SLOT 3 NOT LOADED: ANOTHER GAME"},
      {"pause menu: save", false,
       [](App& app) {
         step(app, keys({kEscape}));
         step(app, events({E::Down, E::Accept}));
       },
       [](App& app) { step(app, events({E::Accept})); }, "SLOT 1 NOT SAVED: DISK FULL"},
      {"pause menu opened as the battery save fails", false, on_game, then_menu(kF5, false),
       "BATTERY SAVE FAILED: DISK FULL"},
      {"pause menu opened once the battery save failed", false, on_game, then_menu(kF5, true),
       "BATTERY SAVE FAILED: DISK FULL"},
      {"pause menu opened once the slot save failed", false, [](App& app) { app.current_slot = 1; },
       then_menu(kF1, true), "SLOT 1 NOT SAVED: DISK FULL"},
      {"pause menu opened once the screenshot failed", false, on_game, then_menu(kF11, true),
       "SCREENSHOT FAILED: DISK FULL"},
      {"save states: F1", false, on_states(1), press({kF1}), "SLOT 1 NOT SAVED: DISK FULL"},
      {"save states: save over", false, on_states(1), click(&StatesScreen::save_over_area),
       "SLOT 1 NOT SAVED: DISK FULL"},
      {"save states: F3", false, on_states(3), press({kF3}), "SLOT 3 NOT LOADED: ANOTHER GAME"},
      {"save states: load", false, on_states(3), click(&StatesScreen::load_area), "SLOT 3 NOT LOADED: ANOTHER GAME"},
      {"save states: F1 over a link", false, on_states(2), press({kF1}), "SLOT 2 IS A LINK: NOT SAVED"},
      {"save states: F1 over a read-only slot", false, on_states(4), press({kF1}), "SLOT 4 IS READ-ONLY: NOT SAVED"},
      {"library's save states: load", true, [](App& app) { app.states_screen->selected = 3; },
       [](App& app) { step(app, events({E::Accept})); }, "SLOT 3 NOT LOADED: ANOTHER GAME"},
      {"library's save states: F1", true, [](App& app) { app.states_screen->selected = 1; }, press({kF1}),
       "SLOT 1 NOT SAVED: NO GAME RUNNING"},
      {"bench: save state", false, on_bench(1), press({kF1}), "SLOT 1 NOT SAVED: DISK FULL"},
      {"bench: load state", false, on_bench(3), press({kF3}), "SLOT 3 NOT LOADED: ANOTHER GAME"},
      {"bench: screenshot", false, on_bench(1), press({kF11}), "SCREENSHOT FAILED: DISK FULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = game_dir();
    const fs::path rom = dir / "showcase.nes";
    std::optional<App> app;
    const auto prepare = [&] {
      fs::copy_file(rom_src, rom);
      app.emplace(test::quiet_app());
      app->writer = std::make_shared<trellis::CompanionWriter>();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const bool started = start_game(*app, rom, false).has_value();
      for (int i = 0; started && i < 6; ++i) run_frame(*app->session);
      std::vector<uint8_t> state;
      if (started) {
        (void)save_slot(app->session->nes, rom.string(), 4, 1);
        fs::permissions(trellis::slot_path(rom.string(), 4), fs::perms::owner_read | fs::perms::group_read);
        state = slot_file_bytes(120, 1'700'000'000, 2, app->session->nes.bus.ppu.frame_buffer,
                                test::looping_console().save_state());
        base::test::write_file(trellis::slot_path(rom.string(), 3), std::string(state.begin(), state.end()));
        fs::create_symlink(dir / "elsewhere.state", trellis::slot_path(rom.string(), 2));
        app->session->slot_list = trellis::list_slots(rom.string());
        if (c.library) {
          close_game(*app);
          open_save_states(*app, Screen::Library, rom);
        }
      }
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(started);
    };
    const auto body = [&] {
      if (!app || !(app->session || app->states_target)) return;
      c.open(*app);
      c.act(*app);
      // What the writer made of it, told as the next frame tells it.
      if (app->session) finish_writes(*app->session);
      EXPECT_EQ(picture_says(*app), (Said{c.says, true}));
      if (c.library) {
        EXPECT_FALSE(app->session) << "a failed load from the library leaves no game running";
      }
    };
    if (!base::test::on_full_disk(dir, prepare, body)) GTEST_SKIP() << "no mount namespaces here for a full disk";
  }
}

// A game closed to the library (the pause menu's QUIT) on a disk with no
// room left: the library says every file of the game that was lost with
// it, the battery save and the resume point both where both were.
TEST(PlayerLines, AGameClosedOnAFullDiskSaysAllItLost) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  const fs::path showcase = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(stress) || !fs::exists(showcase)) GTEST_SKIP() << "our test ROMs were not assembled (ca65 missing)";
  struct Case {
    const char* name;
    fs::path rom;
    ResumeMode resume;
    const char* says;
  };
  const Case cases[] = {
      {"a battery and a resume point", stress, ResumeMode::Ask, "BATTERY SAVE AND RESUME POINT NOT SAVED: DISK FULL"},
      {"a battery, no resume point", stress, ResumeMode::Off, "BATTERY SAVE FAILED: DISK FULL"},
      {"no battery", showcase, ResumeMode::Ask, "RESUME POINT NOT SAVED: DISK FULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = game_dir();
    const fs::path rom = dir / "game.nes";
    std::optional<App> app;
    const auto prepare = [&] {
      fs::copy_file(c.rom, rom);
      app.emplace(test::quiet_app());
      app->settings.resume = c.resume;
      app->writer = std::make_shared<trellis::CompanionWriter>();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const bool started = start_game(*app, rom, false).has_value();
      for (int i = 0; started && i < 30; ++i) run_frame(*app->session);
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(started);
    };
    const auto body = [&] {
      if (!app || !app->session) return;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      close_game(*app);
      const std::string out = testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(app->screen, Screen::Library);
      EXPECT_EQ(picture_says(*app), (Said{c.says, true}));
      EXPECT_NE(out.find(std::string(c.says) + "\n"), std::string::npos) << out;
    };
    if (!base::test::on_full_disk(dir, prepare, body)) GTEST_SKIP() << "no mount namespaces here for a full disk";
  }
}

// What a game's end lost, said in one line where one reason covers it, a
// line each where the reasons differ; whole in the library's footer at
// the smallest window and at the usual one.
TEST(PlayerLines, WhatAGamesEndLostIsSaidWhole) {
  struct Case {
    std::optional<std::string> battery, resume_point;
    std::optional<std::string> says;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {system_text(ENOSPC), std::nullopt, "BATTERY SAVE FAILED: DISK FULL"},
      {std::nullopt, system_text(ENOSPC), "RESUME POINT NOT SAVED: DISK FULL"},
      {system_text(ENOSPC), system_text(ENOSPC), "BATTERY SAVE AND RESUME POINT NOT SAVED: DISK FULL"},
      {system_text(EROFS), system_text(EROFS), "BATTERY SAVE AND RESUME POINT NOT SAVED: READ-ONLY DISK"},
      {system_text(ENOSPC), system_text(EDQUOT), "BATTERY SAVE FAILED: DISK FULL\nRESUME POINT NOT SAVED: QUOTA FULL"},
      {system_text(ENAMETOOLONG), system_text(EACCES),
       "BATTERY SAVE FAILED: NAME TOO LONG\nRESUME POINT NOT SAVED: NO PERMISSION"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> says = lost_at_end(c.battery, c.resume_point);
    EXPECT_EQ(says, c.says);
    if (!says) continue;
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1280, 800}, {640, 480}}) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", *says, w, h));
      App app = test::quiet_app();
      app.canvas.emplace(w, h, trellis::FontSet::load_bundled());
      app.library.entries.push_back(trellis::LibraryEntry{});
      app.library.entries.back().path = "/g/game.nes";
      app.library.entries.back().title = "GAME";
      app.screen = Screen::Library;
      app.library_screen.message = LibraryMessage{*says, std::chrono::steady_clock::now()};
      // Whole, on one line or two (a line too wide for the window is
      // wrapped at a space).
      Said said = picture_says(app);
      std::replace(said.text.begin(), said.text.end(), '\n', ' ');
      std::string want = *says;
      std::replace(want.begin(), want.end(), '\n', ' ');
      EXPECT_EQ(said, (Said{want, true}));
    }
  }
}

// A toast raised on the game just before F2 or F12 is still up on the
// save-states screen or the bench: it is said there as it was meant, a
// success before the key hints, a failure in their place.
TEST(PlayerLines, ToastsThatReachAnotherScreenKeepWhatTheySay) {
  constexpr uint8_t kF1 = 36, kF2 = 37, kF4 = 39, kF5 = 40, kF11 = 46, kF12 = 47;
  struct Case {
    const char* name;
    std::vector<uint8_t> on_game;  // pressed one frame each, slot 1 current
    uint8_t screen;
    Said said;  // the screenshot's name is only known once it is taken
    // Then: slot 1 spoilt behind the program's back, the pause menu loads
    // it, its line says the failure, and the screen's key is pressed there.
    bool from_menu = false;
  };
  const std::vector<Case> cases = {
      {"slot saved, then the save-states screen", {kF1}, kF2, {"SAVED TO SLOT 1", false}},
      {"slot saved, then the bench", {kF1}, kF12, {"SAVED TO SLOT 1", false}},
      {"reset", {kF4}, kF2, {"RESET", false}},
      {"slot loaded", {kF1, kF3}, kF12, {"LOADED SLOT 1", false}},
      {"battery saved", {kF5}, kF12, {".SAV WRITTEN", false}},
      {"screenshot taken", {kF11}, kF2, {"SCREENSHOT", false}},
      {"slot that can't be loaded", {kF3}, kF2, {"SLOT 1 NOT LOADED: EMPTY", true}},
      {"slot that can't be loaded, then the bench", {kF3}, kF12, {"SLOT 1 NOT LOADED: EMPTY", true}},
      {"the menu's failure, then the save-states screen", {kF1}, kF2, {"SLOT 1 NOT LOADED: DAMAGED FILE", true}, true},
      {"the menu's failure, then the bench", {kF1}, kF12, {"SLOT 1 NOT LOADED: DAMAGED FILE", true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<App> holder = started_showcase();
    if (!holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
    App& app = *holder;
    app.current_slot = 1;
    for (const uint8_t key : c.on_game) step(app, keys({key}));
    if (c.from_menu) {
      std::ofstream(game_dir() / "showcase.s1.state", std::ios::binary) << std::string(4096, 'x');
      step(app, keys({kEscape}));
      step(app, events({E::Down}));
      step(app, events({E::Down, E::Accept}));  // LOAD STATE
      step(app, events({E::Accept}));           // slot 1
      ASSERT_TRUE(app.session->pause && app.session->pause->message);
    } else {
      ASSERT_TRUE(app.session->toast);
    }
    const std::string toast = c.from_menu ? app.session->pause->message->text : app.session->toast->text;
    step(app, keys({c.screen}));
    ASSERT_EQ(app.screen, c.screen == kF2 ? Screen::SaveStates : Screen::Bench);
    const Said said = picture_says(app);
    EXPECT_EQ(said, (Said{toast, c.said.failure}));
    EXPECT_TRUE(toast.starts_with(c.said.text)) << toast;
  }
}

// --- Notices that must be seen ---

// The toast panel's rows of the picture shown at `now`.
std::vector<uint16_t> toast_rows(Session& s, std::chrono::steady_clock::time_point now) {
  return rows_of(compose_game_picture(s, now), 200, 240);
}

// A game whose battery save is a link and whose one cheat is on starts with
// its resume prompt up. The prompt covers the game as long as the player
// takes; once it is answered, the cheats in force and then the autosave
// notice are each on the picture for their whole time.
TEST(PlayerLines, NoticesOfTheStartWaitForTheResumePrompt) {
  using namespace std::chrono_literals;
  std::optional<App> first = started_showcase();
  if (!first) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  const fs::path rom = game_dir() / "showcase.nes";
  ASSERT_TRUE(save_slot(first->session->nes, rom.string(), 9, 1));
  first.reset();
  base::test::write_file(game_dir() / "elsewhere.sav", std::string(8192, '\0'));
  fs::create_symlink(game_dir() / "elsewhere.sav", game_dir() / "showcase.sav");
  base::test::write_file(game_dir() / "showcase.cheats.toml", "[[code]]\ncode = \"0014:01\"\n");

  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_game(app, rom, true));
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("1 CHEAT ON\n"), std::string::npos) << out;
  EXPECT_NE(out.find(".SAV IS A LINK: AUTOSAVE OFF\n"), std::string::npos) << out;
  Session& s = *app.session;
  ASSERT_TRUE(s.resume_offer);
  const std::vector<uint16_t> frame = s.nes.bus.ppu.frame_buffer;
  const std::vector<uint16_t> bare = rows_of(frame, 200, 240);

  // Ten seconds of the prompt: no notice over it, and none lost.
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto at : {0s, 5s, 10s}) {
    OverlayLayer prompt = s.resume_offer->size() == frame.size() ? *s.resume_offer : frame;
    dim_picture(prompt);
    draw_resume_prompt(prompt);
    EXPECT_EQ(toast_rows(s, t0 + at), rows_of(prompt, 200, 240));
  }
  step(app, events({E::Back}));  // start over
  ASSERT_FALSE(s.resume_offer);

  struct Seen {
    std::chrono::milliseconds at;  // after the prompt was answered
    const char* notice;            // none: the bare game
  };
  const auto t1 = t0 + 10s;
  for (const Seen& seen :
       {Seen{0ms, "1 CHEAT ON"}, Seen{1499ms, "1 CHEAT ON"}, Seen{1500ms, ".SAV IS A LINK: AUTOSAVE OFF"},
        Seen{2999ms, ".SAV IS A LINK: AUTOSAVE OFF"}, Seen{3000ms, nullptr}}) {
    SCOPED_TRACE(seen.at.count());
    EXPECT_EQ(toast_rows(s, t1 + seen.at), seen.notice ? whole_toast(frame, seen.notice) : bare);
  }
}

// A notice's time runs only while it is on the picture: the pause menu, a
// toast over it or another screen stops it, and it comes back for the rest
// of its time.
TEST(PlayerLines, ANoticeIsSeenForItsWholeTime) {
  using namespace std::chrono_literals;
  std::optional<App> holder = started_showcase();
  if (!holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  Session& s = *holder->session;
  const std::vector<uint16_t> frame = s.nes.bus.ppu.frame_buffer;
  const std::vector<uint16_t> notice = whole_toast(frame, ".SAV IS THE ROM: AUTOSAVE OFF");
  testing::internal::CaptureStdout();
  raise_notice(s, ".SAV IS THE ROM: AUTOSAVE OFF");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ".SAV IS THE ROM: AUTOSAVE OFF\n");

  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(toast_rows(s, t), notice);
  EXPECT_EQ(toast_rows(s, t + 1s), notice);  // 1 s seen
  s.pause = new_pause_overlay(1, {}, {});
  compose_game_picture(s, t + 1s);
  compose_game_picture(s, t + 60s);
  s.pause.reset();
  EXPECT_EQ(toast_rows(s, t + 60s), notice);
  EXPECT_EQ(toast_rows(s, t + 60s + 250ms), notice);  // 1.25 s seen
  testing::internal::CaptureStdout();
  set_toast_str(s, "RESET");
  testing::internal::GetCapturedStdout();
  s.toast->shown_at = t + 60s + 250ms;
  EXPECT_EQ(toast_rows(s, t + 60s + 250ms), whole_toast(frame, "RESET"));
  EXPECT_EQ(toast_rows(s, t + 61s + 749ms), whole_toast(frame, "RESET"));
  EXPECT_EQ(toast_rows(s, t + 61s + 750ms), notice);
  EXPECT_EQ(toast_rows(s, t + 61s + 999ms), notice);  // 1.499 s seen
  EXPECT_EQ(toast_rows(s, t + 62s), rows_of(frame, 200, 240));
  EXPECT_TRUE(s.notices.empty());
}

// --- Every line at its longest ---

// Every text the program makes of a failure or a kept file, for the
// longest slot number and every reason the words know.
std::vector<std::string> every_failure_line() {
  using K = nes::StateError::Kind;
  using trellis::SlotError;
  std::vector<std::string> out;
  const std::string kept[] = {std::string(trellis::kLinkNotFollowed), std::string(trellis::kLinkKept),
                              std::string(trellis::kIsTheRom)};
  for (const int code : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, ENAMETOOLONG, ENOENT}) {
    out.push_back(slot_save_failure(8, base::Error(system_text(code))));
    out.push_back(screenshot_failure(base::Error(system_text(code))));
    out.push_back(battery_save_failure(system_text(code)));
    out.push_back(slot_delete_failure(8, base::Error(system_text(code)), true));
    out.push_back(slot_delete_failure(8, base::Error(system_text(code)), false));
  }
  out.push_back("CAN'T READ .SAV: NOT SAVED");
  out.push_back(kept_file_line(".SAV", trellis::kReadOnlyKept, "NOT SAVED"));
  out.push_back(kept_file_line("SLOT 8", trellis::kReadOnlyKept, "NOT SAVED"));
  out.push_back("SLOT 8 NOT SAVED: NO GAME RUNNING");
  for (const std::string& k : kept) {
    out.push_back(kept_file_line(".SAV", k, "NOT SAVED"));
    out.push_back(slot_save_failure(8, base::Error(k)));
    out.push_back(slot_load_failure(8, SlotError::io(k)));
    out.push_back(slot_saved_notice(8, k));
    out.push_back(kept_file_line(".SAV", k, "AUTOSAVE OFF"));
    out.push_back(kept_file_line("CHEATS FILE", k, "NOT USED"));
    out.push_back(kept_file_line("RESUME POINT", k, "NOT SAVED"));
  }
  for (const SlotError& e :
       {SlotError::cant_load(state_text(K::WrongGame)), SlotError::cant_load(state_text(K::NotSaveState)),
        SlotError::cant_load(state_text(K::Version, 3)), SlotError::cant_load(state_text(K::Version, 1)),
        SlotError::cant_load(state_text(K::Corrupt, 0, "the picture record ends early")),
        SlotError::cant_load(std::string(trellis::kNoStateBody)), SlotError::corrupt("header length mismatch"),
        SlotError::empty(), SlotError::io(system_text(EACCES)), SlotError::io("not a regular file"),
        SlotError::cant_load(nes::StateError::other_region(nes::Region::Dendy, nes::Region::Ntsc).message())})
    out.push_back(slot_load_failure(8, e));
  return out;
}

// What library F3 says on the game's picture, only ever as a toast.
std::vector<std::string> every_resume_line() {
  using K = nes::StateError::Kind;
  using trellis::SlotError;
  std::vector<std::string> out = {"RESUMED SLOT 8", "NO SAVE STATE: STARTED FRESH"};
  for (const SlotError& e :
       {SlotError::cant_load(state_text(K::WrongGame)), SlotError::cant_load(state_text(K::NotSaveState)),
        SlotError::cant_load(state_text(K::Version, 3)), SlotError::cant_load(state_text(K::Version, 1)),
        SlotError::cant_load(state_text(K::Corrupt, 0, "the picture record ends early")),
        SlotError::cant_load(std::string(trellis::kNoStateBody)), SlotError::corrupt("header length mismatch"),
        SlotError::empty(), SlotError::io(system_text(EACCES)), SlotError::io(std::string(trellis::kLinkNotFollowed)),
        SlotError::cant_load(nes::StateError::other_region(nes::Region::Dendy, nes::Region::Ntsc).message())})
    out.push_back(resume_failure(8, e));
  return out;
}

struct Piece {
  int32_t x;
  std::string text;
  uint16_t colour;
};

// The pause menu's hint bar holding these texts on its line, whole.
std::vector<uint16_t> whole_bar(std::span<const uint16_t> under, const std::vector<Piece>& pieces) {
  OverlayLayer layer(under.begin(), under.end());
  overlay_panel(layer, 16, 144, 224, 24);
  int32_t end = 0;
  for (const Piece& p : pieces) {
    // A space's width at least between two texts; the last dot before the
    // bar's right margin.
    EXPECT_GE(p.x, end) << p.text;
    end = p.x + 6 * static_cast<int32_t>(chars(p.text)) + 6;
    EXPECT_LE(end - 8, 232) << p.text;
    overlay_text(layer, p.x, 152, p.text, p.colour, 1);
  }
  return rows_of(layer, 144, 168);
}

// Toasts and the pause menu's message line, with every failure and notice
// text at its longest; the slot pages' hint lines with the longest slot
// number and play time and with kept and read-only files. Nothing is cut
// or runs into another text, and only what works is offered.
TEST(PlayerLines, EveryLineAtItsLongestIsDrawnWhole) {
  const OverlayLayer under(kLayerSize, 0x20F);
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1000);
  for (const std::string& line : every_failure_line()) {
    SCOPED_TRACE(line);
    OverlayLayer toast = under;
    draw_toast(toast, line);
    EXPECT_EQ(rows_of(toast, 200, 240), whole_toast(under, line));
    PauseOverlay overlay = new_pause_overlay(8, {}, {});
    set_overlay_message(overlay, line, now);
    OverlayLayer bar = under;
    draw_pause_overlay(overlay, bar, {}, now);
    EXPECT_EQ(rows_of(bar, 144, 168), whole_bar(under, {{23, line, kUiRed}}));
  }
  for (const std::string& line : every_resume_line()) {
    SCOPED_TRACE(line);
    OverlayLayer toast = under;
    draw_toast(toast, line);
    EXPECT_EQ(rows_of(toast, 200, 240), whole_toast(under, line));
  }

  SlotPreview longest;
  longest.play_seconds = 4'294'967'295;  // the most a slot file holds
  SlotPreview link;
  link.problem = trellis::kLinkNotFollowed;
  SlotPreview rom;
  rom.problem = trellis::kIsTheRom;
  SlotPreview broken;
  broken.problem = "corrupt state: bad magic";
  SlotPreview read_only = longest;
  read_only.read_only = true;
  struct Hint {
    const char* name;
    PausePage page;
    std::optional<SlotPreview> slot8;
    std::vector<Piece> want;
  };
  const std::string dot = " \u00B7 ";
  const std::vector<Hint> hints = {
      {"save over the longest time",
       PausePage::SaveSlot,
       longest,
       {{23, "SLOT 8" + dot + "1193046:28:15", kUiInk}, {168, "A OVERWRITE", kUiRed}}},
      {"load the longest time",
       PausePage::LoadSlot,
       longest,
       {{23, "SLOT 8" + dot + "1193046:28:15", kUiInk}, {198, "A LOAD", kUiRed}}},
      {"save over a link",
       PausePage::SaveSlot,
       link,
       {{23, "SLOT 8" + dot + "A LINK", kUiInk}, {198, "B BACK", kUiInk}}},
      {"load a link", PausePage::LoadSlot, link, {{23, "SLOT 8" + dot + "A LINK", kUiInk}, {198, "B BACK", kUiInk}}},
      {"save over the ROM",
       PausePage::SaveSlot,
       rom,
       {{23, "SLOT 8" + dot + "THE ROM", kUiInk}, {198, "B BACK", kUiInk}}},
      {"save over a read-only slot",
       PausePage::SaveSlot,
       read_only,
       {{23, "SLOT 8" + dot + "READ-ONLY", kUiInk}, {198, "B BACK", kUiInk}}},
      {"load a read-only slot",
       PausePage::LoadSlot,
       read_only,
       {{23, "SLOT 8" + dot + "1193046:28:15", kUiInk}, {198, "A LOAD", kUiRed}}},
      {"save over a broken slot",
       PausePage::SaveSlot,
       broken,
       {{23, "SLOT 8" + dot + "CAN'T LOAD", kUiInk}, {168, "A OVERWRITE", kUiRed}}},
      {"save into an empty slot",
       PausePage::SaveSlot,
       std::nullopt,
       {{23, "SLOT 8" + dot + "EMPTY", kUiInk}, {150, "A SAVE", kUiRed}, {198, "B BACK", kUiInk}}},
  };
  for (const Hint& h : hints) {
    SCOPED_TRACE(h.name);
    PauseOverlay overlay = new_pause_overlay(8, {}, {});
    overlay.page = h.page;
    SlotPreviews previews;
    previews[7] = h.slot8;
    OverlayLayer got = under;
    draw_pause_overlay(overlay, got, previews, now);
    EXPECT_EQ(rows_of(got, 144, 168), whole_bar(under, h.want));
  }
}

}  // namespace
}  // namespace larkspire::app_player_lines_test
