// The files a game keeps beside its ROM: battery save, save-state slots and
// their pictures, the cheats file, screenshots. Their names come from the
// bytes of the ROM's file name as the system sees it, so two ROM names never
// share one. The game's own files there (battery save, slots, pictures,
// cheats) are read and written only when what stands at the name is a file
// of its own: a link there is neither followed nor replaced (a download may
// have planted it, or the player made it), and the ROM itself, under that
// name or as a hard link, is neither read nor written. A file the player
// made read-only is read, never replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "prefs/files.h"

namespace trellis {

// The ROM file's stem, byte for byte (never converted to text, where two
// names could become one); "game" when the path has no file name.
std::string companion_stem(std::string_view rom_path);

// The ROM path with its file name replaced by `name` (appended when the path
// has none), so the file lies in the ROM's folder.
std::filesystem::path beside_rom(std::string_view rom_path, std::string_view name);

// Why a file beside the ROM is not used: it is the game's ROM file.
inline constexpr std::string_view kIsTheRom = "the game's ROM file itself";
// Why one is not replaced: its owner may not write it. The player keeps a
// finished save so, from a game that would overwrite it; a rename would
// replace it all the same.
inline constexpr std::string_view kReadOnlyKept = "read-only, kept as it is";

// The ROM's identity (links to it followed); none when it cannot be looked
// up, and then nothing is compared with it.
std::optional<FileId> rom_file_id(std::string_view rom_path);

// Opens a file beside the ROM for reading. A link at its name is Unreadable
// with kLinkNotFollowed, the ROM itself Unreadable with kIsTheRom; otherwise
// as open_input.
std::expected<InputFile, ReadError> open_beside_rom(const std::filesystem::path& file, std::string_view rom_path);
// The whole file, refused when larger than `max_bytes`.
std::expected<std::string, ReadError> read_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                                      std::uint64_t max_bytes);

// Why a write of `file` would keep what stands at its name as it is: a link
// (kLinkKept), the ROM itself (kIsTheRom) or a read-only file
// (kReadOnlyKept); none when it may be replaced.
std::optional<std::string_view> kept_at(const std::filesystem::path& file, std::string_view rom_path);

// Replaces a file beside the ROM through write_atomic, unless kept_at says
// it is kept: then the write is refused with that reason as its cause. The
// error reads "writing {file}: {cause}".
base::Result<void> write_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                    std::span<const std::uint8_t> bytes);
base::Result<void> write_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                    std::string_view text);

// Whether a failure's reason or cause says the file was kept as it is
// because it is a link, the ROM itself or read-only: not a passing fault,
// so the caller stops writing the file for the rest of the game.
bool kept_beside_rom(std::string_view reason);

}  // namespace trellis
