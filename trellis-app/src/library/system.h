// What the library asks of a kind of game: its file extensions, a file's
// description, the newest save state's picture and a captured title picture.
// Implementations hold no state, so the library and its two threads may call
// them at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace trellis {

// The description of one game file.
struct RomInfo {
  std::string code;                       // identification code; empty when not described
  std::string save;                       // "battery" or "none"; empty when not described
  std::string stem;                       // file name without its last extension
  std::optional<std::string> unreadable;  // why it can't be played
  uint64_t rom_len = 0;
  uint8_t version = 0;
  bool operator==(const RomInfo&) const = default;
};

// A picture handed from the art thread to the screens; `id` tells pictures
// apart, so a screen notices when one was replaced.
struct ArtImage {
  std::vector<uint8_t> rgb;  // width x height x 3, row-major
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t id = 0;
};

// The next picture id, unique in the process, starting at 1.
uint64_t next_art_id();

struct GameSystem {
  virtual ~GameSystem() = default;

  // File extensions of games, lower case without the dot.
  virtual std::vector<std::string> extensions() const = 0;
  // Never fails: a file that can't be played gets its reason as `unreadable`.
  virtual RomInfo describe_rom(const std::filesystem::path& path) const = 0;
  // The description and the system text the library files it under.
  virtual std::pair<RomInfo, std::string> scan_rom(const std::filesystem::path& path) const = 0;
  // The picture of the game's newest loadable save state, if any.
  virtual std::optional<ArtImage> latest_state_thumbnail(const std::filesystem::path& rom) const = 0;
  // Runs the game unseen, stores the title picture at `png` and returns it.
  // Gives up with an error, writing nothing, once `stop` is requested.
  virtual base::Result<ArtImage> capture_label_art(const std::filesystem::path& rom, const std::filesystem::path& png,
                                                   std::stop_token stop) const = 0;
};

// Frames a title capture runs before it takes the picture.
inline constexpr int kCaptureFrames = 600;

}  // namespace trellis
