// Writes the live controller bindings back into the settings record after
// the user changed them.
#pragma once

#include "input/bindings.h"
#include "settings/settings.h"

namespace larkspire {

// Each replaces its map whole with the table's eight entries.
void store_keymap(Settings& settings, const trellis::KeyBindings& player1);
void store_keymap_p2(Settings& settings, const trellis::KeyBindings& player2);
void store_gamepad_map(Settings& settings, const trellis::PadBindings& pads);

}  // namespace larkspire
