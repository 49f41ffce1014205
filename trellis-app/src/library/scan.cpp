/*
 * Lists game files folder by folder and turns them into a stream of entries closed by one Done
 * message. All folders are listed before anything is sent; then unchanged files go out from their
 * known records, the others are described one by one, and leftover records are matched to listed
 * files by FileId. The later steps hold pointers into `known` and pointers and indexes into
 * `files`, so neither vector may change once listing is over. library_order is separate and serves
 * sorting.
 */
#include "library/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "base/path_names.h"
#include "library/title.h"
#include "text/utf8.h"

namespace trellis {

namespace {

bool has_game_extension(std::string_view name, const std::vector<std::string>& extensions) {
  const auto ext = base::extension(name);
  if (!ext) return false;
  // The extension must be UTF-8 to match.
  if (encode_utf8(decode_utf8(*ext)) != *ext) return false;
  // Only the file's extension is lower-cased, so an entry of `extensions` holding a capital letter
  // would never match.
  const std::string lower = base::ascii_lower(*ext);
  return std::ranges::find(extensions, lower) != extensions.end();
}

// Returns a view into `s`, so the caller must copy it before `s` goes away. The cut is found in
// code points and measured in bytes: " é " gives start 1 and length 2.
std::string_view trim_space(std::string_view s) {
  std::u32string t = decode_utf8(s);
  size_t a = 0, b = t.size();
  while (a < b && is_unicode_space(t[a])) ++a;
  while (b > a && is_unicode_space(t[b - 1])) --b;
  // Map back to byte offsets of the (valid) UTF-8 text.
  size_t start = encode_utf8(std::u32string_view(t).substr(0, a)).size();
  size_t len = encode_utf8(std::u32string_view(t).substr(a, b - a)).size();
  return s.substr(start, len);
}

}  // namespace

FolderListing list_game_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions) {
  FolderListing out;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return out;
  // On success the stream owns `dfd`, and closedir closes it; only when this fails must it be
  // closed by hand. Until then fstatat can go on using it.
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return out;
  }
  bool complete = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for the error, so
    // it has to be cleared before each call for the test below to tell them apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Some file systems don't report a type; those entries pass here and are settled by the
    // fstatat check.
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
    if (!has_game_extension(name, extensions)) continue;
    struct stat st {};
    // Not following links: a link swapped in after readdir is still skipped.
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out.files.push_back(ListedFile{
        .path = folder / std::string(name),
        .size = static_cast<uint64_t>(st.st_size),
        .mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0,
        .file = FileId{st.st_dev, st.st_ino},
    });
  }
  ::closedir(dir);
  // readdir gives no useful order. Sorting makes the listing repeatable, and with it which of two
  // hard links in a folder is met first.
  std::ranges::stable_sort(out.files, PathLess{}, &ListedFile::path);
  out.complete = complete;
  return out;
}

