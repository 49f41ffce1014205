// The settings screen's per-frame update in the App: keycap captures and
// their swaps, menu events, folder typing, the mouse and leaving the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/settings_actions.h"
#include "screens/settings_draw.h"

namespace larkspire::app_settings_actions_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = SettingsRowKind;
using Outcome = SettingsOutcome;

// Codes as the input and the bindings carry them. The settings store names instead, which
// trellis::key_name gives: 33 becomes "X".
constexpr uint8_t kKey2 = 2, kKeyP = 25, kKeyQ = 26, kKeyW = 32, kKeyX = 33, kKeyZ = 35, kBackspace = 66, kDelete = 67,
                  kEnter = 69, kEscape = 70, kTab = 78;
// A fixed time makes the flashes' expiry exact, with no dependence on how fast the test runs.
const Clock::time_point kNow = Clock::time_point{} + 1000s;

// An App with the default settings, the bindings made from them and the settings screen open. It
// is opened from the library, so leaving leads back there. The tests rely on the default keys,
// such as Z for A and X for B.
App settings_app() {
  App app;
  app.settings = Settings::defaults();
  bindings_from_settings(app);
  app.settings_screen = SettingsScreen::create();
  open_settings(app, Screen::Library);
  return app;
}

// One frame's input with these keys newly pressed. They are also listed as repeated, as the text
// field's Backspace may read either list, and the mouse sits at -1 so that it hovers over nothing.
FrameInput keys(std::vector<uint8_t> pressed) {
  FrameInput in;
  in.keys_pressed = pressed;
  in.keys_repeated = pressed;
  in.mouse_x = in.mouse_y = -1;
  return in;
}

FrameInput events(std::vector<MenuEvent> ev) {
  FrameInput in = keys({});
  in.menu_events = std::move(ev);
  return in;
}

// Starts a capture on a keycap and presses one key.
void rebind(App& app, KeycapId id, uint8_t key, Clock::time_point now = kNow) {
  // Sets the capture directly, without moving the cursor to the keycap, so one update is enough to
  // bind the key.
  app.settings_screen.capture = id;
  update_settings(app, keys({key}), now);
}

TEST(SettingsActions, PlayerKeySwapsAndFlashes) {
  App app = settings_app();
  rebind(app, {kColumnKey, 0, 0x01}, kKeyX);  // A onto B's key
  EXPECT_FALSE(app.settings_screen.capturing());
  EXPECT_EQ(app.keys_p1.key_for(0x01), kKeyX);
  // B lost X to A and gets A's old key Z in return, so neither action is left without a key.
  EXPECT_EQ(app.keys_p1.key_for(0x02), kKeyZ);
  EXPECT_EQ(app.settings.keymap.at("A"), "X");
  EXPECT_EQ(app.settings.keymap.at("B"), "Z");
  EXPECT_TRUE(app.settings_changed);
  // Both keycaps of a swap flash: the one that took the key comes first, the one that gave it up
  // second.
  ASSERT_EQ(app.settings_screen.flashes.size(), 2u);
  EXPECT_EQ(app.settings_screen.flashes[1].id, (KeycapId{kColumnKey, 0, 0x02}));

  // Flashes go after 250 ms; a free key gives none.
  app.settings_changed = false;
  // Exactly 250 ms after the swap its two flashes are already gone, and Q belonged to no other
  // action, so no new ones are added.
  rebind(app, {kColumnKey, 0, 0x01}, kKeyQ, kNow + 250ms);
  EXPECT_TRUE(app.settings_screen.flashes.empty());
  EXPECT_EQ(app.keys_p1.key_for(0x01), kKeyQ);
  EXPECT_TRUE(app.settings_changed);

  // The key already on the keycap changes nothing.
  app.settings_changed = false;
  rebind(app, {kColumnKey, 0, 0x01}, kKeyQ);
  EXPECT_FALSE(app.settings_changed);

  // Player 2's keys when the selector says so.
  app.settings_screen.player = 1;
  // W was player 2's Up, so Up (0x10) receives 2, the key Start (0x08) held before.
  rebind(app, {kColumnKey, 0, 0x08}, kKeyW);
  EXPECT_EQ(app.keys_p2.key_for(0x08), kKeyW);
  EXPECT_EQ(app.keys_p2.key_for(0x10), kKey2);
  EXPECT_EQ(app.settings.keymap_p2.at("START"), "W");
  EXPECT_EQ(app.keys_p1.key_for(0x01), kKeyQ) << "player 1 untouched";
}

