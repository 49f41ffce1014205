#include "app/states_actions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "app/start_game.h"
#include "base/print.h"
#include "screens/states_screen.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session/ui_helpers.h"
#include "slots/slot_files.h"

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

// Says on this screen that what the player asked for was not done: as the
// running game's toast, which the screen shows too, else as the screen's
// own.
void tell_failure(App& app, StatesScreen& screen, std::string text) {
  if (app.session) {
    set_toast(*app.session, std::move(text), ToastKind::Failure);
    return;
  }
  base::print("{}\n", text);
  screen.message = StatesMessage{std::move(text), std::chrono::steady_clock::now(), true};
}

// Why slot `s` of a game that is not running can't be loaded into it, tried
// on a machine of its own; none when it can, or when the game itself can't
// be opened (starting it says why).
std::optional<trellis::SlotError> load_refusal(const std::filesystem::path& rom, uint8_t s) {
  base::Result<nes::Nes> machine = nes::Nes::from_path(rom.string());
  if (!machine) return std::nullopt;
  auto loaded = load_slot(*machine, rom.string(), s);
  if (loaded) return std::nullopt;
  return std::move(loaded.error());
}

void print_load_failure(const std::filesystem::path& rom, uint8_t s, const trellis::SlotError& error) {
  base::print(stderr, "state load failed: {}: {}\n", trellis::slot_path(rom.string(), s).string(), error.display());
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

// Loads slot `s`; from the library the game is started first. A slot that
// can't be loaded says why, and from the library starts no game.
Outcome load(App& app, StatesScreen& screen, uint8_t s) {
  app.current_slot = s;
  const trellis::SlotList* list = slot_list(app);
  if (!list) return Outcome::Stay;
  if (const std::optional<trellis::SlotInfo>& slot = (*list)[s - 1]; !slot || slot->problem) {
    tell_failure(app, screen,
                 slot_load_failure(s, slot ? trellis::SlotError::io(*slot->problem) : trellis::SlotError::empty()));
    return Outcome::Stay;
  }
  if (!app.session) {
    if (!app.states_target) return Outcome::Stay;
    const std::filesystem::path rom = app.states_target->rom_path;
    if (std::optional<trellis::SlotError> refused = load_refusal(rom, s)) {
      print_load_failure(rom, s, *refused);
      tell_failure(app, screen, slot_load_failure(s, *refused));
      return Outcome::Stay;
    }
    StatesTarget target = std::move(*app.states_target);
    app.states_target.reset();
    // A game that can't be started (its file renamed since the library
    // listed it) says why here, and the screen stays on it.
    if (base::Result<void> started = start_game(app, target.rom_path, false); !started) {
      base::print(stderr, "cannot start {}: {}\n", target.rom_path.string(), started.error().full());
      app.states_target = std::move(target);
      tell_failure(app, screen, start_failure(started.error()));
      return Outcome::Stay;
    }
    app.screen = Screen::SaveStates;
    app.current_slot = s;
    // The file changed since it was tried: the game it started ends, and
    // the screen stays on the library's game.
    if (auto loaded = apply_loaded_state(*app.session, s); !loaded) {
      report_load_failure(*app.session, s, loaded.error());
      std::string said = slot_load_failure(s, loaded.error());
      // What ending it lost is said with it.
      if (std::optional<std::string> lost = end_running_game(app)) said += "\n" + *lost;
      target.slots = trellis::list_slots(target.rom_path.string());
      app.states_target = std::move(target);
      tell_failure(app, screen, std::move(said));
      return Outcome::Stay;
    }
  } else if (auto loaded = apply_loaded_state(*app.session, s); !loaded) {
    report_load_failure(*app.session, s, loaded.error());
    tell_failure(app, screen, slot_load_failure(s, loaded.error()));
    return Outcome::Stay;
  }
  Session& session = *app.session;
  base::print("state loaded from slot {}\n", s);
  leave_pause(session);
  app.screen = Screen::Game;
  return Outcome::Loaded;
}

// Saves the running game into slot `s`; what the write came to is told on
// this screen once it is made (a slot kept as it stands is refused there).
void save_into(App& app, StatesScreen& screen, uint8_t s) {
  app.current_slot = s;
  if (!app.session) {
    tell_failure(app, screen, fmt::format("SLOT {} NOT SAVED: NO GAME RUNNING", s));
    return;
  }
  capture_state(*app.session, s, SlotSaveTold::Line);
}

void delete_slot(App& app, StatesScreen& screen, uint8_t c) {
  app.current_slot = clamp_slot(screen.selected);
  // A save of the slot still on its way would bring it back.
  if (app.session) finish_writes(*app.session);
  const std::filesystem::path rom = app.session ? app.session->rom_path : app.states_target->rom_path;
  if (base::Result<void> gone = delete_slot_files(rom, c); !gone) {
    base::print(stderr, "{}\n", gone.error().full());
    // Part of it may be gone (the state file, not its picture): the card,
    // the keys and the line then go by what the files are now.
    std::optional<trellis::SlotInfo> left = trellis::list_slot(rom.string(), c);
    tell_failure(app, screen, slot_delete_failure(c, gone.error(), left.has_value()));
    if (app.session) app.session->slot_list[c - 1] = left;
    if (app.states_target) app.states_target->slots[c - 1] = std::move(left);
    return;
  }
  base::print("deleted slot {}\n", c);
  if (app.session) trellis::clear_slot_entry(app.session->slot_list, c);
  if (app.states_target) trellis::clear_slot_entry(app.states_target->slots, c);
}

// The frame's input while no confirmation is up.
Outcome browse(App& app, StatesScreen& screen, const FrameInput& input) {
  for (MenuEvent e : input.menu_events) {
    switch (e) {
      case MenuEvent::Up:
      case MenuEvent::Down:
      case MenuEvent::Left:
      case MenuEvent::Right:
        screen.selected = moved(screen.selected, e);
        screen.follow = true;
        break;
      case MenuEvent::Accept: return load(app, screen, clamp_slot(screen.selected));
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
  if (pressed(input, kKeyF3)) return load(app, screen, sel);
  if (pressed(input, kKeyF1)) {
    save_into(app, screen, sel);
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
        return load(app, screen, sel);
      } else if (inside(screen.save_over_area, mx, my)) {
        save_into(app, screen, sel);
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

void update_save_states(App& app, const FrameInput& input) {
  if (!app.states_screen) {
    leave_screen(app);
    return;
  }
  StatesScreen screen = std::move(*app.states_screen);
  app.states_screen.reset();
  if (!app.session && !app.states_target) {
    app.screen = Screen::Library;
    return;
  }
  screen.mouse_x = input.mouse_x;
  screen.mouse_y = input.mouse_y;

  const Outcome outcome = screen.confirm ? confirm(app, screen, input) : browse(app, screen, input);
  if (outcome != Outcome::Stay) return;
  app.current_slot = clamp_slot(screen.selected);
  app.states_screen = std::move(screen);
}

}  // namespace larkspire
