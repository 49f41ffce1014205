// The files a game keeps beside its ROM: battery save, save-state slots and
// their pictures, the cheats file, screenshots. Their names come from the
// bytes of the ROM's file name as the system sees it, so two ROM names never
// share one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace trellis {

// The ROM file's stem, byte for byte (never converted to text, where two
// names could become one); "game" when the path has no file name.
std::string companion_stem(std::string_view rom_path);

// The ROM path with its file name replaced by `name` (appended when the path
// has none), so the file lies in the ROM's folder.
std::filesystem::path beside_rom(std::string_view rom_path, std::string_view name);

}  // namespace trellis
