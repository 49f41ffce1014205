// Reading settings.toml leniently on top of the defaults: each known key on
// its own, a missing or unusable value keeping its default.
#pragma once

#include <filesystem>
#include <string_view>

#include "settings/settings.h"

namespace larkspire {

// Window sides beyond this are taken as this: no display is larger, and the
// size goes straight into buffer allocations.
inline constexpr std::uint32_t kMaxWindowSide = 16384;

// Never fails and never prints. A file that is not valid TOML is kept beside
// itself as "{name}.bad" and the defaults are used; a missing, unreadable or
// non-UTF-8 file gives the defaults without a copy.
Settings parse_settings(const std::filesystem::path& path);

enum class SettingsTextError { NotUtf8, NotToml };

// The same rules on the file's bytes, saying why the defaults were used.
std::expected<Settings, SettingsTextError> settings_from_text(std::string_view text);

}  // namespace larkspire
