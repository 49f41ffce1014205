/*
 * Reads the stored records, shows them at once as a sorted list of entries, and then lets a scan
 * thread and an art thread bring that list up to date. The threads share no members with the
 * library: update() drains their channels on the caller's thread and is where scan results and
 * pictures enter it. Changes gather in `index` and `systems`, and a save merges them over the
 * files on disk, with `index_base` and `systems_base` as the common ancestor. After new entries
 * are added, the list must be sorted again and art jobs queued, in the order open() and update()
 * follow.
 */
#include "library/library.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include "base/path_names.h"
#include "base/print.h"
#include "library/capture/art_thread.h"
#include "library/capture/capture_png.h"
#include "library/title.h"
#include "prefs/toml_read.h"
#include "text/utf8.h"

namespace trellis {

namespace {

using PathPositions = std::unordered_map<std::filesystem::path, size_t, PathHash, PathEqual>;

// First position of each path in a list.
template <class T, class GetPath>
PathPositions first_positions(const std::vector<T>& list, GetPath get) {
  PathPositions out;
  out.reserve(list.size());
  // try_emplace keeps the position already there, so for the paths a, b, a the map holds a at 0
  // and b at 1; a later duplicate is never the one looked up or updated.
  for (size_t i = 0; i < list.size(); ++i) out.try_emplace(std::filesystem::path(get(list[i])), i);
  return out;
}

int64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0, which most_recently_played takes as never played.
  return secs > 0 ? secs : 0;
}

// Linux takes at most 15 characters here and refuses a longer name; the result is ignored, so a
// name past that would simply not be set.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Saturates where TOML can still write it (signed 64-bit).
uint64_t add_seconds(uint64_t a, uint64_t b) {
  // `a` is clamped first so that the subtraction below cannot wrap. With `a` 5 below the limit and
  // `b` 10, only 5 is added and the sum is the limit itself.
  a = std::min(a, kMaxTomlInteger);
  return a + std::min(b, kMaxTomlInteger - a);
}

}  // namespace

GameLibrary GameLibrary::open(std::vector<std::filesystem::path> folders, std::optional<std::filesystem::path> data_dir,
                              std::shared_ptr<const GameSystem> system) {
  GameLibrary lib;
  lib.folders = std::move(folders);
  lib.data_dir = std::move(data_dir);
  lib.system = std::move(system);
  // Without a data folder the library starts empty, and both saves return at once.
  if (lib.data_dir) {
    DataFile<std::vector<IndexEntry>> index = read_index_file(*lib.data_dir);
    lib.index = std::move(index.value);
    lib.index_seen = index.stamp;
    lib.index_left = index.left;
    DataFile<SystemsMap> systems = read_systems_file(*lib.data_dir);
    lib.systems = std::move(systems.value);
    lib.systems_seen = systems.stamp;
    lib.systems_left = systems.left;
    // The bases start equal to what was read, so nothing is written until this run changes a
    // record or a row.
    lib.index_base = lib.index;
    lib.systems_base = lib.systems;
  }
  // The stored records fill the screen before the scan has sent anything; update() corrects them
  // as messages come in.
  lib.entries = entries_in_folders(lib.index, lib.folders);
  sort_library(lib.entries);
  most_recently_played(lib);

  auto [job_tx, job_rx] = make_channel<ArtJob>();
  auto [result_tx, result_rx] = make_channel<ArtResult>();
  std::optional<std::filesystem::path> captures;
  if (lib.data_dir) captures = *lib.data_dir / "captures";
  // A thread that cannot start costs only its own work: the library still opens, without new
  // pictures here or without a scan below.
  try {
    lib.art_thread_ = std::jthread([jobs = std::move(job_rx), results = std::move(result_tx), captures,
                                    system = lib.system](std::stop_token stop) mutable {
      name_thread("library-art");
      library_art_thread(std::move(jobs), std::move(results), std::move(captures), std::move(system), std::move(stop));
    });
  } catch (const std::system_error& e) {
    base::print(stderr, "warning: could not start the label-art thread: {}\n", e.what());
  }
  lib.art_jobs = std::move(job_tx);
  lib.art_results = std::move(result_rx);
  lib.queue_art_jobs();

  auto [scan_tx, scan_rx] = make_channel<ScanMessage>();
  PathSet system_paths;
  for (const auto& [path, text] : lib.systems) system_paths.insert(path);
  try {
    lib.scan_thread_ = std::jthread([folders = lib.folders, known = lib.index, paths = std::move(system_paths),
                                     system = lib.system, out = std::move(scan_tx)](std::stop_token stop) mutable {
      name_thread("library-scan");
      library_scan_thread(std::move(folders), std::move(known), std::move(paths), std::move(system), std::move(out),
                          std::move(stop));
    });
    // Set only once the thread runs, because the scan's Done message is what clears it in
    // update().
    lib.scanning = true;
  } catch (const std::system_error& e) {
    base::print(stderr, "warning: could not start the library scan: {}\n", e.what());
  }
  lib.scan_results = std::move(scan_rx);
  return lib;
}

