// Reading a cartridge image from a file: a plain image, or the first ".nes"
// entry of a ZIP archive.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nes {

// Why a file gave no image bytes, where the reason is the reader's own; a
// failure of the system's carries its std::error_code as its kind instead,
// and the archive reader's its text alone.
enum class RomFileFault : uint8_t { NotAFile, TooLarge, NoNesEntry };

// The image bytes at `path`, unchanged for a plain file. Files, archive
// entries and declared entry sizes beyond kMaxImageBytes are refused.
base::Result<std::vector<uint8_t>> read_rom_bytes(std::string_view path);

}  // namespace nes
