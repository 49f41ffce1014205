#include "app/states_actions.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/start_game.h"
#include "base/print.h"
#include "screens/states_screen.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session/ui_helpers.h"

namespace larkspire {

namespace {

constexpr uint8_t kKeyF1 = 36;
constexpr uint8_t kKeyF3 = 38;
constexpr uint8_t kKeyDelete = 67;
constexpr uint8_t kKeyEnter = 69;
constexpr uint8_t kKeyEscape = 70;

bool pressed(const FrameInput& input, uint8_t key) {
  return std::find(input.keys_pressed.begin(), input.keys_pressed.end(), key) != input.keys_pressed.end();
}

bool inside(const HitRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}
bool inside(const std::optional<HitRect>& r, float x, float y) { return r && inside(*r, x, y); }

uint8_t clamp_slot(uint8_t s) { return std::clamp<uint8_t>(s, 1, 8); }

const trellis::SlotList* slot_list(const App& app) {
  if (app.session) return &app.session->slot_list;
  if (app.states_target) return &app.states_target->slots;
  return nullptr;
}

bool filled(const App& app, uint8_t slot) {
  const trellis::SlotList* list = slot_list(app);
  return list && (*list)[slot - 1].has_value();
}

bool readable(const App& app, uint8_t slot) {
  const trellis::SlotList* list = slot_list(app);
  return list && (*list)[slot - 1] && !(*list)[slot - 1]->problem;
}

// Back to the screen the save-states screen was opened from; a game that
// is no longer running sends the player to the library instead.
void leave_screen(App& app) {
  if (app.return_screen == Screen::Game && app.session) {
    app.screen = Screen::Game;
    leave_pause(*app.session);
  } else {
    app.screen = Screen::Library;
  }
}

uint8_t moved(uint8_t s, MenuEvent e) {
  s = clamp_slot(s);
  switch (e) {
    case MenuEvent::Up: return s >= 4 ? static_cast<uint8_t>(s - 3) : s;
    case MenuEvent::Down:
      if (s <= 4) return static_cast<uint8_t>(s + 3);
      return s <= 6 ? uint8_t{8} : s;
    case MenuEvent::Left: return s == 1 ? uint8_t{8} : static_cast<uint8_t>(s - 1);
    case MenuEvent::Right: return s == 8 ? uint8_t{1} : static_cast<uint8_t>(s + 1);
    default: return s;
  }
}

enum class Outcome : uint8_t { Stay, Left, Loaded };

// Loads slot `s`; from the library the game is started first.
base::Result<Outcome> load(App& app, uint8_t s) {
  app.current_slot = s;
  if (!app.session) {
    if (!app.states_target) return Outcome::Stay;
    StatesTarget target = std::move(*app.states_target);
    app.states_target.reset();
    if (base::Result<void> started = start_game(app, target.rom_path, false); !started)
      return std::unexpected(std::move(started.error()));
    // The game's session now owns its slots; a failed load below stays on
    // this screen with the running game's list.
    app.screen = Screen::SaveStates;
    app.current_slot = s;
  }
  Session& session = *app.session;
  if (auto loaded = apply_loaded_state(session, s); !loaded) {
    report_load_failure(session, s, loaded.error());
    return Outcome::Stay;
  }
  base::print("state loaded from slot {}\n", s);
  leave_pause(session);
  app.screen = Screen::Game;
  return Outcome::Loaded;
}

void save_into(App& app, uint8_t s) {
  app.current_slot = s;
  if (app.session) capture_state(*app.session, s, SlotSaveTold::Line);
}

void delete_slot(App& app, const StatesScreen& screen, uint8_t c) {
  app.current_slot = clamp_slot(screen.selected);
  // A save of the slot still on its way would bring it back.
  if (app.session) finish_writes(*app.session);
  const std::filesystem::path rom = app.session ? app.session->rom_path : app.states_target->rom_path;
  if (base::Result<void> gone = delete_slot_files(rom, c); !gone) {
    base::print(stderr, "{}\n", gone.error().full());
    return;
  }
  base::print("deleted slot {}\n", c);
  if (app.session) trellis::clear_slot_entry(app.session->slot_list, c);
  if (app.states_target) trellis::clear_slot_entry(app.states_target->slots, c);
}

// The frame's input while no confirmation is up.
base::Result<Outcome> browse(App& app, StatesScreen& screen, const FrameInput& input) {
  for (MenuEvent e : input.menu_events) {
    switch (e) {
      case MenuEvent::Up:
      case MenuEvent::Down:
      case MenuEvent::Left:
      case MenuEvent::Right:
        screen.selected = moved(screen.selected, e);
        screen.follow = true;
        break;
      case MenuEvent::Accept:
        if (readable(app, clamp_slot(screen.selected))) return load(app, clamp_slot(screen.selected));
        break;
      case MenuEvent::Back:
        app.current_slot = clamp_slot(screen.selected);
        leave_screen(app);
        return Outcome::Left;
      default: break;
    }
  }
  const uint8_t sel = clamp_slot(screen.selected);
  const float mx = input.mouse_x;
  const float my = input.mouse_y;
  if (pressed(input, kKeyF3) && readable(app, sel)) return load(app, sel);
  if (pressed(input, kKeyF1) && app.session) {
    save_into(app, sel);
    return Outcome::Stay;
  }
  if (pressed(input, kKeyDelete)) {
    if (filled(app, sel)) {
      screen.confirm = std::pair<uint8_t, uint8_t>{0, sel};
      return Outcome::Stay;
    }
  } else {
    if (input.wheel != 0 && inside(screen.cards_area, mx, my)) {
      screen.scroll -= 60 * input.wheel;
      screen.follow = false;
    }
    if (input.mouse_clicked) {
      if (inside(screen.cards_area, mx, my)) {
        if (std::optional<std::size_t> hit = hit_test(screen.card_areas, mx, my)) {
          screen.selected = static_cast<uint8_t>(*hit + 1);
          screen.follow = true;
        }
      } else if (inside(screen.load_area, mx, my)) {
        if (readable(app, sel)) return load(app, sel);
      } else if (inside(screen.save_over_area, mx, my)) {
        if (app.session) save_into(app, sel);
        return Outcome::Stay;
      } else if (inside(screen.delete_area, mx, my) && filled(app, sel)) {
        screen.confirm = std::pair<uint8_t, uint8_t>{0, sel};
        return Outcome::Stay;
      }
    }
  }
  if (pressed(input, kKeyEscape)) {
    leave_screen(app);
    return Outcome::Left;
  }
  return Outcome::Stay;
}

// The frame's input while the delete confirmation is up.
Outcome confirm(App& app, StatesScreen& screen, const FrameInput& input) {
  auto& [focus, slot] = *screen.confirm;
  const float mx = input.mouse_x;
  const float my = input.mouse_y;
  if (inside(screen.confirm_buttons[0], mx, my)) focus = 0;
  if (inside(screen.confirm_buttons[1], mx, my)) focus = 1;

  enum class Answer : uint8_t { None, Focused, Delete, Keep };
  Answer answer = Answer::None;
  for (MenuEvent e : input.menu_events) {
    switch (e) {
      case MenuEvent::Up:
      case MenuEvent::Down:
      case MenuEvent::Left:
      case MenuEvent::Right: focus ^= 1; break;
      case MenuEvent::Accept: answer = Answer::Focused; break;
      case MenuEvent::Back: answer = Answer::Keep; break;
      default: break;
    }
    if (answer != Answer::None) break;
  }
  if (answer == Answer::None) {
    if (pressed(input, kKeyEscape)) {
      screen.confirm.reset();
      leave_screen(app);
      return Outcome::Left;
    }
    if (pressed(input, kKeyEnter)) {
      answer = Answer::Focused;
    } else if (input.mouse_clicked && inside(screen.confirm_buttons[0], mx, my)) {
      answer = Answer::Delete;
    } else if (input.mouse_clicked && inside(screen.confirm_buttons[1], mx, my)) {
      answer = Answer::Keep;
    }
  }
  if (answer == Answer::Focused) answer = focus == 0 ? Answer::Delete : Answer::Keep;
  const uint8_t target = slot;
  if (answer != Answer::None) screen.confirm.reset();
  if (answer == Answer::Delete) delete_slot(app, screen, target);
  return Outcome::Stay;
}

}  // namespace

base::Result<void> update_save_states(App& app, const FrameInput& input) {
  if (!app.states_screen) {
    leave_screen(app);
    return {};
  }
  StatesScreen screen = std::move(*app.states_screen);
  app.states_screen.reset();
  if (!app.session && !app.states_target) {
    app.screen = Screen::Library;
    return {};
  }
  screen.mouse_x = input.mouse_x;
  screen.mouse_y = input.mouse_y;

  base::Result<Outcome> outcome =
      screen.confirm ? base::Result<Outcome>(confirm(app, screen, input)) : browse(app, screen, input);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (*outcome != Outcome::Stay) return {};
  app.current_slot = clamp_slot(screen.selected);
  app.states_screen = std::move(screen);
  return {};
}

}  // namespace larkspire
