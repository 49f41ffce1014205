// Once per frame: which pad plays for which player, the buttons newly
// pressed on each player's pad, and the controller bits each pad holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "input/bindings.h"
#include "pads/pad_facility.h"

namespace trellis {

struct PadState {
  // Pad button codes pressed during this poll, in arrival order, each once.
  std::vector<std::uint16_t> pressed;
  // Controller bits held at the end of the poll: bound buttons and the left stick.
  std::uint16_t bits = 0;
};

struct Pads {
  // Absent when gamepad support could not start: every poll is empty.
  std::optional<GamepadFacility> facility;
  // Pads wanted at ports 0, 1, ... in this order.
  std::vector<PadId> port_ids;
  // 4 with the four-player adapter, else 2.
  unsigned port_count = 2;

  // One state per player 1 to 4; bindings[p] maps player p's pad buttons.
  std::array<PadState, 4> poll(const std::array<PadBindings, 4>& bindings);
};

}  // namespace trellis
