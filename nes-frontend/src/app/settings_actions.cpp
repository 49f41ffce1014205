/*
 * Reduces one frame's input to a single outcome and then acts on it. settings_screen_input picks
 * one handler per frame: a waiting keycap capture comes first, then folder typing, then browsing.
 * The handlers edit the App's settings and live bindings in place, and a Changed outcome makes
 * update_settings copy the bindings into the settings and mark them changed. The mode is held in
 * the screen's capture and typed_path, which leaving the screen clears.
 */
#include "app/settings_actions.h"

#include <algorithm>

#include "screens/settings_draw.h"
#include "session/commands.h"
#include "session/ui_helpers.h"
#include "settings/key_maps.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = SettingsOutcome;
using Kind = SettingsRowKind;

constexpr uint8_t kBackspace = 66;
constexpr uint8_t kDelete = 67;
constexpr uint8_t kEnter = 69;
constexpr uint8_t kEscape = 70;
constexpr uint8_t kNumPadEnter = 101;

bool pressed(const std::vector<uint8_t>& keys, uint8_t key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void flash_pair(SettingsScreen& sc, KeycapId a, KeycapId b, Clock::time_point now) {
  sc.flashes.push_back({a, now});
  sc.flashes.push_back({b, now});
}

void drop_last_char(std::string& text) {
  // Back to the start of the last UTF-8 sequence.
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Continuation bytes have the form 10xxxxxx: for C3 A9, A9 is dropped and the loop goes on,
    // then C3 is dropped and ends it.
    if ((c & 0xC0) != 0x80) break;
  }
}

// Where a keyboard keycap of the Controls page keeps its key.
struct KeycapKey {
  KeycapId id;
  // Points into the App's live bindings, so writing through it rebinds at once; adding to the
  // hotkey pairs can invalidate it.
  uint8_t* key;
  bool shown;  // drawn on the page now (not the other player's, not dump_io)
};

// Every keyboard key bound to an action: both players' buttons, the hotkey
// pairs (the fixed Escape pause pair aside) and the fast-forward key, the
// shown player's buttons first.
std::vector<KeycapKey> keyboard_keycaps(App& app) {
  std::vector<KeycapKey> caps;
  const uint64_t shown_player = app.settings_screen.player == 0 ? 0 : 1;
  for (const uint64_t player : {shown_player, 1 - shown_player}) {
    trellis::KeyBindings& keys = player == 0 ? app.keys_p1 : app.keys_p2;
    for (std::size_t i = 0; i < keys.key_codes.size(); ++i)
      caps.push_back({{kColumnKey, 0, keys.list.bits[i]}, &keys.key_codes[i], player == shown_player});
  }
  for (HotkeyPair& p : app.hotkeys.pairs) {
    // Left out of the list, an Escape pair can neither be rebound nor be picked as the holder in a
    // swap.
    if (p.key == kEscape) continue;
    caps.push_back({{kColumnHotkey, static_cast<uint8_t>(p.action), 0}, &p.key, p.action != HotkeyAction::DumpIo});
  }
  caps.push_back({{kColumnFastForward, 0, 0}, &app.hotkeys.fast_forward, true});
  return caps;
}

// Binds key k to the keycap: whichever key action held k takes the keycap's
// old key, so that no key does two things.
Outcome bind_key(App& app, KeycapId id, uint8_t k, Clock::time_point now) {
  SettingsScreen& sc = app.settings_screen;
  std::vector<KeycapKey> caps = keyboard_keycaps(app);
  // An id names no player, so both players' keycaps for a button can match; the shown flag picks
  // the one on the page.
  const auto self =
      std::find_if(caps.begin(), caps.end(), [&](const KeycapKey& c) { return c.shown && same_keycap(c.id, id); });
  if (self == caps.end()) {
    // A hotkey whose only key is Escape gets a pair of its own.
    app.hotkeys.pairs.push_back({k, static_cast<HotkeyAction>(id.action)});
    return Outcome::changed();
  }
  const uint8_t old = *self->key;
  if (k == old) return Outcome::unchanged();
  // Holders are told apart by address, not id. If this keycap holds 4 and another action holds 5,
  // pressing 5 leaves 5 here and 4 there.
  const auto holder =
      std::find_if(caps.begin(), caps.end(), [&](const KeycapKey& c) { return c.key != self->key && *c.key == k; });
  if (holder != caps.end()) {
    *holder->key = old;
    sc.flashes.push_back({id, now});
    // A key swapped with the hidden player or the dump hotkey has no keycap on the page to flash.
    if (holder->shown) sc.flashes.push_back({holder->id, now});
  }
  *self->key = k;
  return Outcome::changed();
}

