#include "app/pause_menu.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "app/pause_actions.h"
#include "app/start_game.h"
#include "base/print.h"
#include "session/cheat_commands.h"
#include "session/commands.h"

namespace larkspire {

namespace {

using Kind = PauseAction::Kind;

// Closing the menu to play on: the pause ends and a changed cheat list is
// announced.
void close_to_game(Session& s) {
  leave_pause(s);
  if (std::optional<std::string> notice = recompile_cheats(s.cheat_rows, s.cheats_dirty))
    set_toast(s, std::move(*notice));
}

// Leaving the menu for the save-states screen or the bench: a failure its
// line is saying goes on there as the game's toast for the rest of its
// time, which their footers show.
void carry_failure_out(Session& s, const PauseOverlay& overlay, std::chrono::steady_clock::time_point now) {
  const std::optional<OverlayMessage>& m = overlay.message;
  if (m && m->failure && overlay_message_shows(m->set_at, now)) s.toast = Toast{m->text, m->set_at, ToastKind::Failure};
}

}  // namespace

void open_pause_menu(App& app, std::chrono::steady_clock::time_point now) {
  if (!app.session) return;
  Session& s = *app.session;
  s.paused = true;
  s.pause = open_pause_overlay(s, app.current_slot);
  if (s.toast && s.toast->kind == ToastKind::Failure && overlay_message_shows(s.toast->shown_at, now)) {
    set_overlay_message(*s.pause, std::move(s.toast->text), s.toast->shown_at, ToastKind::Failure);
    s.toast.reset();
  }
}

void enter_bench(App& app) {
  if (!app.session) return;
  Session& s = *app.session;
  s.pause.reset();
  s.paused = true;
  s.nes.bus.apu.set_mute(app.bench_muted);
  app.screen = Screen::Bench;
}

void update_pause_menu(App& app, const FrameInput& input, const std::vector<HotkeyAction>& actions,
                       std::chrono::steady_clock::time_point now) {
  if (!app.session || !app.session->pause) return;
  Session& s = *app.session;
  PauseOverlay overlay = std::move(*s.pause);
  s.pause.reset();

  const PauseHotkeys keys = pause_hotkeys(overlay.page, actions);
  if (keys.bench) {
    carry_failure_out(s, overlay, now);
    enter_bench(app);
    return;
  }
  if (keys.save_states) {
    carry_failure_out(s, overlay, now);
    s.pause = std::move(overlay);
    open_save_states(app, Screen::Game, std::nullopt);
    return;
  }
  if (keys.frame_step) app.frame_step = true;

  const SlotPreviews previews = slot_previews(s.slot_list);
  const PauseInput in{input.menu_events, input.typed, input.keys_pressed, input.keys_repeated};
  const PauseAction action = handle_pause_page(overlay, in, previews, now);

  bool close = false;   // the menu closes and the game plays on
  bool as_none = true;  // the pause key may still close it
  switch (action.kind) {
    case Kind::None: break;
    case Kind::Resume:
      close = true;
      as_none = false;
      break;
    case Kind::SaveSlot:
      app.current_slot = action.slot;
      // Told in the menu's message line once written, which without a
      // writer thread is at once: the menu is in its place for that.
      s.pause = std::move(overlay);
      capture_state(s, action.slot, SlotSaveTold::PauseMenu);
      overlay = std::move(*s.pause);
      s.pause.reset();
      break;
    case Kind::LoadSlot:
      app.current_slot = action.slot;
      if (auto loaded = apply_loaded_state(s, action.slot); loaded) {
        base::print("state loaded from slot {}\n", action.slot);
        close = true;
        as_none = false;
      } else {
        report_load_failure(s, action.slot, loaded.error());
        set_overlay_message(overlay, slot_load_failure(action.slot, loaded.error()), now, ToastKind::Failure);
      }
      break;
    case Kind::Reset:
      reset_console(s);
      set_toast_str(s, "RESET");
      close = true;
      as_none = false;
      break;
    case Kind::OpenSettings:
      s.pause = std::move(overlay);
      open_settings(app, Screen::Game);
      return;
    case Kind::OpenBench:
      carry_failure_out(s, overlay, now);
      enter_bench(app);
      return;
    case Kind::Quit:
      close_game(app);
      if (app.exit_on_quit) app.quit = true;
      return;
    case Kind::ToggleCheat:
      if (action.index < s.cheat_rows.size()) s.cheat_rows[action.index].on = !s.cheat_rows[action.index].on;
      save_cheats(s, overlay, now);
      break;
    case Kind::DeleteCheat:
      remove_cheat(s.cheat_rows, action.index);
      save_cheats(s, overlay, now);
      break;
    case Kind::AddCheat:
      add_cheat(s.cheat_rows, action.code, action.name);
      save_cheats(s, overlay, now);
      reset_cheat_form(overlay);
      break;
    case Kind::ToggleKnown:
      toggle_database_cheat(s.cheat_rows, s.cheat_db, action.index);
      save_cheats(s, overlay, now);
      break;
  }
  // The pause key closes the menu from any page but the add-code form.
  if (as_none && keys.pause) close = true;
  if (close) {
    close_to_game(s);
  } else {
    s.pause = std::move(overlay);
  }
  if (app.frame_step) run_frame(s);
}

}  // namespace larkspire
