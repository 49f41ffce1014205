// What the save-states screen does with keys, menu events, the wheel and the
// mouse: on a game chosen in the library, and on our showcase game running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/start_game.h"
#include "app/states_actions.h"
#include "app/update.h"
#include "app_test_support.h"
#include "base/immutable_file.h"
#include "nrom_test_support.h"
#include "session/commands.h"
#include "slots/slot_files.h"

namespace larkspire::app_states_actions_test {
namespace {

namespace fs = std::filesystem;
using E = MenuEvent;

// Codes as a frame carries them in keys_pressed and keys_repeated. On this screen F1 saves to the
// selected slot, F3 loads it, Delete opens the confirmation, Enter presses the focused dialog
// button and Escape leaves.
constexpr uint8_t kF1 = 36, kF3 = 38, kDelete = 67, kEnter = 69, kEscape = 70;

// Empties the folder as well as making it. Table tests call this once per case with the same name,
// so files written or deleted by one case must not reach the next. Two tests sharing a name would
// wipe each other's files, so each test uses its own.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "states-actions" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Builds a slot entry in memory only; no file is written for it. The path is the one a real save
// of that slot would use, and a non-empty problem is what marks the slot unreadable.
trellis::SlotInfo fake_slot(const fs::path& rom, uint8_t n, bool broken = false) {
  trellis::SlotInfo s;
  s.slot = n;
  s.path = trellis::slot_path(rom.string(), n);
  s.thumbnail.assign(trellis::kThumbnailEntries, 0x21);
  s.file_len = 100;
  if (broken) s.problem = "corrupt state: short file";
  return s;
}

// The screen opened from the library on a game that is not running. Slot 2
// is readable, slot 3 unreadable, slot 5 readable with real files on disk
// (just bytes: deleting does not read them).
App library_app(const std::string& name) {
  const fs::path dir = fresh_dir(name);
  const fs::path rom = dir / "Quest.nes";
  // The text makes the file exist without being a game, so a start from here ends in BAD HEADER.
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // screen opens.
  std::ofstream(rom) << "not a game";
  App app;
  app.settings = Settings::defaults();
  app.settings.audio = AudioMode::Off;
  open_save_states(app, Screen::Library, rom);
  // Slots count from 1 but the list is indexed from 0, so slot 2 sits at index 1. The entries go
  // in after open_save_states because that call creates the target they belong to.
  app.states_target->slots[1] = fake_slot(rom, 2);
  app.states_target->slots[2] = fake_slot(rom, 3, true);
  app.states_target->slots[4] = fake_slot(rom, 5);
  // Only slot 5 gets files, which is why the delete tests use it. Slots 2 and 3 exist just as
  // entries, so a file found at their path must have been written by the frame under test.
  std::ofstream(trellis::slot_path(rom.string(), 5)) << "state";
  std::ofstream(slot_picture_path(trellis::slot_path(rom.string(), 5))) << "png";
  return app;
}

// The base of the other input helpers. The pointer is put at -1, -1, outside the hit areas used
// here, so that a frame of events or keys does not also hover over a card or a button.
FrameInput events(std::vector<MenuEvent> e) {
  FrameInput in;
  in.menu_events = std::move(e);
  in.mouse_x = -1;
  in.mouse_y = -1;
  return in;
}

// A newly pressed key is put in both lists, so a test need not know whether an action listens for
// the press or for the repeat.
FrameInput keys(std::vector<uint8_t> k) {
  FrameInput in = events({});
  in.keys_pressed = k;
  in.keys_repeated = k;
  return in;
}

FrameInput click(float x, float y) {
  FrameInput in = events({});
  in.mouse_x = x;
  in.mouse_y = y;
  in.mouse_clicked = true;
  in.mouse_down = true;
  return in;
}

// Runs one whole frame through update_frame, not the screen's own handler, so the choice of screen
// is tested too. The window is new each time: whatever must last from step to step has to live in
// the App.
void step(App& app, const FrameInput& in) {
  AppWindow window;
  update_frame(app, in, window);
}

TEST(StatesActions, OpeningFromTheLibraryNeedsAGame) {
  App app;
  app.screen = Screen::Library;
  // With no running game and no path there is nothing to show slots for, so the call must leave
  // both the screen and states_screen untouched.
  open_save_states(app, Screen::Library, std::nullopt);
  EXPECT_EQ(app.screen, Screen::Library);
  EXPECT_FALSE(app.states_screen);

  app.current_slot = 0;
  App opened = library_app("open");
  EXPECT_EQ(opened.screen, Screen::SaveStates);
  ASSERT_TRUE(opened.states_target);
  // The title comes from the file name without its extension, as Quest.nes holds no game to take
  // one from.
  EXPECT_EQ(opened.states_target->title, "Quest");
  ASSERT_TRUE(opened.states_screen);
  EXPECT_EQ(opened.states_screen->selected, 1);
  EXPECT_TRUE(opened.states_screen->follow);
}

// The cards are eight slots in rows of three: 1 to 3, 4 to 6, then 7 and 8. Up and Down move by
// three, Left and Right by one with wrapping.
TEST(StatesActions, ArrowsMoveOverTheCards) {
  struct Case {
    uint8_t from;
    MenuEvent e;
    uint8_t want;
  };
  // Down from 5 gives 8; from 6 it would give 9, so it stops at 8, while 7 and 8 are already in
  // the last row and stay. Right from 8 wraps to 1. A selection out of range is first brought into
  // 1 to 8: 0 becomes 1 and Right makes it 2, 9 becomes 8 and Left makes it 7.
  const Case cases[] = {
      {5, E::Down, 8},  {6, E::Down, 8}, {7, E::Down, 7}, {8, E::Down, 8},  {1, E::Down, 4},
      {4, E::Down, 7},  {2, E::Up, 2},   {7, E::Up, 4},   {4, E::Up, 1},    {8, E::Right, 1},
      {3, E::Right, 4}, {1, E::Left, 8}, {6, E::Left, 5}, {0, E::Right, 2}, {9, E::Left, 7},
  };
  for (const Case& c : cases) {
    App app = library_app("arrows");
    app.states_screen->selected = c.from;
    // Cleared so the check below proves that the arrow set it again, even where the selection did
    // not move, as with Up from 2.
    app.states_screen->follow = false;
    step(app, events({c.e}));
    ASSERT_TRUE(app.states_screen);
    EXPECT_EQ(app.states_screen->selected, c.want) << int(c.from) << " event " << int(c.e);
    EXPECT_TRUE(app.states_screen->follow);
    EXPECT_EQ(app.current_slot, c.want);
  }
}

// Keys that cannot act on the slot or the game here: they start nothing
// and write nothing, and those that load or save say why on the screen.
TEST(StatesActions, KeysThatCannotActHereSayWhy) {
  struct Case {
    const char* name;
    uint8_t selected;
    FrameInput in;
    const char* says;  // none: the screen stays as it was
  };
  const Case cases[] = {
      {"accept on empty", 1, events({E::Accept}), "SLOT 1 NOT LOADED: EMPTY"},
      {"accept on unreadable", 3, events({E::Accept}), "SLOT 3 NOT LOADED: DAMAGED FILE"},
      {"F3 on empty", 4, keys({kF3}), "SLOT 4 NOT LOADED: EMPTY"},
      {"F3 on unreadable", 3, keys({kF3}), "SLOT 3 NOT LOADED: DAMAGED FILE"},
      {"F1 without a game", 2, keys({kF1}), "SLOT 2 NOT SAVED: NO GAME RUNNING"},
      {"Delete on empty", 4, keys({kDelete}), nullptr},
      {"select and start", 2, events({E::Select, E::Start, E::Confirm}), nullptr},
  };
  for (const Case& c : cases) {
    App app = library_app("nothing");
    app.states_screen->selected = c.selected;
    // The message on the screen and the line on standard output carry the same text. Comparing the
    // whole output also catches anything extra, and the cases without a message must print
    // nothing.
    testing::internal::CaptureStdout();
    step(app, c.in);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.says ? std::string(c.says) + "\n" : "") << c.name;
    EXPECT_EQ(app.screen, Screen::SaveStates) << c.name;
    ASSERT_TRUE(app.states_screen) << c.name;
    EXPECT_FALSE(app.states_screen->confirm) << c.name;
    EXPECT_FALSE(app.session) << c.name;
    // Holds for slots 2 and 3 too, although they are listed, since their entries have no files
    // behind them.
    EXPECT_FALSE(fs::exists(trellis::slot_path(app.states_target->rom_path.string(), c.selected))) << c.name;
    if (c.says) {
      ASSERT_TRUE(app.states_screen->message) << c.name;
      EXPECT_EQ(app.states_screen->message->text, c.says);
    } else {
      EXPECT_FALSE(app.states_screen->message) << c.name;
    }
  }
}

TEST(StatesActions, LeavingGoesBackToTheLibrary) {
  for (const FrameInput& in : {events({E::Back}), keys({kEscape})}) {
    App app = library_app("leave");
    app.states_screen->selected = 6;
    // The selection was set directly, so an idle frame runs first, as it would between choosing a
    // card and leaving. The slot must survive in current_slot after states_screen is gone.
    step(app, events({}));
    step(app, in);
    EXPECT_EQ(app.screen, Screen::Library);
    EXPECT_FALSE(app.states_screen);
    EXPECT_EQ(app.current_slot, 6);
  }
  // Neither a game nor a target: straight back to the library.
  App app = library_app("leave-none");
  app.states_target.reset();
  // No key is needed here: an idle frame alone must leave a screen that has nothing to show.
  step(app, events({}));
  EXPECT_EQ(app.screen, Screen::Library);
  EXPECT_FALSE(app.states_screen);
}

TEST(StatesActions, DeleteGoesThroughTheConfirmation) {
  struct Case {
    const char* name;
    uint8_t focus;
    FrameInput in;
    bool deleted;
    bool dialog_left;
    Screen screen;
  };
  // The dialog's buttons as a 1280x800 draw leaves them.
  const HitRect del{448, 414, 128, 44}, keep{590, 414, 128, 44};
  // Hovering moves the focus before the key or event acts. With the focus on delete (0) and the
  // pointer over keep, Enter keeps; the case the other way round deletes.
  FrameInput hover_keep_enter = keys({kEnter});
  hover_keep_enter.mouse_x = keep.x + 5;
  hover_keep_enter.mouse_y = keep.y + 5;
  FrameInput hover_del_accept = events({E::Accept});
  hover_del_accept.mouse_x = del.x + 5;
  hover_del_accept.mouse_y = del.y + 5;
  // Focus 0 is delete and 1 is keep, and every arrow toggles it. Left then Up goes 0, 1, 0, so
  // Accept deletes; Right alone gives 1, so Accept keeps. After Back closes the dialog, an Accept
  // later in the same frame must neither delete slot 5 nor load the selected slot 2.
  const Case cases[] = {
      {"enter on delete", 0, keys({kEnter}), true, false, Screen::SaveStates},
      {"accept on delete", 0, events({E::Accept}), true, false, Screen::SaveStates},
      {"enter on keep", 1, keys({kEnter}), false, false, Screen::SaveStates},
      {"right then accept", 0, events({E::Right, E::Accept}), false, false, Screen::SaveStates},
      {"left twice then accept", 0, events({E::Left, E::Up, E::Accept}), true, false, Screen::SaveStates},
      {"left only", 0, events({E::Left}), false, true, Screen::SaveStates},
      {"back keeps the screen", 0, events({E::Back, E::Accept}), false, false, Screen::SaveStates},
      {"escape leaves", 0, keys({kEscape}), false, false, Screen::Library},
      {"back wins over escape", 0,
       [] {
         // Back and Escape in one frame: Back closes the dialog and uses up the frame's leaving,
         // so the screen stays. Escape by itself goes all the way to the library, also without
         // deleting.
         FrameInput i = events({E::Back});
         i.keys_pressed = {kEscape};
         return i;
       }(),
       false, false, Screen::SaveStates},
      {"click delete", 1, click(del.x + 1, del.y + 1), true, false, Screen::SaveStates},
      {"click keep", 0, click(keep.x + 1, keep.y + 1), false, false, Screen::SaveStates},
      {"click elsewhere", 0, click(10, 10), false, true, Screen::SaveStates},
      {"hover keep then enter", 0, hover_keep_enter, false, false, Screen::SaveStates},
      {"hover delete then accept", 1, hover_del_accept, true, false, Screen::SaveStates},
  };
  for (const Case& c : cases) {
    App app = library_app("confirm");
    const fs::path state = trellis::slot_path(app.states_target->rom_path.string(), 5);
    // The selection differs from the slot in the dialog on purpose: the delete must go by the
    // dialog's 5, and the selection must still be 2 afterwards.
    app.states_screen->selected = 2;
    // The pair is the focused button, then the slot to delete.
    app.states_screen->confirm = std::pair<uint8_t, uint8_t>{c.focus, 5};
    // The hit areas are filled in by hand because step only updates and never draws.
    app.states_screen->confirm_buttons = {del, keep};
    testing::internal::CaptureStdout();
    step(app, c.in);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(app.screen, c.screen) << c.name;
    EXPECT_EQ(!fs::exists(state), c.deleted) << c.name;
    EXPECT_EQ(!fs::exists(slot_picture_path(state)), c.deleted) << c.name;
    EXPECT_EQ(out, c.deleted ? "deleted slot 5\n" : "") << c.name;
    // Leaving for the library drops states_screen, so these checks apply only where the screen
    // stays.
    if (c.screen == Screen::SaveStates) {
      ASSERT_TRUE(app.states_screen) << c.name;
      EXPECT_EQ(app.states_screen->confirm.has_value(), c.dialog_left) << c.name;
      EXPECT_EQ(app.states_target->slots[4].has_value(), !c.deleted) << c.name;
      EXPECT_EQ(app.states_screen->selected, 2) << c.name;
    }
  }
}

TEST(StatesActions, ArrowsToggleTheDialogFocus) {
  App app = library_app("focus");
  app.states_screen->confirm = std::pair<uint8_t, uint8_t>{0, 5};
  step(app, events({E::Right}));
  EXPECT_EQ(app.states_screen->confirm->first, 1);
  // Three toggles in one frame from 1: 0, 1, 0. Events are handled one by one, not just the last.
  step(app, events({E::Left, E::Down, E::Up}));
  EXPECT_EQ(app.states_screen->confirm->first, 0);
}

TEST(StatesActions, DeleteKeyAndLinkOpenTheDialog) {
  App app = library_app("delete-key");
  app.states_screen->selected = 3;  // unreadable slots have files too
  step(app, keys({kDelete}));
  ASSERT_TRUE(app.states_screen->confirm);
  // The dialog opens with the focus on delete, for the slot that was selected.
  EXPECT_EQ(*app.states_screen->confirm, (std::pair<uint8_t, uint8_t>{0, 3}));

  App linked = library_app("delete-link");
  linked.states_screen->selected = 5;
  linked.states_screen->delete_area = HitRect{950, 600, 120, 24};
  // The point lies inside the link, which spans x 950 to 1070 and y 600 to 624.
  step(linked, click(960, 610));
  ASSERT_TRUE(linked.states_screen->confirm);
  EXPECT_EQ(linked.states_screen->confirm->second, 5);
}

// What a frame said on standard output and error; never leaves either
// captured, whatever the frame does.
struct Told {
  std::string out;
  std::string err;
};

// Do not call this while a test has a capture of its own open: gtest allows only one at a time for
// each stream.
Told told(App& app, const FrameInput& in) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Told t;
  step(app, in);
  t.err = testing::internal::GetCapturedStderr();
  t.out = testing::internal::GetCapturedStdout();
  return t;
}