// A key taken from any other action of the page swaps: both players'
// buttons, the hotkeys (dump_io too, which has no keycap) and the
// fast-forward key. Only keycaps on show flash.
TEST(SettingsActions, NoKeyIsBoundToTwoActions) {
  constexpr uint8_t kKeyG = 16, kF10 = 45, kF11 = 46, kUp = 54;
  // Each case gives `key` to the keycap `id`. The action that held the key before is the giver,
  // and it must end up with the taker's old key, `giver_now`.
  struct Case {
    const char* name;
    uint64_t player;
    KeycapId id;
    uint8_t key;
    std::function<uint8_t(const App&)> giver;  // the key the giver holds afterwards
    uint8_t giver_now;
    std::size_t flashes;
  };
  // Pause has two pairs, Escape and a key that can be rebound. Skipping Escape makes this return
  // the second one, which is the one a swap changes.
  auto hotkey = [](HotkeyAction a) {
    return [a](const App& app) {
      for (const HotkeyPair& p : app.hotkeys.pairs)
        if (p.action == a && p.key != kEscape) return p.key;
      return trellis::kNoKey;
    };
  };
  auto p1 = [](uint16_t bit) { return [bit](const App& app) { return app.keys_p1.key_for(bit); }; };
  auto p2 = [](uint16_t bit) { return [bit](const App& app) { return app.keys_p2.key_for(bit); }; };
  // The last number is 2 when both keycaps are on show and 1 when the giver's is not. A onto P
  // flashes A and pause, but A onto player 2's A flashes just player 1's keycap, because the
  // selector shows one player at a time.
  const Case cases[] = {
      {"A onto the pause key", 0, {kColumnKey, 0, 0x01}, kKeyP, hotkey(HotkeyAction::Pause), kKeyZ, 2},
      {"screenshot onto A's key", 0, {kColumnHotkey, 3, 0}, kKeyZ, p1(0x01), kF11, 2},
      {"A onto player 2's A", 0, {kColumnKey, 0, 0x01}, kKeyG, p2(0x01), kKeyZ, 1},
      {"player 2's Up onto player 1's", 1, {kColumnKey, 0, 0x10}, kUp, p1(0x10), kKeyW, 1},
      {"fast-forward onto A's key", 0, {kColumnFastForward, 0, 0}, kKeyZ, p1(0x01), kTab, 2},
      {"A onto the register dump's key", 0, {kColumnKey, 0, 0x01}, kF10, hotkey(HotkeyAction::DumpIo), kKeyZ, 1},
      {"rewind onto player 2's Up", 0, {kColumnHotkey, 10, 0}, kKeyW, p2(0x10), kBackspace, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = settings_app();
    app.settings_screen.player = c.player;
    rebind(app, c.id, c.key);
    EXPECT_TRUE(app.settings_changed);
    EXPECT_EQ(c.giver(app), c.giver_now);
    EXPECT_EQ(app.settings_screen.flashes.size(), c.flashes);
    // Every key does one thing.
    std::vector<uint8_t> bound(app.keys_p1.key_codes.begin(), app.keys_p1.key_codes.end());
    bound.insert(bound.end(), app.keys_p2.key_codes.begin(), app.keys_p2.key_codes.end());
    for (const HotkeyPair& p : app.hotkeys.pairs)
      if (p.key != kEscape) bound.push_back(p.key);
    bound.push_back(app.hotkeys.fast_forward);
    std::sort(bound.begin(), bound.end());
    const auto twice = std::adjacent_find(bound.begin(), bound.end());
    EXPECT_TRUE(twice == bound.end()) << (twice == bound.end() ? "" : trellis::key_name(*twice)) << " does two things";
    // What settings.toml gets says the same.
    EXPECT_EQ(app.settings.hotkeys, hotkeys_to_settings(app.hotkeys));
    EXPECT_EQ(app.settings.keymap.at("A"), trellis::key_name(app.keys_p1.key_for(0x01)));
    EXPECT_EQ(app.settings.keymap_p2.at("UP"), trellis::key_name(app.keys_p2.key_for(0x10)));
  }
}

TEST(SettingsActions, HotkeyCaptures) {
  struct Case {
    const char* name;
    KeycapId id;
    uint8_t key;
    bool changed;
    std::function<void(const HotkeyList&)> check;
  };
  // Starts at index 1 because pairs[0] is the fixed Escape pair for pause; from index 0, pause
  // would give Escape and not the key under test. 255 means no pair was found and equals none of
  // the keys expected below.
  auto key_of = [](const HotkeyList& l, HotkeyAction a) {
    for (std::size_t i = 1; i < l.pairs.size(); ++i)
      if (l.pairs[i].action == a) return l.pairs[i].key;
    return uint8_t{255};
  };
  const Case cases[] = {
      {"rewind onto the fast-forward key",
       {kColumnHotkey, 10, 0},
       kTab,
       true,
       [&](const HotkeyList& l) {
         EXPECT_EQ(key_of(l, HotkeyAction::Rewind), kTab);
         // Fast-forward is a field of its own and not a pair, yet it takes part in swaps: rewind
         // takes Tab and hands over Backspace.
         EXPECT_EQ(l.fast_forward, kBackspace);
       }},
      {"pause: the P pair changes, Esc stays",
       {kColumnHotkey, 0, 0},
       kKeyQ,
       true,
       [&](const HotkeyList& l) {
         EXPECT_EQ(l.pairs[0], (HotkeyPair{kEscape, HotkeyAction::Pause}));
         EXPECT_EQ(key_of(l, HotkeyAction::Pause), kKeyQ);
       }},
      {"frame step onto pause's key swaps",
       {kColumnHotkey, 1, 0},
       kKeyP,
       true,
       [&](const HotkeyList& l) {
         EXPECT_EQ(key_of(l, HotkeyAction::FrameStep), kKeyP);
         // 23 is the key frame step gave up when it took P.
         EXPECT_EQ(key_of(l, HotkeyAction::Pause), 23);
       }},
      {"fast-forward onto rewind's key swaps",
       {kColumnFastForward, 0, 0},
       kBackspace,
       true,
       [&](const HotkeyList& l) {
         EXPECT_EQ(l.fast_forward, kBackspace);
         EXPECT_EQ(key_of(l, HotkeyAction::Rewind), kTab);
       }},
      {"the same key again", {kColumnFastForward, 0, 0}, kTab, false, [](const HotkeyList&) {}},
  };
  for (const Case& c : cases) {
    App app = settings_app();
    rebind(app, c.id, c.key);
    EXPECT_EQ(app.settings_changed, c.changed) << c.name;
    // Q is free in the defaults, so binding it swaps nothing and flashes nothing. The other
    // changing cases are swaps with two flashes, and an unchanged key gives none.
    EXPECT_EQ(app.settings_screen.flashes.size(), c.changed && c.key != kKeyQ ? 2u : 0u) << c.name;
    c.check(app.hotkeys);
    EXPECT_EQ(app.settings.hotkeys, hotkeys_to_settings(app.hotkeys)) << c.name;
  }
}

TEST(SettingsActions, HotkeyWithoutPairGetsOne) {
  App app = settings_app();
  // With the other pairs gone, screenshot has no pair whose key could be replaced, so the capture
  // has to append a new one.
  app.hotkeys.pairs.resize(1);  // only Esc for pause
  rebind(app, {kColumnHotkey, 3, 0}, kKeyQ);
  EXPECT_EQ(app.hotkeys.pairs.back(), (HotkeyPair{kKeyQ, HotkeyAction::Screenshot}));
  EXPECT_EQ(app.settings.hotkeys.keys.at("screenshot"), "Q");
}

TEST(SettingsActions, PadCapture) {
  App app = settings_app();
  app.settings_screen.capture = {kColumnPad, 0, 0x01};
  update_settings(app, keys({kKeyQ}), kNow);
  EXPECT_TRUE(app.settings_screen.capturing()) << "keys do not end a pad capture";
  FrameInput in = keys({});
  // Two buttons arrive in the same frame and the first in the list wins: A takes 2, and B, which
  // held 2, gets A's old code 1. The 5 is ignored.
  in.pad_pressed = {2, 5};  // East (B's button) first
  update_settings(app, in, kNow);
  EXPECT_FALSE(app.settings_screen.capturing());
  EXPECT_EQ(app.pads.code_for(0x01), 2);
  EXPECT_EQ(app.pads.code_for(0x02), 1);
  EXPECT_EQ(app.settings.gamepad.at("A"), "East");
  EXPECT_EQ(app.settings_screen.flashes.size(), 2u);
}

TEST(SettingsActions, EscapeEndsACaptureButStays) {
  App app = settings_app();
  app.settings_screen.capture = {kColumnKey, 0, 0x01};
  update_settings(app, keys({kEscape}), kNow);
  EXPECT_FALSE(app.settings_screen.capturing());
  EXPECT_EQ(app.screen, Screen::Settings);
  EXPECT_EQ(app.keys_p1.key_for(0x01), kKeyZ);
  // The first Escape was used up by the capture: it was neither bound to A nor taken as leaving
  // the screen. With no capture running, the same key now leaves.
  update_settings(app, keys({kEscape}), kNow);
  EXPECT_EQ(app.screen, Screen::Library) << "a second Escape leaves";
}

TEST(SettingsActions, MenuEvents) {
  App app = settings_app();
  SettingsScreen& sc = app.settings_screen;
  // At the top row Up neither wraps to the bottom nor counts as a move.
  update_settings(app, events({MenuEvent::Up}), kNow);
  EXPECT_EQ(sc.cursors[0], 0u);
  EXPECT_FALSE(sc.cursor_moved);
  // Several events in one frame are applied in turn, so three Downs lead from row 0 to row 3, the
  // keycap for A.
  update_settings(app, events({MenuEvent::Down, MenuEvent::Down, MenuEvent::Down}), kNow);
  EXPECT_EQ(sc.cursors[0], 3u);
  EXPECT_TRUE(sc.cursor_moved);

  // Accept on a keycap starts the capture and ignores the rest of the frame.
  update_settings(app, events({MenuEvent::Accept, MenuEvent::Down, MenuEvent::Start}), kNow);
  EXPECT_EQ(sc.capture, (KeycapId{kColumnKey, 0, 0x01}));
  EXPECT_EQ(sc.cursors[0], 3u);
  EXPECT_EQ(sc.page, 0u);
  // Cleared by hand, as an open capture would otherwise still be waiting for a key during the next
  // updates.
  sc.capture = {};

  // Start turns the page (Confirm does nothing more), Select turns it back.
  update_settings(app, events({MenuEvent::Start, MenuEvent::Confirm}), kNow);
  EXPECT_EQ(sc.page, 1u);
  // Two Starts in one frame lead from page 1 to page 2 and no further.
  update_settings(app, events({MenuEvent::Start, MenuEvent::Start}), kNow);
  EXPECT_EQ(sc.page, 2u);
  update_settings(app, events({MenuEvent::Select}), kNow);
  EXPECT_EQ(sc.page, 1u);

  // Left and Right step the option under the cursor without wrapping.
  sc.cursors[1] = 2;  // Audio
  update_settings(app, events({MenuEvent::Right, MenuEvent::Right, MenuEvent::Right}), kNow);
  EXPECT_EQ(app.settings.audio, AudioMode::Off);
  EXPECT_TRUE(app.settings_changed);

  // Volume on page 0.
  sc.turn_to(0);
  // Row indices are positions in the page's list, so this number has to follow if rows are added
  // or removed above the volume.
  sc.cursors[0] = 32;
  app.settings_changed = false;
  update_settings(app, events({MenuEvent::Right}), kNow);
  // The volume starts at its top value of 10. A step that is stopped there must not mark the
  // settings as changed, while the two Lefts below bring it to 8 and do.
  EXPECT_FALSE(app.settings_changed) << "10 stays 10";
  update_settings(app, events({MenuEvent::Left, MenuEvent::Left}), kNow);
  EXPECT_EQ(app.settings.volume, 8);
  EXPECT_TRUE(app.settings_changed);

  update_settings(app, events({MenuEvent::Back}), kNow);
  EXPECT_EQ(app.screen, Screen::Library);
}

TEST(SettingsActions, TypingAFolder) {
  App app = settings_app();
  SettingsScreen& sc = app.settings_screen;
  sc.turn_to(1);
  // No folders are listed by default, so Add folder is the row the cursor starts on.
  update_settings(app, events({MenuEvent::Accept}), kNow);  // on Add folder
  ASSERT_TRUE(sc.typed_path);
  FrameInput in = keys({});
  // The newline must not end up in the path, and U+00E9 takes two bytes in UTF-8, which the
  // Backspace check below depends on.
  in.typed = {U'/', U'g', U'\u00e9', U'x', U'\n'};
  update_settings(app, in, kNow);
  EXPECT_EQ(*sc.typed_path, "/g\u00e9x");
  update_settings(app, keys({kBackspace}), kNow);
  update_settings(app, keys({kBackspace}), kNow);
  // The two presses remove x and then both bytes of U+00E9. Dropping single bytes would leave half
  // a character after "/g".
  EXPECT_EQ(*sc.typed_path, "/g") << "Backspace drops whole characters";
  in.typed = {U'a', U'm', U'e', U's'};
  update_settings(app, in, kNow);
  // Typing changes just the text being edited; the folder list and settings_changed wait for
  // Enter.
  EXPECT_FALSE(app.settings_changed);
  update_settings(app, keys({kEnter}), kNow);
  EXPECT_FALSE(sc.typed_path);
  EXPECT_EQ(app.settings.library_folders, std::vector<std::filesystem::path>{"/games"});
  EXPECT_TRUE(app.settings_changed);
  // The new folder takes a row ahead of Add folder, so the cursor index has to move along for the
  // same row to stay selected.
  EXPECT_EQ(sc.current_row(app.settings.library_folders), SettingsRow::of(Kind::AddFolder));

  // Escape drops the text; Delete removes the folder under the cursor.
  update_settings(app, events({MenuEvent::Accept}), kNow);
  // As with a capture, Escape closes the text field first and leaves the screen open.
  update_settings(app, keys({kEscape}), kNow);
  EXPECT_FALSE(sc.typed_path);
  EXPECT_EQ(app.screen, Screen::Settings);
  // Row 0 of this page is now the folder that was just added.
  sc.cursors[1] = 0;
  app.settings_changed = false;
  update_settings(app, keys({kDelete}), kNow);
  EXPECT_TRUE(app.settings.library_folders.empty());
  EXPECT_TRUE(app.settings_changed);
}

TEST(SettingsActions, MouseHoverWheelAndClick) {
  App app = settings_app();
  SettingsScreen& sc = app.settings_screen;
  trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  SettingsContext ctx = settings_context(app);
  // Drawing fills sc.hits and the column sizes that mouse input is matched against, so it has to
  // come before the updates below.
  draw_settings(sc, canvas, ctx, kNow);

  const SettingsHit* scan = nullptr;
  // Looks up the Overscan choice at position 1, the one that turns cropping on, from the drawn
  // layout, so the test does not depend on fixed coordinates.
  for (const SettingsHit& h : sc.hits)
    if (h.action == SettingsHitAction::ChooseOption && h.row.kind == Kind::Overscan && h.position == 1) scan = &h;
  ASSERT_TRUE(scan);
  // The coordinates are copied out at once because `scan` points into sc.hits and would dangle if
  // that list were rebuilt. Two pixels in from the corner is inside the rectangle.
  const float x = scan->rect.x + 2, y = scan->rect.y + 2;
  FrameInput hover = keys({});
  hover.mouse_x = x;
  hover.mouse_y = y;
  update_settings(app, hover, kNow);
  // Hovering alone moves the cursor to the row under the mouse, without a click.
  EXPECT_EQ(sc.current_row({}), SettingsRow::of(Kind::Overscan));
  EXPECT_TRUE(sc.cursor_moved);

  FrameInput click = hover;
  click.mouse_clicked = true;
  update_settings(app, click, kNow);
  EXPECT_TRUE(app.settings.crop_overscan);
  EXPECT_TRUE(app.settings_changed);

  // The wheel scrolls the column under the mouse, within its content.
  FrameInput wheel = hover;
  // Negative values scroll down. 100 steps are meant to overshoot, so that the result is the limit
  // itself.
  wheel.wheel = -100;
  update_settings(app, wheel, kNow);
  // The furthest scroll is the content's height less the visible part of the column, and never
  // below 0 when the content fits.
  const float max = std::max(sc.content_height[1] - (sc.column_rects[1].height - 34), 0.0f);
  EXPECT_EQ(sc.scroll[1], max);
  EXPECT_EQ(sc.scroll[0], 0);

  // A click during a capture ends it and is handled as a plain click.
  sc.capture = {kColumnKey, 0, 0x01};
  // Set back to false so that the option turning true again proves that the click did its work as
  // well as ending the capture.
  app.settings.crop_overscan = false;
  update_settings(app, click, kNow);
  EXPECT_FALSE(sc.capturing());
  EXPECT_TRUE(app.settings.crop_overscan);
}

TEST(SettingsActions, OpeningAndLeaving) {
  App app = settings_app();
  SettingsScreen& sc = app.settings_screen;
  // Leaves behind a capture, half-typed text, a flash and a later page, as an earlier visit might,
  // to see which of them reopening clears.
  sc.capture = {kColumnKey, 0, 1};
  sc.typed_path = "x";
  sc.flashes.push_back({{}, kNow});
  sc.page = 2;
  open_settings(app, Screen::Game);
  EXPECT_EQ(app.screen, Screen::Settings);
  EXPECT_FALSE(sc.capturing());
  EXPECT_FALSE(sc.typed_path);
  EXPECT_TRUE(sc.flashes.empty());
  EXPECT_FALSE(sc.game_folder);
  EXPECT_EQ(sc.page, 2u) << "the page is kept from the last visit";
  // Opened from a game that no longer runs: back to the library.
  update_settings(app, events({MenuEvent::Back}), kNow);
  EXPECT_EQ(app.screen, Screen::Library);
}

}  // namespace
}  // namespace larkspire::app_settings_actions_test
