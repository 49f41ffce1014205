// Paths as the library compares them: component by component, "/"
// separating ("\" is part of a name here), repeated separators and "."
// components ignored, letters compared exactly. A leading separator (a root)
// is a component of its own.
#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellis {

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

std::vector<std::string_view> path_components(std::string_view path);

std::strong_ordering compare_paths(std::string_view a, std::string_view b);
inline bool same_path(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a.native(), b.native()) == 0;
}

// The folder holding the path's last component; none when it has only one.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& p);

struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return compare_paths(a.native(), b.native()) < 0;
  }
};
struct PathEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return same_path(a, b); }
};
struct PathHash {
  std::size_t operator()(const std::filesystem::path& p) const;
};

}  // namespace trellis
