/*
 * Turns the application's state into what the window shows, and works out when that will next
 * change by itself. draw_frame picks the path by the current screen. The game path lays overlays
 * over the emulator's frame buffer, scales the result into the window's output buffer and presents
 * it. The bench, save-states and library paths size the shared canvas to that buffer, paint it and
 * present its pixels. Toasts and messages are stored with the time they were shown, so drawing and
 * next_picture_change must measure the same lifetimes or a text would outstay its time.
 */
#include "app/draw.h"

#include <algorithm>

#include "app/game_picture.h"
#include "app/settings_actions.h"
#include "overlay/pause.h"
#include "pixels/display_palette.h"
#include "screens/states_screen.h"
#include "session/commands.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;

// While fast-forwarding, a game frame that comes less than 16 ms after the last present is not
// shown, which caps the window at about 62 pictures a second however fast the game runs.
constexpr auto kFastForwardPresent = std::chrono::nanoseconds(16'000'000);
constexpr auto kTitleRefresh = std::chrono::nanoseconds(500'000'000);

// Time from `since` to `now`; a clock reading before `since` counts as none.
Clock::duration elapsed(Clock::time_point since, Clock::time_point now) {
  return now > since ? now - since : Clock::duration::zero();
}

// Crosshair while the zapper is on and an unpaused game is on screen, else the arrow.
// crosshair_cursor remembers which was set last, so the style is touched only on a change, and
// leaving the game screen puts the arrow back.
void update_cursor(App& app, AppWindow& window) {
  const bool game = app.settings.zapper && app.screen == Screen::Game && app.session;
  if (game) {
    const bool wanted = !app.session->pause;
    if (wanted != window.crosshair_cursor) {
      window.crosshair_cursor = wanted;
      set_cursor_style(window, wanted ? CursorStyle::Crosshair : CursorStyle::Arrow);
    }
  } else if (window.crosshair_cursor) {
    window.crosshair_cursor = false;
    set_cursor_style(window, CursorStyle::Arrow);
  }
}

// Sets the title at most twice a second. last_title moves on even when the text is the same, and
// next_picture_change counts from it.
void refresh_title(Session& s, AppWindow& window) {
  const Clock::time_point now = Clock::now();
  if (elapsed(s.last_title, now) >= kTitleRefresh) {
    set_window_title(window, window_title(s));
    s.last_title = now;
  }
}

base::Result<void> draw_game(App& app, AppWindow& window) {
  Session& s = *app.session;
  // A skipped frame still pumps the window's messages and keeps the title current. last_present
  // stays as it was, so the wait keeps counting from the last picture really shown.
  if (s.fast_forward && elapsed(s.last_present, Clock::now()) < kFastForwardPresent) {
    pump_messages(window);
    refresh_title(s, window);
    return {};
  }
  // Taken after the skip above, so the phase belongs to the frame that is about to be drawn.
  window.burst_phase = s.nes.bus.ppu.frame_phase;
  const std::span<const uint16_t> picture = compose_game_picture(s, Clock::now());

  const auto [w, h] = fit_output_buffer(window);
  PictureOptions options;
  options.filter = window.filter;
  options.crop_overscan = window.crop_overscan;
  options.pixel_aspect = window.pixel_aspect;
  options.fixed_scale = app.fixed_scale;
  options.frame_phase = window.burst_phase;
  const PicturePlacement placed =
      draw_game_picture(window.output, w, h, picture, options, active_palette(), window.blend_previous, window.ntsc);
  window.picture_placed = placed.valid;
  window.picture_x = placed.x;
  window.picture_y = placed.y;
  window.picture_width = static_cast<int32_t>(placed.width);
  window.picture_height = static_cast<int32_t>(placed.height);
  window.line_scale = static_cast<int32_t>(placed.scale);

  base::Result<void> shown = present_buffer(window, window.output, w, h, w);
  if (!shown) return std::unexpected(std::move(shown.error()).context("presenting frame"));
  // Set only after a successful present: a failed one does not start a new 16 ms wait.
  s.last_present = Clock::now();
  refresh_title(s, window);
  return {};
}

