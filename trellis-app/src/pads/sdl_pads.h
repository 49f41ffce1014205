// Gamepads through SDL's game controller layer. SDL merges its own mapping
// database with SDL_GAMECONTROLLERCONFIG; ours are added on top, and the
// variable's entries are laid over those again so the user's word is last.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "pads/pad_facility.h"

namespace trellis {

// Mappings for pads that SDL's own database lacks.
std::span<const std::string_view> builtin_pad_mappings();

// Starts SDL's game controller support with the given mappings. Events are
// collected from SDL as they are posted, so whoever else drains SDL's event
// queue (the window) does not take them away.
base::Result<GamepadFacility> start_gamepads(std::span<const std::string_view> mappings);

}  // namespace trellis
