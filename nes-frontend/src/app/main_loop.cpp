#include "app/main_loop.h"

#include <SDL_hints.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/draw.h"
#include "app/game_picture.h"
#include "app/library_actions.h"
#include "app/redraw.h"
#include "app/start_game.h"
#include "audio/output.h"
#include "base/print.h"
#include "glue/nes_system.h"
#include "prefs/folders.h"
#include "prefs/quit_signals.h"
#include "session/file_writes.h"
#include "settings/pad_ports.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr nanoseconds kNtscPeriod{16'639'264};
constexpr nanoseconds kPalPeriod{19'997'209};

// Menu events: the button each listens to and whether it repeats.
struct MenuEntry {
  uint16_t bit;
  bool repeating;
};
constexpr std::array<MenuEntry, 9> kMenuEntries{{
    {0x10, true},
    {0x20, true},
    {0x40, true},
    {0x80, true},
    {0x01, false},
    {0x02, false},
    {0x04, false},
    {0x08, false},
    {0x08, false},
}};

bool has_key(const std::vector<uint8_t>& keys, uint8_t key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

uint8_t held_bits(const trellis::KeyBindings& bindings, const std::vector<uint8_t>& held) {
  uint8_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const uint8_t key = bindings.key_codes[i];
    if (key != trellis::kNoKey && has_key(held, key)) bits |= static_cast<uint8_t>(bindings.list.bits[i]);
  }
  return bits;
}

// Opposite directions held together cancel out.
uint8_t clear_opposites(uint8_t bits) {
  if ((bits & 0xC0) == 0xC0) bits &= static_cast<uint8_t>(~0xC0);
  if ((bits & 0x30) == 0x30) bits &= static_cast<uint8_t>(~0x30);
  return bits;
}

float gain_of(uint8_t volume) {
  const float v = static_cast<float>(std::min<uint8_t>(volume, 10)) / 10.0f;
  return std::min(v * v, 4.0f);
}

void apply_audio(const Settings& st, Session& s, Clock::time_point now) {
  if (st.audio == AudioMode::Off) {
    s.audio_out.reset();
    return;
  }
  const bool muted = st.audio == AudioMode::Muted;
  const trellis::AudioSwitch opened = trellis::follow_audio_device(s.audio_out, muted, st.audio_device);
  if (opened.failure) base::print(stderr, "warning: audio unavailable ({})\n", opened.failure->full());
  if (opened.tried) {
    if (s.audio_out) s.audio_out->resync();
    s.pacer.restart(now);
    s.fps_frames = 0;
    s.fps_clock = now;
  }
  // On whatever output is in use now, the new one or the kept one.
  if (s.audio_out) {
    s.audio_out->is_muted = muted;
    s.audio_out->ring->set_gain(gain_of(st.volume));
  }
}

// A game is emulated and shown every iteration.
bool game_running(const App& app) {
  return app.session && (app.screen == Screen::Game || app.screen == Screen::Bench) && !app.session->paused;
}

RestMarks rest_marks(const App& app, const AppWindow& window, const trellis::Pads& pads,
                     const std::array<trellis::PadState, 4>& states) {
  RestMarks m;
  m.window_events = window.window->events_handled();
  for (std::size_t i = 0; i < states.size(); ++i) m.pad_bits |= uint64_t{states[i].bits} << (16 * i);
  if (pads.facility)
    for (const trellis::PadInfo& p : pads.facility->connected()) m.pads_connected.push_back(p.number);
  m.library_revision = app.library.revision;
  m.screen = app.screen;
  m.session = app.session.has_value();
  if (app.session) m.frames_run = app.session->frames_run;
  return m;
}

