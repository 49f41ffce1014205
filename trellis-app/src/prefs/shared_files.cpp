#include "prefs/shared_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/print.h"
#include "prefs/quit_signals.h"
#include "prefs/toml_read.h"

namespace trellis {

namespace {

// How long a wait for another instance's write goes unsaid.
constexpr std::chrono::seconds kQuietWait{1};

// How often a wait looks at the lock and for a quit signal.
constexpr std::chrono::milliseconds kLookAgain{10};

constexpr std::string_view kQuitting = "quitting while another Larkspire holds the folder";

int lock_folder(int fd, int how) { return ::flock(fd, how) == 0 ? 0 : errno; }

}  // namespace

base::Result<FolderLock> FolderLock::take(const std::filesystem::path& folder, std::string_view file) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(base::Error(std::generic_category().message(errno)).context("locking " + folder.string()));
  int err = lock_folder(fd, LOCK_EX | LOCK_NB);
  if (err == EWOULDBLOCK || err == EINTR) {
    // Another instance is writing. A wait of more than a second is said,
    // so that a run held up by it does not look hung.
    std::mutex m;
    std::condition_variable_any cv;
    std::optional<std::jthread> say;
    try {
      say.emplace([&](std::stop_token waited) {
        std::unique_lock lock(m);
        cv.wait_for(lock, waited, kQuietWait, [] { return false; });
        if (!waited.stop_requested()) base::print(stderr, "waiting for another Larkspire to finish writing {}\n", file);
      });
    } catch (const std::system_error&) {
      // No thread to say it: the wait is the same.
    }
    // Taken as soon as it is free, looked at again every few milliseconds:
    // a blocking take would not end on a quit signal, which stays held.
    while ((err = lock_folder(fd, LOCK_EX | LOCK_NB)) == EWOULDBLOCK || err == EINTR) {
      if (quit_signal_pending()) {
        ::close(fd);
        return std::unexpected(base::Error(std::string(kQuitting)).context("locking " + folder.string()));
      }
      std::this_thread::sleep_for(kLookAgain);
    }
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(base::Error(std::generic_category().message(err)).context("locking " + folder.string()));
  }
  return FolderLock(fd);
}

bool FolderLock::quitting(const base::Error& error) { return error.cause() == kQuitting; }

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
