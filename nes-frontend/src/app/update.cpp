/*
 * Turns one frame's input into work on the current screen, and runs the emulation for the game and
 * bench screens. update_frame clears the frame-step request and hands over to one updater, chosen
 * by app.screen. The game and bench updaters first turn key presses into a list of hotkey actions,
 * act on them, then pass the held buttons to the console, and only then run a frame, so the frame
 * sees this iteration's input. The game can rewind instead of running forward. The pause state
 * lives in the session, while the frame-step request and the timing of the pause combination live
 * in App.
 */
#include "app/update.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/std.h>

#include "app/library_actions.h"
#include "app/pause_menu.h"
#include "app/screenshots.h"
#include "app/settings_actions.h"
#include "app/states_actions.h"
#include "base/print.h"
#include "session/commands.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<HotkeyAction>& list, HotkeyAction a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Keeps the list free of duplicates, so a key, the pad's Mode button and the held combination all
// asking for Pause in one frame make one Pause.
void add_action(std::vector<HotkeyAction>& list, HotkeyAction a) {
  if (!contains(list, a)) list.push_back(a);
}

// Reads whether the key is held now, unlike the actions, which come from this frame's presses. The
// bound on the key comes before the array is indexed, and with no window nothing counts as held.
bool key_down(const AppWindow& window, uint8_t key) {
  return window.window && key < kKeyFlags && window.window->keys().down[key];
}

// Fast-forward switched on or off: the queued sound and the clocks start over.
void set_fast_forward(Session& s, bool on) {
  s.fast_forward = on;
  // This is called on each running frame, so the restart must happen on a change only; without the
  // comparison the sound queue would be dropped on each call.
  if (on != s.fast_forward_before) {
    if (s.audio_out) s.audio_out->resync();
    s.restart_clocks();
    s.fast_forward_before = on;
  }
}

void hand_over_pads(App& app, const FrameInput& input, const AppWindow& window) {
  Session& s = *app.session;
  // Each 16-bit word carries two pads, the lower-numbered one in the low byte: pad_bits 0x0801
  // gives buttons[0] = 0x01 and buttons[1] = 0x08.
  s.buttons[0] = static_cast<uint8_t>(input.pad_bits & 0xFF);
  s.buttons[1] = static_cast<uint8_t>(input.pad_bits >> 8);
  s.buttons[2] = static_cast<uint8_t>(window.buttons34 & 0xFF);
  s.buttons[3] = static_cast<uint8_t>(window.buttons34 >> 8);
  s.four_score = app.settings.four_score;
  nes::Controllers& c = s.nes.bus.controllers;
  c.pads = s.buttons;
  c.four_player = s.four_score;
  s.applied_buttons = input.pad_bits;
}

void hand_over_zapper(App& app, const AppWindow& window) {
  Session& s = *app.session;
  nes::Controllers& c = s.nes.bus.controllers;
  // Until the picture has a place on screen there is nothing to aim at:
  // the gun reads as unplugged, as with the setting off.
  const std::optional<ZapperAim> seen = app.settings.zapper ? mouse_to_screen(window) : std::nullopt;
  if (!seen) {
    // The trigger field has three values: 0 released, 1 pulled, and 2 when no gun is connected.
    s.zapper_trigger = 2;
    c.light_gun.reset();
    return;
  }
  const ZapperAim aim = *seen;
  s.zapper_x = static_cast<uint32_t>(aim.x);
  s.zapper_y = static_cast<uint32_t>(aim.y);
  s.zapper_trigger = aim.trigger ? 1 : 0;
  c.light_gun = nes::LightGun{s.zapper_x, s.zapper_y, aim.trigger};
}

