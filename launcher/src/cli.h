// The parsed command line: an optional ROM path and fifteen options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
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

// Either the parsed command line, or the exit code of a run that ended in
// the parser: 0 after help or version text (on `out`), 2 after a usage
// error (message and usage line on `err`).
using CliOutcome = std::variant<Cli, int>;

// Parses the arguments after the program's own path.
CliOutcome parse_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace larkspire