// A delete that fails at the state file deletes nothing; one that fails at
// the picture beside it has deleted the state. Either way the screen then
// goes by the files: the line says which happened and why, the card and
// the keys (F3, Delete, the screen opened again) agree with it.
TEST(StatesActions, ADeleteThatFailedSaysWhatIsLeft) {
  enum class Fault : uint8_t { Folder, Immutable };
  struct Case {
    const char* name;
    bool at_picture;  // else at the state file
    Fault fault;
    const char* says;
    const char* f3_says;
  };
  const Case cases[] = {
      {"state file a folder", false, Fault::Folder, "SLOT 5 NOT DELETED: Directory not empty",
       "SLOT 5 NOT LOADED: Is a directory"},
      {"state file immutable", false, Fault::Immutable, "SLOT 5 NOT DELETED: NO PERMISSION",
       "SLOT 5 NOT LOADED: DAMAGED FILE"},
      {"picture a folder", true, Fault::Folder, "SLOT 5 PICTURE LEFT: Directory not empty", "SLOT 5 NOT LOADED: EMPTY"},
      {"picture immutable", true, Fault::Immutable, "SLOT 5 PICTURE LEFT: NO PERMISSION", "SLOT 5 NOT LOADED: EMPTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = library_app("delete-fails");
    const fs::path state = trellis::slot_path(app.states_target->rom_path.string(), 5);
    const fs::path picture = slot_picture_path(state);
    const fs::path stuck = c.at_picture ? picture : state;
    std::optional<base::test::ImmutableFile> immutable;
    if (c.fault == Fault::Folder) {
      // The file has to go first, as a folder can't be created over it. The folder then needs
      // something inside, because an empty one would simply be removed and the delete would
      // succeed.
      fs::remove(stuck);
      fs::create_directories(stuck / "busy");  // can't be removed as a file
    } else {
      immutable.emplace(stuck);
      // Not every system or user can mark a file immutable. The case is then passed over before
      // any output is captured, so the next one starts normally.
      if (!immutable->marked()) {
        std::cout << "  (" << c.name << ": no immutable files here)\n";
        continue;
      }
    }
    app.states_screen->selected = 5;
    app.states_screen->confirm = std::pair<uint8_t, uint8_t>{0, 5};
    const Told deleted = told(app, keys({kEnter}));
    EXPECT_EQ(deleted.out, std::string(c.says) + "\n");
    // The error names the path that would not go, which is the picture's when the state file was
    // already deleted.
    EXPECT_TRUE(deleted.err.starts_with("deleting " + stuck.string() + ": ")) << deleted.err;
    ASSERT_TRUE(app.states_screen->message);
    EXPECT_EQ(app.states_screen->message->text, c.says);
    EXPECT_TRUE(app.states_screen->message->failure);
    EXPECT_FALSE(app.states_screen->confirm);
    // What is left on disk, and on the card.
    EXPECT_EQ(fs::exists(state), !c.at_picture);
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_EQ(app.states_target->slots[4].has_value(), !c.at_picture);
    // The keys go by it too.
    const Told loaded = told(app, keys({kF3}));
    // With the picture stuck, the state is gone and the slot is EMPTY. A folder in its place gives
    // the system's own reason, and the immutable file is still there but holds only the word
    // "state", hence DAMAGED FILE.
    EXPECT_EQ(loaded.out, std::string(c.f3_says) + "\n") << loaded.err;
    ASSERT_TRUE(app.states_screen);
    step(app, keys({kDelete}));
    // The dialog opens only if the slot still has an entry; a leftover picture alone does not
    // count.
    EXPECT_EQ(app.states_screen->confirm.has_value(), !c.at_picture);
    // And the screen opened again.
    testing::internal::CaptureStderr();
    open_save_states(app, Screen::Library, app.states_target->rom_path);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.states_target->slots[4].has_value(), !c.at_picture);
  }
}

