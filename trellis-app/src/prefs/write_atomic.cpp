#include "prefs/write_atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/print.h"
#include "prefs/files.h"
#include "prefs/quit_signals.h"
#include "prefs/write_atomic_detail.h"

namespace trellis {
namespace {

constexpr std::string_view kTmpMark = ".tmp.larkspire.";
constexpr std::size_t kSuffixLength = 12;
constexpr std::size_t kTmpExtra = kTmpMark.size() + kSuffixLength;
constexpr std::string_view kSuffixChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A leftover temporary that cannot be opened to test its lock (its mode
// gives us no read access) is taken for stale only at this age: no write
// takes that long.
constexpr std::time_t kUnopenableStaleSecs = 3600;

// A wait for the reader of a pipe or device (a FIFO nobody opens, a
// terminal stopped with Ctrl-S) ended by a quit signal (quit_signals.h):
// whoever quits is not kept by a reader that never comes. Not an errno.
constexpr int kQuitWhileWaiting = -1;
constexpr std::string_view kQuitBeforeRead = "quitting before it was read";
// How often such a wait looks for a quit signal.
constexpr std::chrono::milliseconds kLookAgain{10};

base::Error os_error(int err, std::string context) {
  if (err == kQuitWhileWaiting) return base::Error(std::string(kQuitBeforeRead)).context(std::move(context));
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
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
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

// Writes all of `bytes` to a descriptor of the write's own that does not
// block, waiting for the reader as long as it takes, or until a quit
// signal; 0, an errno or kQuitWhileWaiting.
int write_waiting(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    if (n == 0) return EIO;
    if (quit_signal_pending()) return kQuitWhileWaiting;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(kLookAgain.count()));
  }
  return 0;
}

// What open_waiting returns when a quit signal ended its wait.
constexpr int kQuitOpening = INT_MIN;

// Opens `path` (relative to `dir`) for writing, as a descriptor of the
// write's own that does not block; a FIFO once a reader has opened it, as
// any program told to write one waits, or until a quit signal. The
// descriptor, minus an errno, or kQuitOpening.
int open_waiting(int dir, const char* path, int flags, bool fifo) {
  for (;;) {
    const int fd = ::openat(dir, path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int err = errno;
    // A FIFO with no reader yet.
    if (err == EINTR || (fifo && err == ENXIO)) {
      if (quit_signal_pending()) return kQuitOpening;
      std::this_thread::sleep_for(kLookAgain);
      continue;
    }
    return -err;
  }
}

int open_error(int opened) { return opened == kQuitOpening ? kQuitWhileWaiting : -opened; }

int lock_exclusive(int fd, int how) {
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

std::size_t name_limit(int dir) {
  const long n = dir >= 0 ? ::fpathconf(dir, _PC_NAME_MAX) : -1;
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// The part of the target's name a temporary starts with: all of it, or as
// much as leaves room for the mark and suffix, cut before a UTF-8
// continuation byte so that a name that was valid UTF-8 stays so.
std::string_view temporary_stem(std::string_view target_name, std::size_t name_max) {
  if (target_name.size() + kTmpExtra <= name_max) return target_name;
  std::size_t keep = name_max > kTmpExtra ? name_max - kTmpExtra : 0;
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80; ++back)
    --keep;
  return target_name.substr(0, keep);
}

// Every writer holds an exclusive flock on its temporary from creation until
// its rename is done, and a killed writer's lock dies with it. Clean-up
// removes a temporary only while it holds that lock itself, so it never
// removes one a running writer owns. A writer that loses the race between
// creating its file and locking it finds the file unlinked (no links left)
// once it gets the lock, and takes a fresh name.
void remove_if_stale(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // A link or a FIFO at one of our names is no writer's: removed, never opened.
  if (!S_ISREG(st.st_mode)) {
    ::unlinkat(dir, name, 0);
    return;
  }
  Fd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const int err = f.fd < 0 ? errno : lock_exclusive(f.fd, LOCK_EX | LOCK_NB);
  if (err == 0) {
    ::unlinkat(dir, name, 0);
  } else if (err != EWOULDBLOCK && err != ENOENT && std::time(nullptr) - st.st_mtime > kUnopenableStaleSecs) {
    ::unlinkat(dir, name, 0);
  }
}

void remove_stale_temporaries(int dir, std::string_view target_name, std::size_t name_max) {
  // A descriptor of its own: readdir moves the one it reads.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  while (const dirent* e = ::readdir(d))
    if (is_atomic_temporary_name(e->d_name, target_name, name_max)) remove_if_stale(dir, e->d_name);
  ::closedir(d);
}

bool on_procfs(const std::filesystem::path& folder) {
  struct statfs fs {};
  return ::statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where a chain of links ends: the path itself when it is no link. A
// relative link is taken from the link's own folder. A link inside /proc
// (/dev/stdout leads to /proc/self/fd/1) names an open file, not a path:
// reading it gives "pipe:[123]", so the chain stops there with `open_file`.
struct Resolved {
  std::filesystem::path path;
  bool open_file = false;
};

base::Result<Resolved> final_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Resolved{std::move(path)};
    if (on_procfs(path.parent_path())) return Resolved{std::move(path), true};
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

// N when `link` is /proc/self/fd/N or another name of this process's own
// descriptor N, the way /dev/stdout reaches it.
std::optional<int> own_descriptor(const std::filesystem::path& link) {
  const std::string n = link.filename().string();
  int fd = -1;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), fd);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size() || fd < 0) return std::nullopt;
  char real[PATH_MAX];
  if (!::realpath(link.parent_path().c_str(), real)) return std::nullopt;
  const std::string folder(real);
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  if (folder == own + "fd" || (folder.starts_with(own + "task/") && folder.ends_with("/fd"))) return fd;
  return std::nullopt;
}

bool pipe_or_device(const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode); }

// This process's own descriptor `fd` (standard output, wherever it goes)
// gets the bytes. Its open file description may be shared (a terminal's
// with the shell), so it is never made non-blocking: a pipe or terminal is
// opened anew through /proc for a description of the write's own, which
// waits for the reader only until a quit signal; a file takes the bytes at
// once; a socket gets them in pieces once poll() says there is room.
base::Result<void> write_own(int fd, std::span<const std::uint8_t> bytes, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno, "writing " + shown));
  if (!pipe_or_device(st) && !S_ISREG(st.st_mode) && !S_ISSOCK(st.st_mode))
    return std::unexpected(base::Error(std::string(kNotAFile)).context("writing " + shown));
  if (S_ISREG(st.st_mode)) {
    if (!write_all(fd, bytes)) return std::unexpected(os_error(errno, "writing " + shown));
    return {};
  }
  if (pipe_or_device(st)) {
    const std::string again = "/proc/self/fd/" + std::to_string(fd);
    const int own = open_waiting(AT_FDCWD, again.c_str(), 0, false);
    if (own >= 0) {
      Fd f(own);
      if (const int err = write_waiting(f.fd, bytes); err != 0)
        return std::unexpected(os_error(err, "writing " + shown));
      if (::close(f.release()) != 0) return std::unexpected(os_error(errno, "writing " + shown));
      return {};
    }
  }
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kLookAgain.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      if (quit_signal_pending()) return std::unexpected(os_error(kQuitWhileWaiting, "writing " + shown));
      continue;
    }
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error(n < 0 ? errno : EIO, "writing " + shown));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// A pipe or device opened for this write (open_waiting) gets the bytes.
base::Result<void> write_opened(int opened, std::span<const std::uint8_t> bytes, const std::string& shown,
                                std::string_view not_special) {
  if (opened < 0) return std::unexpected(os_error(open_error(opened), "writing " + shown));
  Fd f(opened);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(errno, "writing " + shown));
  if (!pipe_or_device(st)) return std::unexpected(base::Error(std::string(not_special)).context("writing " + shown));
  if (const int err = write_waiting(f.fd, bytes); err != 0) return std::unexpected(os_error(err, "writing " + shown));
  if (::close(f.release()) != 0) return std::unexpected(os_error(errno, "writing " + shown));
  return {};
}

