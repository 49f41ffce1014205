/*
 * Converts hotkeys between stored names and live key codes. Reading walks the default pair table
 * and lets a stored name replace only a pair's key, so the set and order of actions come from the
 * table. Writing goes action by action and leaves Escape out, since reading puts that pair back
 * first by itself. The defaults in stored form are the same table sent through the writing path.
 */
#include "settings/hotkeys.h"

#include <optional>

#include "input/bindings.h"

namespace larkspire {
namespace {

constexpr std::uint8_t kEscape = 70;
constexpr std::uint8_t kTab = 78;

// The Escape pair must stay at index 0: the reader copies that entry unchanged and looks up stored
// names from index 1 on.
constexpr std::array<HotkeyPair, 12> kDefaultPairs{{
    {kEscape, HotkeyAction::Pause},
    {25, HotkeyAction::Pause},       // P
    {23, HotkeyAction::FrameStep},   // N
    {45, HotkeyAction::DumpIo},      // F10
    {46, HotkeyAction::Screenshot},  // F11
    {40, HotkeyAction::SaveNow},     // F5
    {36, HotkeyAction::SaveState},   // F1
    {38, HotkeyAction::LoadState},   // F3
    {47, HotkeyAction::Bench},       // F12
    {37, HotkeyAction::SaveStates},  // F2
    {39, HotkeyAction::Reset},       // F4
    {66, HotkeyAction::Rewind},      // Backspace
}};

// A linear search over the codes, so the lowest code wins if two share a name.
std::optional<std::uint8_t> key_code_named(std::string_view name) {
  for (std::size_t code = 0; code < trellis::kKeyCount; ++code)
    if (trellis::key_name(static_cast<std::uint8_t>(code)) == name) return static_cast<std::uint8_t>(code);
  return std::nullopt;
}

}  // namespace

HotkeyList hotkeys_from_settings(const HotkeyBindings& stored) {
  HotkeyList list;
  list.pairs.reserve(kDefaultPairs.size());
  list.pairs.push_back(kDefaultPairs[0]);
  for (std::size_t i = 1; i < kDefaultPairs.size(); ++i) {
    HotkeyPair pair = kDefaultPairs[i];
    auto it = stored.keys.find(std::string(kHotkeyActionNames[static_cast<std::size_t>(pair.action)]));
    if (it != stored.keys.end()) {
      auto code = key_code_named(it->second);
      // Escape is kept for the fixed pause pair; it never moves to an action.
      if (code && *code != trellis::kNoKey && *code != kEscape) pair.key = *code;
    }
    list.pairs.push_back(pair);
  }
  auto ff = key_code_named(stored.fast_forward);
  list.fast_forward = ff && *ff != trellis::kNoKey ? *ff : kTab;
  return list;
}

HotkeyBindings hotkeys_to_settings(const HotkeyList& list) {
  HotkeyBindings out;
  // The first pair with a key other than Escape wins. For the defaults, pause skips the Escape
  // pair and stores the name of key 25.
  for (std::size_t action = 0; action < kHotkeyActionCount; ++action) {
    for (const auto& pair : list.pairs) {
      if (static_cast<std::size_t>(pair.action) == action && pair.key != kEscape) {
        out.keys.emplace(kHotkeyActionNames[action], trellis::key_name(pair.key));
        break;
      }
    }
  }
  out.fast_forward = trellis::key_name(list.fast_forward);
  return out;
}

HotkeyBindings default_hotkeys() {
  return hotkeys_to_settings(HotkeyList{std::vector<HotkeyPair>(kDefaultPairs.begin(), kDefaultPairs.end()), kTab});
}

}  // namespace larkspire
