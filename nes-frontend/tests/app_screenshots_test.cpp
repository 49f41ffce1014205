/*
 * Checks how a screenshot's file name follows from the ROM path and the frame counter, that saving
 * writes a PNG of 256 by 240 over an older file, and what the text register dump says. The name
 * cases work on paths alone, while the saving tests use a temporary folder of their own that the
 * fixture makes and removes. The console comes from looping_console, and tests set its PPU fields
 * directly so that the expected name or line is known beforehand.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/screenshots.h"
#include "nrom_test_support.h"

namespace larkspire::app_screenshots_test {
namespace {

namespace fs = std::filesystem;

using test::looping_console;

TEST(Screenshots, PathBesideTheRom) {
  struct Case {
    const char* rom;
    uint64_t frame;
    const char* path;
  };
  // The last extension gives way to the frame number, so Two.Dots.nes keeps its first dot and .nes
  // counts as a whole name. Where the path has no usable file name, as with an empty path, "nes"
  // stands in.
  const Case cases[] = {
      {"games/Quest.nes", 1234, "games/Quest-1234.png"},
      {"games/archive.zip", 7, "games/archive-7.png"},
      {"games/.nes", 7, "games/.nes-7.png"},
      {"games/Two.Dots.nes", 7, "games/Two.Dots-7.png"},
      {"Quest.nes", 0, "Quest-0.png"},
      {"/roms/Quest.nes/", 3, "/roms/Quest-3.png"},
      {"games/", 9, "games-9.png"},  // a trailing separator is ignored
      {"", 9, "nes-9.png"},
      {"games/..", 9, "games/../nes-9.png"},
      {"/", 9, "/nes-9.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshot_path(c.rom, c.frame).string(), c.path) << c.rom;
}

class ScreenshotFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("larkspire-shot-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Reads just the header. A missing or broken file gives 0 by 0, which fails the size comparison in
// the caller.
std::pair<uint32_t, uint32_t> png_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  const int rc = spng_get_ihdr(ctx, &ihdr);
  spng_ctx_free(ctx);
  return rc == 0 ? std::pair{ihdr.width, ihdr.height} : std::pair{0u, 0u};
}

TEST_F(ScreenshotFiles, WritesTheFrameAndReplacesAnOlderOne) {
  auto nes = looping_console();
  nes.bus.ppu.frame = 1234;
  const fs::path rom = dir_ / "Quest.nes";
  { std::ofstream(dir_ / "Quest-1234.png") << std::string(100000, 'x'); }
  auto path = save_screenshot(nes, rom);
  ASSERT_TRUE(path) << path.error().full();
  EXPECT_EQ(*path, dir_ / "Quest-1234.png");
  EXPECT_EQ(png_size(*path), (std::pair<uint32_t, uint32_t>{256, 240}));
  // The old file held 100000 bytes, so a smaller size shows that it was truncated and not merely
  // overwritten from the start.
  EXPECT_LT(fs::file_size(*path), 100000u);
}

TEST_F(ScreenshotFiles, MissingFolderIsAnError) {
  auto nes = looping_console();
  auto path = save_screenshot(nes, dir_ / "gone" / "Quest.nes");
  EXPECT_FALSE(path);
}

TEST(RegisterDump, FiveLines) {
  auto nes = looping_console();
  nes.step_frame();
  auto& ppu = nes.bus.ppu;
  // Set after the frame has run, since the PPU may change its registers while it steps.
  ppu.v = 0x2000;
  ppu.t = 0x0400;
  ppu.fine_x = 7;
  ppu.write_toggle = true;
  ppu.oam_addr = 0;
  ppu.ctrl = 0x90;
  ppu.mask = 0x1E;
  const std::string dump = register_dump(nes);
  std::istringstream in(dump);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(dump.back(), '\n');
  EXPECT_EQ(lines[0],
            "--- frame " + std::to_string(ppu.frame) + " cycle " + std::to_string(nes.bus.cpu_cycles) + " ---");
  EXPECT_EQ(lines[1], nes.status_line());
  EXPECT_EQ(lines[2], "PPUCTRL 90 PPUMASK 1E v 2000 t 0400 x 7 w 1 OAMADDR 00");
  EXPECT_EQ(lines[3], "APU status 00 frame IRQ 0");
  EXPECT_EQ(lines[4], nes.trace_line());
}

}  // namespace
}  // namespace larkspire::app_screenshots_test