TEST(StatesActions, WheelAndCardClicks) {
  App app = library_app("mouse");
  StatesScreen& s = *app.states_screen;
  s.cards_area = HitRect{0, 56, 900, 700};
  s.card_areas[0] = HitRect{40, 100, 256, 240};
  s.card_areas[1] = HitRect{308, 100, 256, 240};
  // Starts well away from zero so that scrolling up is not cut short at the top.
  s.scroll = 200;
  FrameInput wheel = events({});
  wheel.mouse_x = 500;
  wheel.mouse_y = 400;
  wheel.wheel = 1.5f;
  step(app, wheel);
  // One wheel unit is 60 pixels and a positive turn scrolls up: 200 - 1.5 * 60 = 110.
  EXPECT_FLOAT_EQ(app.states_screen->scroll, 110);
  EXPECT_FALSE(app.states_screen->follow);
  EXPECT_EQ(app.states_screen->mouse_x, 500);

  // The wheel outside the cards does nothing.
  wheel.mouse_x = 1000;
  // The card area ends at x 900, so 1000 is outside it.
  step(app, wheel);
  EXPECT_FLOAT_EQ(app.states_screen->scroll, 110);

  // The second card spans x 308 to 564, so 310 hits it. The first ends at 296, so the click at 300
  // further down falls in the gap.
  step(app, click(310, 120));
  EXPECT_EQ(app.states_screen->selected, 2);
  EXPECT_TRUE(app.states_screen->follow);
  EXPECT_EQ(app.current_slot, 2);
  // Between the cards: the selection stays.
  step(app, click(300, 120));
  EXPECT_EQ(app.states_screen->selected, 2);
}

