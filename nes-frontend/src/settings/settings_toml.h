// The TOML side of the settings record: the file's own top-level table, kept
// so that keys this program does not know are written back.
#pragma once

#include <toml++/toml.h>

#include "settings/settings.h"

namespace larkspire {

struct SettingsFileTable {
  toml::table table;
};

// The record's file table; an empty one when it has none.
const toml::table& file_table(const Settings& s);
// The same for changing it, made on first use.
toml::table& file_table(Settings& s);

}  // namespace larkspire
