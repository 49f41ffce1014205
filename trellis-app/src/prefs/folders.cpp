#include "prefs/folders.h"

#include <cstdlib>

namespace trellis {
namespace {

// Only an absolute path is usable: a relative one would depend on the
// working folder the program happened to start in.
bool usable(const char* value) { return value && value[0] == '/'; }

}  // namespace

std::optional<std::filesystem::path> user_folder(const char* xdg_value, const char* home, std::string_view under_home,
                                                 std::string_view app) {
  if (usable(xdg_value)) return std::filesystem::path(xdg_value) / app;
  if (usable(home)) return std::filesystem::path(home) / under_home / app;
  return std::nullopt;
}

std::optional<std::filesystem::path> config_folder(std::string_view app) {
  return user_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), ".config", app);
}

std::optional<std::filesystem::path> data_folder(std::string_view app) {
  return user_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share", app);
}

}  // namespace trellis
