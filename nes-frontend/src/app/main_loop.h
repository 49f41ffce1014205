// The windowed program's main loop: one iteration per displayed frame that
// gathers the input, updates and draws the application and paces the game;
// applying changed settings; and the shutdown that keeps what must be kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/update.h"
#include "pads/pads.h"
#include "window/app_window.h"

namespace larkspire {

// The size the window asks for: the fixed scale's picture with --scale, a
// saved size of at least 320 x 240, else 1280 x 800.
std::pair<uint32_t, uint32_t> initial_window_size(const App& app);

// "1.5ms", "2ms", "800ns", "1.25s": all fractional digits of the unit down
// to the last non-zero one.
std::string format_duration(std::chrono::nanoseconds d);

// "exit after ... frames in ...s (avg ... fps); late frames ...; ...".
std::string statistics_line(const Session& session, std::chrono::steady_clock::time_point opened_at,
                            std::chrono::steady_clock::time_point now);

// One iteration's input from the window and the pads' states.
FrameInput gather_input(App& app, AppWindow& window, const std::array<trellis::PadState, 4>& pads,
                        std::chrono::steady_clock::time_point now);

// Takes changed settings into the window, the bindings, the running game
// and the pad ports, and saves them.
void apply_changed_settings(App& app, AppWindow& window, trellis::Pads& pads,
                            std::chrono::steady_clock::time_point now);

// Runs until the window closes or the application quits; returns the exit
// code (0, or 2 after an error, which has been printed).
int run_main_loop(App& app, AppWindow& window, trellis::Pads& pads);

}  // namespace larkspire