// A file reached through /proc: this process's own descriptor (standard
// output, wherever it goes) gets the bytes where its own output goes, in
// order with it: after the lines printed there, which their writer thread
// may still hold (for a second at most). Any other is opened, and written
// only when it is a pipe or device.
base::Result<void> write_open_file(const std::filesystem::path& link, std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& target) {
  if (const auto fd = own_descriptor(link)) {
    base::flush_printed(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    return write_own(*fd, bytes, target.string());
  }
  struct stat st {};
  const bool fifo = ::stat(link.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  return write_opened(open_waiting(AT_FDCWD, link.c_str(), 0, fifo), bytes, target.string(), "not a pipe or device");
}

// A FIFO or device named by the user: opened (a FIFO waits for its reader,
// as with any program told to write one, until a quit signal) and written
// as it is.
base::Result<void> write_special(int dir, const std::string& name, bool fifo, std::span<const std::uint8_t> bytes,
                                 const std::string& shown) {
  return write_opened(open_waiting(dir, name.c_str(), O_NOFOLLOW, fifo), bytes, shown, "not a pipe or device any more");
}

// Moves the temporary onto the name only when nothing is there. A file
// system without the flag for that gets a hard link, which fails the same
// way when the name is taken.
int rename_no_replace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dir, from, dir, to, 0) != 0) return errno;
  ::unlinkat(dir, from, 0);
  return 0;
}