// The newer of the game's toast and the save-states screen's message, with
// when it was shown, while its time runs. Either keeps what it says: a
// failure, or not.
std::optional<std::pair<trellis::FooterNote, Clock::time_point>> shown_message(const App& app, Clock::time_point now) {
  std::optional<std::pair<trellis::FooterNote, Clock::time_point>> out;
  const auto consider = [&](std::string_view text, bool failure, Clock::time_point at) {
    // On equal times the later call wins, so a save-states message replaces a toast shown at the
    // same instant.
    if (elapsed(at, now) < kToastLife && (!out || at >= out->second))
      out.emplace(trellis::FooterNote{text, failure}, at);
  };
  // Only these two screens take messages through here; on the game screen compose_game_picture
  // draws the toast into the picture.
  if (app.screen != Screen::SaveStates && app.screen != Screen::Bench) return out;
  if (app.session && app.session->toast) {
    const Toast& toast = *app.session->toast;
    consider(toast.text, toast.kind == ToastKind::Failure, toast.shown_at);
  }
  if (app.screen == Screen::SaveStates && app.states_screen && app.states_screen->message) {
    const StatesMessage& m = *app.states_screen->message;
    consider(m.text, m.failure, m.shown_at);
  }
  return out;
}

// Needs a session and a canvas already sized for the window, since draw_bench lays itself out from
// the canvas's width and height.
void paint_bench(App& app, Clock::time_point now) {
  Session& s = *app.session;
  std::optional<uint64_t> underruns;
  // Without an audio output the count stays empty, and the bench leaves the underruns out of its
  // Sound caption instead of showing zero.
  if (s.audio_out) underruns = s.audio_out->ring->underruns();
  const BenchView view{s.nes,
                       s.paused,
                       s.crc_text,
                       s.save_kind,
                       s.frame_rate,
                       s.emulation_ms,
                       s.frame_interval_ms,
                       underruns,
                       screen_message(app, now)};
  draw_bench(*app.canvas, view, app.bench_rows, static_cast<unsigned>(app.bench_channel), app.bench_muted);
}

void paint_states(App& app, Clock::time_point now) {
  // The slots and title come from the running session, else from states_target, so callers make
  // sure that one of the two exists.
  const bool running = app.session.has_value();
  const StatesInput input{running ? app.session->slot_list : app.states_target->slots,
                          running ? std::string_view(app.session->title) : std::string_view(app.states_target->title),
                          running, screen_message(app, now)};
  draw_save_states(*app.states_screen, *app.canvas, input);
}

base::Result<void> draw_bench_screen(App& app, AppWindow& window) {
  Session& s = *app.session;
  const auto [w, h] = fit_output_buffer(window);
  app.canvas->resize(w, h);
  paint_bench(app, Clock::now());
  if (base::Result<void> shown = present_canvas(window, app.canvas->pixels()); !shown) return shown;
  refresh_title(s, window);
  return {};
}

base::Result<void> draw_states_screen(App& app, AppWindow& window) {
  if (!app.states_screen || !app.canvas) return {};
  // With neither a game nor a target there are no slots to list: the call succeeds and presents
  // nothing.
  if (!app.session && !app.states_target) return {};
  const auto [w, h] = fit_output_buffer(window);
  app.canvas->resize(w, h);
  paint_states(app, Clock::now());
  return present_canvas(window, app.canvas->pixels());
}

base::Result<void> draw_library_screen(App& app, AppWindow& window) {
  app.library.update();
  const auto [w, h] = fit_output_buffer(window);
  app.canvas->resize(w, h);
  draw_library(app.library_screen, *app.canvas, app.library);
  // The plain title is set once, not on each frame; it is set again only after the flag has been
  // cleared.
  if (!app.plain_title_shown) {
    set_window_title(window, "Larkspire");
    app.plain_title_shown = true;
  }
  return present_canvas(window, app.canvas->pixels());
}

}  // namespace

std::optional<trellis::FooterNote> screen_message(const App& app, Clock::time_point now) {
  if (const auto shown = shown_message(app, now)) return shown->first;
  return std::nullopt;
}

// Uses the same choice as screen_message, so the end belongs to the message on show and moves when
// a newer one replaces it.
std::optional<Clock::time_point> screen_message_ends(const App& app, Clock::time_point now) {
  if (const auto shown = shown_message(app, now)) return shown->second + kToastLife;
  return std::nullopt;
}

// Paints into the canvas at its present size and presents nothing. The caller supplies the time,
// which decides whether a message still shows.
void paint_canvas_screen(App& app, Clock::time_point now) {
  if (!app.canvas) return;
  if (app.screen == Screen::Bench && app.session) paint_bench(app, now);
  if (app.screen == Screen::SaveStates && app.states_screen && (app.session || app.states_target))
    paint_states(app, now);
}

