// Small services of the running game: a screenshot of the console's picture
// beside the ROM and the register dump on standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "core/nes.h"

namespace larkspire {

// "{stem}-{frame}.png" in the ROM's folder; the stem is "nes" for a path
// without a file name.
std::filesystem::path screenshot_path(const std::filesystem::path& rom_path, uint64_t frame);

// Writes the console's 256x240 picture (no scaling, filter or overlay) as a
// PNG beside the ROM, replacing a file of that name; returns its path.
base::Result<std::filesystem::path> save_screenshot(const nes::Nes& console, const std::filesystem::path& rom_path);

// The five register lines, each ended by a line feed.
std::string register_dump(const nes::Nes& console);
// Prints them on standard output.
void dump_registers(const nes::Nes& console);

}  // namespace larkspire