void library_scan_thread(std::vector<std::filesystem::path> folders, std::vector<IndexEntry> known,
                         PathSet system_paths, std::shared_ptr<const GameSystem> system, Sender<ScanMessage> out,
                         std::stop_token stop) {
  const std::vector<std::string> extensions = system->extensions();
  std::vector<ListedFile> files;
  std::vector<std::filesystem::path> listed_folders;
  // One file, one game: the same file reached again is passed over.
  std::unordered_map<FileId, std::size_t, FileIdHash> listed_at;
  for (const auto& folder : folders) {
    // Each early return in this function leaves before Done is sent, so a scan cut short never
    // passes for a full list.
    if (stop.stop_requested()) return;
    FolderListing listing = list_game_files(folder, extensions);
    if (listing.complete) listed_folders.push_back(folder);
    // The map stores the index the file is about to take in `files`. A repeat keeps the earlier
    // index and is dropped. Indexes survive the vector's growth, where pointers would not.
    for (auto& f : listing.files)
      if (listed_at.try_emplace(f.file, files.size()).second) files.push_back(std::move(f));
  }

  std::unordered_map<std::filesystem::path, const IndexEntry*, PathHash, PathEqual> lookup;
  // When two records name the same path, the later one wins.
  for (const auto& r : known) lookup.insert_or_assign(std::filesystem::path(r.path), &r);

  ScanMessage::Done done;
  done.listed_folders = std::move(listed_folders);
  done.paths.reserve(files.size());
  for (const auto& f : files) done.paths.push_back(f.path);

  // Files that need scan_rom are put aside, so the unchanged ones are all sent before the first
  // such call.
  std::vector<const ListedFile*> to_describe;
  for (const auto& f : files) {
    const auto it = lookup.find(f.path);
    // A reused entry carries no system text, so besides equal size and mtime its path must already
    // be in `system_paths`; otherwise the file is described again.
    const bool reuse = it != lookup.end() && it->second->size == f.size &&
                       static_cast<uint64_t>(it->second->mtime) == f.mtime && system_paths.contains(f.path);
    if (!reuse) {
      to_describe.push_back(&f);
      continue;
    }
    if (!out.send(ScanMessage{ScanMessage::Entry{LibraryEntry::from_index(*it->second), std::nullopt, f.file}})) return;
  }

  for (const ListedFile* f : to_describe) {
    if (stop.stop_requested()) return;
    const auto name = base::file_name(f->path.native());
    const std::string name_text = name ? encode_utf8(decode_utf8(*name)) : std::string();
    const auto cleaned = clean_title(name_text);

    std::pair<RomInfo, std::string> scanned;
    // An exception leaving the thread's body would end the process, so a file that makes scan_rom
    // throw becomes an unreadable entry and the scan goes on.
    try {
      scanned = system->scan_rom(f->path);
    } catch (...) {
      RomInfo failed;
      failed.unreadable = "the file could not be decoded";
      scanned = {std::move(failed), std::string()};
    }
    const RomInfo& info = scanned.first;

    LibraryEntry e;
    e.path = f->path;
    e.size = f->size;
    e.mtime = f->mtime;
    e.rom_len = info.rom_len;
    // Stays empty for an unreadable file but is still sent as a present value, which marks the
    // entry as freshly described.
    std::string system_text;
    if (info.unreadable) {
      e.title = name_text;
      e.save = "none";
      e.unreadable = info.unreadable;
      e.version = 0;
    } else {
      if (cleaned) {
        e.title = cleaned->title;
        e.subtitle = cleaned->subtitle;
      } else {
        // Reached when cleaning leaves nothing: "(En).gba" has only a dropped tag, so its stem
        // "(En)" becomes the title.
        e.title = std::string(trim_space(info.stem));
      }
      e.code = info.code;
      e.save = info.save;
      e.version = info.version;
      system_text = scanned.second;
    }
    if (!out.send(ScanMessage{ScanMessage::Entry{std::move(e), std::move(system_text), f->file}})) return;
  }

  // Records kept under another path to a listed file: a game played through
  // a linked folder, or a library folder reached another way before.
  const PathSet listed(done.paths.begin(), done.paths.end());
  for (const auto& r : known) {
    if (stop.stop_requested()) return;
    const std::filesystem::path path(r.path);
    if (listed.contains(path)) continue;
    const std::optional<FileId> id = file_id(path);
    if (!id) continue;
    // The paths in `files` are still intact here because `done.paths` received copies.
    if (const auto at = listed_at.find(*id); at != listed_at.end())
      done.aliases.emplace_back(path, files[at->second].path);
  }
  out.send(ScanMessage{std::move(done)});
}

// Falling back to the path means two entries tie only if their paths are equal as well, which
// keeps the order of games with the same title stable from one sort to the next.
bool library_order(const LibraryEntry& a, const LibraryEntry& b) {
  if (const int c = unicode_lower(a.title).compare(unicode_lower(b.title)); c != 0) return c < 0;
  if (const int c = unicode_lower(a.subtitle).compare(unicode_lower(b.subtitle)); c != 0) return c < 0;
  return compare_paths(a.path.native(), b.path.native()) < 0;
}

}  // namespace trellis
