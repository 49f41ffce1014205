#include "session/file_writes.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/print.h"
#include "session/commands.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"

namespace larkspire {

namespace {

bool asked(const trellis::CompanionWritten& written, SlotSaveTold told) {
  return (written.asked & static_cast<uint32_t>(told)) != 0;
}

// In the pause menu's message line while the menu is open; as a toast
// otherwise, which the game picture, the save-states screen and the bench
// show.
void tell_in_menu(Session& s, std::string text, ToastKind kind) {
  if (s.pause) {
    set_overlay_message(*s.pause, std::move(text), SessionClock::now(), kind);
  } else {
    set_toast(s, std::move(text), kind);
  }
}

// A failure said again only when its cause changes: the writes that fail
// as the last one did are counted.
void say_battery_failure(BatterySave& battery, const base::Error& error) {
  if (battery.last_failure == error.cause()) {
    ++battery.failure_repeats;
    return;
  }
  say_failures_counted(battery);
  base::print(stderr, "save failed: {}\n", error.full());
  battery.last_failure = error.cause();
}

void report_battery(Session& s, const trellis::CompanionWritten& written) {
  BatterySave& battery = s.battery;
  const base::Result<void>& result = written.results.front();
  if (result) {
    battery.failing = false;
    say_failures_counted(battery);
    battery.last_failure.reset();
    if (written.asked & kAutosaveAsked) base::print("save written: {}\n", battery.sav_path.string());
    if (written.asked & kSaveKeyAsked) set_toast_str(s, ".SAV WRITTEN");
    return;
  }
  say_battery_failure(battery, result.error());
  if (battery.unreadable) return;  // already kept, and said
  // Retried at the next interval, reset or the game's end.
  battery.pending = true;
  // A link, the ROM or a read-only file put at the name since the game
  // opened is kept too: autosave stops, as for one found at the start.
  if (trellis::kept_beside_rom(result.error().cause())) {
    battery.unreadable = result.error().cause();
    raise_notice(s, battery_kept_notice(battery));
    return;
  }
  // The save key: the player is told whatever the streak.
  if (written.asked & kSaveKeyAsked) tell_in_menu(s, battery_save_failure(result.error().cause()), ToastKind::Failure);
  if (!(written.asked & kAutosaveAsked)) return;
  // Progress is being lost: say so in the window too, once a streak.
  if (!battery.failing) raise_notice(s, battery_save_failure(result.error().cause()));
  battery.failing = true;
}

void report_slot(Session& s, uint8_t slot, const trellis::CompanionWritten& written) {
  std::optional<std::string> picture_kept;
  base::Result<trellis::SlotInfo> saved = slot_written(written, s.rom_path.string(), slot, &picture_kept);
  if (!saved) {
    const base::Error& error = saved.error();
    if (asked(written, SlotSaveTold::ResumePoint)) {
      base::print(stderr, "resume state: {}\n", error.full());
      if (trellis::kept_beside_rom(error.cause())) {
        s.resume_point_lost.reset();
      } else {
        s.resume_point_lost = error.cause();
      }
    }
    if (written.asked & ~static_cast<uint32_t>(SlotSaveTold::ResumePoint))
      base::print(stderr, "state save failed: {}\n", error.full());
    // Said where the player asked for it: the game picture, the pause
    // menu, the save-states screen or the bench. Only the game's end is
    // told on standard error alone.
    if (written.asked & ~static_cast<uint32_t>(SlotSaveTold::ResumePoint))
      tell_in_menu(s, slot_save_failure(slot, error), ToastKind::Failure);
    return;
  }
  trellis::replace_slot_entry(s.slot_list, std::move(*saved));
  if (asked(written, SlotSaveTold::Toast)) set_toast(s, slot_saved_notice(slot, picture_kept));
  if (asked(written, SlotSaveTold::PauseMenu)) tell_in_menu(s, slot_saved_notice(slot, picture_kept), ToastKind::Plain);
  if (asked(written, SlotSaveTold::Line)) base::print("state saved to slot {}\n", slot);
}

void report(Session& s, const trellis::CompanionWritten& written) {
  if (written.files.empty()) return;
  const std::filesystem::path& file = written.files.front();
  if (file == s.battery.sav_path) return report_battery(s, written);
  for (uint8_t slot = 1; slot <= 9; ++slot)
    if (file == trellis::slot_path(s.rom_path.string(), slot)) return report_slot(s, slot, written);
}

}  // namespace

void say_failures_counted(BatterySave& battery) {
  if (battery.failure_repeats != 0)
    base::print(stderr, "save failed {} more time{}: {}: {}\n", battery.failure_repeats,
                battery.failure_repeats == 1 ? "" : "s", battery.sav_path.string(), battery.last_failure.value_or(""));
  battery.failure_repeats = 0;
}

void hand_over_write(Session& session, trellis::CompanionWrite write) {
  if (session.writer) {
    session.writer->submit(std::move(write));
    return;
  }
  report(session, trellis::write_companions(write));
}

bool report_finished_writes(Session& session) {
  if (!session.writer) return false;
  const std::vector<trellis::CompanionWritten> finished = session.writer->take_finished();
  for (const trellis::CompanionWritten& written : finished) report(session, written);
  return !finished.empty();
}

void finish_writes(Session& session) {
  if (!session.writer) return;
  session.writer->drain();
  report_finished_writes(session);
}

}  // namespace larkspire
