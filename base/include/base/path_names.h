// File name, stem and extension of a path text, as the program defines them:
// a trailing separator is ignored, "." and ".." have no name parts, and a
// name whose only dot is its first character has no extension. Only "/"
// separates: on this system "\" is an ordinary character of a name, and
// archives from other systems unpack to names like "USA\game.nes".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

inline bool is_separator(char c) { return c == '/'; }

// The final component, or none for an empty path, a root, "." or "..".
inline std::optional<std::string_view> file_name(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  auto pos = path.rfind('/');
  std::string_view name = pos == std::string_view::npos ? path : path.substr(pos + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// Text after the last dot of the file name; none without one, or when the
// only dot is the first character.
inline std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// The file name without its extension (and its dot).
inline std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

// A path the program keeps, fixed where it is taken: made absolute against
// the current folder and tidied ("." and "x/.." parts and a trailing
// separator dropped), links left unresolved, so that it names the same file
// from any later folder. As given when the current folder cannot be found.
inline std::filesystem::path absolute_path(const std::filesystem::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(p, ec);
  if (ec) return p;
  whole = whole.lexically_normal();
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  return whole;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace base
