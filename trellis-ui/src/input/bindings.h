// The eight controller buttons and how players reach them: one key table per
// keyboard player, one pad table for every pad, the names of the keys, and
// the walk that turns a frame's keys and pad bits into menu actions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace trellis {

// Key codes 0 to 106; 106 names no key (an unbound button).
inline constexpr std::uint8_t kNoKey = 106;
inline constexpr std::size_t kKeyCount = 107;
// Pad button code of no button.
inline constexpr std::uint16_t kNoPadButton = 0;

struct ButtonList {
  std::array<std::string_view, 8> names;
  std::array<std::uint16_t, 8> bits;
  // Up, Down, Left, Right, A, B, Select, Start, and Start again.
  std::array<std::uint16_t, 9> nav_bits;

  // Position of a bit in `bits`; stops the program for a bit not in the list.
  std::size_t position(std::uint16_t bit) const;
};

inline constexpr ButtonList kButtonList{
    {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x10, 0x20, 0x40, 0x80, 0x01, 0x02, 0x04, 0x08, 0x08},
};

struct KeyBindings {
  std::array<std::uint8_t, 8> key_codes{};
  ButtonList list = kButtonList;

  // Every button unbound, then each (key code, bit) pair in order; a later
  // pair for the same bit wins.
  static KeyBindings from_pairs(const ButtonList& list, std::span<const std::pair<std::uint8_t, std::uint16_t>> pairs);
  std::uint8_t key_for(std::uint16_t bit) const;
  // Binds the key to the button; a button that held the key trades it for
  // this button's old key, and its bit is returned.
  std::optional<std::uint16_t> rebind(std::uint16_t bit, std::uint8_t key);
};

struct PadBindings {
  std::array<std::uint16_t, 8> pad_codes{};
  ButtonList list = kButtonList;

  // A South, B East, Select, Start, the directions on the direction buttons.
  static PadBindings with_defaults(const ButtonList& list);
  std::uint16_t code_for(std::uint16_t bit) const;
  std::optional<std::uint16_t> rebind(std::uint16_t bit, std::uint16_t code);
};

// The display text of a key code, also its name in settings.toml; "?" for
// 106 and for codes past the table.
std::string key_name(std::uint8_t code);

struct HeldEntry {
  std::uint16_t bit = 0;   // 0: an empty entry
  std::uint8_t first = 0;  // nonzero: the first source, else the second
  std::uint8_t id = 0;
};

struct HeldSource {
  std::span<const std::uint8_t> pressed_keys;
  const KeyBindings* bindings = nullptr;
  std::uint16_t pad_bits = 0;
};

// Yields the ids of the entries whose button is pressed in their source, in
// entry order, then 255.
struct HeldButtons {
  std::span<const HeldEntry> entries;
  std::size_t pos = 0;
  HeldSource first;
  HeldSource second;

  std::uint8_t next();
};

}  // namespace trellis
