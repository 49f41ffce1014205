// The game library: the games of a set of library folders as the library
// screen shows them, kept current by a scan thread and given pictures by an
// art thread. Everything here runs on the main thread; the threads get
// copies of their inputs and talk back only through channels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/channel.h"
#include "library/entry.h"
#include "library/index_files.h"
#include "library/messages.h"
#include "library/scan.h"
#include "library/system.h"
#include "prefs/files.h"

namespace trellis {

struct GameLibrary {
  std::vector<std::filesystem::path> folders;
  std::optional<std::filesystem::path> data_dir;
  std::vector<LibraryEntry> entries;  // always in library order
  std::vector<IndexEntry> index;      // every record of index.toml
  SystemsMap systems;
  // The two files as this run last read or wrote them. Another instance may
  // write them meanwhile: a write applies what this run changed since over
  // the file as it is then (merge_index, merge_systems).
  std::vector<IndexEntry> index_base;
  SystemsMap systems_base;
  std::optional<ContentMark> index_seen, systems_seen;
  // index.toml or systems.toml is left as it is and not written this run:
  // it was there but could not be read (or kept as ".bad"), or this run's
  // records grew past what it may hold. The library screen says so.
  bool index_left = false;
  bool systems_left = false;
  UnstorablePaths unstorable;
  std::shared_ptr<const GameSystem> system;
  std::optional<std::filesystem::path> last_played_path;
  // The files this library's scan listed, each with the path it is shown
  // under: another path to one of them (through a linked folder) is the
  // same game.
  std::unordered_map<FileId, std::filesystem::path, FileIdHash> listed_files;
  std::unordered_map<std::filesystem::path, ArtImage, PathHash, PathEqual> art;
  PathSet queued_art;
  std::optional<Receiver<ScanMessage>> scan_results;
  std::optional<Sender<ArtJob>> art_jobs;
  std::optional<Receiver<ArtResult>> art_results;
  bool scanning = false;
  // Counts the updates that changed the entries or their pictures.
  uint64_t revision = 0;

  // Never fails; problems are warnings on standard error.
  static GameLibrary open(std::vector<std::filesystem::path> folders, std::optional<std::filesystem::path> data_dir,
                          std::shared_ptr<const GameSystem> system);

  GameLibrary() = default;
  GameLibrary(GameLibrary&&) noexcept;
  GameLibrary& operator=(GameLibrary&&) noexcept;
  // Closes the channels, then stops and joins the threads: a scan stops at
  // its next file, a running capture at its next frame.
  ~GameLibrary();

  // Merges what the threads sent since the last call; never waits.
  void update();
  const ArtImage* art_for_path(const std::filesystem::path& path) const;
  void queue_art_jobs();
  // The path the game at `path` is shown under: the listed path of its file
  // when the scan listed that under another path, else `path` itself.
  std::filesystem::path shown_path(const std::filesystem::path& path) const;
  // The entry of a file the scan listed; none for any other.
  const LibraryEntry* entry_of_file(const FileId& file) const;
  // Adds a finished session's seconds to the game's record and saves the
  // index: the record the library shows for its file, whatever path the
  // game was started by.
  void record_play(const std::filesystem::path& path, uint64_t play_secs);
  // Writes index.toml and systems.toml again where a write of them failed
  // this run (a full disk, another instance's lock given up on a signal):
  // the program's end tries them once more.
  void retry_failed_writes();
  // Takes over what a library this one replaces could not write: its
  // changes to the two files since it last wrote them, applied over these
  // as read, to be written by this library's next save of them.
  void keep_unsaved(const GameLibrary& before);

 private:
  // Each writes its file only when this run changed it since it last read
  // or wrote it, with the data folder held against the other instances.
  void save_index();
  void save_systems();
  // Folds the records of `aliases` (another path to a listed file) into the
  // listed file's record: its play seconds added, the later last-played
  // time kept. True when a record went.
  bool merge_aliases(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& aliases);
  void close_and_join();
  // A save of the file failed, and its changes wait for the next one.
  bool index_failed_ = false;
  bool systems_failed_ = false;
  std::jthread scan_thread_;
  std::jthread art_thread_;
};

const LibraryEntry* find_entry_by_path(std::span<const LibraryEntry> entries, const std::filesystem::path& path);
void most_recently_played(GameLibrary& library);
// Stable sort by `library_order`, lower-casing each text once.
void sort_library(std::vector<LibraryEntry>& entries);

}  // namespace trellis
