// Which pad each player wants: the settings' pad identifiers, written as hex
// digits with optional dashes, turned into the ids the gamepad poll seats by.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pads/pad_facility.h"

namespace larkspire {

struct Settings;

struct PadPortPrefs {
  // The identifiers that parse, in the settings' order.
  std::vector<trellis::PadId> port_ids;
  // 4 with the four-player adapter, else 2.
  unsigned port_count = 2;
};

// 32 hex digits (either case) once every "-" is removed, two per byte,
// byte 0 first; anything else is no identifier.
std::optional<trellis::PadId> parse_pad_guid(std::string_view text);

// Texts that name no pad are left out, so the ones after them move up.
PadPortPrefs pad_ids_from_guids(const Settings& settings);

}  // namespace larkspire
