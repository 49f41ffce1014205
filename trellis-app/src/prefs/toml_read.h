// Parsing TOML text that came from a file. The TOML library goes one call
// deeper for each part of a dotted key or table header and for each nested
// array or inline table, so a crafted line (a key of 60,000 parts) would
// overflow the stack; and it keeps each value in a node of its own. The
// text's shape is measured first, with no recursion, and a document deeper
// or larger than any file of the program is refused like a syntax error.
#pragma once

#include <cstddef>
#include <string_view>

#include <toml++/toml.h>

#include "base/error.h"

namespace trellis {

// No file of the program comes near these.
inline constexpr std::size_t kMaxTomlDepth = 64;
inline constexpr std::size_t kMaxTomlValues = std::size_t{1} << 20;

// How deep and how large a document is, read from its text alone. A bound:
// `depth` is never below the nesting of the tables and arrays the library
// builds from the text (the root counts 0; each part of a key or table
// header counts two, so text written back with keys moved under headers
// measures the same), and `values` at least half the values and tables.
struct TomlShape {
  std::size_t depth = 0;
  std::size_t values = 0;
  std::size_t deepest_line = 0;  // where `depth` is reached (1-based; 0 for none)
};
TomlShape measure_toml(std::string_view text);

// The document's top-level table. Errors: "not UTF-8", "nested {} levels
// deep at line {}, more than {}", "more than {} values", or the library's
// message "{} at line {} column {}".
base::Result<toml::table> parse_toml(std::string_view text);

}  // namespace trellis
