// settings.toml from any bytes: reading never fails, the record always
// keeps its ranges and complete bindings, and whatever was read is written
// back as a file that reads to the same record and the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings_read.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = settings_from_text(text);
  if (!read) return 0;
  const Settings& s = *read;
  check(s.volume <= 10 && s.autosave_frames >= 1 && s.rewind_seconds <= 60 && s.run_ahead <= 2, "value out of range");
  check(s.keymap.size() == 8 && s.keymap_p2.size() == 8 && s.gamepad.size() == 8, "incomplete bindings");
  check(s.hotkeys.keys.size() == kHotkeyActionCount, "incomplete hotkeys");
  if (s.window)
    check(s.window->width >= 1 && s.window->height >= 1 && s.window->width <= kMaxWindowSide &&
              s.window->height <= kMaxWindowSide,
          "window size out of range");

  auto written = encode_settings(s);
  check(written.has_value(), "a record read from a file cannot be written");
  auto again = settings_from_text(*written);
  check(again.has_value(), "written file does not read back");
  check(*again == s, "written file reads to another record");
  auto rewritten = encode_settings(*again);
  check(rewritten.has_value() && *rewritten == *written, "second write differs");
  return 0;
}
