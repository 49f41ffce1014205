#include "prefs/shared_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "prefs/toml_read.h"

namespace trellis {

base::Result<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(base::Error(std::generic_category().message(errno)).context("locking " + folder.string()));
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(base::Error(std::generic_category().message(err)).context("locking " + folder.string()));
  }
  return FolderLock(fd);
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// Closing the last descriptor of the open folder releases the lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

ContentMark content_mark(std::string_view bytes) { return {bytes.size(), std::hash<std::string_view>{}(bytes)}; }

std::optional<std::string> unreadable_when_written(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() > max_bytes)
    return fmt::format("it would be {} bytes, more than the {} it is read up to", text.size(), max_bytes);
  if (base::Result<toml::table> parsed = parse_toml(text, max_bytes); !parsed)
    return "it would not read back: " + parsed.error().full();
  return std::nullopt;
}

}  // namespace trellis
