/*
 * Reads and writes files through POSIX calls, looping over short transfers and interrupted calls,
 * and returns failures as error codes.
 */
#include "session/files.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace larkspire {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is taken before close, which may overwrite it.
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    // write may take fewer bytes than offered: if 4096 of 10000 go out, the next call offers the
    // remaining 5904.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a write error only at close, so its result counts here.
  if (::close(fd) != 0) return last_error();
  return {};
}

std::error_code read_file_prefix(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  uint8_t chunk[16384];
  while (out.size() < limit) {
    // Never asks beyond the limit: for 20000, a full first read of 16384 leaves 3616 for the
    // second.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, limit - out.size()));
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  return {};
}

}  // namespace larkspire