// The threads' functions capture no pointer or reference to the library, so the object may move
// while they run.
GameLibrary::GameLibrary(GameLibrary&& o) noexcept = default;

// The threads of the library being replaced are ended before its members are overwritten. Each
// member is moved by hand, so a new one must be added to this list too. Changes the old library
// failed to write are lost here unless the new one took them over with keep_unsaved beforehand.
GameLibrary& GameLibrary::operator=(GameLibrary&& o) noexcept {
  if (this != &o) {
    close_and_join();
    folders = std::move(o.folders);
    data_dir = std::move(o.data_dir);
    index_base = std::move(o.index_base);
    systems_base = std::move(o.systems_base);
    index_seen = o.index_seen;
    systems_seen = o.systems_seen;
    index_left = o.index_left;
    systems_left = o.systems_left;
    unstorable = std::move(o.unstorable);
    entries = std::move(o.entries);
    index = std::move(o.index);
    systems = std::move(o.systems);
    system = std::move(o.system);
    last_played_path = std::move(o.last_played_path);
    listed_files = std::move(o.listed_files);
    art = std::move(o.art);
    queued_art = std::move(o.queued_art);
    scan_results = std::move(o.scan_results);
    art_jobs = std::move(o.art_jobs);
    art_results = std::move(o.art_results);
    scanning = o.scanning;
    revision = o.revision;
    index_failed_ = o.index_failed_;
    systems_failed_ = o.systems_failed_;
    scan_thread_ = std::move(o.scan_thread_);
    art_thread_ = std::move(o.art_thread_);
  }
  return *this;
}

// The thread members are declared last and so would be destroyed first, joining while the channels
// are still open; closing them explicitly beforehand lets a thread waiting on one end.
GameLibrary::~GameLibrary() { close_and_join(); }

void GameLibrary::close_and_join() {
  // Closing the channels ends a thread that waits for a job or sends a
  // message; the stop request ends one that is describing or capturing.
  scan_results.reset();
  art_jobs.reset();
  art_results.reset();
  for (auto* t : {&scan_thread_, &art_thread_}) {
    // A thread that never started, or was moved to another library, has nothing to join, and
    // join() on it would throw.
    if (!t->joinable()) continue;
    t->request_stop();
    t->join();
  }
}

// A linear search. The pointer is into the caller's list and is good only until that list is
// changed or sorted, as update() may do.
const LibraryEntry* find_entry_by_path(std::span<const LibraryEntry> entries, const std::filesystem::path& path) {
  for (const auto& e : entries)
    if (same_path(e.path, path)) return &e;
  return nullptr;
}

// The pointer is into the map: it survives the adding of other pictures, but update() overwrites
// the image in place when a newer one for the same path arrives.
const ArtImage* GameLibrary::art_for_path(const std::filesystem::path& path) const {
  if (art.empty()) return nullptr;
  const auto it = art.find(path);
  return it == art.end() ? nullptr : &it->second;
}

void most_recently_played(GameLibrary& lib) {
  const auto records = first_positions(lib.index, [](const IndexEntry& r) -> const std::string& { return r.path; });
  const LibraryEntry* best = nullptr;
  int64_t best_time = 0;
  for (const auto& e : lib.entries) {
    const auto it = records.find(e.path);
    if (it == records.end()) continue;
    const int64_t t = lib.index[it->second].last_played;
    // Only games with both an entry and a record count, and a time of 0 does not. On equal times
    // the later entry in the list wins.
    if (t > 0 && (!best || t >= best_time)) {
      best = &e;
      best_time = t;
    }
  }
  // The path is copied rather than the entry pointed to, so the result stays right when the
  // entries are sorted or moved afterwards.
  lib.last_played_path = best ? std::optional(best->path) : std::nullopt;
}