// Waits for the running game's next frame.
void pace(App& app) {
  Session& s = *app.session;
  if (app.fullspeed) return;
  const nanoseconds period = s.nes.region == nes::Region::Ntsc ? kNtscPeriod : kPalPeriod;
  if (s.fast_forward) {
    if (app.fast_forward && *app.fast_forward >= 2) s.pacer.pace(period / *app.fast_forward);
    return;
  }
  if (s.audio_out && app.settings.pacing == Pacing::AudioClocked) {
    const uint64_t fill = std::min(s.audio_out->ring->fill(), s.audio_out->ring->capacity());
    s.pacer.pace(trellis::adjust_frame_period(static_cast<uint32_t>(period.count()), fill, s.audio_out->target));
    return;
  }
  s.pacer.pace(period);
}

}  // namespace

std::pair<uint32_t, uint32_t> initial_window_size(const App& app) {
  const Settings& s = app.settings;
  const uint8_t aspect = static_cast<uint8_t>(s.pixel_aspect);
  if (app.scale_given && app.fixed_scale) {
    const uint32_t n = *app.fixed_scale;
    return {picture_width(n, aspect), (s.crop_overscan ? 224u : 240u) * n};
  }
  if (s.window && s.window->width >= 320 && s.window->height >= 240) return {s.window->width, s.window->height};
  return {1280, 800};
}

std::string format_duration(nanoseconds d) {
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  int64_t unit = 1;
  std::string_view name = "ns";
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000;
    name = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000;
    name = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000;
    name = "µs";
  }
  std::string text = std::to_string(ns / unit);
  int64_t frac = ns % unit;
  if (frac != 0) {
    int digits = 0;
    for (int64_t u = unit; u > 1; u /= 10) ++digits;
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + std::string(name);
}

std::string statistics_line(const Session& s, Clock::time_point opened_at, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now > opened_at ? now - opened_at : Clock::duration{}).count();
  const double avg = static_cast<double>(s.frames_run) / std::max(seconds, 1e-9);
  const std::string audio = s.audio_out ? fmt::format("audio underruns {}, dropped frames {}",
                                                      s.audio_out->ring->underruns(), s.audio_out->dropped)
                                        : std::string("no audio");
  return fmt::format("exit after {} frames in {:.2f}s (avg {:.2f} fps); late frames {}; sleep margin {}; {}",
                     s.frames_run, seconds, avg, s.pacer.late_frames, format_duration(s.pacer.margin), audio);
}

FrameInput gather_input(App& app, AppWindow& window, const std::array<trellis::PadState, 4>& pads,
                        Clock::time_point now) {
  FrameInput in;
  SdlWindow& w = *window.window;
  in.keys_pressed = w.take_keys_pressed();
  in.keys_repeated = w.take_keys_repeated();
  in.keys_held = w.keys().held();
  if (window.typed_chars) in.typed = take_typed_chars(*window.typed_chars);
  in.mouse_down = w.left_button();
  in.mouse_clicked = in.mouse_down && !window.last_mouse_down;
  window.last_mouse_down = in.mouse_down;
  const float wheel = w.take_wheel();
  in.wheel = (wheel == 0.0f || std::isnan(wheel)) ? 0.0f : wheel;
  in.mouse_x = w.mouse_x();
  in.mouse_y = w.mouse_y();

  const PadRepeatBits rep = pad_repeat_step(window.pad_repeat, pads[0].bits, now);
  const uint16_t plain = rep.pressed;
  const uint16_t repeating = static_cast<uint16_t>(rep.pressed | rep.repeats);
  for (std::size_t i = 0; i < kMenuEntries.size(); ++i) {
    const MenuEntry& e = kMenuEntries[i];
    const uint8_t key = app.keys_p1.key_for(e.bit);
    const std::vector<uint8_t>& keys = e.repeating ? in.keys_repeated : in.keys_pressed;
    const bool fired = (key != trellis::kNoKey && has_key(keys, key)) || ((e.repeating ? repeating : plain) & e.bit);
    if (fired) in.menu_events.push_back(static_cast<MenuEvent>(i));
  }

  const uint8_t p1 = clear_opposites(static_cast<uint8_t>(held_bits(app.keys_p1, in.keys_held) | pads[0].bits));
  const uint8_t p2 = clear_opposites(static_cast<uint8_t>(held_bits(app.keys_p2, in.keys_held) | pads[1].bits));
  in.pad_bits = static_cast<uint16_t>(p1 | (p2 << 8));
  in.pad_pressed = pads[0].pressed;
  for (uint16_t code : pads[1].pressed)
    if (std::find(in.pad_pressed.begin(), in.pad_pressed.end(), code) == in.pad_pressed.end())
      in.pad_pressed.push_back(code);
  const uint8_t p3 = clear_opposites(static_cast<uint8_t>(pads[2].bits));
  const uint8_t p4 = clear_opposites(static_cast<uint8_t>(pads[3].bits));
  window.buttons34 = static_cast<uint16_t>(p3 | (p4 << 8));
  return in;
}

