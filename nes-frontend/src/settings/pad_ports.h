// Which pad each player wants: the settings' pad identifiers, written as hex
// digits with optional dashes, turned into the ids the gamepad poll seats by.
#pragma once

#include <optional>
#include <string_view>

#include "pads/pad_facility.h"

namespace larkspire {

// 32 hex digits (either case) once every "-" is removed, two per byte,
// byte 0 first; anything else is no identifier.
std::optional<trellis::PadId> parse_pad_guid(std::string_view text);

}  // namespace larkspire
