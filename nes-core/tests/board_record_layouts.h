// Board records that grew after images were written with them: the length
// each had before, which images written then still carry, oldest first. A
// record that long loads as the older layout; one between two layouts is
// cut short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace nes::testing {

struct OlderRecord {
  uint16_t mapper;
  size_t length;  // bytes of the board record before it grew
};

inline constexpr OlderRecord kOlderRecords[] = {
    {19, 152},   // Namco 163: before the running sound
    {69, 34},    // FME-7/5B: before the running sound
    {85, 84},    // VRC7: before the running sound
    {85, 379},   // VRC7: before the LFO's time was kept within one period
    {5, 1100},   // MMC5: before the fetch watch
    {16, 272},   // Bandai with a 24C02: before the EEPROM's protocol state
    {159, 144},  // Bandai with a 24C01: the same
};

// The length the record had before it first grew.
inline std::optional<size_t> older_record_length(uint16_t mapper) {
  for (const OlderRecord& r : kOlderRecords) {
    if (r.mapper == mapper) return r.length;
  }
  return std::nullopt;
}

// Whether a record `length` bytes long is one of the board's older layouts.
inline bool is_older_record_length(uint16_t mapper, size_t length) {
  return std::any_of(std::begin(kOlderRecords), std::end(kOlderRecords),
                     [&](const OlderRecord& r) { return r.mapper == mapper && r.length == length; });
}

// A record as a board of that number wrote it before it grew: the record's
// leading bytes.
inline std::vector<uint8_t> older_record(const std::vector<uint8_t>& record, uint16_t mapper) {
  const size_t length = older_record_length(mapper).value_or(record.size());
  return {record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::min(length, record.size()))};
}

}  // namespace nes::testing