void update_game(App& app, const FrameInput& input, AppWindow& window, Clock::time_point now) {
  std::vector<HotkeyAction> actions = collect_hotkey_actions(app.hotkeys, input.keys_pressed);

  if (std::find(input.pad_pressed.begin(), input.pad_pressed.end(), kPadMode) != input.pad_pressed.end())
    add_action(actions, HotkeyAction::Pause);
  const uint8_t port1 = static_cast<uint8_t>(input.pad_bits & 0xFF);
  // Both bits must be held together: 0x04 alone masks to 0x04, which is not 0x0C, and clears the
  // timer below.
  if ((port1 & 0x0C) == 0x0C) {
    if (!app.pause_combo_since) app.pause_combo_since = now;
    // The latch lets one long hold ask for Pause once; only letting go of the combination arms it
    // again. This runs ahead of the early returns below, so the hold is tracked while a menu or
    // the resume offer is up too.
    if (!app.pause_combo_fired && now - *app.pause_combo_since >= std::chrono::seconds(1)) {
      app.pause_combo_fired = true;
      add_action(actions, HotkeyAction::Pause);
    }
  } else {
    app.pause_combo_since.reset();
    app.pause_combo_fired = false;
  }

  if (!app.session) return;
  Session& s = *app.session;

  // An open resume offer takes the whole frame: accepting resumes from the stored point, backing
  // out or Pause drops the offer, and no other hotkey or emulation runs until it is answered.
  if (s.resume_offer) {
    if (input.has(MenuEvent::Accept) || input.has(MenuEvent::Confirm)) {
      resume_from_point(s);
    } else if (input.has(MenuEvent::Back) || contains(actions, HotkeyAction::Pause)) {
      s.resume_offer.reset();
      leave_pause(s);
    }
    return;
  }

  if (s.pause) {
    update_pause_menu(app, input, actions, now);
    return;
  }

  for (HotkeyAction a : actions) {
    switch (a) {
      case HotkeyAction::Pause: open_pause_menu(app, now); break;
      // A step counts only while paused; a running game advances a frame anyway.
      case HotkeyAction::FrameStep: app.frame_step = s.paused; break;
      case HotkeyAction::DumpIo: dump_registers(s.nes); break;
      case HotkeyAction::Screenshot: {
        base::Result<std::filesystem::path> shot = save_screenshot(s.nes, s.rom_path);
        if (shot) {
          set_toast(s, fmt::format("SCREENSHOT {}", shot->filename().string()));
        } else {
          base::print(stderr, "screenshot failed: {}\n", shot.error().full());
          set_toast(s, screenshot_failure(shot.error()), ToastKind::Failure);
        }
        break;
      }
      case HotkeyAction::SaveNow: save_battery_now(s); break;
      // Changing screen returns at once, so the remaining actions and this frame's emulation are
      // skipped.
      case HotkeyAction::Bench: enter_bench(app); return;
      case HotkeyAction::SaveStates: open_save_states(app, Screen::Game, std::nullopt); return;
      case HotkeyAction::Reset:
        reset_console(s);
        set_toast_str(s, "RESET");
        break;
      case HotkeyAction::SaveState: capture_state(s, app.current_slot, SlotSaveTold::Toast); break;
      case HotkeyAction::LoadState:
        if (auto loaded = apply_loaded_state(s, app.current_slot); loaded) {
          set_toast(s, fmt::format("LOADED SLOT {}", app.current_slot));
        } else {
          report_load_failure(s, app.current_slot, loaded.error());
          set_toast(s, slot_load_failure(app.current_slot, loaded.error()), ToastKind::Failure);
        }
        break;
      // Rewinding is read as held below.
      case HotkeyAction::Rewind: break;
    }
  }

  bool rewinding = false;
  if (!s.paused) {
    // The first pair bound to Rewind decides, and its held state is read rather than its press.
    for (const HotkeyPair& p : app.hotkeys.pairs) {
      if (p.action == HotkeyAction::Rewind) {
        rewinding = key_down(window, p.key);
        break;
      }
    }
  }
  // Rewinding and pausing both win over a held fast-forward key. Passing false here, rather than
  // skipping the call, is what ends a fast-forward already under way.
  set_fast_forward(s, !s.paused && !rewinding && key_down(window, app.hotkeys.fast_forward));

  hand_over_pads(app, input, window);
  hand_over_zapper(app, window);

  if (rewinding) {
    rewind_step(s);
    return;
  }
  if (!s.paused || app.frame_step) {
    // Frames are checked against exit_after only when one was run, so paused or rewinding
    // iterations never trigger the exit.
    run_frame(s);
    if (app.exit_after && s.frames_run >= *app.exit_after) app.quit = true;
  }
}

