#include "prefs/write_atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "prefs/write_atomic_detail.h"

namespace trellis {
namespace {

constexpr std::string_view kTmpMark = ".tmp.larkspire.";
constexpr std::size_t kSuffixLength = 12;
constexpr std::string_view kSuffixChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

base::Error os_error(int err, std::string context) {
  return base::Error(std::generic_category().message(err)).context(std::move(context));
}

std::string random_suffix() {
  std::uint8_t raw[kSuffixLength];
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // No entropy yet (early boot): the clock still makes clashes unlikely,
    // and O_EXCL turns a clash into a retry, never into a shared file.
    auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<std::uint64_t>(getpid()) << 32);
    for (auto& b : raw) {
      b = static_cast<std::uint8_t>(t);
      t = t * 6364136223846793005ULL + 1442695040888963407ULL;
      b ^= static_cast<std::uint8_t>(t >> 56);
    }
  }
  std::string out;
  for (auto b : raw) out += kSuffixChars[b % kSuffixChars.size()];
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes temporaries of this target left by a writer that was killed
// between creating and renaming its file. Every target has one writer, so
// any such file is stale once our own rename is done. unlink removes a link
// itself, never what it points at.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    if (is_atomic_temporary_name(e->d_name, target_name)) ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

// Where a chain of links ends: the path itself when it is no link. A
// relative link is taken from the link's own folder.
base::Result<std::filesystem::path> final_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return std::unexpected(base::Error(std::generic_category().message(errno)));
    if (static_cast<std::size_t>(n) == sizeof buf)
      return std::unexpected(base::Error(std::generic_category().message(ENAMETOOLONG)));
    std::filesystem::path link(std::string(buf, static_cast<std::size_t>(n)));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(base::Error(std::generic_category().message(ELOOP)));
}

}  // namespace

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + kTmpMark.size() + kSuffixLength) return false;
  if (!name.starts_with(target_name) || name.substr(target_name.size(), kTmpMark.size()) != kTmpMark) return false;
  for (char c : name.substr(target_name.size() + kTmpMark.size()))
    if (kSuffixChars.find(c) == std::string_view::npos) return false;
  return true;
}

namespace detail {

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const WriteOptions& options, Flush flush) {
  std::filesystem::path dest = target;
  if (options.links == LinkAtTarget::Keep) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(base::Error(std::string(kLinkKept)).context("writing " + target.string()));
  }
  if (options.links == LinkAtTarget::Follow) {
    auto resolved = final_target(target);
    if (!resolved) return std::unexpected(std::move(resolved.error()).context("writing " + target.string()));
    dest = std::move(*resolved);
  }
  const std::filesystem::path folder = dest.parent_path();
  const std::string name = dest.filename().string();

  // What the new file replaces: a regular file lends it its permissions; a
  // link is replaced by the rename (the link itself, never what it points
  // at); something that is not a file is never opened or replaced.
  mode_t mode = options.mode.value_or(0666);
  bool exact_mode = options.mode.has_value();
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (!exact_mode) mode = st.st_mode & 0777;
      exact_mode = true;
    } else if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return std::unexpected(base::Error("not a regular file").context("writing " + dest.string()));
    }
  }

  // A fresh name opened exclusively and without following links: a file or
  // link planted at a guessable name can neither redirect nor share the write.
  std::filesystem::path tmp;
  Fd file;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = dest;
    tmp += std::string(kTmpMark) + random_suffix();
    file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file.fd >= 0 || errno != EEXIST) break;
  }
  if (file.fd < 0) {
    int err = errno;
    return std::unexpected(os_error(err, "writing " + tmp.string()));
  }

  auto fail_write = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "writing " + tmp.string()));
  };
  // The umask narrowed the creation mode; the replaced file's own comes back.
  if (exact_mode && ::fchmod(file.fd, mode) != 0) return fail_write(errno);
  if (!write_all(file.fd, bytes)) return fail_write(errno);
  // The data must be on disk before the rename is: otherwise a crash soon
  // after may leave the target's name on an empty or partial file.
  if (flush == Flush::Yes && ::fsync(file.fd) != 0) return fail_write(errno);
  if (::close(file.release()) != 0) return fail_write(errno);

  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "renaming " + tmp.string() + " -> " + dest.string()));
  }

  if (flush == Flush::Yes) {
    // The rename itself lives in the folder; flush it so the new name lasts.
    const std::filesystem::path dir_path = folder.empty() ? std::filesystem::path(".") : folder;
    Fd dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int err = dir.fd < 0 ? errno : (::fsync(dir.fd) != 0 ? errno : 0);
    // Some file systems cannot flush a folder (EINVAL); the rename stands.
    if (err != 0 && err != EINVAL) return std::unexpected(os_error(err, "syncing " + dir_path.string()));
  }
  remove_stale_temporaries(folder, name);
  return {};
}

}  // namespace detail

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const WriteOptions& options) {
  return detail::write_atomic(target, bytes, options, detail::Flush::Yes);
}

base::Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                                const WriteOptions& options) {
  return write_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

}  // namespace trellis
