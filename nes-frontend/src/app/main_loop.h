// The windowed program's main loop: one iteration per displayed frame that
// gathers the input, updates and draws the application and paces the game;
// applying changed settings; and the shutdown that keeps what must be kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/redraw.h"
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

// What the loop compares between two iterations while no game runs: when
// any of it moves, the picture may have changed.
struct RestMarks {
  uint64_t window_events = 0;
  uint64_t pad_bits = 0;  // players 1 to 4, 16 bits each
  std::vector<unsigned> pads_connected;
  uint64_t library_revision = 0;
  Screen screen = Screen::Library;
  bool session = false;
  uint64_t frames_run = 0;
  friend bool operator==(const RestMarks&, const RestMarks&) = default;
};

// What the loop keeps from one iteration to the next.
struct LoopState {
  RedrawGate gate;
  RestMarks marks;
  bool running = false;
  // Controller bits of players 1 to 4 (16 each, as `FrameInput::pad_bits`
  // and `AppWindow::buttons34`) held when the game came back to running:
  // the button that closed the pause menu presses nothing in the game
  // until it is released.
  uint32_t held_at_resume = 0;
  // Pictures in a row the window did not take (or updates that failed).
  uint64_t failed_pictures = 0;
};

// One iteration: input, update, changed settings, the picture; then the
// game's pacing, or, while no game runs, a sleep until something may
// change the picture. True once the loop is to end: the window closed, the
// application quit or a quit signal came; the shutdown is still to come. A
// picture the window does not take ends nothing: it is said on standard
// error, once until the window takes one again.
bool run_iteration(App& app, AppWindow& window, trellis::Pads& pads, LoopState& loop);

// What follows the loop: a running game ended (resume point and battery
// save on the disk) with its statistics line and its input script
// written; then the files shared with other instances: the window's size
// into the settings, recent games and the library's files, each write that
// failed earlier tried again.
void shut_down(App& app, AppWindow& window);

// Runs until the window closes, the application quits or a quit signal
// (SIGTERM, SIGINT, SIGHUP) comes, and shuts down; returns the exit code:
// 0, or 2 when a game's own files or the --record-input script could not
// be written.
int run_main_loop(App& app, AppWindow& window, trellis::Pads& pads);

// Leaves the quit signals pending in every thread, for the loop to end the
// run on one as it does when the window closes, with everything a normal
// quit saves, and for a wait for another instance's lock to end on one.
// Called before any thread starts: a thread keeps the signal mask it
// started with.
void hold_quit_signals();

}  // namespace larkspire
