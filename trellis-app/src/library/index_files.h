// index.toml and systems.toml of the library's data folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/entry.h"
#include "library/paths.h"
#include "prefs/shared_files.h"

namespace trellis {

using SystemsMap = std::map<std::filesystem::path, std::string, PathLess>;

// Files of the data folder larger than this are not read, nor written:
// some 160,000 games at the 210 bytes a record takes with a short path,
// 100,000 with paths of 160 bytes. Reading an index of that size takes
// about 350 MB at its peak (ten times its text) while it becomes records.
inline constexpr uint64_t kMaxIndexFileBytes = 32ull << 20;

// index.toml or systems.toml as this run reads it.
template <class T>
struct DataFile {
  T value{};  // empty for a missing or unusable file
  // Of the bytes read, usable or not; none for a missing file or one that
  // could not be read.
  std::optional<ContentMark> stamp;
  // There but not usable, and not kept as ".bad": left as it is, never to
  // be written over this run.
  bool left = false;
};

// index.toml and systems.toml of the data folder; nothing for a missing
// file. A file that is there but cannot be used gives nothing and a warning
// that says what became of it: kept as "{name}.bad" when it could be read;
// else left as it is, with `left` set. Relative paths are taken against
// the current folder.
DataFile<std::vector<IndexEntry>> read_index_file(const std::filesystem::path& data_dir);
DataFile<SystemsMap> read_systems_file(const std::filesystem::path& data_dir);
// The file as it is now, for a write over it: what another instance left
// there; else `base` (the content this run last read or wrote) while it
// still holds the bytes this run last read or wrote (`seen`), when it is
// missing, or when it could not be used and was kept as ".bad". None when
// it is there but cannot be used, nor kept as ".bad": it is left as it is,
// with `left` set.
std::optional<std::vector<IndexEntry>> current_index(const std::filesystem::path& data_dir,
                                                     const std::vector<IndexEntry>& base,
                                                     const std::optional<ContentMark>& seen, bool& left);
std::optional<SystemsMap> current_systems(const std::filesystem::path& data_dir, const SystemsMap& base,
                                          const std::optional<ContentMark>& seen, bool& left);
// Their values alone.
std::vector<IndexEntry> load_index(const std::filesystem::path& data_dir, bool& left_in_place);
SystemsMap load_systems(const std::filesystem::path& data_dir, bool& left_in_place);

// The records of index.toml text, in file order.
base::Result<std::vector<IndexEntry>> read_index(std::string_view text);
// The text write_index stores. Records whose path is not UTF-8 are left
// out (TOML cannot hold them): one such path never stops the rest.
std::string format_index(const std::vector<IndexEntry>& records);
// Text that format_index or format_systems made, written as the data
// folder's file `name`; refused ("not writing {name}: {why}", and the file
// there stays) when it is past what the file's reader takes.
base::Result<void> write_data_file(const std::filesystem::path& data_dir, std::string_view name, std::string_view text);
base::Result<void> write_index(const std::vector<IndexEntry>& records, const std::filesystem::path& data_dir);

// The rows of systems.toml text, in file order.
base::Result<std::vector<Row>> read_systems(std::string_view text);
// Rows whose path is not UTF-8 are left out, as in format_index.
std::string format_systems(const SystemsMap& systems);
base::Result<void> write_systems(const SystemsMap& systems, const std::filesystem::path& data_dir);

// Another instance of the program may share the data folder (a game window
// beside a library window), so a write applies only what this run changed
// over the file as it is on disk then. `base` is the file's content as this
// run last read or wrote it, `mine` the run's records now, `disk` the file
// now. What this run changed wins: added play seconds are added to the
// file's, a later last-played time replaces an earlier one, a description
// it took replaces the file's, a record it added is added, one it removed
// is removed unless another instance has changed it since. Everything else
// is the file's, in the file's order, with this run's new records after.
std::vector<IndexEntry> merge_index(const std::vector<IndexEntry>& base, const std::vector<IndexEntry>& mine,
                                    std::vector<IndexEntry> disk);
// The same for systems rows: a row this run set or changed is set, one it
// removed is removed unless changed since, the rest are the file's.
SystemsMap merge_systems(const SystemsMap& base, const SystemsMap& mine, SystemsMap disk);

// The data folder held against the other instances of the program (a lock
// on the folder itself) while one reads, merges and writes its files.
// Created when missing. `file` is the one about to be written.
base::Result<FolderLock> lock_data_folder(const std::filesystem::path& data_dir, std::string_view file);

// The entries of the records whose files lie directly in one of `folders`,
// but for those the last scan did not list.
std::vector<LibraryEntry> entries_in_folders(const std::vector<IndexEntry>& records,
                                             const std::vector<std::filesystem::path>& folders);
bool in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// Plays saturate here: TOML integers are signed 64-bit.
inline constexpr uint64_t kMaxTomlInteger = static_cast<uint64_t>(INT64_MAX);

}  // namespace trellis