void apply_changed_settings(App& app, AppWindow& window, trellis::Pads& pads, Clock::time_point now) {
  Settings& st = app.settings;
  app.fixed_scale = fixed_scale_of(st.picture);
  window.filter = static_cast<uint8_t>(st.filter);
  window.crop_overscan = st.crop_overscan;
  window.pixel_aspect = static_cast<uint8_t>(st.pixel_aspect);
  app.fast_forward = fast_forward_of(st.ff_limit);
  if (app.session) {
    Session& s = *app.session;
    carry_settings_into_session(st, s);
    apply_audio(st, s, now);
  }
  bindings_from_settings(app);
  std::optional<std::filesystem::path> rom;
  if (app.session) rom = app.session->rom_path;
  std::vector<std::filesystem::path> folders = resolve_library_folders(st.library_folders, rom);
  const bool same = folders.size() == app.library.folders.size() &&
                    std::equal(folders.begin(), folders.end(), app.library.folders.begin(),
                               [](const auto& a, const auto& b) { return trellis::same_path(a, b); });
  if (!same) {
    trellis::GameLibrary next = trellis::GameLibrary::open(std::move(folders), trellis::data_folder("larkspire"),
                                                           std::make_shared<NesSystem>());
    // Play time the old library could not write is the new one's to write.
    next.keep_unsaved(app.library);
    app.library = std::move(next);
    app.library_screen = LibraryScreen::create();
    sync_library_screen(app);
  }
  save_app_settings(app);
  const PadPortPrefs ports = pad_ids_from_guids(st);
  pads.port_ids = ports.port_ids;
  pads.port_count = ports.port_count;
}

