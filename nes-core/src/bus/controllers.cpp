/*
 * Turns held buttons into the serial bits the CPU reads from the two ports, and computes the light
 * gun's byte. Strobe writes load the shift registers from the pads, and port reads then take one
 * bit at a time from the low end. Light gun reads use neither the registers nor the strobe. Button
 * names are converted both ways through one table.
 */
#include "bus/controllers.h"

#include <cstddef>

namespace nes {

namespace {

// Opposite directions held together cancel each other.
uint32_t clean(uint8_t pad) {
  if ((pad & (kButtonUp | kButtonDown)) == (kButtonUp | kButtonDown)) pad &= ~(kButtonUp | kButtonDown);
  if ((pad & (kButtonLeft | kButtonRight)) == (kButtonLeft | kButtonRight)) pad &= ~(kButtonLeft | kButtonRight);
  return pad;
}

constexpr std::array<std::pair<Button, std::string_view>, 8> kButtonNames = {{
    {kButtonA, "A"},
    {kButtonB, "B"},
    {kButtonSelect, "SELECT"},
    {kButtonStart, "START"},
    {kButtonUp, "UP"},
    {kButtonDown, "DOWN"},
    {kButtonLeft, "LEFT"},
    {kButtonRight, "RIGHT"},
}};

}  // namespace

void Controllers::reload() {
  if (four_player) {
    // Low bits leave first: eight from the port's first pad, eight from its second, then a marker
    // byte that differs by port. 0x08 makes the 20th read return 1, 0x04 the 19th.
    shift[0] = clean(pads[0]) | clean(pads[2]) << 8 | 0x08u << 16 | 0xFF000000u;
    shift[1] = clean(pads[1]) | clean(pads[3]) << 8 | 0x04u << 16 | 0xFF000000u;
  } else {
    shift[0] = clean(pads[0]) | 0xFFFFFF00u;
    shift[1] = clean(pads[1]) | 0xFFFFFF00u;
  }
}

void Controllers::write_strobe(uint8_t value) {
  const bool high = value & 1;
  // While the strobe is high every write reloads, including the one that lowers it, so the pads as
  // they stand at that write are what gets shifted out.
  if (strobe) {
    reload();
    strobe = high;
  } else if (high) {
    strobe = true;
    reload();
  }
}

uint8_t Controllers::read_port(int port, uint8_t open_bus, uint64_t cpu_cycles, uint64_t& port_read_cycle) {
  const uint64_t previous = port_read_cycle;
  port_read_cycle = cpu_cycles;
  uint8_t bit;
  if (strobe) {
    bit = pads[port] & 1;
  } else if (previous + 1 == cpu_cycles) {
    // A read right after a read of the same port sees the same bit.
    bit = last_bit[port];
  } else {
    bit = shift[port] & 1;
    shift[port] = shift[port] >> 1 | 0x80000000u;
    last_bit[port] = bit;
  }
  return static_cast<uint8_t>((open_bus & 0xE0) | bit);
}

uint8_t Controllers::peek_port(int port, uint8_t open_bus) const {
  const uint8_t bit = strobe ? (pads[port] & 1) : (shift[port] & 1);
  return static_cast<uint8_t>((open_bus & 0xE0) | bit);
}

uint8_t Controllers::read_light_gun(uint8_t open_bus, uint32_t line, uint32_t dot,
                                    std::span<const uint16_t> frame) const {
  // The caller must make sure a light gun is present.
  const LightGun& gun = *light_gun;
  bool sensed = false;
  if (gun.x < 256 && gun.y < 240) {
    const bool beam_past = (line > gun.y && line <= gun.y + 20) || (line == gun.y && dot > gun.x + 1);
    const size_t index = static_cast<size_t>(gun.y) * 256 + gun.x;
    if (beam_past && index < frame.size()) {
      const uint8_t colour = frame[index] & 0x3F;
      const uint8_t nibble = colour & 0x0F;
      const uint8_t row = (colour >> 4) & 3;
      sensed = (nibble <= 0x0C && row >= 2) || (row == 1 && nibble == 0);
    }
  }
  // Bit 3 is inverted: 0 means light sensed.
  return static_cast<uint8_t>((open_bus & 0xE0) | (gun.trigger ? 0x10 : 0) | (sensed ? 0 : 0x08));
}

std::string_view button_name(Button button) {
  for (const auto& [mask, name] : kButtonNames)
    if (mask == button) return name;
  return {};
}

std::optional<Button> parse_button(std::string_view text) {
  // The longest name, SELECT, just fits the buffer.
  if (text.empty() || text.size() > 6) return std::nullopt;
  char upper[6];
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper, text.size());
  for (const auto& [mask, name] : kButtonNames)
    if (name == key) return mask;
  return std::nullopt;
}

}  // namespace nes