// The key (or pad button) that arrives while a keycap waits for one.
Outcome captured_input(App& app, const FrameInput& in, Clock::time_point now) {
  SettingsScreen& sc = app.settings_screen;
  // A copy, because sc.capture is cleared before the id is used to bind.
  const KeycapId id = sc.capture;
  if (id.column == kColumnPad) {
    // Keyboard keys are ignored here, and the capture keeps waiting until a pad button arrives;
    // only the first of several is taken.
    if (in.pad_pressed.empty()) return Outcome::unchanged();
    const uint16_t c = in.pad_pressed.front();
    sc.capture = {};
    if (c == app.pads.code_for(id.bit)) return Outcome::unchanged();
    if (std::optional<uint16_t> other = app.pads.rebind(id.bit, c)) flash_pair(sc, id, {kColumnPad, 0, *other}, now);
    return Outcome::changed();
  }
  // Entries of kNoKey are passed over, so a frame holding nothing else leaves the capture waiting.
  const auto key_it =
      std::find_if(in.keys_pressed.begin(), in.keys_pressed.end(), [](uint8_t k) { return k != trellis::kNoKey; });
  if (key_it == in.keys_pressed.end()) return Outcome::unchanged();
  sc.capture = {};
  return bind_key(app, id, *key_it, now);
}

Outcome typing_input(App& app, SettingsContext& ctx, const FrameInput& in) {
  SettingsScreen& sc = app.settings_screen;
  if (in.mouse_clicked) {
    // The entry is committed before the click is handled, so the click works on the updated folder
    // list.
    const bool added = sc.commit_folder_entry(app.settings.library_folders);
    Outcome o = sc.click(in.mouse_x, in.mouse_y, ctx);
    return o.kind != Outcome::Kind::Unchanged ? o : Outcome::changed(added);
  }
  if (pressed(in.keys_pressed, kEscape)) {
    sc.typed_path.reset();
    return Outcome::unchanged();
  }
  if (pressed(in.keys_pressed, kEnter) || pressed(in.keys_pressed, kNumPadEnter))
    return Outcome::changed(sc.commit_folder_entry(app.settings.library_folders));
  // Deleting comes before this frame's typed text, so when both arrive together the old last
  // character goes, not the new one.
  if (pressed(in.keys_repeated, kBackspace)) drop_last_char(*sc.typed_path);
  push_text_chars(*sc.typed_path, in.typed);
  return Outcome::unchanged();
}

Outcome browsing_input(App& app, SettingsContext& ctx, const FrameInput& in) {
  SettingsScreen& sc = app.settings_screen;
  const auto& folders = app.settings.library_folders;
  // The pointer selects only when it has moved; otherwise a resting mouse would take the selection
  // back from the keyboard or pad on every frame.
  if (in.mouse_x != sc.last_mouse[0] || in.mouse_y != sc.last_mouse[1]) {
    sc.last_mouse = {in.mouse_x, in.mouse_y};
    // The search runs backwards, so of overlapping hits the one added last wins. A hit must also
    // lie under the pointer within its column's rectangle, which keeps parts scrolled out of the
    // column from being selected.
    for (auto it = sc.hits.rbegin(); it != sc.hits.rend(); ++it) {
      if (it->column > 1 || !within_rect(it->rect, in.mouse_x, in.mouse_y) ||
          !within_rect(sc.column_rects[it->column], in.mouse_x, in.mouse_y))
        continue;
      const SettingsRow row = it->row;
      sc.select_row(folders, row);
      break;
    }
  }
  if (in.wheel != 0) {
    for (std::size_t i = 0; i < 2; ++i) {
      if (!within_rect(sc.column_rects[i], in.mouse_x, in.mouse_y)) continue;
      // The range is zero when the content fits. Content of 500 in a column 334 high gives 500 -
      // 300 = 200; from a scroll of 50, a wheel step of 1 goes to 20 and the next stops at 0.
      const float max = std::max(sc.content_height[i] - (sc.column_rects[i].height - 34), 0.0f);
      sc.scroll[i] = std::min(std::max(sc.scroll[i] - 30 * in.wheel, 0.0f), max);
      break;
    }
  }
  if (in.mouse_clicked) return sc.click(in.mouse_x, in.mouse_y, ctx);
  if (pressed(in.keys_pressed, kEscape)) return {Outcome::Kind::Leave, {}};

  bool changed = false;
  const std::size_t page = std::min<std::uint64_t>(sc.page, 2);
  for (MenuEvent e : in.menu_events) {
    // Looked up anew for each event, since an earlier one in the same frame may have moved the
    // cursor or changed the rows.
    const std::optional<SettingsRow> row = sc.current_row(folders);
    const std::uint64_t rows = settings_page_rows(sc.page, folders).size();
    std::uint64_t& cursor = sc.cursors[page];
    switch (e) {
      case MenuEvent::Up:
      case MenuEvent::Down: {
        const std::uint64_t last = rows == 0 ? 0 : rows - 1;
        // The cursor may lie past the end after rows have gone. With 5 rows and a cursor of 7,
        // from is 4, so Up goes to 3 and Down to 4.
        const std::uint64_t from = std::min(cursor, last);
        const std::uint64_t to = e == MenuEvent::Up ? (from == 0 ? 0 : from - 1) : std::min(from + 1, last);
        if (to != cursor) {
          cursor = to;
          sc.cursor_moved = true;
        }
        break;
      }
      case MenuEvent::Left:
      case MenuEvent::Right: {
        if (!row) break;
        const int32_t delta = e == MenuEvent::Left ? -1 : 1;
        if (row->kind == Kind::Volume)
          changed |= step_volume(app.settings, delta);
        else
          changed |= sc.step_option(row->kind, delta, false, ctx);
        break;
      }
      case MenuEvent::Accept: {
        if (!row) break;
        Outcome o = sc.activate_row(*row, ctx);
        if (o.kind == Outcome::Kind::OpenFolder) return o;
        changed |= o.kind == Outcome::Kind::Changed;
        // Once a row has started a capture or folder entry, the frame's remaining events are
        // dropped so that they don't act on the page behind it.
        if (sc.capturing() || sc.typed_path) return Outcome::changed(changed);
        break;
      }
      case MenuEvent::Back: return {Outcome::Kind::Leave, {}};
      case MenuEvent::Select:
      case MenuEvent::Start: {
        // Pages stop at 0 and 2 without wrapping round, and turn_to is not called when the page
        // stays the same.
        const std::uint64_t to =
            e == MenuEvent::Select ? (sc.page == 0 ? 0 : sc.page - 1) : std::min<std::uint64_t>(sc.page + 1, 2);
        if (to != sc.page) sc.turn_to(to);
        break;
      }
      case MenuEvent::Confirm: break;
    }
  }
  // Handled after the menu events, so it applies to the row they left the cursor on.
  if (pressed(in.keys_pressed, kDelete)) {
    const std::optional<SettingsRow> row = sc.current_row(folders);
    if (row && row->kind == Kind::LibraryFolder) changed |= sc.remove_folder(row->folder, app.settings);
  }
  return Outcome::changed(changed);
}