bool run_iteration(App& app, AppWindow& window, trellis::Pads& pads, LoopState& loop) {
  // A quit signal is taken here: the end's waits for other instances' locks
  // are then ended only by another one.
  if (!window_is_open(window) || app.quit || trellis::take_quit_signals()) return true;
  const std::array<trellis::PadState, 4> states =
      pads.poll(std::array<trellis::PadBindings, 4>{app.pads, app.pads, app.pads, app.pads});
  const Clock::time_point now = Clock::now();
  // What the game's writes came to, told before this frame's input acts.
  const bool told = app.session && report_finished_writes(*app.session);
  FrameInput input = gather_input(app, window, states, now);
  const uint32_t held_bits = input.pad_bits | uint32_t{window.buttons34} << 16;
  loop.held_at_resume &= held_bits;
  input.pad_bits &= static_cast<uint16_t>(~loop.held_at_resume);
  window.buttons34 &= static_cast<uint16_t>(~loop.held_at_resume >> 16);
  update_frame(app, input, window, now);
  // None: no picture was drawn this iteration.
  std::optional<base::Result<void>> drawn;
  const bool running = game_running(app);
  if (running && !loop.running) loop.held_at_resume = held_bits;
  loop.running = running;
  RedrawGate& gate = loop.gate;
  if (told) gate.pending = true;
  if (app.quit) return true;
  if (app.settings_changed) {
    app.settings_changed = false;
    apply_changed_settings(app, window, pads, now);
    gate.pending = true;
  }
  window.at_rest = !running;
  if (running) {
    gate.pending = true;
    drawn = draw_frame(app, window);
  } else {
    RestMarks marks = rest_marks(app, window, pads, states);
    if (marks != loop.marks || !input.keys_repeated.empty() || !input.pad_pressed.empty()) gate.pending = true;
    loop.marks = std::move(marks);
    if (gate.look_now(now, window.window->refresh_period())) {
      const uint64_t presents = window.presents;
      drawn = draw_frame(app, window);
      gate.looked(window.presents != presents, now);
    }
  }
  // A picture the window can't take (one larger than the graphics can
  // draw) ends nothing: the game, its saves and the quit go on. Said once
  // until the window takes one again.
  if (drawn && !*drawn) {
    if (loop.failed_pictures++ == 0)
      base::print(stderr, "warning: {}; the window keeps its last picture until it takes one again\n",
                  drawn->error().full());
  } else if (drawn && loop.failed_pictures > 0) {
    base::print(stderr, "window: shown again after {} picture(s) it could not take\n", loop.failed_pictures);
    loop.failed_pictures = 0;
  }
  if (running) {
    pace(app);
    return false;
  }
  // At rest the game's time line stops, and the loop sleeps until an event,
  // a timed change of the picture or the next look at the library's news.
  if (app.session) app.session->pacer.restart(now);
  gate.due = next_picture_change(app, window, now);
  const bool held = !input.keys_held.empty() || input.mouse_down || loop.marks.pad_bits != 0;
  wait_events(window, gate.wake_at(now, window.window->refresh_period(), held) - Clock::now());
  pump_messages(window);
  return false;
}

void shut_down(App& app, AppWindow& window) {
  // The game's own files first: they need no lock, and another instance
  // holding a shared file's folder (or a kill during that wait) must not
  // cost them.
  std::optional<Session> ended;
  if (app.session) {
    ended.emplace(std::move(*app.session));
    app.session.reset();
    save_session_files(app, *ended);
    // Read while the session and its audio output still exist.
    base::print("{}\n", statistics_line(*ended, app.session_opened_at, Clock::now()));
    finish_recording(app, *ended);
  }
  // Then the files shared with other instances, each write that failed
  // during the run tried once more.
  if (!app.scale_given && !app.fullscreen) {
    const auto [w, h] = window.window ? window.window->client_size() : std::pair<uint32_t, uint32_t>{1, 1};
    app.settings.window = WindowSize{std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1)};
  }
  save_app_settings(app);
  write_recent(app);
  // The play record writes the whole index, with whatever an earlier save
  // of it lost; without a game still running, the library's files are
  // written again where a save of them failed (a game closed on a full
  // disk).
  if (ended) record_session_play(app, *ended);
  app.library.retry_failed_writes();
}

void hold_quit_signals() {
  trellis::hold_quit_signals();
  // SDL's own handlers would turn them into a window event that no one
  // reads while the program waits (for a lock, at start-up).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

int run_main_loop(App& app, AppWindow& window, trellis::Pads& pads) {
  LoopState loop;
  // A toast of the game's start ("RESUMED") is shown for its whole time
  // from the first picture on, however long the window took to open (the
  // notices' time only runs while they are on the picture).
  if (app.session && app.session->toast) app.session->toast->shown_at = Clock::now();
  // A quit signal that came while the program started (perhaps ending a
  // wait for another instance's lock) ends the run before any frame, and is
  // left pending: the end does not wait for a lock either.
  if (!trellis::quit_signal_pending())
    while (!run_iteration(app, window, pads, loop)) {
    }
  shut_down(app, window);
  // Everything else was saved; the game's own files, or what the command
  // line asked for, were not.
  return app.recording_lost || app.files_lost ? 2 : 0;
}

}  // namespace larkspire
