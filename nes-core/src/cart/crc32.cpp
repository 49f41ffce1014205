#include <zlib.h>

#include "cart/cartridge.h"

namespace nes {

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  // zlib answers a null buffer (an empty span's) with its initial value 0,
  // which would drop the CRC so far: a board without CHR ROM must keep it.
  if (bytes.empty()) return crc;
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace nes
