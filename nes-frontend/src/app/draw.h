// The per-frame draw: the game picture with its prompt, overlay or toast,
// scaled and filtered into the window, or one of the drawn screens.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "window/app_window.h"

namespace larkspire {

// Draws the current screen and presents it; only presenting can fail.
base::Result<void> draw_frame(App& app, AppWindow& window);

// When the picture of the screen shown changes without any input, if it
// does: a toast or a message of the pause menu running out, a stale window
// title due for its refresh, the library's LAST STATE appearing once the
// selection rests, a keycap's flash ending. A toast, message or flash that
// ran out but is still held counts as changing at `now`.
std::optional<std::chrono::steady_clock::time_point> next_picture_change(const App& app, const AppWindow& window,
                                                                         std::chrono::steady_clock::time_point now);

// What the save-states screen or the bench says at `now` in its footer:
// the running game's toast (raised there, or on the game just before), or
// the save-states screen's own message while no game runs, the newer of
// them, for the toast's time, with whether it tells of a failure. None on
// other screens.
std::optional<trellis::FooterNote> screen_message(const App& app, std::chrono::steady_clock::time_point now);
// When the message shown at `now` runs out.
std::optional<std::chrono::steady_clock::time_point> screen_message_ends(const App& app,
                                                                         std::chrono::steady_clock::time_point now);

// Paints the save-states screen or the bench onto the App's canvas at its
// size, as `now` shows them; nothing on other screens or without a canvas.
void paint_canvas_screen(App& app, std::chrono::steady_clock::time_point now);

// The 256x240 picture to show for the session at `now`: the console's own
// frame, or the session's overlay copy carrying the resume prompt, the
// dimmed pause overlay or a toast. Drops a toast 1.5 s old.
std::span<const uint16_t> compose_game_picture(Session& session, std::chrono::steady_clock::time_point now);

}  // namespace larkspire
