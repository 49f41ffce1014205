/*
 * Carries out what the player asks of a running game (reset, resume, slot load and save) and words
 * the answers. Both kinds of load drain pending writes, replace the machine state and then run one
 * shared follow-up for inputs, audio and clocks, while a save is only handed over and its outcome
 * told through report_slot. The session holds one toast at a time, but notices queue up, and the
 * front one uses up its viewing time only while it is shown.
 */
#include "session/commands.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/print.h"
#include "base/saturate.h"
#include "overlay/mod.h"
#include "session/file_writes.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"

namespace larkspire {

void set_toast(Session& session, std::string text, ToastKind kind) {
  base::print("{}\n", text);
  session.toast = Toast{std::move(text), SessionClock::now(), kind};
}

void set_toast_str(Session& session, std::string_view text, ToastKind kind) {
  set_toast(session, std::string(text), kind);
}

void raise_notice(Session& session, std::string text) {
  base::print("{}\n", text);
  // A repeated text is still printed above; only the queueing is skipped. Once a notice has left
  // the queue, the same text can be queued again.
  for (const Notice& n : session.notices)
    if (n.text == text) return;
  session.notices.push_back(Notice{std::move(text), {}, std::nullopt});
}

namespace {

SessionClock::duration notice_seen(const Notice& n, SessionInstant now) {
  // Adds the time banked by earlier showings to the one now running: 2 s in seen and a since of 1
  // s ago make 3 s. A `now` that is not later than since adds zero, so the total can't shrink.
  return n.seen + (n.since && now > *n.since ? now - *n.since : SessionClock::duration::zero());
}

}  // namespace

const Notice* show_notice(Session& session, SessionInstant now) {
  while (!session.notices.empty()) {
    Notice& first = session.notices.front();
    // A notice's clock starts when it is first looked at here from the front of the queue, so
    // waiting behind others costs it no time. The pointer returned refers to the queue's own
    // element and must not be used once that notice is popped.
    if (!first.since) first.since = now;
    if (notice_seen(first, now) < kToastLife) return &first;
    session.notices.pop_front();
  }
  return nullptr;
}

void hide_notice(Session& session, SessionInstant now) {
  if (session.notices.empty()) return;
  Notice& first = session.notices.front();
  // The running stretch has to be banked before since is cleared, or it would be lost. A further
  // call finds since empty and leaves seen unchanged, so hiding repeatedly does no harm.
  first.seen = notice_seen(first, now);
  first.since.reset();
}

std::optional<SessionInstant> notice_ends(const Session& session) {
  if (session.notices.empty() || !session.notices.front().since) return std::nullopt;
  const Notice& first = session.notices.front();
  // Counts from the start of the current showing, less what was seen earlier: after 1 s seen
  // before a hide, the end lies kToastLife minus 1 s after the new since.
  return *first.since + (kToastLife - first.seen);
}

void set_overlay_message(PauseOverlay& overlay, std::string text, SessionInstant now, ToastKind kind) {
  overlay.message = OverlayMessage{shorten_text(text), now, kind == ToastKind::Failure};
}

void leave_pause(Session& session) {
  // Keeps a call made outside a pause from restarting the clocks of a game that is running.
  if (!session.paused) return;
  session.paused = false;
  session.restart_clocks();
}

void reset_console(Session& session) {
  // Has to come before the reset, so that the save is taken from the machine as the game left it.
  save_battery(session);
  if (session.recorder) log_reset(*session.recorder, session.frames_run);
  session.nes.reset();
  session.jam_reported = false;
  if (session.audio_out) session.audio_out->resync();
  session.restart_clocks();
}

namespace {

// What every load into the running game is followed by.
void after_state_load(Session& session) {
  // The recording replays from a fresh boot and has no step for a loaded state, so the script gets
  // a note where the two part ways.
  if (session.recorder) log_replay_note(*session.recorder, session.frames_run, "a save state was loaded");
  session.jam_reported = false;
  session.reapply_inputs();
  if (session.audio_out) session.audio_out->resync();
  session.restart_clocks();
}

}  // namespace

void resume_from_point(Session& session) {
  // The offer is withdrawn and the pause ended before the load is tried, so both stay that way
  // even when slot 9 can't be loaded.
  session.resume_offer.reset();
  if (session.paused) {
    session.paused = false;
    session.restart_clocks();
  }
  // The writer may still hold a save of slot 9; reading the file before it is drained could miss
  // that save.
  finish_writes(session);
  auto loaded = load_slot(session.nes, session.rom_path.string(), 9);
  if (!loaded) {
    base::print(stderr, "resume: {}\n", loaded.error().display());
    set_toast_str(session, "COULDN'T RESUME", ToastKind::Failure);
    return;
  }
  after_state_load(session);
  set_toast_str(session, "RESUMED");
}

std::expected<void, trellis::SlotError> apply_loaded_state(Session& session, uint8_t slot) {
  // A save of the slot still on its way is what the player loads.
  finish_writes(session);
  auto loaded = load_slot(session.nes, session.rom_path.string(), slot);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  trellis::replace_slot_entry(session.slot_list, std::move(*loaded));
  after_state_load(session);
  return {};
}

void report_load_failure(const Session& session, uint8_t slot, const trellis::SlotError& error) {
  base::print(stderr, "state load failed: {}: {}\n", trellis::slot_path(session.rom_path.string(), slot).string(),
              error.display());
}

void capture_state(Session& session, uint8_t slot, SlotSaveTold told) {
  // Frames run divided by the frame rate, to the nearest whole second: 3630 frames at 60 per
  // second are 60.5, which std::round takes to 61.
  const double seconds = std::round(static_cast<double>(session.nes.frame_count()) / session.frame_rate);
  // The told bit travels with the write, and report_slot tests it afterwards to choose where the
  // outcome is told.
  hand_over_write(session, slot_write(session.nes, session.rom_path.string(), slot,
                                      base::saturate_cast<uint64_t>(seconds), static_cast<uint32_t>(told)));
}

std::string slot_saved_notice(uint8_t slot, const std::optional<std::string>& picture_kept) {
  if (picture_kept) return fmt::format("SAVED TO SLOT {}, PICTURE IS {}", slot, reason_words(*picture_kept));
  return fmt::format("SAVED TO SLOT {}", slot);
}

std::string slot_save_failure(uint8_t slot, const base::Error& error) {
  if (trellis::kept_beside_rom(error.cause()))
    return kept_file_line(fmt::format("SLOT {}", slot), error.cause(), "NOT SAVED");
  // The reason is what the player can act on; the paths go to standard error.
  return fmt::format("SLOT {} NOT SAVED: {}", slot, reason_words(error.cause()));
}

std::string slot_load_failure(uint8_t slot, const trellis::SlotError& error) {
  // The displayed text serves twice: it is tested for the kept-file case, and otherwise its words
  // become the reason shown.
  const std::string reason = error.display();
  if (trellis::kept_beside_rom(reason)) return kept_file_line(fmt::format("SLOT {}", slot), reason, "NOT LOADED");
  return fmt::format("SLOT {} NOT LOADED: {}", slot, reason_words(reason));
}

std::string slot_delete_failure(uint8_t slot, const base::Error& error, bool slot_left) {
  // Whether the state file remains is the caller's finding; it isn't checked here.
  if (slot_left) return fmt::format("SLOT {} NOT DELETED: {}", slot, reason_words(error.cause()));
  return fmt::format("SLOT {} PICTURE LEFT: {}", slot, reason_words(error.cause()));
}

std::string battery_save_failure(std::string_view cause) {
  return fmt::format("BATTERY SAVE FAILED: {}", reason_words(cause));
}

std::string screenshot_failure(const base::Error& error) {
  return fmt::format("SCREENSHOT FAILED: {}", reason_words(error.cause()));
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
