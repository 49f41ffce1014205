// The two controller ports: standard pads read serially after a strobe, the
// four-player adapter and the light gun on port 2.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"

namespace nes {

// Light gun on port 2: aimed picture dot (x 0-255, y 0-239, anything else is
// off screen) and trigger.
struct LightGun {
  uint32_t x = 0;
  uint32_t y = 0;
  bool trigger = false;
  bool operator==(const LightGun&) const = default;
};

// Field order is the save-state order.
struct Controllers {
  std::array<uint8_t, 4> pads{};
  bool four_player = false;
  std::optional<LightGun> light_gun;
  std::array<uint32_t, 2> shift{};
  bool strobe = false;
  std::array<uint8_t, 2> last_bit{};

  bool operator==(const Controllers&) const = default;

  // Applies a value written to $4016 (bit 0 only).
  void write_strobe(uint8_t value);
  // Shifting read of port 0 or 1; `port_read_cycle` is the bus's record of
  // that port's last read and is updated.
  uint8_t read_port(int port, uint8_t open_bus, uint64_t cpu_cycles, uint64_t& port_read_cycle);
  // The byte a debugger sees at the port, without shifting.
  uint8_t peek_port(int port, uint8_t open_bus) const;
  // $4017 with a light gun: senses the frame being drawn at the PPU's
  // current line and dot.
  uint8_t read_light_gun(uint8_t open_bus, uint32_t line, uint32_t dot, std::span<const uint16_t> frame) const;

 private:
  void reload();
};

// Button names "A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT".
std::string_view button_name(Button button);
// Case-insensitive (ASCII) name to mask; nothing for anything else.
std::optional<Button> parse_button(std::string_view text);

}  // namespace nes
