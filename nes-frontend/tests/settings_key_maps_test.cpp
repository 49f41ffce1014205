/*
 * Checks that storing the bindings of player 1, player 2 or the gamepads replaces that one map in
 * the settings and leaves the other two alone. Each case first fills all three maps with the same
 * out-of-date entries, runs one store function and compares all three. Spot checks at the end pin
 * some of the stored names themselves.
 */
#include <gtest/gtest.h>

#include "prefs/binding_prefs.h"
#include "settings/key_maps.h"
#include "settings/settings.h"

namespace larkspire::settings_key_maps_test {
namespace {

using trellis::BindingMap;

TEST(KeyMaps, StoringReplacesOnlyItsOwnMapWhole) {
  trellis::KeyBindings p1 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1);
  trellis::KeyBindings p2 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2);
  trellis::PadBindings pad = trellis::PadBindings::with_defaults(trellis::kButtonList);
  p1.rebind(0x01, 77);  // A on Space
  p2.rebind(0x08, trellis::kNoKey);
  pad.rebind(0x02, 10);  // B on the right trigger

  // Mixes a real button, an unknown name and a lower-case one: a store that merged instead of
  // replacing would leave TURBO or b behind and give more than eight entries.
  const BindingMap stale = {{"A", "Q"}, {"TURBO", "F1"}, {"b", "Z"}};
  struct Case {
    const char* what;
    void (*store)(Settings&, const trellis::KeyBindings&, const trellis::KeyBindings&, const trellis::PadBindings&);
    // The member pointer lets one loop check the map that was written and, by comparing pointers,
    // pick out the two that must stay as they were.
    BindingMap Settings::*field;
    BindingMap want;
  };
  const Case cases[] = {
      {"keymap", [](Settings& s, const auto& a, const auto&, const auto&) { store_keymap(s, a); }, &Settings::keymap,
       trellis::key_bindings_to_prefs(p1)},
      {"keymap_p2", [](Settings& s, const auto&, const auto& b, const auto&) { store_keymap_p2(s, b); },
       &Settings::keymap_p2, trellis::key_bindings_to_prefs(p2)},
      {"gamepad", [](Settings& s, const auto&, const auto&, const auto& p) { store_gamepad_map(s, p); },
       &Settings::gamepad, trellis::pad_bindings_to_prefs(pad)},
  };
  for (const auto& tc : cases) {
    Settings s = Settings::defaults();
    s.keymap = s.keymap_p2 = s.gamepad = stale;
    tc.store(s, p1, p2, pad);
    EXPECT_EQ(s.*tc.field, tc.want) << tc.what;
    EXPECT_EQ((s.*tc.field).size(), 8u) << tc.what;
    for (BindingMap Settings::*other : {&Settings::keymap, &Settings::keymap_p2, &Settings::gamepad}) {
      if (other == tc.field) continue;
      EXPECT_EQ(s.*other, stale) << tc.what;
    }
  }
  Settings s = Settings::defaults();
  store_keymap(s, p1);
  EXPECT_EQ(s.keymap.at("A"), "Space");
  store_keymap_p2(s, p2);
  // A button without a key is still stored, under the name "?", so the map keeps its eight
  // entries.
  EXPECT_EQ(s.keymap_p2.at("START"), "?");
  store_gamepad_map(s, pad);
  EXPECT_EQ(s.gamepad.at("B"), "RT");
}

}  // namespace
}  // namespace larkspire::settings_key_maps_test
