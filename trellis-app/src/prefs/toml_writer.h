// TOML text for preference files, written by the program itself so that the
// key order and the string forms are fixed: a table's plain entries first in
// key order, then each sub-table as a section in key order (nested ones as
// dotted sections after their parent); arrays and tables inside arrays are
// written inline.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "base/error.h"

namespace trellis {

// The TOML text of a whole document. Fails only on a string or key that is
// not valid UTF-8.
base::Result<std::string> toml_text(const toml::table& table);

// A string value in the first of these forms that holds it: basic, literal,
// multi-line basic, multi-line literal, escaped (multi-line when it has a
// line break). Multi-line forms start with a line break that the reader
// drops, so a value's own leading line break survives.
std::string toml_string(std::string_view s);

// A key, bare when it is made of ASCII letters, digits, '-' and '_' only.
std::string toml_key(std::string_view k);

bool is_valid_utf8(std::string_view s);

}  // namespace trellis
