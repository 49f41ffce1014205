/*
 * Reads regular files within a size cap, and keeps unusable ones as numbered copies. open_input
 * opens first and then inspects the descriptor, read_file adds the cap, and keep_bad_copy uses
 * read_file to recognise a copy it already has. set_aside ties these together for callers and
 * tells them whether the original must be left alone.
 */
#include "prefs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/print.h"
#include "prefs/toml_writer.h"
#include "prefs/write_atomic.h"
#include "text/utf8.h"

namespace trellis {

namespace {

ReadError unreadable(std::string reason) { return ReadError{ReadError::Kind::Unreadable, std::move(reason)}; }

ReadError os_read_error(int err) {
  // A missing folder on the way counts as a missing file.
  const auto kind = (err == ENOENT || err == ENOTDIR) ? ReadError::Kind::Missing : ReadError::Kind::Unreadable;
  return ReadError{kind, std::generic_category().message(err)};
}

std::string too_large(std::uint64_t max_bytes) { return fmt::format("larger than {} bytes", max_bytes); }

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
InputFile::InputFile(InputFile&& o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far would leak if it were overwritten unclosed; the self-move test
    // keeps this from closing the one being kept.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    size = o.size;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd >= 0) ::close(fd);
}

std::expected<std::string, ReadError> InputFile::read(std::size_t want) {
  std::string out(want, '\0');
  std::size_t got = 0;
  // read may deliver less than asked for, so it is repeated until want bytes are in or it returns
  // 0 at the end of the file. A signal's EINTR is no failure and is tried again.
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_read_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<InputFile, ReadError> open_input(const std::filesystem::path& path, LinkAtPath links) {
  InputFile f;
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer forever. It is refused below, like every other non-file.
  const int no_follow = links == LinkAtPath::Refuse ? O_NOFOLLOW : 0;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow);
  if (f.fd < 0) {
    // ELOOP can also come from links going in circles in a folder on the way; lstat tells whether
    // the last name itself is a link.
    if (errno == ELOOP && links == LinkAtPath::Refuse) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(unreadable(std::string(kLinkNotFollowed)));
    }
    return std::unexpected(os_read_error(errno));
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file being read even
  // if the name is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_read_error(errno));
  // A folder opens read-only without an error, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_read_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(unreadable(std::string(kNotAFile)));
  f.size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                LinkAtPath links) {
  auto file = open_input(path, links);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size > max_bytes) return std::unexpected(unreadable(too_large(max_bytes)));
  // Asks for the size just checked, so a file that grows after opening still cannot exceed the
  // cap.
  return file->read(static_cast<std::size_t>(file->size));
}

base::Result<std::filesystem::path> keep_bad_copy(const std::filesystem::path& file, std::string_view bytes) {
  WriteOptions options;
  // Two instances may keep copies at once: the rename refuses a taken name.
  options.replace_existing = false;
  // The copy may hold whatever the user kept private in the file.
  struct stat st {};
  // The mask keeps only the permission bits. When stat fails, the default mode of WriteOptions
  // stays.
  if (::stat(file.c_str(), &st) == 0) options.mode = st.st_mode & 0777;
  auto first = file;
  first += ".bad";
  for (int n = 1; n <= kBadCopies; ++n) {
    auto bad = first;
    if (n > 1) bad += "." + std::to_string(n);
    // lstat looks at the name itself, so even a dangling link counts as taken and is seen as a
    // link.
    if (::lstat(bad.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        // An earlier copy, kept; one of these very bytes already keeps them.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size()) {
          auto same = read_file(bad, bytes.size(), LinkAtPath::Refuse);
          if (same && *same == bytes) return bad;
        }
        continue;
      }
      // None of our copies is a link: one planted at the name goes.
      if (::unlink(bad.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(base::Error(std::generic_category().message(errno)).context("keeping " + bad.string()));
      }
    }
    auto written = write_atomic(bad, bytes, options);
    if (written) return bad;
    // Another instance kept its copy under this name first.
    if (::lstat(bad.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) continue;
    return std::unexpected(std::move(written.error()).context("keeping " + bad.string()));
  }
  return std::unexpected(
      base::Error(fmt::format("{} earlier copies are kept already", kBadCopies)).context("keeping " + first.string()));
}

bool set_aside(const std::filesystem::path& file, std::string_view reason, const std::string* bytes) {
  // Starts from the outcome without a copy; only a kept copy changes it. A failed copy puts its
  // error in front of this text.
  std::string fate = "left as it is, and not written this run";
  bool left = true;
  if (bytes) {
    if (auto bad = keep_bad_copy(file, *bytes)) {
      fate = "kept as " + bad->string();
      left = false;
    } else {
      fate = bad.error().full() + "; " + fate;
    }
  }
  base::print(stderr, "warning: ignoring {}: {}; {}\n", file.string(), reason, fate);
  return left;
}

bool UnstorablePaths::storable(const std::filesystem::path& path, const std::filesystem::path& file) {
  if (is_valid_utf8(path.native())) return true;
  // emplace reports true only for a pair not yet in the set, which limits the warning to the first
  // meeting.
  if (named.emplace(file.native(), path.native()).second)
    base::print(stderr, "warning: {}: left out {}: the name is not UTF-8, which the file cannot hold\n",
                encode_utf8(decode_utf8(file.native())), encode_utf8(decode_utf8(path.native())));
  return false;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link and its target give the same id.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace trellis
