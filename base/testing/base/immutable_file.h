// A file nobody may remove or change, as `chattr +i` makes one: even its
// owner gets "Operation not permitted". Setting the mark takes the right to
// (root on most machines) and a file system that keeps it; where either is
// missing the file stays as it was and the test says so.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace base::test {

class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) { marked_ = set(true); }
  ~ImmutableFile() { release(); }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  // Whether the mark was set: false where this machine can't set it.
  bool marked() const { return marked_; }
  // Takes the mark away again, so the file can be cleaned up.
  void release() {
    if (marked_) set(false);
    marked_ = false;
  }

 private:
  bool set(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path path_;
  bool marked_ = false;
};

}  // namespace base::test
