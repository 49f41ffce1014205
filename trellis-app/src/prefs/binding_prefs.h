// Conversion between the controller bindings stored in settings.toml (a map
// from button name to key or pad button name) and the live binding tables,
// and the names of the pad buttons.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "input/bindings.h"

namespace trellis {

// Button name ("A", "B", "SELECT", ...) to the name of a key or pad button,
// ordered by button name byte for byte.
using BindingMap = std::map<std::string, std::string>;

// Pad button codes 0 (no button) to 19.
inline constexpr std::uint16_t kPadButtonCount = 20;

// The stored name of a pad button code: "South", "East", ..., "D→"; "?" for
// code 0 and for codes past the table.
std::string_view pad_button_name(std::uint16_t code);

// One entry per button, named by the key bound to it.
BindingMap key_bindings_to_prefs(const KeyBindings& bindings);
BindingMap pad_bindings_to_prefs(const PadBindings& bindings);

// Lays the map over `start`: a button whose entry is missing, names nothing
// known or is "?" keeps its binding from `start`.
KeyBindings key_bindings_from_prefs(const BindingMap& map, KeyBindings start);
PadBindings pad_bindings_from_prefs(const BindingMap& map, PadBindings start);

}  // namespace trellis