// Whether a device takes writes: a write of nothing still reaches its
// driver, which refuses it as it would any other (/dev/full: no space).
int probe_device(int fd) { return ::write(fd, "", 0) < 0 ? errno : 0; }

// Whether a file can be made in `folder`: one is made under a temporary's
// name, as a write would make it, and removed at once.
int probe_folder(const std::filesystem::path& folder, std::string_view target_name) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  const std::string stem(temporary_stem(target_name, name_limit(dir.fd)));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string tmp_name = stem + std::string(kTmpMark) + random_suffix();
    Fd file(::openat(dir.fd, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd >= 0) {
      ::unlinkat(dir.fd, tmp_name.c_str(), 0);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

TypedOutput::TypedOutput(TypedOutput&& other) noexcept
    : path(std::move(other.path)), device(std::exchange(other.device, -1)) {}

TypedOutput& TypedOutput::operator=(TypedOutput&& other) noexcept {
  if (this != &other) {
    if (device >= 0) ::close(device);
    path = std::move(other.path);
    device = std::exchange(other.device, -1);
  }
  return *this;
}

TypedOutput::~TypedOutput() {
  if (device >= 0) ::close(device);
}

base::Result<TypedOutput> TypedOutput::open(std::filesystem::path typed) {
  TypedOutput out(std::move(typed));
  const std::string shown = "writing " + out.path.string();
  auto fail = [&](int err) { return std::unexpected(os_error(err, shown)); };
  auto resolved = final_target(out.path);
  if (!resolved) return std::unexpected(std::move(resolved.error()).context(shown));
  if (resolved->open_file) {
    if (const std::optional<int> fd = own_descriptor(resolved->path)) {
      // Standard output or error, wherever it goes: it must be open for
      // writing, and a device there must take writes.
      const int flags = ::fcntl(*fd, F_GETFL);
      if (flags < 0) return fail(errno);
      if ((flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
      struct stat st {};
      if (::fstat(*fd, &st) != 0) return fail(errno);
      if (const int err = S_ISCHR(st.st_mode) ? probe_device(*fd) : 0; err != 0) return fail(err);
      return out;
    }
  }
  const std::filesystem::path& dest = resolved->path;
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0) {
    // Nothing there yet: the file is made in its folder at the end.
    if (errno != ENOENT || resolved->open_file) return fail(errno);
    if (const int err = probe_folder(dest.parent_path(), dest.filename().string()); err != 0) return fail(err);
    return out;
  }
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (S_ISFIFO(st.st_mode)) {
    // Opened only when written: opening it now would wait for a reader.
    if (::faccessat(AT_FDCWD, dest.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
    return out;
  }
  if (S_ISCHR(st.st_mode)) {
    Fd f(::open(dest.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) return fail(errno);
    if (const int err = probe_device(f.fd); err != 0) return fail(err);
    out.device = f.release();
    return out;
  }
  if (resolved->open_file) return std::unexpected(base::Error("not a pipe or device").context(shown));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Error("not a regular file").context(shown));
  if (const int err = probe_folder(dest.parent_path(), dest.filename().string()); err != 0) return fail(err);
  return out;
}

base::Result<void> TypedOutput::write(std::span<const std::uint8_t> bytes) {
  if (device < 0) return write_atomic(path, bytes, kTypedOutputPath);
  // The device was opened by the check, its description the write's own.
  Fd f(std::exchange(device, -1));
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(os_error(errno, "writing " + path.string()));
  if (const int err = write_waiting(f.fd, bytes); err != 0)
    return std::unexpected(os_error(err, "writing " + path.string()));
  if (::close(f.release()) != 0) return std::unexpected(os_error(errno, "writing " + path.string()));
  return {};
}

base::Result<void> TypedOutput::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name, std::size_t name_max) {
  const std::string_view stem = temporary_stem(target_name, name_max);
  if (name.size() != stem.size() + kTmpExtra) return false;
  if (!name.starts_with(stem) || name.substr(stem.size(), kTmpMark.size()) != kTmpMark) return false;
  for (char c : name.substr(stem.size() + kTmpMark.size()))
    if (kSuffixChars.find(c) == std::string_view::npos) return false;
  return true;
}

namespace detail {

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const WriteOptions& options, Flush flush) {
  std::filesystem::path dest = target;
  if (options.links == LinkAtTarget::Follow) {
    auto resolved = final_target(target);
    if (!resolved) return std::unexpected(std::move(resolved.error()).context("writing " + target.string()));
    if (resolved->open_file) {
      if (options.special != SpecialFile::WriteDirectly)
        return std::unexpected(base::Error(std::string(kNotAFile)).context("writing " + resolved->path.string()));
      return write_open_file(resolved->path, bytes, target);
    }
    dest = std::move(resolved->path);
  }
  const std::filesystem::path folder = dest.parent_path();
  const std::string name = dest.filename().string();
  auto shown = [&](const std::string& file) { return (folder / file).string(); };

  // Everything below works relative to the open folder: a folder path near
  // the system's limit works whenever the target's own path does.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) {
    const int err = errno;
    const std::string tmp_name = std::string(temporary_stem(name, name_limit(-1))) + std::string(kTmpMark);
    return std::unexpected(os_error(err, "writing " + shown(tmp_name + random_suffix())));
  }

  // What the new file replaces: a regular file lends it its permissions; a
  // link is replaced by the rename (the link itself, never what it points
  // at); something that is not a file is never opened or replaced.
  mode_t mode = options.mode.value_or(0666);
  bool exact_mode = options.mode.has_value();
  struct stat st {};
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) && options.links == LinkAtTarget::Keep)
      return std::unexpected(base::Error(std::string(kLinkKept)).context("writing " + target.string()));
    if (!options.replace_existing) return std::unexpected(os_error(EEXIST, "writing " + dest.string()));
    if (S_ISREG(st.st_mode)) {
      if (!exact_mode) mode = st.st_mode & 0777;
      exact_mode = true;
    } else if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && options.special == SpecialFile::WriteDirectly) {
      return write_special(dir.fd, name, S_ISFIFO(st.st_mode), bytes, dest.string());
    } else if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return std::unexpected(base::Error(std::string(kNotAFile)).context("writing " + dest.string()));
    }
  }

  // A fresh name, cut short to fit the folder's name limit, opened
  // exclusively and without following links: a file or link planted at a
  // guessable name can neither redirect nor share the write.
  const std::size_t name_max = name_limit(dir.fd);
  const std::string stem(temporary_stem(name, name_max));
  std::string tmp_name;
  Fd file;
  int open_err = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp_name = stem + std::string(kTmpMark) + random_suffix();
    file.fd = ::openat(dir.fd, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file.fd < 0) {
      open_err = errno;
      if (open_err == EEXIST) continue;
      break;
    }
    // Locked before anything else, so no other writer's clean-up removes
    // it; one that did so before the lock was taken left it without a name.
    struct stat own {};
    if (lock_exclusive(file.fd, LOCK_EX) != 0 || ::fstat(file.fd, &own) != 0 || own.st_nlink > 0) break;
    file.reset();
    open_err = ENOENT;
  }
  if (file.fd < 0) return std::unexpected(os_error(open_err, "writing " + shown(tmp_name)));

  auto fail_write = [&](int err) {
    ::unlinkat(dir.fd, tmp_name.c_str(), 0);
    return std::unexpected(os_error(err, "writing " + shown(tmp_name)));
  };
  // The umask narrowed the creation mode; the replaced file's own comes back.
  if (exact_mode && ::fchmod(file.fd, mode) != 0) return fail_write(errno);
  if (!write_all(file.fd, bytes)) return fail_write(errno);
  // The data must be on disk before the rename is: otherwise a crash soon
  // after may leave the target's name on an empty or partial file.
  if (flush == Flush::Yes && ::fsync(file.fd) != 0) return fail_write(errno);
  // The lock belongs to the open file, so a second descriptor holds it
  // through the rename while the first is closed (and its error seen).
  Fd lock(::dup(file.fd));
  if (lock.fd < 0) return fail_write(errno);
  if (::close(file.release()) != 0) return fail_write(errno);

  const int rename_err = options.replace_existing
                             ? (::renameat(dir.fd, tmp_name.c_str(), dir.fd, name.c_str()) == 0 ? 0 : errno)
                             : rename_no_replace(dir.fd, tmp_name.c_str(), name.c_str());
  if (rename_err != 0) {
    ::unlinkat(dir.fd, tmp_name.c_str(), 0);
    return std::unexpected(os_error(rename_err, "renaming " + shown(tmp_name) + " -> " + dest.string()));
  }
  lock.reset();

  if (flush == Flush::Yes && ::fsync(dir.fd) != 0) {
    // The rename itself lives in the folder; flush it so the new name lasts.
    // Some file systems cannot flush a folder (EINVAL); the rename stands.
    const int err = errno;
    if (err != EINVAL)
      return std::unexpected(os_error(err, "syncing " + (folder.empty() ? std::string(".") : folder.string())));
  }
  remove_stale_temporaries(dir.fd, name, name_max);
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
