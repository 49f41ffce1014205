// Drawing of the settings screen: an open book on a desk, two scrolling
// cards with a page's rows, header tabs and a footer of hints or a prompt.
// The draw records what input needs next frame: hits, tab and column
// rectangles, content heights and the focused row.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "canvas/canvas.h"
#include "screens/settings_screen.h"

namespace larkspire {

void draw_settings(SettingsScreen& screen, trellis::Canvas& canvas, const SettingsContext& ctx,
                   std::chrono::steady_clock::time_point now);
void draw_settings(SettingsScreen& screen, trellis::Canvas& canvas, const SettingsContext& ctx);

// The text a keycap shows: the bound key or pad button, or "…" while it
// waits for a new one.
std::string binding_name(const SettingsScreen& screen, const SettingsContext& ctx, const KeycapId& id);

// The key of the first pair of an action that is not Escape, else its first
// pair; none when the action has no pair.
std::optional<std::uint8_t> hotkey_for(const HotkeyList& hotkeys, HotkeyAction action);

}  // namespace larkspire
