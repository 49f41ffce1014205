/*
 * Turns a TOML table into text in one recursive walk. toml_text starts a Writer at the root;
 * section writes a table's plain entries and then recurses into its sub-tables, while inline_value
 * renders every other node in place. Strings and keys pass through toml_string and toml_key, which
 * choose the quoting and fall back on escaped. The Writer carries the text and a bad_utf8 flag
 * through the walk, so invalid text does not stop it: the flag is checked once at the end, and the
 * output is then dropped.
 */
#include "prefs/toml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace trellis {
namespace {

// Control characters in TOML's sense, less tab and line feed.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

std::string escaped(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
      default:
        if (c != '\t' && is_control(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // whatever the locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, end);
  // Shortest form of a whole number has no point; TOML needs one to keep
  // the value a float.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string date_text(const toml::date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{d.year} % 10000, unsigned{d.month} % 100,
                unsigned{d.day} % 100);
  return buf;
}

std::string time_text(const toml::time& t) {
  std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond) {
    char buf[16];
    // Padding to nine digits keeps the place value: 5000000 ns gives "005000000", trimmed to
    // ".005".
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond % 1000000000u));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string date_time_text(const toml::date_time& dt) {
  std::string out = date_text(dt.date) + "T" + time_text(dt.time);
  if (dt.offset) {
    // The sign is written first and the rest worked out on the absolute value, so -330 gives
    // "-05:30". A date-time with no offset gets no suffix, which TOML reads as local time.
    int m = dt.offset->minutes;
    if (m == 0) return out + "Z";
    out += m < 0 ? "-" : "+";
    m = std::abs(m);
    out += two(static_cast<unsigned>(m / 60)) + ":" + two(static_cast<unsigned>(m % 60));
  }
  return out;
}

struct Writer {
  std::string out;
  bool bad_utf8 = false;

  std::string key(std::string_view k) {
    if (!is_valid_utf8(k)) bad_utf8 = true;
    return toml_key(k);
  }

  std::string inline_value(const toml::node& n) {
    switch (n.type()) {
      case toml::node_type::string: {
        const auto& s = n.as_string()->get();
        if (!is_valid_utf8(s)) bad_utf8 = true;
        return toml_string(s);
      }
      case toml::node_type::integer: return std::to_string(n.as_integer()->get());
      case toml::node_type::floating_point: return float_text(n.as_floating_point()->get());
      case toml::node_type::boolean: return n.as_boolean()->get() ? "true" : "false";
      case toml::node_type::date: return date_text(n.as_date()->get());
      case toml::node_type::time: return time_text(n.as_time()->get());
      case toml::node_type::date_time: return date_time_text(n.as_date_time()->get());
      case toml::node_type::array: {
        std::string s = "[";
        bool first = true;
        for (const auto& e : *n.as_array()) {
          if (!first) s += ", ";
          first = false;
          s += inline_value(e);
        }
        return s + "]";
      }
      case toml::node_type::table: {
        const auto& t = *n.as_table();
        if (t.empty()) return "{}";
        std::string s = "{ ";
        bool first = true;
        for (const auto& [k, v] : t) {
          if (!first) s += ", ";
          first = false;
          s += key(k.str()) + " = " + inline_value(v);
        }
        return s + " }";
      }
      case toml::node_type::none: break;
    }
    // A node without a TOML form still gets a value, so the "key = " before it stays parseable.
    return "\"\"";
  }

  // `path` is the dotted header name with its parts already quoted where needed: under "a", a
  // sub-table named "b c" gets the header [a."b c"]. The root has an empty path and no header.
  void section(const toml::table& t, const std::string& path) {
    bool has_plain = false, has_tables = false;
    for (const auto& [k, v] : t) (v.is_table() ? has_tables : has_plain) = true;
    // A table with only sub-tables is defined by their headers; an empty one
    // needs its own header to exist at all.
    if (!path.empty() && (has_plain || !has_tables)) {
      if (!out.empty()) out += "\n";
      out += "[" + path + "]\n";
    }
    // Plain entries must come before any sub-table: once a sub-table's header is out, a later
    // entry would belong to that sub-table.
    for (const auto& [k, v] : t)
      if (!v.is_table()) out += key(k.str()) + " = " + inline_value(v) + "\n";
    for (const auto& [k, v] : t)
      if (v.is_table()) section(*v.as_table(), path.empty() ? key(k.str()) : path + "." + key(k.str()));
  }
};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its
    // continuation bytes.
    if (i + len > s.size()) return false;
    for (std::size_t j = 1; j < len; ++j) {
      auto cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C3 A9 give 0xE9, which passes the two-byte minimum of 0x80; C0 80 gives 0 and is
    // refused.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// An empty key is quoted, as a bare key needs at least one character. Line feeds are escaped
// because a quoted key cannot span lines.
std::string toml_key(std::string_view k) {
  bool bare = !k.empty();
  for (unsigned char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      bare = false;
  return bare ? std::string(k) : "\"" + escaped(k, false) + "\"";
}

std::string toml_string(std::string_view s) {
  bool dq = false, bs = false, lf = false, ctrl = false, sq = false;
  for (unsigned char c : s) {
    dq |= c == '"';
    bs |= c == '\\';
    lf |= c == '\n';
    sq |= c == '\'';
    // A carriage return counts as a control character here, so text with CR LF line ends takes an
    // escaped form and keeps its "\r".
    ctrl |= is_control(c);
  }
  const bool dq3 = s.find("\"\"\"") != std::string_view::npos;
  const bool sq3 = s.find("'''") != std::string_view::npos;
  if (!dq && !bs && !lf && !ctrl) return "\"" + std::string(s) + "\"";
  if (!sq && !lf && !ctrl) return "'" + std::string(s) + "'";
  // Backslashes rule this form out because the reader would take them as escapes; three quotes in
  // a row would end the string early. So it's \d, with a quote and a backslash, falls through to
  // the multi-line literal.
  if (!ctrl && !bs && !dq3) return "\"\"\"\n" + std::string(s) + "\"\"\"";
  if (!ctrl && !sq3) return "'''\n" + std::string(s) + "'''";
  if (lf) return "\"\"\"\n" + escaped(s, true) + "\"\"\"";
  return "\"" + escaped(s, false) + "\"";
}

base::Result<std::string> toml_text(const toml::table& table) {
  Writer w;
  w.section(table, "");
  if (w.bad_utf8) return base::fail("string contains invalid UTF-8 characters");
  return std::move(w.out);
}

}  // namespace trellis
