// The game's cheat list as the pause menu's cheat pages change it: the
// overlay's row lists built from the session, and the step after every
// change (patches installed, file written, rows refreshed).
#pragma once

#include <span>
#include <vector>

#include "cheats/game_cheats.h"
#include "overlay/pause_overlay.h"
#include "session/session.h"

namespace larkspire {

// The cheat-list page's rows for the game's cheats.
std::vector<CheatLine> cheat_lines_from_rows(std::span<const CheatRow> rows);
// The known-cheats page's rows: the game's built-in codes, on when an
// enabled cheat of the game has the same code.
std::vector<CheatLine> known_cheat_lines(const Session& session);

// The overlay as the pause action opens it for this game.
PauseOverlay open_pause_overlay(const Session& session, uint8_t current_slot);

// After every change of the game's cheat list: the enabled cheats go into
// the console at once, the list counts as changed for the closing notice,
// the cheats file is rewritten (a failure prints "cheats: ..." and shows
// "CHEATS NOT SAVED" in the overlay) and the overlay's rows are rebuilt.
void save_cheats(Session& session, PauseOverlay& overlay, SessionInstant now);

// Leaves the add-code form for the cheat list with the newest cheat
// selected and scrolled into view.
void reset_cheat_form(PauseOverlay& overlay);

}  // namespace larkspire
