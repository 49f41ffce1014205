// Session commands the application controller calls from hotkeys and menus,
// the toast, the pause overlay's message line and the window title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "slots/slots.h"

#include "overlay/pause_overlay.h"
#include "session/session.h"

namespace larkspire {

// Prints the text and shows it on the game picture as a toast, replacing
// the toast before it; notices wait behind it.
void set_toast(Session& session, std::string text, ToastKind kind = ToastKind::Plain);
void set_toast_str(Session& session, std::string_view text, ToastKind kind = ToastKind::Plain);
// Prints a notice that must be seen and queues it behind the others (the
// same text is queued once).
void raise_notice(Session& session, std::string text);
// The notice on the picture at `now`, its time running from then: the
// first one not yet seen for its whole time (those that were are dropped).
const Notice* show_notice(Session& session, SessionInstant now);
// The picture does not show the notices: the first one's time stops.
void hide_notice(Session& session, SessionInstant now);
// When the notice on the picture has been seen for its whole time.
std::optional<SessionInstant> notice_ends(const Session& session);
// The overlay's message line, shortened to fit.
void set_overlay_message(PauseOverlay& overlay, std::string text, SessionInstant now,
                         ToastKind kind = ToastKind::Plain);
// Ends the pause, restarting the clocks.
void leave_pause(Session& session);
// The console's reset button, with the battery save written first.
void reset_console(Session& session);
// Loads the resume point (slot 9); reports a failure itself.
void resume_from_point(Session& session);
// Loads a slot into the running game, once the writes handed over are
// made; the caller words the failure.
std::expected<void, trellis::SlotError> apply_loaded_state(Session& session, uint8_t slot);
// "state load failed: {slot file}: {reason}" on standard error.
void report_load_failure(const Session& session, uint8_t slot, const trellis::SlotError& error);
// Where a slot save is told once its write is done (bits of
// trellis::CompanionWrite::asked).
enum class SlotSaveTold : uint32_t {
  Toast = 1,        // the game's save-state key
  PauseMenu = 2,    // the pause menu's message line
  Line = 4,         // the save-states screen and the bench: standard output, a failure as a toast
  ResumePoint = 8,  // the game's end: only a failure, on standard error
};
// Saves the running game into a slot: the machine as it is now is handed
// to the session's writer, and the player is told where `told` says once
// it is written (report_finished_writes).
void capture_state(Session& session, uint8_t slot, SlotSaveTold told);
// What to tell the player of a slot save that was written: "SAVED TO SLOT
// {}", and why the slot's picture was not when it was kept as it stands.
std::string slot_saved_notice(uint8_t slot, const std::optional<std::string>& picture_kept);
// What to tell the player of a slot save or load that failed: that the
// slot's file is kept as it stands ("SLOT {} IS A LINK: NOT SAVED"), else
// "SLOT {} NOT SAVED: {}" or "SLOT {} NOT LOADED: {}" with the reason's
// words. Short enough for the pause menu's line.
std::string slot_save_failure(uint8_t slot, const base::Error& error);
std::string slot_load_failure(uint8_t slot, const trellis::SlotError& error);
// A slot's delete that failed: "SLOT {} NOT DELETED: {}" while its state
// file is still there, else "SLOT {} PICTURE LEFT: {}" (only the picture
// beside it could not be removed).
std::string slot_delete_failure(uint8_t slot, const base::Error& error, bool slot_left);
// "BATTERY SAVE FAILED: {}" with the reason's words.
std::string battery_save_failure(std::string_view cause);
// What to tell the player of a screenshot that was not written:
// "SCREENSHOT FAILED: {}" with the reason's words.
std::string screenshot_failure(const base::Error& error);
// "{title} [{crc}] - {fps} fps", the pause and fast-forward marks and the
// audio state.
std::string window_title(const Session& session);

}  // namespace larkspire
