// The serial EEPROM (24C01 or 24C02) of the Bandai FCG boards, driven bit by
// bit through one board register.
#pragma once

#include <cstdint>
#include <vector>

namespace nes {

enum class EepromPhase : uint8_t { DeviceByte = 0, WordAddress = 1, Data = 2 };
enum class EepromState : uint8_t { Idle = 0, Receive = 1, Acknowledge = 2, Send = 3, AwaitAck = 4 };

struct SerialEeprom {
  bool operator==(const SerialEeprom&) const = default;
  std::vector<uint8_t> data;
  bool small = false;  // 24C01: no device byte, address in the first byte
  bool scl = false;
  bool sda = false;
  uint8_t out = 1;  // 1 released, 0 driven low
  bool read_access = false;
  bool dirty = false;
  EepromPhase phase = EepromPhase::DeviceByte;
  EepromState state = EepromState::Idle;
  uint8_t shift = 0;
  uint8_t bits = 0;
  uint8_t address = 0;

  explicit SerialEeprom(bool is_24c01) : data(is_24c01 ? 128 : 256, 0xFF), small(is_24c01) {}

  // New levels of the clock and data lines.
  void write_lines(bool new_scl, bool new_sda);

 private:
  void start_send();
  uint8_t size_mask() const { return uint8_t(data.size() - 1); }
};

}  // namespace nes
