#include "prefs/toml_read.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "prefs/toml_writer.h"

namespace trellis {

namespace {

// Bytes of a bare key; any byte past ASCII counts too (a part is a part,
// whatever the library makes of it).
bool is_bare(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u >= 0x80;
}

// One pass over the text that follows only what decides nesting: table
// headers, dotted keys, arrays and inline tables, with strings and comments
// skipped whole. Every step consumes text, so any input ends. Text that is
// not TOML needs no care beyond that: the library stops at its first error,
// and everything before it was measured here too.
struct Measure {
  std::string_view s;
  std::size_t i = 0;
  TomlShape shape;
  std::size_t deepest_at = 0;

  enum class Mode { Statement, Value, AfterValue };
  struct Open {
    char kind;          // '[' an array, '{' an inline table
    std::size_t depth;  // of the container itself
  };
  std::vector<Open> open;
  std::size_t table_depth = 0;  // of the table the last header opened
  std::size_t depth = 0;        // of the value about to be read
  Mode mode = Mode::Statement;

  bool at_end() const { return i >= s.size(); }
  char peek(std::size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }

  void reach(std::size_t d) {
    if (d <= shape.depth) return;
    shape.depth = d;
    deepest_at = i;
  }

  void skip_blank() {
    while (peek() == ' ' || peek() == '\t') ++i;
  }
  // To the line feed that ends the line (or the end).
  void skip_line() {
    const std::size_t n = s.find('\n', i);
    i = n == std::string_view::npos ? s.size() : n;
  }
  // Blanks, line breaks and comments: between statements and in arrays.
  void skip_space() {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else if (c == '#') {
        skip_line();
      } else {
        return;
      }
    }
  }
  void skip_string() {
    const char q = s[i];
    if (peek(1) == q && peek(2) == q) {
      i += 3;
      while (!at_end()) {
        if (q == '"' && s[i] == '\\') {
          i += 2;
        } else if (s[i] == q && peek(1) == q && peek(2) == q) {
          i += 3;
          // Up to two more quotes belong to the string.
          for (int extra = 0; extra < 2 && peek() == q; ++extra) ++i;
          return;
        } else {
          ++i;
        }
      }
      return;
    }
    ++i;
    while (!at_end() && s[i] != '\n') {
      const char c = s[i];
      if (q == '"' && c == '\\') {
        i += 2;
        continue;
      }
      ++i;
      if (c == q) return;
    }
  }
  // The parts of a dotted key or table header name.
  std::size_t key_parts() {
    std::size_t parts = 0;
    for (;;) {
      skip_blank();
      const char c = peek();
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_bare(c)) {
        while (is_bare(peek())) ++i;
      } else {
        return parts;
      }
      ++parts;
      skip_blank();
      if (peek() != '.') return parts;
      ++i;
    }
  }
  // A key and its "=": the value that follows sits `parts` below `base`.
  void key(std::size_t base) {
    const std::size_t parts = key_parts();
    skip_blank();
    if (peek() == '=') ++i;
    shape.values += parts;
    // Counted as a header's parts are: a key written back under a table
    // header measures the same as when it was read.
    depth = base + 2 * parts;
    reach(depth);
    mode = Mode::Value;
  }

  void statement() {
    skip_space();
    if (at_end()) return;
    if (peek() == '[') {
      ++i;
      if (peek() == '[') ++i;
      const std::size_t parts = key_parts();
      shape.values += parts;
      // Any part may name an array of tables made by an earlier header, and
      // then stands for the array and its last table.
      table_depth = 2 * parts;
      reach(table_depth);
      skip_line();
      return;
    }
    const std::size_t start = i;
    key(table_depth);
    // Not a key: not TOML either, so only getting past it matters.
    if (i == start) {
      skip_line();
      mode = Mode::Statement;
    }
  }

  void value() {
    if (!open.empty() && open.back().kind == '[')
      skip_space();
    else
      skip_blank();
    ++shape.values;
    const char c = peek();
    if (c == '[') {
      ++i;
      open.push_back({'[', depth});
      skip_space();
      if (peek() == ']') {
        ++i;
        open.pop_back();
        mode = Mode::AfterValue;
      } else {
        reach(++depth);
      }
    } else if (c == '{') {
      ++i;
      open.push_back({'{', depth});
      skip_blank();
      if (peek() == '}') {
        ++i;
        open.pop_back();
        mode = Mode::AfterValue;
      } else {
        key(depth);
      }
    } else if (c == '"' || c == '\'') {
      skip_string();
      mode = Mode::AfterValue;
    } else {
      // A number, date, time or boolean: none holds these.
      while (!at_end() && std::string_view(",]}#\n").find(peek()) == std::string_view::npos) ++i;
      mode = Mode::AfterValue;
    }
  }

  void after_value() {
    if (open.empty()) {
      skip_line();
      mode = Mode::Statement;
      return;
    }
    const Open top = open.back();
    if (top.kind == '[')
      skip_space();
    else
      skip_blank();
    const char c = peek();
    if (c == ',') {
      ++i;
      if (top.kind == '{') return key(top.depth);
      skip_space();
      if (peek() == ']') {
        ++i;
        open.pop_back();
        return;
      }
      depth = top.depth + 1;
      mode = Mode::Value;
    } else if ((c == ']' && top.kind == '[') || (c == '}' && top.kind == '{')) {
      ++i;
      open.pop_back();
    } else if (!at_end()) {
      ++i;
    }
  }

  void run() {
    // The library reads past a byte-order mark.
    if (s.starts_with("\xEF\xBB\xBF")) i = 3;
    while (!at_end()) {
      switch (mode) {
        case Mode::Statement: statement(); break;
        case Mode::Value: value(); break;
        case Mode::AfterValue: after_value(); break;
      }
    }
    if (shape.depth > 0)
      shape.deepest_line =
          1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + std::min(deepest_at, s.size()), '\n'));
  }
};

}  // namespace

TomlShape measure_toml(std::string_view text) {
  Measure m;
  m.s = text;
  m.run();
  return m.shape;
}

base::Result<void> check_toml_shape(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() > max_bytes) return base::fail(fmt::format("larger than {} bytes", max_bytes));
  const TomlShape shape = measure_toml(text);
  if (shape.depth > kMaxTomlDepth)
    return base::fail(
        fmt::format("nested {} levels deep at line {}, more than {}", shape.depth, shape.deepest_line, kMaxTomlDepth));
  if (const std::uint64_t cap = toml_value_cap(max_bytes); shape.values > cap)
    return base::fail(fmt::format("more than {} values", cap));
  return {};
}

base::Result<toml::table> parse_toml(std::string_view text, std::uint64_t max_bytes) {
  if (!is_valid_utf8(text)) return base::fail("not UTF-8");
  if (auto shape = check_toml_shape(text, max_bytes); !shape) return std::unexpected(std::move(shape.error()));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return base::fail(fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  }
}

}  // namespace trellis
