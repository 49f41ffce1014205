// The "library-scan" thread: lists the library folders once, reuses what
// the index knows about unchanged files, describes the others and sends
// every game to the library, ending with the list of all files found.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "library/channel.h"
#include "library/entry.h"
#include "library/messages.h"
#include "library/paths.h"
#include "library/system.h"
#include "prefs/files.h"

namespace trellis {

using PathSet = std::unordered_set<std::filesystem::path, PathHash, PathEqual>;

// One game file of a folder listing.
struct ListedFile {
  std::filesystem::path path;
  uint64_t size = 0;
  uint64_t mtime = 0;  // Unix seconds, 0 before 1970
  FileId file;
};

struct FolderListing {
  std::vector<ListedFile> files;  // in path order
  bool complete = false;          // false when the folder could not be read to the end
};

// The plain files directly in `folder` whose extension is one of
// `extensions` (ASCII case ignored). Symbolic links, folders, FIFOs,
// devices and sockets are skipped.
FolderListing list_game_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions);

// The thread's body. Ends early, quietly, when a send fails or `stop` is
// requested. A file is listed once, however many folders reach it (a
// folder and a link to it both library folders): where it is met first.
// Known records of files it did not list that lead to a file it listed
// (the same file through a linked folder) are named in `Done::aliases`.
void library_scan_thread(std::vector<std::filesystem::path> folders, std::vector<IndexEntry> known,
                         PathSet system_paths, std::shared_ptr<const GameSystem> system, Sender<ScanMessage> out,
                         std::stop_token stop);

// True when `a` sorts before `b`: lower-cased titles, lower-cased
// subtitles, then paths component by component.
bool library_order(const LibraryEntry& a, const LibraryEntry& b);

}  // namespace trellis
