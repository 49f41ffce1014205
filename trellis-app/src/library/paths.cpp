/*
 * Splits paths into components and builds comparison, hashing and parent lookup on that split.
 * path_components collects the pieces into a list, while the comparison and the hash draw them one
 * at a time from a walker that follows the same rules. The pieces are views into the caller's
 * text, which must outlive them.
 */
#include "library/paths.h"

#include <algorithm>
#include <functional>

#include "base/path_names.h"
#include "text/utf8.h"

namespace trellis {

std::string path_text(const std::filesystem::path& p) { return encode_utf8(decode_utf8(p.native())); }

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && base::is_separator(path.front())) out.push_back(path.substr(0, 1));
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && base::is_separator(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !base::is_separator(path[j])) ++j;
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j;
  }
  return out;
}

namespace {

bool sep(char c) { return base::is_separator(c); }

// Walks the components of a path without allocating; a leading separator
// is a component of its own.
struct Components {
  std::string_view s;
  size_t i = 0;
  bool root_pending;
  explicit Components(std::string_view p) : s(p), root_pending(!p.empty() && sep(p.front())) {}
  bool next(std::string_view& out) {
    // The root is handed out once with `i` still at 0; the loop below then skips it as part of the
    // separator run.
    if (root_pending) {
      root_pending = false;
      out = s.substr(0, 1);
      return true;
    }
    for (;;) {
      while (i < s.size() && sep(s[i])) ++i;
      if (i >= s.size()) return false;
      size_t j = i;
      while (j < s.size() && !sep(s[j])) ++j;
      out = s.substr(i, j - i);
      i = j;
      if (out != ".") return true;
    }
  }
};

}  // namespace

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
  Components ca(a), cb(b);
  std::string_view x, y;
  for (;;) {
    const bool ha = ca.next(x), hb = cb.next(y);
    // The path that runs out first sorts lower, so "a/b" comes before "a/b/c"; when both end
    // together they are equal.
    if (!ha || !hb) return ha <=> hb;
    const int c = x.compare(y);  // bytes, as unsigned char
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& p) {
  const std::string& s = p.native();
  auto parts = path_components(s);
  if (parts.size() < 2) return std::nullopt;
  const std::string_view last = parts.back();
  // Everything before the last component, separators included.
  const size_t end = static_cast<size_t>(last.data() - s.data());
  // "/games/gba/" gives "/games/" here and ends as "/games"; "/games" gives "/", which the size
  // test below leaves alone.
  std::string parent = s.substr(0, end);
  while (parent.size() > 1 && base::is_separator(parent.back())) parent.pop_back();
  return std::filesystem::path(parent);
}

std::size_t PathHash::operator()(const std::filesystem::path& p) const {
  // Must split as compare_paths does: "a//b" and "a/b" are equal keys and need equal hashes.
  // Multiplying before each XOR makes the order of components count.
  std::size_t h = 0;
  Components parts(p.native());
  std::string_view part;
  while (parts.next(part)) h = h * 1099511628211ull ^ std::hash<std::string_view>{}(part);
  return h;
}

}  // namespace trellis