// One overlay at most, in this order: resume offer, pause, toast, notice. With none, the result
// views the PPU's own frame buffer; otherwise it views s.game_picture, a copy, so the emulator's
// frame is never drawn on. The next call may overwrite that copy, so use the span before then.
std::span<const uint16_t> compose_game_picture(Session& s, Clock::time_point now) {
  const std::vector<uint16_t>& frame = s.nes.bus.ppu.frame_buffer;
  bool toast_shown = false;
  if (s.toast) {
    if (elapsed(s.toast->shown_at, now) < kToastLife) {
      toast_shown = true;
    } else {
      // An expired toast is dropped before notices are looked at, so a waiting notice can appear
      // in this same picture.
      s.toast.reset();
    }
  }
  // A notice that must be seen shows when nothing else is over the game.
  const Notice* notice = nullptr;
  if (s.pause || s.resume_offer || toast_shown) {
    hide_notice(s, now);
  } else {
    notice = show_notice(s, now);
  }
  if (!s.pause && !s.resume_offer && !toast_shown && !notice) return frame;

  std::vector<uint16_t>& layer = s.game_picture;
  if (s.resume_offer) {
    // The offer's stored picture serves as the backdrop only when it has as many pixels as the
    // frame; otherwise the current frame is dimmed behind the prompt.
    const std::vector<uint16_t>& offer = s.resume_offer->size() == frame.size() ? *s.resume_offer : frame;
    layer.assign(offer.begin(), offer.end());
    dim_picture(layer);
    draw_resume_prompt(layer);
    return layer;
  }
  layer.assign(frame.begin(), frame.end());
  if (s.pause) {
    dim_picture(layer);
    draw_pause_overlay(*s.pause, layer, slot_previews(s.slot_list), now);
  } else {
    // Without a toast, notice cannot be null here: the early return above has already taken the
    // case where nothing is to be shown.
    draw_toast(layer, toast_shown ? s.toast->text : notice->text);
  }
  return layer;
}

// The earliest moment at which the current screen changes without input, or nothing when no timed
// change is pending.
std::optional<Clock::time_point> next_picture_change(const App& app, const AppWindow& window, Clock::time_point now) {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point t) {
    // Moments already reached are ignored, unlike in `ends` below.
    if (t > now && (!next || t < *next)) next = t;
  };
  // A text that ran out is dropped by the next draw or update: until then
  // it counts as changing now.
  const auto ends = [&](Clock::time_point t) {
    // With now at 1000 ms, a text that ended at 900 ms gives 1000, while one ending at 1200 ms
    // gives 1200 unless something sooner is known.
    if (!next || std::max(t, now) < *next) next = std::max(t, now);
  };
  switch (app.screen) {
    case Screen::Library:
      if (app.library_screen.selected) consider(app.library_screen.selected_at + app.library_screen.card_delay);
      break;
    case Screen::Settings:
      for (const KeycapFlash& f : app.settings_screen.flashes) ends(f.time + kFlashLength);
      break;
    case Screen::Game:
    case Screen::Bench: {
      if (!app.session) break;
      const Session& s = *app.session;
      if (app.screen == Screen::Game && s.toast) ends(s.toast->shown_at + kToastLife);
      // A toast hides the notice, so the notice's end matters only without one.
      if (app.screen == Screen::Game && !s.toast)
        if (const std::optional<Clock::time_point> end = notice_ends(s)) ends(*end);
      if (app.screen == Screen::Game && s.pause && s.pause->message)
        ends(s.pause->message->set_at + kOverlayMessageLife);
      // A stale title waits for refresh_title's next turn: last set at 2000 ms and out of date at
      // 2100 ms, it gives 2500 ms.
      if (window.window && window.window->title() != window_title(s)) consider(s.last_title + kTitleRefresh);
      if (app.screen == Screen::Bench)
        if (const std::optional<Clock::time_point> end = screen_message_ends(app, now)) ends(*end);
      break;
    }
    case Screen::SaveStates:
      if (const std::optional<Clock::time_point> end = screen_message_ends(app, now)) ends(*end);
      break;
  }
  return next;
}

base::Result<void> draw_frame(App& app, AppWindow& window) {
  update_cursor(app, window);
  // Only the game screen shows the notices: their time stops elsewhere.
  if (app.session && app.screen != Screen::Game) hide_notice(*app.session, Clock::now());
  switch (app.screen) {
    case Screen::Game:
      // A game or bench screen without a session is no error; the window keeps what it had.
      if (!app.session) return {};
      return draw_game(app, window);
    case Screen::Bench:
      if (!app.session) return {};
      return draw_bench_screen(app, window);
    case Screen::SaveStates: return draw_states_screen(app, window);
    case Screen::Library: return draw_library_screen(app, window);
    case Screen::Settings: return draw_settings_frame(app, window);
  }
  return {};
}

}  // namespace larkspire
