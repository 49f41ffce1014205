// A game system for the library tests that needs no emulator: a file
// describes itself by its first line ("game CODE battery|none",
// "broken reason", "throw"), thumbnails and captures come from tables, and
// every call is counted. Safe to call from several threads.
#pragma once

#include <spng.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "library/system.h"
#include "prefs/write_atomic.h"

namespace trellis::test {

// An 8-bit PNG of the given colour type (0 grey, 2 RGB, 3 palette, 6 RGBA).
inline std::vector<uint8_t> make_png(uint32_t w, uint32_t h, uint8_t colour_type, uint8_t fill) {
  // Encodes into memory that libspng allocates itself, so no output file or stream is needed.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type;
  spng_set_ihdr(ctx, &ihdr);
  // A palette pixel is a single index byte, which is why type 3 has one channel like grey.
  int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 3 ? 1 : 4;
  // PNG requires a palette for this colour type. With 256 entries, any fill byte is a valid index.
  if (colour_type == 3) {
    spng_plte plte{};
    plte.n_entries = 256;
    for (int i = 0; i < 256; ++i) plte.entries[i] = {static_cast<uint8_t>(i), 0, 0, 0};
    spng_set_plte(ctx, &plte);
  }
  // Width is widened before multiplying, so the product is not computed in 32 bits.
  std::vector<uint8_t> pixels(size_t{w} * h * static_cast<size_t>(channels), fill);
  // SPNG_FMT_PNG says that the pixels are already in the layout the header declares. Finalizing
  // writes the closing chunk, without which the file would be incomplete.
  spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int rc = 0;
  auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &rc));
  std::vector<uint8_t> out(buf, buf + len);
  // The buffer belongs to the caller once it has been fetched, and freeing the context does not
  // release it.
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

inline ArtImage solid_image(uint8_t value, uint64_t w = 4, uint64_t h = 3) {
  return ArtImage{std::vector<uint8_t>(w * h * 3, value), w, h, next_art_id()};
}

struct FakeSystem : GameSystem {
  // The overridden methods are const and run on worker threads while the test polls, so the
  // counters are both mutable and atomic.
  mutable std::atomic<int> scans{0};
  mutable std::atomic<int> captures{0};
  mutable std::atomic<int> thumbnail_asks{0};
  // Paths with a save-state thumbnail.
  std::set<std::string> with_thumbnail;
  // Paths whose capture fails, throws, or runs until stopped.
  std::set<std::string> capture_fails, capture_throws, capture_blocks;
  // Paths whose description waits until `release_scans` is set.
  std::set<std::string> scan_blocks;
  mutable std::atomic<bool> release_scans{false};
  mutable std::mutex mutex;
  mutable std::vector<std::string> captured;  // in order

  std::vector<std::string> extensions() const override { return {"nes", "zip"}; }

  RomInfo describe_rom(const std::filesystem::path& path) const override {
    std::ifstream f(path);
    std::string word, code, save;
    f >> word;
    RomInfo info;
    if (word == "throw") throw std::runtime_error("bad");
    if (word == "game") {
      f >> code >> save;
      info.code = code;
      info.save = save;
      info.stem = path.stem().string();
      // The real size on disk: a file holding "game 0000000A battery" reports 21 bytes.
      info.rom_len = std::filesystem::file_size(path);
      return info;
    }
    info.unreadable = "bad iNES header: " + word;
    info.rom_len = std::filesystem::file_size(path);
    return info;
  }

  std::pair<RomInfo, std::string> scan_rom(const std::filesystem::path& path) const override {
    // Counted before any waiting, so a test can tell that a scan has begun while it is still
    // blocked.
    ++scans;
    if (scan_blocks.contains(path.string()))
      while (!release_scans) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {describe_rom(path), ""};
  }

  std::optional<ArtImage> latest_state_thumbnail(const std::filesystem::path& rom) const override {
    ++thumbnail_asks;
    if (!with_thumbnail.contains(rom.string())) return std::nullopt;
    return solid_image(7, 256, 240);
  }

  base::Result<ArtImage> capture_label_art(const std::filesystem::path& rom, const std::filesystem::path& png,
                                           std::stop_token stop) const override {
    // Raised before the path is recorded, so a test that waits for a count should join the worker
    // before it relies on the last path in the list.
    ++captures;
    {
      // The lock covers only the append. Held any longer, a blocked capture would also block
      // captured_paths.
      std::lock_guard lock(mutex);
      captured.push_back(rom.string());
    }
    if (capture_throws.contains(rom.string())) throw std::runtime_error("boom");
    if (capture_fails.contains(rom.string())) return base::fail("image truncated in PRG ROM");
    if (capture_blocks.contains(rom.string())) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return base::fail("cancelled");
    }
    // The target folder may not exist yet on a first capture.
    std::filesystem::create_directories(png.parent_path());
    const auto bytes = make_png(256, 240, 2, 9);
    if (auto r = write_atomic(png, bytes); !r) return std::unexpected(r.error());
    return solid_image(9, 256, 240);
  }

  std::vector<std::string> captured_paths() const {
    // Returns a copy made under the lock, so the caller can read it while captures go on.
    std::lock_guard lock(mutex);
    return captured;
  }
};

}  // namespace trellis::test