void sort_library(std::vector<LibraryEntry>& entries) {
  struct Key {
    std::string title, subtitle;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back({unicode_lower(e.title), unicode_lower(e.subtitle)});
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Positions are sorted instead of entries, so the lower-cased keys stay in step with the list
  // they were made from. Title decides first, then subtitle, then path: "Alpha" and "alpha" tie on
  // title and fall through to the next key.
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    if (const int c = keys[a].title.compare(keys[b].title); c != 0) return c < 0;
    if (const int c = keys[a].subtitle.compare(keys[b].subtitle); c != 0) return c < 0;
    return compare_paths(entries[a].path.native(), entries[b].path.native()) < 0;
  });
  std::vector<LibraryEntry> sorted;
  sorted.reserve(entries.size());
  // `order` holds each position once, so no entry is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

void GameLibrary::queue_art_jobs() {
  if (!art_jobs) return;
  for (const auto& e : entries) {
    // Each path is queued for capture once per library. An unreadable entry is not marked as
    // queued, so it gets its job if a later scan message makes it readable.
    if (e.unreadable || queued_art.contains(e.path)) continue;
    queued_art.insert(e.path);
    art_jobs->send(ArtJob{ArtJob::Capture{e.path, e.code}});
  }
}

std::filesystem::path GameLibrary::shown_path(const std::filesystem::path& path) const {
  // With nothing listed yet no lookup could succeed, so the file is not examined at all.
  if (listed_files.empty()) return path;
  const std::optional<FileId> file = file_id(path);
  if (!file) return path;
  const auto it = listed_files.find(*file);
  return it == listed_files.end() ? path : it->second;
}

// `listed_files` is not pruned when entries go, so an id found there may still have no entry; the
// result is then null as well.
const LibraryEntry* GameLibrary::entry_of_file(const FileId& file) const {
  const auto it = listed_files.find(file);
  return it == listed_files.end() ? nullptr : find_entry_by_path(entries, it->second);
}

// A game without a record gets one, even if it lies outside the library folders; such a game has
// no entry and so does not become the last played one.
void GameLibrary::record_play(const std::filesystem::path& played, uint64_t play_secs) {
  const int64_t now = unix_now();
  const std::filesystem::path path = shown_path(played);
  auto it = std::ranges::find_if(
      index, [&](const IndexEntry& r) { return same_path(std::string_view(r.path), std::string_view(path.native())); });
  if (it == index.end()) {
    IndexEntry r;
    const auto name = base::file_name(path.native());
    if (name) {
      // A file name may hold arbitrary bytes, so it is decoded and encoded again before it becomes
      // a title; where clean_title gives nothing, that text is used as it is.
      const std::string text = encode_utf8(decode_utf8(*name));
      const auto cleaned = clean_title(text);
      r.title = cleaned ? cleaned->title : text;
    }
    r.path = path.native();
    index.push_back(std::move(r));
    // push_back may have moved the vector's storage, so the iterator is taken anew.
    it = index.end() - 1;
  }
  it->played_secs = add_seconds(it->played_secs, play_secs);
  it->last_played = now;
  // Done before the save because save_index can return early, for instance without a data folder,
  // and the last played game must be right even then.
  most_recently_played(*this);
  save_index();
  // Refresh goes round `queued_art`, which would otherwise hold back a second job for the same
  // path.
  if (art_jobs) art_jobs->send(ArtJob{ArtJob::Refresh{path}});
}

void GameLibrary::retry_failed_writes() {
  if (index_failed_) save_index();
  if (systems_failed_) save_systems();
}

// Call this on the new library before it replaces `before`. The old library's base and records are
// merged over the records this one read, while this one's own base stays as read: the difference
// between the two is what makes the next save write.
void GameLibrary::keep_unsaved(const GameLibrary& before) {
  if (!data_dir || !before.data_dir || !same_path(*data_dir, *before.data_dir)) return;
  bool more = false;
  // A file this run must not write takes no changes over, since they could never be stored.
  if (before.index_failed_ && !index_left) {
    index = merge_index(before.index_base, before.index, std::move(index));
    // Marked as failed so that retry_failed_writes tries it even if no other save comes first.
    index_failed_ = more = true;
  }
  if (before.systems_failed_ && !systems_left) {
    systems = merge_systems(before.systems_base, before.systems, std::move(systems));
    systems_failed_ = true;
  }
  if (!more) return;
  // A game played only since the file was last written has a record now.
  entries = entries_in_folders(index, folders);
  sort_library(entries);
  most_recently_played(*this);
  queue_art_jobs();
}

