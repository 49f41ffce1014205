// Test ROMs, temporary folders and ZIP archives for the library adapter tests.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include "base/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::test {

inline std::filesystem::path test_rom_dir() {
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  return env && *env ? env : LARKSPIRE_TEST_ROMS_DEFAULT;
}

// The test ROM at `rel`, or empty when the ROMs are not installed.
inline std::filesystem::path test_rom(const std::string& rel) {
  const auto p = test_rom_dir() / rel;
  return std::filesystem::exists(p) ? p : std::filesystem::path();
}

#define REQUIRE_TEST_ROM(var, rel)                   \
  const auto var = ::larkspire::test::test_rom(rel); \
  if (var.empty()) GTEST_SKIP() << "test ROM " << rel << " not found (set LARKSPIRE_TEST_ROMS)"

using base::test::read_bytes;
using base::test::write_bytes;

// A ZIP archive holding the given (name, bytes) entries, DEFLATE-compressed.
inline void write_zip(const std::filesystem::path& p,
                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  std::filesystem::create_directories(p.parent_path());
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

using base::test::TempDir;

}  // namespace larkspire::test
