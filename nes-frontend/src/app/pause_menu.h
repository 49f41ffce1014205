// The pause menu wired into the running game: opening it, one frame of it
// with the overlay taken out of the session and put back unless the frame
// left it, and carrying out the frame's action on the session and the App.
#pragma once

#include <chrono>
#include <vector>

#include "app/app.h"
#include "app/update.h"
#include "settings/hotkeys.h"

namespace larkspire {

// Pauses the running game and opens the menu on its main page. A failure
// the game's toast is saying moves to the menu's line for the rest of its
// time: the menu would cover it.
void open_pause_menu(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// One frame with the menu open; `actions` are the frame's hotkey actions.
void update_pause_menu(App& app, const FrameInput& input, const std::vector<HotkeyAction>& actions,
                       std::chrono::steady_clock::time_point now);

// The developer bench over the paused game, with the bench's channel mutes.
void enter_bench(App& app);

}  // namespace larkspire
