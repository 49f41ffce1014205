// The game library's view of NES games: ".nes" and ".zip" files, described
// with the console core, pictured from their newest save state or by
// running the game unseen to its title screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/system.h"

namespace larkspire {

struct NesSystem final : trellis::GameSystem {
  std::vector<std::string> extensions() const override;
  trellis::RomInfo describe_rom(const std::filesystem::path& path) const override;
  std::pair<trellis::RomInfo, std::string> scan_rom(const std::filesystem::path& path) const override;
  std::optional<trellis::ArtImage> latest_state_thumbnail(const std::filesystem::path& rom) const override;
  base::Result<trellis::ArtImage> capture_label_art(const std::filesystem::path& rom, const std::filesystem::path& png,
                                                    std::stop_token stop) const override;
};

// The file name without its last extension, by the library's rules: ".."
// stays, a leading-dot name keeps its dot, none without a file name.
std::string rom_file_stem(const std::filesystem::path& path);

}  // namespace larkspire
