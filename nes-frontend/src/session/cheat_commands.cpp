/*
 * Turns the session's cheat rows into the rows the pause overlay shows, and carries a change of
 * them out to the console, the cheats file and the overlay. Everything here derives from
 * session.cheat_rows: both overlay lists are built from it, so a change made there appears in the
 * menu only after save_cheats has rebuilt them.
 */
#include "session/cheat_commands.h"

#include "session/commands.h"

namespace larkspire {

namespace {

std::vector<CheatLine> to_lines(const std::vector<CheatListRow>& rows) {
  std::vector<CheatLine> out;
  out.reserve(rows.size());
  for (const CheatListRow& r : rows) out.push_back({r.label, r.code, r.on, r.bad});
  return out;
}

}  // namespace

std::vector<CheatLine> cheat_lines_from_rows(std::span<const CheatRow> rows) { return to_lines(cheat_list_rows(rows)); }

std::vector<CheatLine> known_cheat_lines(const Session& session) {
  return to_lines(mark_listed_cheats(session.cheat_rows, session.cheat_db));
}

PauseOverlay open_pause_overlay(const Session& session, uint8_t current_slot) {
  return new_pause_overlay(current_slot, cheat_lines_from_rows(session.cheat_rows), known_cheat_lines(session));
}

void save_cheats(Session& session, PauseOverlay& overlay, SessionInstant now) {
  session.nes.bus.cheats = compile_cheats(session.cheat_rows);
  session.cheats_dirty = true;
  // A failed store only sets the message. The compiled cheats stay in the console and both lists
  // are still rebuilt below, so the change holds for this session.
  if (std::optional<std::string> failed =
          store_cheats_file(session.cheats_path, session.cheat_rows, session.cheats_file, session.rom_path.native()))
    set_overlay_message(overlay, std::move(*failed), now, ToastKind::Failure);
  overlay.cheats = cheat_lines_from_rows(session.cheat_rows);
  overlay.known = known_cheat_lines(session);
}

void reset_cheat_form(PauseOverlay& overlay) {
  overlay.page = PausePage::CheatList;
  overlay.code_text.clear();
  overlay.name_text.clear();
  overlay.form_error.reset();
  overlay.form_field = 0;
  // Works from the size of overlay.cheats, so a cheat just added is counted only if save_cheats
  // has rebuilt the rows before this call.
  const CheatPagePosition at = newest_cheat_position(overlay.cheats.size(), !overlay.known.empty(),
                                                     static_cast<std::size_t>(overlay.cheat_scroll));
  overlay.cheat_cursor = at.selected;
  overlay.cheat_scroll = at.scroll;
  overlay.delete_armed.reset();
}

}  // namespace larkspire
