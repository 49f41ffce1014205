#include "prefs/write_atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "prefs/write_atomic_detail.h"

namespace trellis {
namespace {

constexpr std::string_view kTmpMark = ".tmp.";
constexpr std::size_t kSuffixLength = 6;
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

}  // namespace

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + kTmpMark.size() + kSuffixLength) return false;
  if (!name.starts_with(target_name) || name.substr(target_name.size(), kTmpMark.size()) != kTmpMark) return false;
  for (char c : name.substr(target_name.size() + kTmpMark.size()))
    if (kSuffixChars.find(c) == std::string_view::npos) return false;
  return true;
}

namespace detail {

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, Flush flush) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().string();

  // A fresh name opened exclusively and without following links: a file or
  // link planted at a guessable name can neither redirect nor share the write.
  std::filesystem::path tmp;
  Fd file;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = target;
    tmp += std::string(kTmpMark) + random_suffix();
    file.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  if (!write_all(file.fd, bytes)) return fail_write(errno);
  // The data must be on disk before the rename is: otherwise a crash soon
  // after may leave the target's name on an empty or partial file.
  if (flush == Flush::Yes && ::fsync(file.fd) != 0) return fail_write(errno);
  if (::close(file.release()) != 0) return fail_write(errno);

  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "renaming " + tmp.string() + " -> " + target.string()));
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

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  return detail::write_atomic(target, bytes, detail::Flush::Yes);
}

base::Result<void> write_atomic(const std::filesystem::path& target, std::string_view text) {
  return write_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace trellis
