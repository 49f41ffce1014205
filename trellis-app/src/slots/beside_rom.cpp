#include "slots/beside_rom.h"

#include <utility>

#include "base/path_names.h"

namespace trellis {

std::string companion_stem(std::string_view rom_path) {
  const auto stem = base::file_stem(rom_path);
  return stem ? std::string(*stem) : std::string("game");
}

std::filesystem::path beside_rom(std::string_view rom_path, std::string_view name) {
  std::string out;
  if (base::file_name(rom_path)) {
    std::string_view trimmed = rom_path;
    while (!trimmed.empty() && base::is_separator(trimmed.back())) trimmed.remove_suffix(1);
    const auto pos = trimmed.rfind('/');
    if (pos != std::string_view::npos) out = trimmed.substr(0, pos + 1);
  } else {
    out = rom_path;
    if (!out.empty() && !base::is_separator(out.back())) out += '/';
  }
  out += name;
  return std::filesystem::path(std::move(out));
}

}  // namespace trellis
