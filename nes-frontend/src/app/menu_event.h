// The interface events of one iteration, derived from player 1's bound keys
// and gamepad: the four directions repeat while held, Start gives both Start
// and Confirm.
#pragma once

#include <cstdint>

namespace larkspire {

enum class MenuEvent : std::uint8_t {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  Accept = 4,
  Back = 5,
  Select = 6,
  Start = 7,
  Confirm = 8,
};

}  // namespace larkspire
