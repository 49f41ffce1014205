/*
 * Turns each live binding table into its stored map and assigns it over the one in the settings
 * record; nothing is written to disk here.
 */
#include "settings/key_maps.h"

#include "prefs/binding_prefs.h"

namespace larkspire {

void store_keymap(Settings& settings, const trellis::KeyBindings& player1) {
  settings.keymap = trellis::key_bindings_to_prefs(player1);
}

void store_keymap_p2(Settings& settings, const trellis::KeyBindings& player2) {
  settings.keymap_p2 = trellis::key_bindings_to_prefs(player2);
}

void store_gamepad_map(Settings& settings, const trellis::PadBindings& pads) {
  settings.gamepad = trellis::pad_bindings_to_prefs(pads);
}

}  // namespace larkspire
