// The emulator's hotkeys in their two forms: the stored one (action and key
// names, as settings.toml holds them) and the live one (key codes and action
// indices, matched against the keyboard each frame).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire {

enum class HotkeyAction : std::uint8_t {
  Pause = 0,
  FrameStep = 1,
  DumpIo = 2,
  Screenshot = 3,
  SaveNow = 4,
  SaveState = 5,
  LoadState = 6,
  Bench = 7,
  SaveStates = 8,
  Reset = 9,
  Rewind = 10,
};
inline constexpr std::size_t kHotkeyActionCount = 11;

// Stored names, by action index.
inline constexpr std::array<std::string_view, kHotkeyActionCount> kHotkeyActionNames{
    "pause",      "frame_step", "dump_io",     "screenshot", "save_now", "save_state",
    "load_state", "bench",      "save_states", "reset",      "rewind",
};

// Stored form: action name to key name, and the fast-forward key's name.
struct HotkeyBindings {
  std::map<std::string, std::string> keys;
  std::string fast_forward;

  bool operator==(const HotkeyBindings&) const = default;
};

struct HotkeyPair {
  std::uint8_t key;
  HotkeyAction action;

  bool operator==(const HotkeyPair&) const = default;
};

// Live form. The first pair is always Escape for pause.
struct HotkeyList {
  std::vector<HotkeyPair> pairs;
  std::uint8_t fast_forward;

  bool operator==(const HotkeyList&) const = default;
};

// Twelve pairs in the default order, each action with a usable key; names
// that are missing, unknown, "?" or Escape keep the action's default key.
HotkeyList hotkeys_from_settings(const HotkeyBindings& stored);
// One entry per action that has a pair with a key other than Escape.
HotkeyBindings hotkeys_to_settings(const HotkeyList& list);
HotkeyBindings default_hotkeys();

}  // namespace larkspire
