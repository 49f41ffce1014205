// Where per-user files live: the folder for settings (in place of the
// roaming application-data folder) and the folder for per-user data such as
// the library index and recent games (in place of the local one). Neither
// lookup creates anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace trellis {

// The program's settings folder: $XDG_CONFIG_HOME/{app}, else
// $HOME/.config/{app}; none when neither gives an absolute path.
std::optional<std::filesystem::path> config_folder(std::string_view app);
// The program's per-user data folder: $XDG_DATA_HOME/{app}, else
// $HOME/.local/share/{app}; none when neither gives an absolute path.
std::optional<std::filesystem::path> data_folder(std::string_view app);

// The rule behind both, on given variable values (null: unset). An empty or
// relative value counts as unset.
std::optional<std::filesystem::path> user_folder(const char* xdg_value, const char* home, std::string_view under_home,
                                                 std::string_view app);

}  // namespace trellis
