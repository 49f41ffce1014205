// A disk with no room left, as a player's may be: a small memory file
// system mounted on a test's folder and filled up, in a child process with
// a mount namespace of its own (nothing outside it sees the mount, and it
// goes with the child).
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/test_files.h"

namespace base::test {

namespace full_disk_detail {

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

// A mount namespace of this process's own: as root at once, else as root of
// a user namespace of its own.
inline bool own_mounts() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return write_text("/proc/self/setgroups", "deny") && write_text("/proc/self/uid_map", fmt::format("0 {} 1", uid)) &&
         write_text("/proc/self/gid_map", fmt::format("0 {} 1", gid));
}

// Writes until the file system says it is full, down to its last byte.
inline bool fill(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::vector<char> zeros(1 << 16, 0);
  for (std::size_t chunk = zeros.size(); chunk > 0; chunk /= 2)
    while (::write(fd, zeros.data(), chunk) > 0) {
    }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

}  // namespace full_disk_detail

inline constexpr int kNoFullDisk = 77;

// Runs `prepare` and then `body` in a child process, on `folder` made an
// empty small disk: what `prepare` puts there fits, and before `body` runs
// the rest is filled, so every write there fails with "No space left on
// device". The body's failures fail the calling test. False when this
// machine can't mount one (no mount namespaces here): the caller skips.
inline bool on_full_disk(const std::filesystem::path& folder, const std::function<void()>& prepare,
                         const std::function<void()>& body) {
  std::filesystem::create_directories(folder);
  const int before = failed_parts();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return true;
  }
  if (child == 0) {
    using namespace full_disk_detail;
    const bool mounted = own_mounts() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount("larkspire-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
    if (!mounted) ::_exit(kNoFullDisk);
    prepare();
    if (!fill(folder / ".filler")) ADD_FAILURE() << "the disk could not be filled";
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(failed_parts() > before ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "waitpid failed";
    return true;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFullDisk) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "on a full disk: status " << status;
  return true;
}

}  // namespace base::test