// Lock, read the file again, merge, write, then take the merged result as both the records and the
// new base. `index` may be reordered and gain another instance's records, so positions and
// iterators into it do not outlive this call.
void GameLibrary::save_index() {
  if (!data_dir || index_left || index == index_base) return;
  for (const auto& r : index) unstorable.storable(std::filesystem::path(r.path), *data_dir / "index.toml");
  // A folder that cannot be locked (a file system without locks) is
  // written all the same: losing this run's changes is worse.
  const auto lock = lock_data_folder(*data_dir, "index.toml");
  // `lock` lives to the end of the function, so reading, merging and writing happen under one hold
  // of the folder. Only a wait given up because the program is quitting stops the save; the flag
  // leaves it to retry_failed_writes.
  if (!lock && FolderLock::quitting(lock.error())) {
    base::print(stderr, "warning: library index: {}\n", lock.error().full());
    index_failed_ = true;
    return;
  }
  auto disk = current_index(*data_dir, index_base, index_seen, index_left);
  if (!disk) return;
  // If the base has 100 played seconds, this run 160 and the file now 130, the 60 added here go on
  // top of the file's and the record becomes 190.
  std::vector<IndexEntry> merged = merge_index(index_base, index, std::move(*disk));
  const std::string text = format_index(merged);
  if (auto r = write_data_file(*data_dir, "index.toml", text); !r) {
    // Past what the file may hold: so it stays, whatever this run adds.
    index_left = !check_toml_shape(text, kMaxIndexFileBytes);
    base::print(stderr, "warning: library index: {}{}\n", r.error().full(),
                index_left ? "; the file there is kept as it is this run" : "");
    // Text past the limits would fail again, so it is not marked for a retry; any other failure
    // is.
    index_failed_ = !index_left;
    return;
  }
  index_failed_ = false;
  // The mark is of the text just written, so the next save can tell its own bytes from another
  // instance's.
  index_seen = content_mark(text);
  index_base = merged;
  index = std::move(merged);
  // The merge may have brought in later play times from another instance.
  most_recently_played(*this);
}

// The same steps as save_index, for the systems rows; a change to the order or the failure
// handling of one belongs in the other. Rows carry no play times, so the last played game need not
// be found again.
void GameLibrary::save_systems() {
  if (!data_dir || systems_left || systems == systems_base) return;
  for (const auto& [path, text] : systems) unstorable.storable(path, *data_dir / "systems.toml");
  // A folder that cannot be locked (a file system without locks) is
  // written all the same: losing this run's changes is worse.
  const auto lock = lock_data_folder(*data_dir, "systems.toml");
  if (!lock && FolderLock::quitting(lock.error())) {
    base::print(stderr, "warning: library systems: {}\n", lock.error().full());
    systems_failed_ = true;
    return;
  }
  auto disk = current_systems(*data_dir, systems_base, systems_seen, systems_left);
  if (!disk) return;
  SystemsMap merged = merge_systems(systems_base, systems, std::move(*disk));
  const std::string text = format_systems(merged);
  if (auto r = write_data_file(*data_dir, "systems.toml", text); !r) {
    systems_left = !check_toml_shape(text, kMaxIndexFileBytes);
    base::print(stderr, "warning: library systems: {}{}\n", r.error().full(),
                systems_left ? "; the file there is kept as it is this run" : "");
    systems_failed_ = !systems_left;
    return;
  }
  systems_failed_ = false;
  systems_seen = content_mark(text);
  systems_base = merged;
  systems = std::move(merged);
}

bool GameLibrary::merge_aliases(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& aliases) {
  const auto is = [](const IndexEntry& r, const std::filesystem::path& p) {
    return same_path(std::string_view(r.path), std::string_view(p.native()));
  };
  bool merged = false;
  for (const auto& [from, to] : aliases) {
    if (same_path(from, to)) continue;
    const auto kept = std::ranges::find_if(index, [&](const IndexEntry& r) { return is(r, to); });
    // Without a record for the listed file there is nothing to fold into, and the alias's record
    // stays with its play time.
    if (kept == index.end()) continue;
    uint64_t secs = kept->played_secs;
    int64_t last = kept->last_played;
    bool found = false;
    // Every record under the alias is summed before any is erased, since erasing invalidates
    // `kept`. A kept record of 100 seconds last played at 2000 and an alias of 50 at 3000 become
    // 150 seconds at 3000.
    for (const IndexEntry& r : index) {
      if (!is(r, from)) continue;
      secs = add_seconds(secs, r.played_secs);
      last = std::max(last, r.last_played);
      found = true;
    }
    if (!found) continue;
    kept->played_secs = secs;
    kept->last_played = last;
    std::erase_if(index, [&](const IndexEntry& r) { return is(r, from); });
    merged = true;
  }
  return merged;
}

