// The settings screen's per-frame update: keys, menu events, typed text, the
// wheel and the mouse turned into changes of the settings, keycap captures,
// folder entry, page turns and leaving the screen.
#pragma once

#include <chrono>

#include "app/app.h"
#include "app/update.h"
#include "screens/settings_screen.h"
#include "window/app_window.h"

namespace larkspire {

// The context the settings screen's operations work on: the App's settings,
// live bindings and audio devices.
SettingsContext settings_context(App& app);

// One frame's input reduced to one outcome; no side effects outside the
// settings screen, the settings and the live bindings.
SettingsOutcome settings_screen_input(App& app, const FrameInput& input, std::chrono::steady_clock::time_point now);

// Runs the settings screen for one frame and carries out its outcome.
void update_settings(App& app, const FrameInput& input, std::chrono::steady_clock::time_point now);

// Draws the settings screen on the App's canvas at the window's size and
// presents it.
base::Result<void> draw_settings_frame(App& app, AppWindow& window);

}  // namespace larkspire
