// The parsed command line: an optional ROM path and the options. Parsed by
// the launcher, read by the application record when it is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspire {

struct Cli {
  std::optional<std::string> rom;
  std::optional<uint32_t> scale;
  std::optional<uint8_t> slot;
  bool no_resume = false;
  bool fullscreen = false;
  bool exit_on_quit = false;
  std::vector<std::string> library;
  bool no_audio = false;
  bool mute = false;
  std::optional<uint32_t> bench;
  bool fullspeed = false;
  std::optional<uint64_t> exit_after;
  bool headless = false;
  uint32_t frames = 600;
  std::optional<std::string> dump_screen;
  std::optional<std::string> record_input;
};

}  // namespace larkspire
