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

// Files of the data folder larger than this are not read: the library never
// holds anything near it, and a huge file would only cost memory.
inline constexpr uint64_t kMaxIndexFileBytes = 64ull << 20;

// The records of index.toml text, in file order.
base::Result<std::vector<IndexEntry>> read_index(std::string_view text);
// The text write_index stores.
std::string format_index(const std::vector<IndexEntry>& records);
base::Result<void> write_index(const std::vector<IndexEntry>& records, const std::filesystem::path& data_dir);

// The rows of systems.toml text, in file order.
base::Result<std::vector<Row>> read_systems(std::string_view text);
// Never fails: a missing file is an empty map; a broken one is warned about.
SystemsMap load_systems(const std::filesystem::path& data_dir);
std::string format_systems(const SystemsMap& systems);
base::Result<void> write_systems(const SystemsMap& systems, const std::filesystem::path& data_dir);

// The entries of the records whose files lie directly in one of `folders`.
std::vector<LibraryEntry> entries_in_folders(const std::vector<IndexEntry>& records,
                                             const std::vector<std::filesystem::path>& folders);
bool in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// A regular file's bytes as text, refusing other kinds of file (a FIFO would
// block the reader), files beyond `max_bytes` and text that is not UTF-8.
base::Result<std::string> read_small_text_file(const std::filesystem::path& path, uint64_t max_bytes);

// Plays saturate here: TOML integers are signed 64-bit.
inline constexpr uint64_t kMaxTomlInteger = static_cast<uint64_t>(INT64_MAX);

}  // namespace trellis