// Load from the library's screen on a game that can't be started (its
// file renamed since the library listed it, or not a game): no game runs,
// the screen stays on the game and its footer says why; the run goes on.
TEST(StatesActions, ALoadOfAGameThatCannotStartSaysWhyAndStays) {
  struct Case {
    const char* name;
    bool renamed;
    std::string said;
  };
  const Case cases[] = {
      {"renamed", true, "CAN'T START: FILE MISSING"},
      {"not a game", false, "CAN'T START: BAD HEADER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = library_app("cannot-start");
    const fs::path rom = app.states_target->rom_path;
    if (c.renamed) fs::rename(rom, rom.parent_path() / "Quest (renamed).nes");
    // Slot 2 is listed as readable, so Accept gets past the slot checks and goes on to start the
    // game. It has no file, yet the message must be about the game.
    app.states_screen->selected = 2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    step(app, events({E::Accept}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app.session);
    EXPECT_EQ(app.screen, Screen::SaveStates);
    ASSERT_TRUE(app.states_target);
    EXPECT_EQ(app.states_target->rom_path, rom);
    // The slot list must survive the failed start, so that the screen can go on showing the cards.
    EXPECT_TRUE(app.states_target->slots[1]);
    ASSERT_TRUE(app.states_screen && app.states_screen->message);
    EXPECT_EQ(app.states_screen->message->text, c.said);
    EXPECT_NE(err.find("cannot start " + rom.string() + ": "), std::string::npos) << err;
    // Searched for, not compared whole, so other lines may come before or after it.
    EXPECT_NE(out.find(c.said + "\n"), std::string::npos) << out;
    EXPECT_TRUE(app.recent.empty());
  }
}

// Our showcase game, copied into a fresh folder.
std::optional<fs::path> showcase(const std::string& name) {
  const fs::path src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  // Tested before fresh_dir, so a missing ROM leaves the output folder alone.
  if (!fs::exists(src)) return std::nullopt;
  const fs::path rom = fresh_dir(name) / "showcase.nes";
  fs::copy_file(src, rom);
  return rom;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body. It
// expands to several statements and can't be the body of an if. The holder keeps the path alive
// for the reference named var.
#define REQUIRE_ROM(var, name)                                                        \
  std::optional<fs::path> var##_holder = showcase(name);                              \
  if (!var##_holder) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)"; \
  const fs::path& var = *var##_holder

TEST(StatesActionsGame, SaveOverLoadAndLeaveFromTheGame) {
  REQUIRE_ROM(rom, "game");
  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, false));
  for (int i = 0; i < 30; ++i) run_frame(*app.session);

  // The save-states hotkey (F2) opens the screen over the paused game.
  step(app, keys({37}));
  ASSERT_EQ(app.screen, Screen::SaveStates);
  EXPECT_TRUE(app.session->paused);
  // Taken while the game is paused, so it is the exact frame that the save below must record.
  const uint64_t frames_at_save = app.session->nes.frame_count();

  app.states_screen->selected = 4;
  step(app, keys({kF1}));
  EXPECT_TRUE(fs::exists(trellis::slot_path(rom.string(), 4)));
  ASSERT_TRUE(app.session->slot_list[3]);
  EXPECT_EQ(app.session->slot_list[3]->frames, frames_at_save);
  EXPECT_EQ(app.screen, Screen::SaveStates);
  // The game's own toast stays unset, as the player is still on the save-states screen.
  EXPECT_FALSE(app.session->toast);

  // The game runs on elsewhere; F3 brings the saved moment back and returns to the game.
  app.session->paused = false;
  // Moves the frame count past the saved one. Otherwise the equality after F3 would hold even if
  // nothing had been loaded.
  for (int i = 0; i < 10; ++i) run_frame(*app.session);
  app.session->paused = true;
  step(app, keys({kF3}));
  EXPECT_EQ(app.screen, Screen::Game);
  EXPECT_FALSE(app.session->paused);
  EXPECT_FALSE(app.states_screen);
  EXPECT_EQ(app.session->nes.frame_count(), frames_at_save);
  EXPECT_EQ(app.current_slot, 4);

  // Escape from a screen opened over the game returns to it unpaused.
  open_save_states(app, Screen::Game, std::nullopt);
  EXPECT_TRUE(app.session->paused);
  EXPECT_EQ(app.states_screen->selected, 4);
  step(app, keys({kEscape}));
  EXPECT_EQ(app.screen, Screen::Game);
  EXPECT_FALSE(app.session->paused);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("state saved to slot 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("state loaded from slot 4\n"), std::string::npos) << out;
}

TEST(StatesActionsGame, LoadingFromTheLibraryStartsTheGame) {
  REQUIRE_ROM(rom, "library-load");
  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, false));
  for (int i = 0; i < 20; ++i) run_frame(*app.session);
  capture_state(*app.session, 6, SlotSaveTold::Line);
  ASSERT_TRUE(app.session->slot_list[5]);
  capture_state(*app.session, 9, SlotSaveTold::ResumePoint);  // a resume point, which must not be offered
  const uint64_t frames = app.session->nes.frame_count();
  // Ends the game, so that the load below has to start it again by itself.
  app.session.reset();
  app.screen = Screen::Library;
  // With Ask and a resume point on disk, a plain start would have something to offer. Loading a
  // chosen slot has already answered that question, so resume_offer must stay empty.
  app.settings.resume = ResumeMode::Ask;

  open_save_states(app, Screen::Library, rom);
  ASSERT_TRUE(app.states_target && app.states_target->slots[5]);
  app.states_screen->selected = 6;
  step(app, events({E::Accept}));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.screen, Screen::Game);
  EXPECT_FALSE(app.session->resume_offer);
  EXPECT_FALSE(app.session->paused);
  // Equal counts show that slot 6 was restored, not just the game started from the beginning.
  EXPECT_EQ(app.session->nes.frame_count(), frames);
  EXPECT_EQ(app.current_slot, 6);
  // Once the game runs, its session holds the slots, and the library's target must not linger
  // beside it.
  EXPECT_FALSE(app.states_target);
  EXPECT_FALSE(app.states_screen);
}

