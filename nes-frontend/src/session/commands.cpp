#include "session/commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "app/screenshots.h"

namespace larkspire {

void set_toast(Session& session, std::string text) {
  fmt::print("{}\n", text);
  std::fflush(stdout);
  session.toast = Toast{std::move(text), SessionClock::now()};
}

void set_toast_str(Session& session, std::string_view text) { set_toast(session, std::string(text)); }

void set_overlay_message(PauseOverlay& overlay, std::string text, SessionInstant now) {
  overlay.message = OverlayMessage{shorten_text(text), now};
}

void leave_pause(Session& session) {
  if (!session.paused) return;
  session.paused = false;
  session.restart_clocks();
}

void reset_console(Session& session) {
  save_battery(session);
  if (session.recorder) log_reset(*session.recorder, session.frames_run);
  session.nes.reset();
  session.jam_reported = false;
  if (session.audio_out) session.audio_out->resync();
  session.restart_clocks();
}

std::string window_title(const Session& session) {
  std::string out = fmt::format("{} [{}] - {:.1f} fps", session.title, session.crc_text, session.measured_fps);
  if (session.paused) out += " [PAUSED]";
  if (session.fast_forward) out += " [FF]";
  if (session.audio_out) {
    out += fmt::format(" - audio {} Hz, underruns {}", session.audio_out->device_rate,
                       session.audio_out->ring ? session.audio_out->ring->underruns() : 0);
  } else {
    out += " - no audio";
  }
  return out;
}

}  // namespace larkspire
