// Reading settings.toml leniently on top of the defaults: each known key on
// its own, a missing or unusable value keeping its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

#include "settings/settings.h"

namespace larkspire {

// Window sides beyond this are taken as this: no display is larger, and the
// size goes straight into buffer allocations.
inline constexpr std::uint32_t kMaxWindowSide = 16384;

// settings.toml is a few kilobytes; 12,000 starred games make 1 MB. A
// larger file is not read (nor copied), and none is written.
inline constexpr std::uint64_t kMaxSettingsBytes = 16u << 20;

struct SettingsFile {
  Settings settings;
  // The file is there but could not be read, or not kept as ".bad": it is
  // left as it is, and the settings must not be saved over it this run.
  bool left_in_place = false;
  // Unusable content kept as ".bad".
  std::optional<trellis::ContentMark> kept;
};

// Reads the file on top of the defaults, its paths made absolute as this run
// takes them (make_settings_paths_absolute); never fails. A missing file gives
// the defaults silently. A file that is there but cannot be used (not
// readable, not UTF-8, not TOML) gives the defaults with a warning on
// standard error: one that could be read is first kept beside itself as
// "{name}.bad"; one that could not (or whose copy failed) is left in place.
SettingsFile load_settings(const std::filesystem::path& path);
// What this run knows of the file once read: its keys as the baseline of
// later saves; one that could not be read nor kept aside is never written.
SettingsSync sync_after_load(const SettingsFile& file);
// load_settings(path).settings.
Settings parse_settings(const std::filesystem::path& path);

// The record for the file's bytes, or why they cannot be used.
base::Result<Settings> settings_from_text(std::string_view text);
// The same with the paths made absolute: the file as this run reads it, at
// its start and before each save, so that a relative path in the file is
// no change of this run's.
base::Result<Settings> settings_for_run(std::string_view text);

}  // namespace larkspire
