/*
 * Reads a whole file into memory and returns it as it is or, if it looks like a ZIP archive,
 * unpacks one entry from the bytes already held. Both read loops hold their total to
 * kMaxImageBytes, since a size stated beforehand need not match what the reads deliver. Small
 * guard types release the descriptor and the libzip handles once they own them, so the many early
 * returns need no cleanup of their own for these.
 */
#include "cart/rom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/path_names.h"
#include "cart/cartridge.h"

namespace nes {

namespace {

std::string too_large_text() { return "larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB"; }

// The system's error, in its words, with its code.
std::unexpected<base::Error> system_failure(int code) {
  return base::fail(std::strerror(code), std::error_code(code, std::generic_category()));
}

// A copy of this guard would close the same descriptor number twice, so it stays a local of
// read_file.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads a whole regular file, refusing anything beyond the image cap. The
// open does not block, and anything but a regular file is refused before a
// read: a FIFO nobody writes to would otherwise hang the program, and a
// device could stream forever.
base::Result<std::vector<uint8_t>> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return system_failure(errno);
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  // A directory can be opened read-only, so it is turned away here, with the system's own error
  // for it rather than NotAFile.
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::fail("not a regular file", RomFileFault::NotAFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxImageBytes) return base::fail(too_large_text(), RomFileFault::TooLarge);
  // The file is now known to be regular, so ordinary blocking reads are restored.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal cut the read short before it delivered data; trying again loses nothing.
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    // The file may grow after fstat, so the cap is checked again before each chunk is kept.
    if (out.size() + static_cast<size_t>(n) > kMaxImageBytes)
      return base::fail(too_large_text(), RomFileFault::TooLarge);
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// Either sign is enough: the extension in any letter case, or the signature of a ZIP local file
// header. A misnamed archive is still unpacked, while a plain image named .zip fails in the
// archive reader.
bool is_zip(std::string_view path, const std::vector<uint8_t>& bytes) {
  auto ext = base::extension(path);
  if (ext && base::ascii_lower(*ext) == "zip") return true;
  return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

// Discarding closes the archive without writing anything back, and frees the source it took over.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_error_text(zip_error_t* err) { return zip_error_strerror(err); }

std::string archive_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

base::Result<std::vector<uint8_t>> read_zip_entry(const std::vector<uint8_t>& bytes, std::string_view path) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer's ownership with the caller: libzip reads straight from `bytes`, which
  // must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    base::Error e(zip_error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e).context("opening zip"));
  }
  ZipPtr za(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!za) {
    // The archive takes over the source only when opening succeeds, so on this path it must be
    // freed by hand.
    zip_source_free(src);
    base::Error e(zip_error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e).context("opening zip"));
  }
  zip_error_fini(&err);

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  std::optional<zip_uint64_t> chosen;
  // The first match in archive order wins. An entry that can't be opened, such as an encrypted
  // one, is passed over so that a later one can still be chosen.
  for (zip_int64_t i = 0; i < count && !chosen; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    ZipFilePtr f(zip_fopen_index(za.get(), idx, 0));
    if (!f) continue;
    const char* name = zip_get_name(za.get(), idx, 0);
    if (!name) continue;
    if (base::ascii_lower(name).ends_with(".nes")) chosen = idx;
  }
  if (!chosen) return base::fail("no .nes entry in " + std::string(path), RomFileFault::NoNesEntry);

  // Declared after `za`, so it is closed before the archive is discarded.
  ZipFilePtr f(zip_fopen_index(za.get(), *chosen, 0));
  if (!f) return base::fail(archive_error_text(za.get()));
  // The declared size comes from outside input: refuse it beyond the cap,
  // and reserve nothing by it; the content read decides the allocation.
  zip_stat_t st;
  zip_stat_init(&st);
  std::vector<uint8_t> out;
  if (zip_stat_index(za.get(), *chosen, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (st.size > kMaxImageBytes) return base::fail("zip entry " + too_large_text(), RomFileFault::TooLarge);
  }
  uint8_t chunk[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), chunk, sizeof chunk);
    if (n < 0) return base::fail(zip_error_strerror(zip_file_get_error(f.get())));
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxImageBytes)
      return base::fail("zip entry " + too_large_text(), RomFileFault::TooLarge);
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace

// The bytes are not checked for an image header here. A failure to read the file gets the path as
// context; one inside the archive is passed on as read_zip_entry made it.
base::Result<std::vector<uint8_t>> read_rom_bytes(std::string_view path) {
  const std::string p(path);
  auto bytes = read_file(p);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + p));
  if (!is_zip(path, *bytes)) return bytes;
  return read_zip_entry(*bytes, path);
}

}  // namespace nes