void leave_settings(App& app) {
  SettingsScreen& sc = app.settings_screen;
  sc.capture = {};
  sc.typed_path.reset();
  sc.flashes.clear();
  // The game is resumed only if its session still exists; otherwise the library is shown, even
  // when the settings were opened from a game.
  if (app.return_screen == Screen::Game && app.session) {
    app.screen = Screen::Game;
    leave_pause(*app.session);
  } else {
    app.screen = Screen::Library;
  }
}

}  // namespace

SettingsContext settings_context(App& app) {
  return {app.settings, app.keys_p1, app.keys_p2, app.pads, app.hotkeys, app.audio_devices};
}

SettingsOutcome settings_screen_input(App& app, const FrameInput& in, Clock::time_point now) {
  SettingsScreen& sc = app.settings_screen;
  std::erase_if(sc.flashes, [&](const KeycapFlash& f) { return f.time <= now && now - f.time >= kFlashLength; });
  SettingsContext ctx = settings_context(app);
  if (sc.capturing()) {
    // A click cancels the capture and is then handled as an ordinary click below. Escape cancels
    // it and is used up, so the same press doesn't also leave the screen.
    if (in.mouse_clicked) {
      sc.capture = {};
    } else if (pressed(in.keys_pressed, kEscape)) {
      sc.capture = {};
      return Outcome::unchanged();
    } else {
      return captured_input(app, in, now);
    }
  }
  if (sc.typed_path) return typing_input(app, ctx, in);
  return browsing_input(app, ctx, in);
}

void update_settings(App& app, const FrameInput& input, Clock::time_point now) {
  SettingsOutcome o = settings_screen_input(app, input, now);
  switch (o.kind) {
    case Outcome::Kind::Unchanged: break;
    case Outcome::Kind::Changed:
      // All the bindings are stored on any change, because the outcome doesn't say which of them
      // changed.
      store_keymap(app.settings, app.keys_p1);
      store_keymap_p2(app.settings, app.keys_p2);
      store_gamepad_map(app.settings, app.pads);
      app.settings.hotkeys = hotkeys_to_settings(app.hotkeys);
      app.settings_changed = true;
      break;
    case Outcome::Kind::OpenFolder: open_folder(o.path); break;
    case Outcome::Kind::Leave: leave_settings(app); break;
  }
}

base::Result<void> draw_settings_frame(App& app, AppWindow& window) {
  // Without a canvas there is nothing to draw, which counts as success.
  if (!app.canvas) return {};
  const auto [w, h] = fit_output_buffer(window);
  app.canvas->resize(w, h);
  app.settings_screen.unsaved_note = unsaved_note(app.settings_sync.unsaved);
  draw_settings(app.settings_screen, *app.canvas, settings_context(app));
  return present_canvas(window, app.canvas->pixels());
}

}  // namespace larkspire