// A slot of the library's game that can't be loaded (another game's
// state) starts no game: the screen says why and stays on the library's
// game, Back shows the library with nothing running, and the game counts
// as not played.
TEST(StatesActionsGame, AFailedLoadFromTheLibraryLeavesNoGameRunning) {
  REQUIRE_ROM(rom, "library-load-fails");
  const std::vector<uint16_t> picture(trellis::kThumbnailEntries, 0x21);
  // A well-formed slot file around a state from a different console, so the file itself can be
  // read and only the match with the showcase game fails.
  const std::vector<uint8_t> bytes =
      slot_file_bytes(120, 1'700'000'000, 2, picture, test::looping_console().save_state());
  // Binary mode keeps the bytes unchanged on every platform. The stream closes with the statement,
  // so the file is complete before the screen lists the slots.
  std::ofstream(trellis::slot_path(rom.string(), 3), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  App app = test::quiet_app();
  app.screen = Screen::Library;
  open_save_states(app, Screen::Library, rom);
  ASSERT_TRUE(app.states_target && app.states_target->slots[2]);
  app.states_screen->selected = 3;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  step(app, events({E::Accept}));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app.session);
  EXPECT_EQ(app.screen, Screen::SaveStates);
  ASSERT_TRUE(app.states_target);
  EXPECT_EQ(app.states_target->rom_path, rom);
  ASSERT_TRUE(app.states_screen && app.states_screen->message);
  EXPECT_EQ(app.states_screen->message->text, "SLOT 3 NOT LOADED: ANOTHER GAME");
  EXPECT_TRUE(err.starts_with("state load failed: " + trellis::slot_path(rom.string(), 3).string() + ": ")) << err;
  // A "rom: " line would mean the game had been opened before the state was refused.
  EXPECT_EQ(out.find("rom: "), std::string::npos) << "no game was opened: " << out;
  EXPECT_TRUE(app.recent.empty());

  step(app, events({E::Back}));
  EXPECT_EQ(app.screen, Screen::Library);
  EXPECT_FALSE(app.session);
}

TEST(StatesActionsGame, AGameThatEndedSendsTheScreenToTheLibrary) {
  REQUIRE_ROM(rom, "ended");
  App app = test::quiet_app();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, false));
  testing::internal::GetCapturedStdout();
  open_save_states(app, Screen::Game, std::nullopt);
  app.session.reset();
  // A target is put in by hand so that the frame does not leave merely for having nothing to show.
  // Escape would normally return to the game the screen was opened from; with the session gone it
  // must choose the library.
  app.states_target = StatesTarget{rom, "Showcase", {}};
  step(app, keys({kEscape}));
  EXPECT_EQ(app.screen, Screen::Library);
}

}  // namespace
}  // namespace larkspire::app_states_actions_test

// The unity build puts several test files in one unit.
#undef REQUIRE_ROM
