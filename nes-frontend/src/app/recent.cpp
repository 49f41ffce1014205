#include "app/recent.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/path_names.h"
#include "library/paths.h"
#include "prefs/files.h"
#include "prefs/toml_read.h"
#include "prefs/toml_writer.h"

namespace larkspire {

base::Result<std::vector<Played>> recent_from_text(std::string_view text) {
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
    if (!p || !at) return base::fail(fmt::format("entry {} is not a path and a time", list.size() + 1));
    list.push_back({std::filesystem::path(p->get()), at->get()});
  }
  return list;
}

namespace {

bool newer(const Played& a, const Played& b) { return a.at > b.at; }

bool game_there(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

// The list as this run takes the file's text, at its start and before each
// write: newest first, at most 30. A game this run cannot see stays: its
// drive may only be away, and the next write would drop it for good.
base::Result<std::vector<Played>> recent_for_run(std::string_view text) {
  base::Result<std::vector<Played>> list = recent_from_text(text);
  if (!list) return list;
  // An entry written relative (by an older version) named a game under the
  // folder that run started in, which is not known: taken against this
  // run's, and kept only when a game is there.
  std::vector<Played> kept;
  kept.reserve(list->size());
  for (Played& e : *list) {
    if (e.path.is_relative()) {
      e.path = base::absolute_path(e.path);
      if (!game_there(e.path)) continue;
    }
    kept.push_back(std::move(e));
  }
  *list = std::move(kept);
  std::stable_sort(list->begin(), list->end(), newer);
  // One game once, at its newest: a list edited by hand, or written by an
  // older version, may name it twice or under another spelling ("//",
  // "/./"), and each would take one of the places.
  std::vector<Played> once;
  once.reserve(list->size());
  for (Played& e : *list)
    if (std::none_of(once.begin(), once.end(), [&](const Played& o) { return trellis::same_path(o.path, e.path); }))
      once.push_back(std::move(e));
  *list = std::move(once);
  if (list->size() > kRecentLimit) list->resize(kRecentLimit);
  return list;
}

}  // namespace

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
  std::erase_if(recent, [&](const Played& e) { return trellis::same_path(e.path, path); });
  recent.insert(recent.begin(), Played{path, now});
  if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
}

std::vector<Played> merge_recent(std::vector<Played> on_disk, const std::vector<Played>& started) {
  std::erase_if(on_disk, [&](const Played& e) {
    return std::any_of(started.begin(), started.end(),
                       [&](const Played& s) { return trellis::same_path(s.path, e.path); });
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
