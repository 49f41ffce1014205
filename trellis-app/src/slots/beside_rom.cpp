#include "slots/beside_rom.h"

#include <sys/stat.h>

#include <utility>

#include "base/path_names.h"
#include "prefs/write_atomic.h"

namespace trellis {

namespace {

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

ReadError is_the_rom() { return ReadError{ReadError::Kind::Unreadable, std::string(kIsTheRom)}; }

}  // namespace

std::string companion_stem(std::string_view rom_path) {
  const auto stem = base::file_stem(rom_path);
  return stem ? std::string(*stem) : std::string("game");
}

std::filesystem::path beside_rom(std::string_view rom_path, std::string_view name) {
  std::string out;
  if (base::file_name(rom_path)) {
    std::string_view trimmed = rom_path;
    while (!trimmed.empty() && base::is_separator(trimmed.back())) trimmed.remove_suffix(1);
    const auto pos = trimmed.rfind('/');
    if (pos != std::string_view::npos) out = trimmed.substr(0, pos + 1);
  } else {
    out = rom_path;
    if (!out.empty() && !base::is_separator(out.back())) out += '/';
  }
  out += name;
  return std::filesystem::path(std::move(out));
}

std::optional<FileId> rom_file_id(std::string_view rom_path) { return file_id(std::filesystem::path(rom_path)); }

std::expected<InputFile, ReadError> open_beside_rom(const std::filesystem::path& file, std::string_view rom_path) {
  auto opened = open_input(file, LinkAtPath::Refuse);
  if (!opened) return opened;
  // Compared on the open file: what was checked is what is read.
  struct stat st {};
  if (::fstat(opened->fd, &st) == 0 && rom_file_id(rom_path) == id_of(st)) return std::unexpected(is_the_rom());
  return opened;
}

std::expected<std::string, ReadError> read_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                                      std::uint64_t max_bytes) {
  auto opened = open_beside_rom(file, rom_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->size > max_bytes)
    return std::unexpected(
        ReadError{ReadError::Kind::Unreadable, "larger than " + std::to_string(max_bytes) + " bytes"});
  return opened->read(static_cast<std::size_t>(opened->size));
}

std::optional<std::string_view> kept_at(const std::filesystem::path& file, std::string_view rom_path) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return kLinkKept;
  // The rename would only take the name from the ROM, never touch its
  // bytes; but the name may be the very one the game was started with.
  if (rom_file_id(rom_path) == id_of(st)) return kIsTheRom;
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kReadOnlyKept;
  return std::nullopt;
}

base::Result<void> write_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                    std::span<const std::uint8_t> bytes) {
  if (const std::optional<std::string_view> kept = kept_at(file, rom_path))
    return std::unexpected(base::Error(std::string(*kept)).context("writing " + file.string()));
  // The write checks for a link once more, on the name it replaces.
  return write_atomic(file, bytes, {.links = LinkAtTarget::Keep, .mode = std::nullopt});
}

base::Result<void> write_beside_rom(const std::filesystem::path& file, std::string_view rom_path,
                                    std::string_view text) {
  return write_beside_rom(file, rom_path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool kept_beside_rom(std::string_view reason) {
  return reason == kLinkNotFollowed || reason == kLinkKept || reason == kIsTheRom || reason == kReadOnlyKept;
}

}  // namespace trellis
