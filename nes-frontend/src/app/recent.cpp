#include "app/recent.h"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/path_names.h"
#include "library/paths.h"
#include "prefs/files.h"
#include "prefs/toml_read.h"
#include "prefs/toml_writer.h"

namespace larkspire {

namespace {

std::string not_path_and_time(std::size_t index) { return fmt::format("entry {} is not a path and a time", index + 1); }

// An entry as the file spells it, pointing into the text read.
struct Line {
  std::string_view path;
  int64_t at = 0;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// A character TOML takes in a one-line string or a comment.
bool in_line(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x20 && u != 0x7F) || c == '\t';
}

bool comment(std::string_view s) { return s.starts_with('#') && std::all_of(s.begin() + 1, s.end(), in_line); }

// What may follow a value or a header: nothing, or blanks and then nothing
// or a comment.
bool line_ends(std::string_view s) {
  if (s.empty()) return true;
  if (!blank(s.front())) return false;
  s = skip_blanks(s);
  return s.empty() || comment(s);
}

// A one-line string without escapes, "..." or '...'; `s` goes past it.
std::optional<std::string_view> plain_string(std::string_view& s) {
  if (s.empty() || (s.front() != '"' && s.front() != '\'')) return std::nullopt;
  const char quote = s.front();
  if (s.size() >= 3 && s[1] == quote && s[2] == quote) return std::nullopt;  // a multi-line string
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == quote) {
      const std::string_view value = s.substr(1, i - 1);
      s.remove_prefix(i + 1);
      return value;
    }
    if ((quote == '"' && s[i] == '\\') || !in_line(s[i])) return std::nullopt;
  }
  return std::nullopt;
}

// A decimal integer as TOML takes one without "_" (a sign, no leading
// zero, within 64 bits); `s` goes past it.
std::optional<int64_t> plain_integer(std::string_view& s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    const auto d = static_cast<uint64_t>(s[n] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
    ++n;
  }
  if (n == 0 || (n > 1 && s.front() == '0')) return std::nullopt;
  s.remove_prefix(n);
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// recent.toml in the form encode_recent writes, with what a hand edit
// usually leaves (comments, blank lines, indents, CRLF line ends, literal
// strings), read without the TOML library, which takes seconds over a file
// near its size cap. None for any other text, which the library reads: text
// both take reads the same with both. The form holds one value in a few
// bytes at most and nests two deep, far inside the caps of parse_toml.
std::optional<base::Result<std::vector<Line>>> read_plain(std::string_view text) {
  if (text.size() > kMaxRecentBytes || !trellis::is_valid_utf8(text)) return std::nullopt;
  std::vector<Line> lines;
  bool has_path = false, has_at = false;
  std::optional<std::size_t> incomplete;  // the first entry without both keys
  const auto close_entry = [&] {
    if (!lines.empty() && !(has_path && has_at) && !incomplete) incomplete = lines.size() - 1;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = skip_blanks(line);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (!comment(line)) return std::nullopt;
      continue;
    }
    if (line.front() == '[') {
      if (!line.starts_with("[[played]]") || !line_ends(line.substr(10))) return std::nullopt;
      close_entry();
      lines.emplace_back();
      has_path = has_at = false;
      continue;
    }
    const bool is_path = line.starts_with("path");
    if (lines.empty() || (!is_path && !line.starts_with("at"))) return std::nullopt;
    line.remove_prefix(is_path ? 4 : 2);
    line = skip_blanks(line);
    if (!line.starts_with('=')) return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (is_path) {
      const std::optional<std::string_view> value = plain_string(line);
      if (!value || has_path || !line_ends(line)) return std::nullopt;
      lines.back().path = *value;
      has_path = true;
    } else {
      const std::optional<int64_t> value = plain_integer(line);
      if (!value || has_at || !line_ends(line)) return std::nullopt;
      lines.back().at = *value;
      has_at = true;
    }
  }
  close_entry();
  if (incomplete) return base::Result<std::vector<Line>>(base::fail(not_path_and_time(*incomplete)));
  return base::Result<std::vector<Line>>(std::move(lines));
}

// Stat calls one reading makes at most to tell games apart by their files
// (an ordinary list needs about 30), so a hand-made list of endless paths to
// one file never costs a call each: past them, entries are told apart by
// their paths alone, and relative ones, which could not be looked for, are
// dropped.
constexpr std::size_t kFileLooks = 1024;

using PathSet = std::unordered_set<std::filesystem::path, trellis::PathHash, trellis::PathEqual>;

// Newest first, each game once, at most 30. The entries come off a heap,
// newest first (in the file's order among equal times), until 30 are kept,
// so a long list costs little more than its reading. A game is one file:
// another spelling of a path already met ("//", "/./") or another path to
// the same file (through a linked folder) is passed over. A game this run
// cannot see stays: its drive may only be away, and the next write would
// drop it for good. An entry written relative (by an older version) named a
// game under the folder that run started in, which is not known: taken
// against this run's, and kept only when a game is there.
std::vector<Played> newest_games(const std::vector<Line>& lines) {
  std::vector<std::size_t> heap(lines.size());
  std::iota(heap.begin(), heap.end(), std::size_t{0});
  const auto below = [&](std::size_t a, std::size_t b) {
    return lines[a].at != lines[b].at ? lines[a].at < lines[b].at : a > b;
  };
  std::make_heap(heap.begin(), heap.end(), below);
  std::vector<Played> kept;
  std::unordered_set<std::string_view> spelled;
  PathSet paths;
  std::unordered_set<trellis::FileId, trellis::FileIdHash> files;
  std::optional<std::filesystem::path> here;
  std::size_t looks = 0;
  while (!heap.empty() && kept.size() < kRecentLimit) {
    std::pop_heap(heap.begin(), heap.end(), below);
    const Line& line = lines[heap.back()];
    heap.pop_back();
    if (!spelled.insert(line.path).second) continue;
    std::filesystem::path path(line.path);
    const bool relative = path.is_relative();
    if (relative) {
      std::error_code ec;
      if (!here) here = std::filesystem::current_path(ec);
      if (here->empty()) continue;
      path = base::tidy_path(*here / path);
    }
    if (!paths.insert(path).second) continue;
    std::optional<trellis::FileId> file;
    if (looks < kFileLooks) {
      ++looks;
      file = trellis::file_id(path);
    }
    if (relative && !file) continue;
    if (file && !files.insert(*file).second) continue;
    kept.push_back({std::move(path), line.at});
  }
  return kept;
}

