// Files that every running instance of the program reads and writes
// (settings.toml, recent.toml, the library's index). A save holds the
// folder's lock while it reads the file as it is now, lays this run's own
// changes over it and writes it, so that nothing another instance saved
// meanwhile is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "prefs/files.h"
#include "prefs/write_atomic.h"

namespace trellis {

// How every shared file is written. A player may keep them in a dotfiles or
// synced folder and link them in: a link at the name is followed, the file
// it leads to replaced in its own folder, and the link stays. The lock is
// still the folder's that holds the name, the one every instance takes.
inline constexpr WriteOptions kSharedFileWrite{.links = LinkAtTarget::Follow, .mode = std::nullopt};

// A lock on a folder that one process at a time holds, until the record
// goes. It is taken on the folder itself, so no lock file is left beside
// the user's files.
class FolderLock {
 public:
  // Waits until no other process holds the folder's lock, saying on
  // standard error, once a wait has lasted a second, that another instance
  // is writing and this one waits to write `file` (a name in the folder).
  // A quit signal (quit_signals.h) pending during the wait ends it with an
  // error that quitting() tells apart: the run is ending, and the file is
  // left to the other instance.
  static base::Result<FolderLock> take(const std::filesystem::path& folder, std::string_view file);
  static bool quitting(const base::Error& error);

  FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file's bytes told apart from any other content by their size and a
// digest: whether another instance has written the file since this run
// read it, or whether content already kept as ".bad" is met again.
struct ContentMark {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const ContentMark&) const = default;
};
ContentMark content_mark(std::string_view bytes);

// A shared file read for use, and again before each save: `parse` turns
// its bytes into a T or says why it cannot. A missing file gives none,
// silently. Unusable content that is the same as `kept` (already kept as
// ".bad") gives none silently too; other unusable content goes through
// set_aside (`left_in_place` set when it says so), and `kept` becomes its
// mark when it was kept.
template <class T, class Parse>
std::optional<T> load_shared_file(const std::filesystem::path& file, std::uint64_t max_bytes, Parse parse,
                                  std::optional<ContentMark>& kept, bool& left_in_place) {
  auto bytes = read_file(file, max_bytes);
  if (!bytes) {
    if (!bytes.error().missing()) left_in_place = set_aside(file, bytes.error().reason, nullptr);
    return std::nullopt;
  }
  base::Result<T> parsed = parse(std::string_view(*bytes));
  if (parsed) return std::move(*parsed);
  const ContentMark mark = content_mark(*bytes);
  if (kept == mark) return std::nullopt;
  left_in_place = set_aside(file, parsed.error().full(), &*bytes);
  if (!left_in_place) kept = mark;
  return std::nullopt;
}

// The file as it is now, for a save that lays this run's changes over it.
// `known` is its content as this run last read or wrote it, and stands in
// for it wherever the disk holds nothing newer to keep: bytes that are still
// `seen` (those this run last read or wrote), a file that is gone (or its
// folder), and unusable content, once kept as ".bad" as load_shared_file
// keeps it. So nothing that happens on disk brings the defaults back: such a
// save writes this run's whole view. None only for a file that is there but
// left as it is (`left_in_place` set), never to be written over.
template <class T, class Parse>
std::optional<T> file_to_merge_over(const std::filesystem::path& file, std::uint64_t max_bytes, Parse parse,
                                    const T& known, std::optional<ContentMark>& kept, bool& left_in_place,
                                    const std::optional<ContentMark>& seen = std::nullopt) {
  auto bytes = read_file(file, max_bytes);
  if (!bytes) {
    if (bytes.error().missing()) return known;
    left_in_place = set_aside(file, bytes.error().reason, nullptr);
    return std::nullopt;
  }
  const ContentMark mark = content_mark(*bytes);
  if (seen == mark) return known;
  base::Result<T> parsed = parse(std::string_view(*bytes));
  if (parsed) return std::move(*parsed);
  if (kept != mark) {
    left_in_place = set_aside(file, parsed.error().full(), &*bytes);
    if (left_in_place) return std::nullopt;
    kept = mark;
  }
  return known;
}

// Why `text` could not be read back by a reader that takes at most
// `max_bytes` and parses it as TOML; none when it can. A writer says so
// and writes nothing rather than leave a file its own reader refuses.
std::optional<std::string> unreadable_when_written(std::string_view text, std::uint64_t max_bytes);

}  // namespace trellis
