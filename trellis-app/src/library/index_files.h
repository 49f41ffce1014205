// index.toml and systems.toml of the library's data folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/entry.h"
#include "library/paths.h"

namespace trellis {

using SystemsMap = std::map<std::filesystem::path, std::string, PathLess>;

// Files of the data folder larger than this are not read, nor written:
// about 150,000 games of 200-byte records (a record is about that with a
// path in a home folder), 80,000 with paths twice as long. Reading one of
// that size keeps a tree of some 250 MB while it is turned into records.
inline constexpr uint64_t kMaxIndexFileBytes = 32ull << 20;

// index.toml and systems.toml of the data folder; nothing for a missing
// file. A file that is there but cannot be used gives nothing and a warning
// that says what became of it: kept as "{name}.bad" when it could be read;
// else left as it is, with `left_in_place` set, and must not be written over.
std::vector<IndexEntry> load_index(const std::filesystem::path& data_dir, bool& left_in_place);
SystemsMap load_systems(const std::filesystem::path& data_dir, bool& left_in_place);

// The records of index.toml text, in file order.
base::Result<std::vector<IndexEntry>> read_index(std::string_view text);
// The text write_index stores. Records whose path is not UTF-8 are left
// out (TOML cannot hold them): one such path never stops the rest.
std::string format_index(const std::vector<IndexEntry>& records);
base::Result<void> write_index(const std::vector<IndexEntry>& records, const std::filesystem::path& data_dir);

// The rows of systems.toml text, in file order.
base::Result<std::vector<Row>> read_systems(std::string_view text);
// Rows whose path is not UTF-8 are left out, as in format_index.
std::string format_systems(const SystemsMap& systems);
base::Result<void> write_systems(const SystemsMap& systems, const std::filesystem::path& data_dir);

// The entries of the records whose files lie directly in one of `folders`.
std::vector<LibraryEntry> entries_in_folders(const std::vector<IndexEntry>& records,
                                             const std::vector<std::filesystem::path>& folders);
bool in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// Plays saturate here: TOML integers are signed 64-bit.
inline constexpr uint64_t kMaxTomlInteger = static_cast<uint64_t>(INT64_MAX);

}  // namespace trellis