// Entries are appended out of order while messages are drained, and sorted once at the end. The
// index is saved only when the scan is done, not for each message.
void GameLibrary::update() {
  bool changed = false;
  if (scan_results) {
    std::optional<ScanMessage::Done> done;
    // Built at the first entry message of a call and then kept up to date, so a long batch does
    // not search the lists for each game. The positions hold because the loop only replaces or
    // appends; erasing waits until after it.
    std::optional<PathPositions> index_pos, entry_pos;
    for (;;) {
      auto msg = scan_results->try_recv();
      if (!msg) break;
      if (auto* d = std::get_if<ScanMessage::Done>(&msg->value)) {
        done = std::move(*d);
        break;
      }
      auto& [entry, system_text, file] = std::get<ScanMessage::Entry>(msg->value);
      if (file) listed_files.insert_or_assign(*file, entry.path);
      if (system_text) {
        auto [row, inserted] = systems.try_emplace(entry.path);
        if (row->second != *system_text) {
          row->second = *system_text;
          changed = true;
        }
      }
      if (!index_pos)
        index_pos = first_positions(index, [](const IndexEntry& r) -> const std::string& { return r.path; });
      if (const auto it = index_pos->find(entry.path); it != index_pos->end()) {
        // This does not set `changed`: the screen shows entries, and save_index finds changed
        // records itself by comparing with the base.
        index[it->second].assign_from(entry);
      } else {
        IndexEntry r;
        r.assign_from(entry);
        index_pos->try_emplace(entry.path, index.size());
        index.push_back(std::move(r));
      }
      if (!entry_pos)
        entry_pos =
            first_positions(entries, [](const LibraryEntry& e) -> const std::filesystem::path& { return e.path; });
      if (const auto it = entry_pos->find(entry.path); it != entry_pos->end()) {
        if (!(entries[it->second] == entry)) {
          // The entry is moved from here, so the listed file, the system row and the record must
          // have taken what they need above.
          entries[it->second] = std::move(entry);
          changed = true;
        }
      } else {
        entry_pos->try_emplace(entry.path, entries.size());
        entries.push_back(std::move(entry));
        changed = true;
      }
    }
    if (done) {
      scan_results.reset();
      scanning = false;
      const PathSet listed(done->paths.begin(), done->paths.end());
      const auto before = entries.size();
      // Entries go whenever the scan did not list them, whereas records below go only under
      // stricter conditions, so a game can vanish from view and keep its play time.
      std::erase_if(entries, [&](const LibraryEntry& e) { return !listed.contains(e.path); });
      if (entries.size() != before) changed = true;
      // Must come before the unlisted pass: an alias's play time has to reach the listed file's
      // record before the alias could be marked as missing.
      if (merge_aliases(done->aliases)) changed = true;
      // Only folders read to the end tell which files are missing; the
      // records of a folder that could not be read keep their play times.
      // A missing file may only be away (a drive not mounted, a link the
      // scan passes over): a record with the player's time in it stays,
      // not shown, until a scan lists its file again.
      for (IndexEntry& r : index) {
        const std::filesystem::path p(r.path);
        if (!listed.contains(p) && in_folders(p, done->listed_folders)) r.unlisted = true;
      }
      std::erase_if(index, [](const IndexEntry& r) { return r.unlisted && !r.has_play(); });
      const PathSet recorded = [&] {
        PathSet s;
        for (const auto& r : index) s.insert(std::filesystem::path(r.path));
        return s;
      }();
      // Runs after records were erased, so that the rows of games dropped just now go with them.
      std::erase_if(systems, [&](const auto& row) { return !recorded.contains(row.first); });
      save_index();
      save_systems();
    }
    // A finished scan counts even when no entry changed, since `scanning` has changed.
    if (changed || done) ++revision;
    if (changed) {
      most_recently_played(*this);
      sort_library(entries);
      queue_art_jobs();
    }
  }
  if (art_results) {
    for (;;) {
      auto result = art_results->try_recv();
      if (!result) break;
      // A later picture for a path replaces the earlier one, which is how a Refresh after a play
      // shows up.
      art.insert_or_assign(std::move(result->path), std::move(result->image));
      ++revision;
    }
  }
}

}  // namespace trellis
