// Binding maps as settings.toml may hold them: each input line "NAME=VALUE"
// becomes one map entry. Laid over the defaults and written back, every
// map must give eight clean entries that read back to the same tables.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "fuzz_check.h"
#include "prefs/binding_prefs.h"

using fuzz::check;

namespace {

// Splits each line at its first '=', so "A=B=C" gives the name "A" and the value "B=C". Lines
// without '=' are skipped, names and values may be empty, and of repeated names the last one wins.
trellis::BindingMap map_from(std::string_view text) {
  trellis::BindingMap map;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
    // same text would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    map.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trellis;
  const BindingMap map = map_from(std::string_view(reinterpret_cast<const char*>(data), size));
  static constexpr std::pair<std::uint8_t, std::uint16_t> kPairs[] = {{33, 0x01}, {35, 0x02}, {83, 0x04}, {69, 0x08},
                                                                      {54, 0x10}, {51, 0x20}, {52, 0x40}, {53, 0x80}};

  const KeyBindings keys = key_bindings_from_prefs(map, KeyBindings::from_pairs(kButtonList, kPairs));
  // A key code of 0 passes here, while the pad check further down refuses it.
  for (const std::uint8_t code : keys.key_codes) check(code < kKeyCount);
  const BindingMap key_map = key_bindings_to_prefs(keys);
  check(key_map.size() == 8);
  // Reading back starts from the same defaults, where a missing entry could go unseen; the size
  // check before it covers that.
  check(key_bindings_from_prefs(key_map, KeyBindings::from_pairs(kButtonList, kPairs)).key_codes == keys.key_codes);

  // The same map feeds both readers, so one input tests keys and pads.
  const PadBindings pads = pad_bindings_from_prefs(map, PadBindings::with_defaults(kButtonList));
  for (const std::uint16_t code : pads.pad_codes) check(code != 0 && code < kPadButtonCount);
  const BindingMap pad_map = pad_bindings_to_prefs(pads);
  check(pad_map.size() == 8);
  check(pad_bindings_from_prefs(pad_map, PadBindings::with_defaults(kButtonList)).pad_codes == pads.pad_codes);
  return 0;
}
