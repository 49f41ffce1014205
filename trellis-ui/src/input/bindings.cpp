/*
 * Keeps one code per button in an array that runs parallel to the list's bits, so a button lookup
 * first turns its bit into an index through ButtonList::position and then uses that slot. Key and
 * pad tables share one swap routine for rebinding. HeldButtons::next checks its entries against
 * the key table and pad bits of their source and keeps its place between calls. A bit that is not
 * in the list stops the program.
 */
#include "input/bindings.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "panic.h"

namespace trellis {

namespace {

// clang-format off
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "\u2193", "\u2190", "\u2192", "\u2191",
    "Apostrophe", "Backquote", "Backslash", "Comma", "Equal", "LeftBracket", "Minus", "Period",
    "RightBracket", "Semicolon", "Slash",
    "Bksp", "Del", "End", "Enter", "Esc",
    "Home", "Insert", "Menu", "PageDown", "PageUp", "Pause",
    "Space", "Tab",
    "NumLock", "CapsLock", "ScrollLock",
    "L Shift", "R Shift", "L Ctrl", "R Ctrl",
    "NumPad0", "NumPad1", "NumPad2", "NumPad3", "NumPad4", "NumPad5", "NumPad6", "NumPad7", "NumPad8", "NumPad9",
    "NumPadDot", "NumPadSlash", "NumPadAsterisk", "NumPadMinus", "NumPadPlus", "NumPadEnter",
    "L Alt", "R Alt", "LeftSuper", "RightSuper",
    "?",
};
// clang-format on

static_assert(kKeyNames[kNoKey] == "?" && kKeyNames[kNoKey - 1] == "RightSuper");

// Gives `code` to the button and hands its old code to another slot that held `code`, if there is
// one. With codes {5, 7}, giving 7 to the first button leaves {7, 5} and returns the second
// button's bit; giving it 9 leaves {9, 7} and returns nullopt.
template <class Code, std::size_t N>
std::optional<std::uint16_t> trade(std::array<Code, N>& codes, const ButtonList& list, std::uint16_t bit, Code code) {
  const std::size_t i = list.position(bit);
  const Code old = codes[i];
  for (std::size_t j = 0; j < N; ++j) {
    // The second test fails for every slot when the button already has this code, so rebinding to
    // the same code changes nothing and reports no trade.
    if (codes[j] == code && codes[j] != old) {
      codes[j] = old;
      codes[i] = code;
      return list.bits[j];
    }
  }
  codes[i] = code;
  return std::nullopt;
}

}  // namespace

std::size_t ButtonList::position(std::uint16_t bit) const {
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == bit) return i;
  panic(fmt::format("button bit {:#x} is not in the set", bit));
}

KeyBindings KeyBindings::from_pairs(const ButtonList& list,
                                    std::span<const std::pair<std::uint8_t, std::uint16_t>> pairs) {
  KeyBindings kb;
  kb.list = list;
  // Zero is the code of the "0" key, so the zeroed array must be filled with kNoKey before the
  // pairs are applied.
  kb.key_codes.fill(kNoKey);
  for (const auto& [key, bit] : pairs) kb.key_codes[list.position(bit)] = key;
  return kb;
}

std::uint8_t KeyBindings::key_for(std::uint16_t bit) const { return key_codes[list.position(bit)]; }

std::optional<std::uint16_t> KeyBindings::rebind(std::uint16_t bit, std::uint8_t key) {
  return trade(key_codes, list, bit, key);
}

PadBindings PadBindings::with_defaults(const ButtonList& list) {
  PadBindings pb;
  pb.list = list;
  pb.pad_codes.fill(kNoPadButton);
  static constexpr std::pair<std::uint16_t, std::uint16_t> kDefaults[] = {
      {0x01, 1}, {0x02, 2}, {0x04, 11}, {0x08, 12}, {0x10, 16}, {0x20, 17}, {0x40, 18}, {0x80, 19}};
  // Going through position ties each default to its bit, whatever order the list uses; a list
  // without one of these eight bits panics.
  for (const auto& [bit, code] : kDefaults) pb.pad_codes[list.position(bit)] = code;
  return pb;
}

std::uint16_t PadBindings::code_for(std::uint16_t bit) const { return pad_codes[list.position(bit)]; }

std::optional<std::uint16_t> PadBindings::rebind(std::uint16_t bit, std::uint16_t code) {
  return trade(pad_codes, list, bit, code);
}

std::string key_name(std::uint8_t code) {
  return std::string(code < kKeyNames.size() ? kKeyNames[code] : kKeyNames[kNoKey]);
}

std::uint8_t HeldButtons::next() {
  while (pos < entries.size()) {
    // Advancing before the tests lets the next call resume after this entry, whether it is skipped
    // or returned.
    const HeldEntry& e = entries[pos++];
    if (e.bit == 0) continue;
    const HeldSource& src = e.first != 0 ? first : second;
    bool match = false;
    if (src.bindings) {
      const std::uint8_t key = src.bindings->key_for(e.bit);
      // An unbound button searches for kNoKey, so by key it counts as held only if 106 is among
      // the pressed keys.
      match = std::find(src.pressed_keys.begin(), src.pressed_keys.end(), key) != src.pressed_keys.end();
    }
    // Key and pad are alternatives: either is enough, and a source without a key table is judged
    // by its pad bits alone.
    if (match || (src.pad_bits & e.bit) != 0) return e.id;
  }
  return 255;
}

}  // namespace trellis
