// Folders and whole files for tests: a fresh folder per test, and reading
// and writing a file in one call.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace base::test {

// A fresh folder in the test program's build folder, named after the
// running test and the process (a test program may run in several processes
// at once), removed afterwards.
struct TempDir {
  std::filesystem::path path;

  TempDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (auto& c : name)
      if (c == '/') c = '_';
    path = std::filesystem::path(BASE_TEST_OUTPUT_DIR) / "tmp" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The whole file, empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces the file's content, creating its folder first.
inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  write_file(p, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The failed assertions of the running test so far: a child process that
// runs part of a test tells its parent by its exit code whether it added any.
inline int failed_parts() {
  const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
  return n;
}

// Runs `body` as a user who may read only what anyone may. The tests run as
// root, which reads every file whatever its mode, so there the body runs in
// a child process as "nobody"; its failures fail the calling test. What the
// body opens must be open to that user (a file of mode 0 is not, even to
// its owner).
inline void as_unprivileged_user(const std::function<void()>& body) {
  if (::geteuid() != 0) return body();
  const int before = failed_parts();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    if (dropped) body();
    ::_exit(!dropped ? 3 : failed_parts() > before ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as another user: status " << status;
}

}  // namespace base::test
