// Parsing TOML text that came from a file. The TOML library goes one call
// deeper for each part of a dotted key or table header and for each nested
// array or inline table, so a crafted line (a key of 60,000 parts) would
// overflow the stack; and it keeps each value in a node of its own. The
// text's shape is measured first, with no recursion, and a document deeper
// than any file of the program, or larger than its file may be, is refused
// like a syntax error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <toml++/toml.h>

#include "base/error.h"

namespace trellis {

// No file of the program comes near this.
inline constexpr std::size_t kMaxTomlDepth = 64;

// The values a text of `max_bytes` may hold. Each takes two bytes at least
// ("1," in an array, "a." in a key; only the nesting, bounded by the depth,
// packs them closer), so no text within a file's byte cap that its writer
// made is refused for its values, and the library's tree (at most two nodes
// a value) stays within one node a byte of the cap: about 40 bytes of
// memory a byte at worst.
constexpr std::uint64_t toml_value_cap(std::uint64_t max_bytes) { return max_bytes / 2 + kMaxTomlDepth; }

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

// Whether parse_toml would take the text's size and shape under the cap
// `max_bytes`: a writer checks its text with it, so that it never writes a
// file it would refuse to read. Errors: "larger than {} bytes", "more than
// {} values", "nested {} levels deep at line {}, more than {}".
base::Result<void> check_toml_shape(std::string_view text, std::uint64_t max_bytes);

// The document's top-level table, from text that its file's byte cap
// `max_bytes` allows. Errors: "not UTF-8", those of check_toml_shape, or
// the library's message "{} at line {} column {}".
base::Result<toml::table> parse_toml(std::string_view text, std::uint64_t max_bytes);

}  // namespace trellis
