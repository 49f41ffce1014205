// Replacing a file so that no reader, and no later start after a crash or a
// kill, ever sees it half-written: the content goes to a fresh temporary file
// beside the target, is flushed to disk, and is renamed over the target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace trellis {

// What a write does with a symbolic link at the target's name.
enum class LinkAtTarget : std::uint8_t {
  // The link is replaced by the new file, never written through: the
  // program's own files in its own folders.
  Replace,
  // The link's final target is replaced instead, in its own folder, and the
  // link stays: a file the user links on purpose (the shared files kept in
  // a dotfiles folder).
  Follow,
  // The link is neither written through nor replaced, since the player may
  // have made it: the write fails with kLinkKept as its cause. Files beside
  // a ROM, where a download may have planted it.
  Keep,
};

// The cause of a write refused under LinkAtTarget::Keep.
inline constexpr std::string_view kLinkKept = "a link, kept as it is";

// What a write does with a FIFO or a character device at the target's name
// (at the end of its links, under Follow).
enum class SpecialFile : std::uint8_t {
  // Refused, never opened: one planted beside a ROM would block the write
  // until someone reads it.
  Refuse,
  // Written directly, as asked: an output path the user typed may be a
  // pipe, /dev/stdout or /dev/null.
  WriteDirectly,
};

struct WriteOptions {
  LinkAtTarget links = LinkAtTarget::Replace;
  // Permissions of the written file. None: a replaced file keeps its own,
  // a new one gets the usual 0666 less the umask.
  std::optional<mode_t> mode;
  SpecialFile special = SpecialFile::Refuse;
  // False: anything already at the name stays, and the write fails with
  // "File exists"; the rename itself checks, so two writers never both win.
  bool replace_existing = true;
};

// An output path typed on the command line (--dump-screen, --record-input):
// a link there is followed and stays, a pipe or device gets the bytes as
// asked, and a regular file is replaced atomically. /dev/stdout leads into
// /proc: the file it names is written, never the link replaced.
inline constexpr WriteOptions kTypedOutputPath{.links = LinkAtTarget::Follow,
                                               .mode = std::nullopt,
                                               .special = SpecialFile::WriteDirectly,
                                               .replace_existing = true};

// An output path typed on the command line, checked when the program starts
// so that a place it can never write stops the run before any play: a
// missing folder, a folder as the path, a folder or device that takes no
// writes (/dev/full), a closed standard output (which the program opens on
// /dev/null for reading only, so that no other file takes its place).
// Written once, at the end, as kTypedOutputPath says; a device is kept open
// from the check on and written through that descriptor.
struct TypedOutput {
  std::filesystem::path path;
  int device = -1;

  // Checked only when written.
  explicit TypedOutput(std::filesystem::path typed) : path(std::move(typed)) {}
  TypedOutput(TypedOutput&& other) noexcept;
  TypedOutput& operator=(TypedOutput&& other) noexcept;
  TypedOutput(const TypedOutput&) = delete;
  TypedOutput& operator=(const TypedOutput&) = delete;
  ~TypedOutput();

  // The path checked now; errors carry "writing {path}" with the system's
  // message as the cause.
  static base::Result<TypedOutput> open(std::filesystem::path typed);
  // The whole content, written once; errors as write_atomic's.
  base::Result<void> write(std::span<const std::uint8_t> bytes);
  base::Result<void> write(std::string_view text);
};

// Writes `bytes` as the whole new content of `target`. A FIFO, device or
// socket at the name is refused ("writing {target}: not a regular file"),
// never opened, unless `special` says otherwise; a replaced file keeps its
// permissions. Other errors carry "writing {temporary}" or "renaming
// {temporary} -> {target}" with the system's message as the cause; the
// target is then untouched. The folder must exist: none is created. Works
// relative to the open folder, so a path is as long as the target's may be.
base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const WriteOptions& options = {});
base::Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                                const WriteOptions& options = {});

// Whether `name` is the file name of a temporary that write_atomic makes for
// a target called `target_name` in a folder whose names may be `name_max`
// bytes long: the target's name (cut short when the whole would pass the
// limit), ".tmp.larkspire.", then twelve letters or digits; a name no user
// picks, so that cleaning up after a killed writer never removes a file of
// the user's.
bool is_atomic_temporary_name(std::string_view name, std::string_view target_name, std::size_t name_max = 255);

}  // namespace trellis
