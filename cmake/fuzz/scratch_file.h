// A file of the fuzzer's own, for readers that take a path: one per name
// and process, rewritten for every input and removed when the fuzzer ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/larkspire-fuzz-" + std::to_string(::getpid()) + "-";
    path_ += name;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }

  // Replaces the file's bytes; false when it can't be written.
  bool write(std::string_view bytes) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
  }

 private:
  std::string path_;
};

}  // namespace fuzz