void update_bench(App& app, const FrameInput& input, AppWindow& window) {
  const std::vector<HotkeyAction> actions = collect_hotkey_actions(app.hotkeys, input.keys_pressed);
  if (contains(actions, HotkeyAction::Bench)) {
    // Coming back from the bench ends a pause made there, so the game screen does not stay
    // stopped.
    if (app.session && app.session->paused) leave_pause(*app.session);
    app.screen = Screen::Game;
    return;
  }
  // Adding 4 modulo 5 steps back one channel without going below zero: 3 becomes 2, and 0 wraps to
  // 4.
  if (input.has(MenuEvent::Up)) app.bench_channel = (app.bench_channel + 4) % 5;
  if (input.has(MenuEvent::Down)) app.bench_channel = (app.bench_channel + 1) % 5;
  bool toggled = false;
  if (input.has(MenuEvent::Accept) && app.bench_channel <= 4) {
    // Each channel owns one bit of the mask, and the exclusive or flips it: channel 2 flips 0x04,
    // so a second press undoes the first.
    app.bench_muted ^= static_cast<uint8_t>(1u << app.bench_channel);
    toggled = true;
  }
  if (input.mouse_clicked) {
    for (const BenchChannelRow& r : app.bench_rows) {
      // The right and bottom edges are excluded, so a click on the border of two touching rows
      // counts for one of them.
      if (input.mouse_x >= r.x && input.mouse_x < r.x + r.width && input.mouse_y >= r.y &&
          input.mouse_y < r.y + r.height) {
        app.bench_channel = r.channel;
        app.bench_muted ^= static_cast<uint8_t>(1u << r.channel);
        toggled = true;
        break;
      }
    }
  }
  // Channel choice and the mute mask above change even without a session; what follows needs the
  // console.
  if (!app.session) return;
  Session& s = *app.session;
  if (toggled) s.nes.bus.apu.set_mute(app.bench_muted);

  for (HotkeyAction a : actions) {
    switch (a) {
      case HotkeyAction::Pause:
        s.paused = !s.paused;
        // Clocks start over on leaving the pause, as they do when fast-forward changes.
        if (!s.paused) s.restart_clocks();
        break;
      // No pause check is needed: when running, the condition at the end already holds and still
      // runs a single frame.
      case HotkeyAction::FrameStep: app.frame_step = true; break;
      case HotkeyAction::DumpIo: dump_registers(s.nes); break;
      case HotkeyAction::Screenshot: {
        base::Result<std::filesystem::path> shot = save_screenshot(s.nes, s.rom_path);
        // A failure is shown in the bench's footer, as the game's toast.
        if (shot) {
          base::print("screenshot: {}\n", shot->string());
        } else {
          base::print(stderr, "screenshot failed: {}\n", shot.error().full());
          set_toast(s, screenshot_failure(shot.error()), ToastKind::Failure);
        }
        break;
      }
      case HotkeyAction::SaveState: capture_state(s, app.current_slot, SlotSaveTold::Line); break;
      case HotkeyAction::LoadState:
        if (auto loaded = apply_loaded_state(s, app.current_slot); loaded) {
          base::print("state loaded from slot {}\n", app.current_slot);
        } else {
          report_load_failure(s, app.current_slot, loaded.error());
          set_toast(s, slot_load_failure(app.current_slot, loaded.error()), ToastKind::Failure);
        }
        break;
      case HotkeyAction::Reset: reset_console(s); break;
      // Saving the battery, opening the save-states screen and rewinding do nothing on the bench.
      default: break;
    }
  }
  set_fast_forward(s, !s.paused && key_down(window, app.hotkeys.fast_forward));
  hand_over_pads(app, input, window);
  if (!s.paused || app.frame_step) run_frame(s);
}

}  // namespace

bool FrameInput::has(MenuEvent e) const {
  return std::find(menu_events.begin(), menu_events.end(), e) != menu_events.end();
}

std::vector<HotkeyAction> collect_hotkey_actions(const HotkeyList& hotkeys, const std::vector<uint8_t>& keys_pressed) {
  std::vector<HotkeyAction> actions;
  for (const HotkeyPair& p : hotkeys.pairs) {
    // A key bound to two actions yields both.
    if (std::find(keys_pressed.begin(), keys_pressed.end(), p.key) != keys_pressed.end()) add_action(actions, p.action);
  }
  return actions;
}

void update_frame(App& app, const FrameInput& input, AppWindow& window, Clock::time_point now) {
  // A step request lasts one iteration; left set, it would keep a paused game moving.
  app.frame_step = false;
  switch (app.screen) {
    case Screen::Game: update_game(app, input, window, now); break;
    case Screen::Bench: update_bench(app, input, window); break;
    case Screen::SaveStates: update_save_states(app, input); break;
    case Screen::Library: update_library(app, input, now); break;
    case Screen::Settings: update_settings(app, input, now); break;
  }
}

void update_frame(App& app, const FrameInput& input, AppWindow& window) {
  update_frame(app, input, window, Clock::now());
}

}  // namespace larkspire