// The list as this run takes the file's text, at its start and before each
// write.
base::Result<std::vector<Played>> recent_for_run(std::string_view text) {
  if (std::optional<base::Result<std::vector<Line>>> plain = read_plain(text)) {
    if (!*plain) return std::unexpected(std::move(plain->error()));
    return newest_games(**plain);
  }
  base::Result<std::vector<Played>> list = recent_from_toml(text);
  if (!list) return list;
  std::vector<Line> lines;
  lines.reserve(list->size());
  for (const Played& p : *list) lines.push_back({p.path.native(), p.at});
  return newest_games(lines);
}

bool newer(const Played& a, const Played& b) { return a.at > b.at; }

// Whether the list's game at `listed` is the one at `path` (its file
// `file`): the same path, or another path to the same file.
bool same_game(const std::filesystem::path& listed, const std::filesystem::path& path,
               const std::optional<trellis::FileId>& file) {
  return trellis::same_path(listed, path) || (file && trellis::file_id(listed) == file);
}

}  // namespace

base::Result<std::vector<Played>> recent_from_toml(std::string_view text) {
  base::Result<toml::table> parsed = trellis::parse_toml(text, kMaxRecentBytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const toml::node* played = parsed->get("played");
  if (!played) return std::vector<Played>{};  // an empty list is written as an empty file
  if (!played->is_array()) return base::fail("\"played\" is not a list");
  std::vector<Played> list;
  for (const toml::node& node : *played->as_array()) {
    const toml::table* t = node.as_table();
    const toml::value<std::string>* p = t ? (*t)["path"].as_string() : nullptr;
    const toml::value<int64_t>* at = t ? (*t)["at"].as_integer() : nullptr;
    if (!p || !at) return base::fail(not_path_and_time(list.size()));
    list.push_back({std::filesystem::path(p->get()), at->get()});
  }
  return list;
}

base::Result<std::vector<Played>> recent_from_text(std::string_view text) {
  if (std::optional<base::Result<std::vector<Line>>> plain = read_plain(text)) {
    if (!*plain) return std::unexpected(std::move(plain->error()));
    std::vector<Played> list;
    list.reserve((*plain)->size());
    for (const Line& l : **plain) list.push_back({std::filesystem::path(l.path), l.at});
    return list;
  }
  return recent_from_toml(text);
}

RecentFile load_recent(const std::filesystem::path& path) {
  RecentFile out;
  if (auto list = trellis::load_shared_file<std::vector<Played>>(path, kMaxRecentBytes, recent_for_run, out.kept,
                                                                 out.left_in_place))
    out.list = std::move(*list);
  return out;
}

std::optional<std::vector<Played>> current_recent(const std::filesystem::path& path, const std::vector<Played>& known,
                                                  std::optional<trellis::ContentMark>& kept, bool& left_in_place) {
  return trellis::file_to_merge_over(path, kMaxRecentBytes, recent_for_run, known, kept, left_in_place);
}

std::vector<Played> read_recent(const std::filesystem::path& path) { return load_recent(path).list; }

std::string encode_recent(const std::vector<Played>& recent) {
  std::string text;
  for (const Played& e : recent) {
    const std::string& p = e.path.native();
    if (!trellis::is_valid_utf8(p)) continue;
    text += fmt::format("[[played]]\npath = {}\nat = {}\n\n", trellis::toml_string(p), e.at);
  }
  if (!text.empty()) text.pop_back();
  return text;
}

void note_recent(std::vector<Played>& recent, const std::filesystem::path& path, int64_t now) {
  const std::optional<trellis::FileId> file = trellis::file_id(path);
  std::erase_if(recent, [&](const Played& e) { return same_game(e.path, path, file); });
  recent.insert(recent.begin(), Played{path, now});
  if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
}

std::vector<Played> merge_recent(std::vector<Played> on_disk, const std::vector<Played>& started) {
  std::vector<std::optional<trellis::FileId>> files;
  files.reserve(started.size());
  for (const Played& s : started) files.push_back(trellis::file_id(s.path));
  std::erase_if(on_disk, [&](const Played& e) {
    for (std::size_t i = 0; i < started.size(); ++i)
      if (same_game(e.path, started[i].path, files[i])) return true;
    return false;
  });
  std::vector<Played> merged = started;
  merged.insert(merged.end(), on_disk.begin(), on_disk.end());
  // The game just started leads whatever the stored times say: a clock set
  // back, or entries stamped in the future, must not sort it out of the list.
  if (!merged.empty()) std::stable_sort(merged.begin() + 1, merged.end(), newer);
  if (merged.size() > kRecentLimit) merged.resize(kRecentLimit);
  return merged;
}

std::vector<std::filesystem::path> played_paths(const std::vector<Played>& recent) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(recent.size());
  for (const Played& p : recent) paths.push_back(p.path);
  return paths;
}

}  // namespace larkspire
