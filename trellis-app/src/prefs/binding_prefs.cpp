/*
 * Converts between stored names and codes by pairing the button names in the list with the code
 * table at the same index, up to the shorter of the two. Reading walks the buttons of start rather
 * than the map, so map entries for unknown buttons are ignored.
 */
#include "prefs/binding_prefs.h"

#include <algorithm>
#include <array>

namespace trellis {

namespace {

// The index is the pad button code. These texts are stored and matched exactly, so changing one
// makes settings saved with the old text fall back to the starting binding.
constexpr std::array<std::string_view, kPadButtonCount> kPadButtonNames = {
    "?",  "South",  "East",  "C",    "North",   "West",    "Z",       "LB",      "RB",      "LT",
    "RT", "Select", "Start", "Mode", "L Stick", "R Stick", "D\u2191", "D\u2193", "D\u2190", "D\u2192",
};

// The order in which stored pad names are matched; "?" is never a match.
constexpr std::array<std::uint16_t, 19> kPadMatchOrder = {1,  2,  5,  4,  3,  6,  7,  9,  8, 10,
                                                          11, 12, 13, 14, 15, 16, 17, 18, 19};

// If a button name occurs twice in the list, the later code replaces the earlier one in the map.
template <class Codes, class NameOf>
BindingMap to_prefs(const ButtonList& list, const Codes& codes, NameOf name_of) {
  BindingMap map;
  const std::size_t n = std::min(list.names.size(), codes.size());
  for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(std::string(list.names[i]), std::string(name_of(codes[i])));
  return map;
}

// The pointer leads into the map and is valid only while that entry lives.
const std::string* entry_for(const BindingMap& map, std::string_view button) {
  const auto it = map.find(std::string(button));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view pad_button_name(std::uint16_t code) {
  return code < kPadButtonNames.size() ? kPadButtonNames[code] : kPadButtonNames[kNoPadButton];
}

BindingMap key_bindings_to_prefs(const KeyBindings& bindings) {
  return to_prefs(bindings.list, bindings.key_codes, [](std::uint8_t code) { return key_name(code); });
}

BindingMap pad_bindings_to_prefs(const PadBindings& bindings) {
  return to_prefs(bindings.list, bindings.pad_codes, [](std::uint16_t code) { return pad_button_name(code); });
}

KeyBindings key_bindings_from_prefs(const BindingMap& map, KeyBindings start) {
  const std::size_t n = std::min(start.list.names.size(), start.key_codes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* text = entry_for(map, start.list.names[i]);
    if (!text) continue;
    // The first code with this name ends the search. If that is kNoKey, the button keeps its
    // starting key instead of being unbound.
    for (std::size_t code = 0; code < kKeyCount; ++code) {
      if (key_name(static_cast<std::uint8_t>(code)) != *text) continue;
      if (code != kNoKey) start.key_codes[i] = static_cast<std::uint8_t>(code);
      break;
    }
  }
  return start;
}

PadBindings pad_bindings_from_prefs(const BindingMap& map, PadBindings start) {
  const std::size_t n = std::min(start.list.names.size(), start.pad_codes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* text = entry_for(map, start.list.names[i]);
    if (!text) continue;
    // "West" gives 5; "west" matches nothing, as case counts, and leaves the starting code.
    const auto match = std::find_if(kPadMatchOrder.begin(), kPadMatchOrder.end(),
                                    [&](std::uint16_t code) { return kPadButtonNames[code] == *text; });
    if (match != kPadMatchOrder.end()) start.pad_codes[i] = *match;
  }
  return start;
}

}  // namespace trellis
