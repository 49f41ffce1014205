// The messages between the library and its scan and art threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "library/entry.h"
#include "library/system.h"
#include "prefs/files.h"

namespace trellis {

// Scan thread to library.
struct ScanMessage {
  struct Entry {
    LibraryEntry entry;
    // Present when the file was described afresh.
    std::optional<std::string> system;
    // The file the entry's path leads to.
    std::optional<FileId> file;
  };
  // The scan's last message.
  struct Done {
    std::vector<std::filesystem::path> paths;  // every file listed, in listing order
    // The library folders that were listed to the end; only their missing
    // files count as gone (a folder that can't be read keeps its records).
    std::vector<std::filesystem::path> listed_folders;
    // Known records whose paths lead to a file listed under another path
    // (a linked folder, a hard link): the record's path, then the listed one.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> aliases;
  };
  std::variant<Entry, Done> value;
};

// Library to art thread.
struct ArtJob {
  struct Capture {
    std::filesystem::path path;
    std::string code;
  };
  // Sent when a game session ended: its save states may have changed.
  struct Refresh {
    std::filesystem::path path;
  };
  std::variant<Capture, Refresh> value;
};

struct ArtResult {
  std::filesystem::path path;
  ArtImage image;
};

}  // namespace trellis
