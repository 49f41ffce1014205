// Reading the program's files, which may be anything a user or a download
// left at their names: only regular files, never blocking on a FIFO, never
// more than the caller's cap; and keeping a file that cannot be used as
// "{name}.bad" (or a numbered copy) beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace trellis {

// Why a file could not be read.
struct ReadError {
  // Missing: nothing at the path (a dangling link included), the normal
  // first run. Unreadable: something is there but could not be read whole
  // (no permission, not a regular file, larger than the cap, an I/O
  // error); whatever it holds must be kept.
  enum class Kind : std::uint8_t { Missing, Unreadable };
  Kind kind = Kind::Missing;
  std::string reason;  // the system's message, or what was refused

  bool missing() const { return kind == Kind::Missing; }
};

// A regular file opened for reading, closed with the record.
struct InputFile {
  int fd = -1;
  std::uint64_t size = 0;

  InputFile() = default;
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `want` bytes from the current position; fewer when the file ends
  // first (it may have shrunk since it was opened).
  std::expected<std::string, ReadError> read(std::size_t want);
};

// Whether a read follows a symbolic link at the file's own name. Files
// beside a ROM do not: a link there, dangling or not, is Unreadable with
// kLinkNotFollowed as its reason, and is kept as it is.
enum class LinkAtPath : std::uint8_t { Follow, Refuse };

inline constexpr std::string_view kLinkNotFollowed = "a link, not followed";
// Why a folder, a device or a pipe at a file's name is not read or replaced.
inline constexpr std::string_view kNotAFile = "not a regular file";

// Opens without following the file's kind on trust: the open cannot block
// (a FIFO at the name), and anything but a regular file is refused.
std::expected<InputFile, ReadError> open_input(const std::filesystem::path& path,
                                               LinkAtPath links = LinkAtPath::Follow);

// The whole file, refused when it is larger than `max_bytes`.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                LinkAtPath links = LinkAtPath::Follow);

// How many copies of one file keep_bad_copy keeps: "{file}.bad", then
// "{file}.bad.2" up to "{file}.bad.10".
inline constexpr int kBadCopies = 10;

// A copy beside a file whose content could not be used, so that nothing of
// it is lost when the file is next written. A copy already kept is never
// overwritten: the first free name of "{file}.bad", "{file}.bad.2", ...
// "{file}.bad.{kBadCopies}" gets `bytes`, through write_atomic, with the
// file's own permissions; a copy holding these very bytes already keeps
// them. A link at one of the names is none of ours: it is replaced, never
// followed. Fails when every name holds another copy. Returns the copy's path.
base::Result<std::filesystem::path> keep_bad_copy(const std::filesystem::path& file, std::string_view bytes);

// A file that is there but cannot be used: says so on standard error,
// "warning: ignoring {file}: {reason}; {what became of it}". One whose
// `bytes` were read is kept as a copy (keep_bad_copy) and may then be
// replaced; one that could not be read (`bytes` null), or whose copy
// failed, is left as it is: then true, and the caller writes nothing over it
// for the rest of the run.
bool set_aside(const std::filesystem::path& file, std::string_view reason, const std::string* bytes);

// TOML text holds UTF-8 only, so a path whose name is not UTF-8 (archives
// from old systems make them) cannot be stored losslessly: it is left out
// of the file, so that it never stops the rest from being saved, and named
// on standard error once per file and run.
struct UnstorablePaths {
  std::set<std::pair<std::string, std::string>> named;  // (file, path)

  // Whether `path` can be stored in `file`; when not, the warning the first
  // time this path is met for this file.
  bool storable(const std::filesystem::path& path, const std::filesystem::path& file);
};

// A file as the system knows it, whatever its names: two paths with the
// same one lead to one file (through a linked folder, or a hard link).
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return static_cast<std::size_t>(id.ino) * 1099511628211ull ^ static_cast<std::size_t>(id.dev);
  }
};
// The file a path leads to, links followed; none where nothing is there to
// see (deleted, on a drive that is away).
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace trellis
