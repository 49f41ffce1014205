// Shared pieces of the session tests: scratch folders, our own ROMs and the
// given test ROMs, frame hashes and captured output.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_files.h"
#include "session/session.h"

namespace larkspire::testing_support {

namespace fs = std::filesystem;

inline fs::path scratch_dir(const std::string& name) {
  fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "session" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline fs::path asm_rom(const std::string& name) { return fs::path(LARKSPIRE_ASM_ROMS) / (name + ".nes"); }

inline fs::path test_roms() {
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  return env ? fs::path(env) : fs::path(LARKSPIRE_TEST_ROMS_DEFAULT);
}

// Copies one of our ROMs into a fresh folder, so files beside it are the test's own.
inline fs::path rom_copy(const std::string& rom, const std::string& dir_name, const std::string& file_name) {
  const fs::path dir = scratch_dir(dir_name);
  fs::copy_file(asm_rom(rom), dir / file_name);
  return dir / file_name;
}

using base::test::read_bytes;
using base::test::write_bytes;

inline uint64_t frame_hash(const nes::Nes& nes) {
  const auto& fb = nes.bus.ppu.frame_buffer;
  return XXH3_64bits(fb.data(), fb.size() * sizeof(uint16_t));
}

// A game opened with what it printed.
struct Opened {
  base::Result<Session> session;
  std::string out;
  std::string err;
};

inline Opened open_captured(const fs::path& rom, AudioMode mode = AudioMode::Off, uint8_t volume = 10) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  base::Result<Session> s = open_game(rom, mode, std::nullopt, volume);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {std::move(s), std::move(out), ::testing::internal::GetCapturedStderr()};
}

// Opens a game without sound, dropping what it prints.
inline Session open_quiet(const fs::path& rom) {
  base::Result<Session> s = open_captured(rom).session;
  if (!s) ADD_FAILURE() << s.error().full();
  return std::move(*s);
}

// Hands port 1's buttons to the console as the controller does before a frame.
inline void press(Session& s, uint8_t port1, uint8_t port2 = 0) {
  s.buttons = {port1, port2, 0, 0};
  s.reapply_inputs();
}

#define SKIP_WITHOUT_ASM_ROM(name)                                           \
  if (!std::filesystem::exists(::larkspire::testing_support::asm_rom(name))) \
  GTEST_SKIP() << "our test ROM " << name << " was not built (ca65/ld65 missing)"

#define SKIP_WITHOUT_TEST_ROM(rel)                                                          \
  if (!std::filesystem::exists(::larkspire::testing_support::test_roms() / rel))            \
  GTEST_SKIP() << "test ROM " << (::larkspire::testing_support::test_roms() / rel).string() \
               << " not found (set LARKSPIRE_TEST_ROMS)"

}  // namespace larkspire::testing_support
