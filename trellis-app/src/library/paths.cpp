#include "library/paths.h"

#include <algorithm>
#include <functional>

#include "text/utf8.h"

namespace trellis {

std::string path_text(const std::filesystem::path& p) { return encode_utf8(decode_utf8(p.native())); }

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) out.push_back(path.substr(0, 1));
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j;
  }
  return out;
}

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
  const auto ca = path_components(a), cb = path_components(b);
  const size_t n = std::min(ca.size(), cb.size());
  for (size_t i = 0; i < n; ++i) {
    const int c = ca[i].compare(cb[i]);  // bytes, as unsigned char
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return ca.size() <=> cb.size();
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& p) {
  const std::string& s = p.native();
  auto parts = path_components(s);
  if (parts.size() < 2) return std::nullopt;
  const std::string_view last = parts.back();
  // Everything before the last component, separators included.
  const size_t end = static_cast<size_t>(last.data() - s.data());
  std::string parent = s.substr(0, end);
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  return std::filesystem::path(parent);
}

std::size_t PathHash::operator()(const std::filesystem::path& p) const {
  std::size_t h = 0;
  for (auto part : path_components(p.native())) h = h * 1099511628211ull ^ std::hash<std::string_view>{}(part);
  return h;
}

}  // namespace trellis
