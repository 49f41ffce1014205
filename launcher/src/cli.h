// The parsed command line: an optional ROM path and fifteen options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/cli_options.h"

namespace larkspire {

// Either the parsed command line, or the exit code of a run that ended in
// the parser: 0 after help or version text (on `out`), 2 after a usage
// error (message and usage line on `err`).
using CliOutcome = std::variant<Cli, int>;

// Parses the arguments after the program's own path.
CliOutcome parse_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace larkspire
