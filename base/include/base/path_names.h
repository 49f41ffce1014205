// File name, stem and extension of a path text, as the program defines them:
// a trailing separator is ignored, "." and ".." have no name parts, and a
// name whose only dot is its first character has no extension. Only "/"
// separates: on this system "\" is an ordinary character of a name, and
// archives from other systems unpack to names like "USA\game.nes".
#pragma once

#include <cstddef>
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

// The path with "." parts and repeated separators dropped, and a trailing
// separator; a root stays. ".." is kept as it is: the folder before it may
// be a link, and only the system knows where its ".." leads
// (`base/jump/../game.nes` with `jump` a link to a folder elsewhere is a
// file beside that folder, not `base/game.nes`). None of this changes which
// file the path names.
inline std::filesystem::path tidy_path(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::string out;
  out.reserve(s.size());
  if (!s.empty() && is_separator(s.front())) out.push_back('/');
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_separator(s[j])) ++j;
    const std::string_view part = std::string_view(s).substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
    }
    i = j;
  }
  // "./" or "." alone is the current folder.
  if (out.empty() && !s.empty()) out.push_back('.');
  return std::filesystem::path(std::move(out));
}

// A path the program keeps, fixed where it is taken: made absolute against
// the current folder and tidied (tidy_path), links and ".." left for the
// system to resolve, so that it names the same file from any later folder.
// As given when the current folder cannot be found.
inline std::filesystem::path absolute_path(const std::filesystem::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return tidy_path(whole);
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace base
