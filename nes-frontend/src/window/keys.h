// The keyboard as the program sees it: SDL scancodes mapped onto the UI
// toolkit's 107 key codes, and the per-key bookkeeping behind the lists of
// newly pressed keys (with and without repeat) and the held keys.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace larkspire {

using Instant = std::chrono::steady_clock::time_point;

// Key codes 0..105 name keys; 106 is a key the program has no code for.
inline constexpr uint8_t kUnknownKey = 106;
inline constexpr std::size_t kKeyFlags = 108;

// A held key is reported again after this delay, then at this interval.
inline constexpr std::chrono::milliseconds kKeyRepeatDelay{250};
inline constexpr std::chrono::milliseconds kKeyRepeatInterval{50};

// The key code of an SDL scancode, 106 for scancodes without one.
uint8_t key_from_scancode(int scancode);

struct KeyState {
  std::array<bool, kKeyFlags> down{};
  // Keys that went down since the lists were last taken.
  std::vector<uint8_t> pressed;
  // The same plus the repeats of keys held down.
  std::vector<uint8_t> repeated;
  std::array<Instant, kKeyFlags> down_since{};
  std::array<Instant, kKeyFlags> last_report{};

  // A key went down (the platform's own repeats are not passed here).
  // Unknown keys are ignored: 106 is also the code of an unbound button, and
  // a stray key must never press one.
  void key_down(uint8_t code, Instant now);
  void key_up(uint8_t code);
  // Every key up, as when the window loses the keyboard focus.
  void release_all();
  // Adds a repeat for each key held longer than the delay whose last report
  // is at least an interval old.
  void add_repeats(Instant now);
  // The codes of the keys that are down, in increasing order.
  std::vector<uint8_t> held() const;
};

}  // namespace larkspire
