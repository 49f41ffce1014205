// Title captures read back from the captures folder: any bytes must give
// either nothing or a bounded RGB picture of exactly the stated size. Each
// input is decoded as it is and, when a chunk's CRC does not match, once
// more with every CRC made right: a mutation inside a chunk otherwise ends
// at the CRC check and never reaches the decoder.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "library/capture/capture_png.h"

namespace {

void decode(std::span<const uint8_t> png) {
  const auto picture = trellis::decode_capture_png(png);
  if (picture) {
    if (picture->width == 0 || picture->height == 0 || picture->width > trellis::kMaxCaptureSide ||
        picture->height > trellis::kMaxCaptureSide || picture->rgb.size() != picture->width * picture->height * 3)
      std::abort();
  }
}

// Sets the CRC of every whole chunk after the signature; false when all
// were right already.
bool fix_crcs(std::vector<uint8_t>& png) {
  bool changed = false;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint64_t length = uint64_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (length > png.size() - at - 12) break;
    const auto crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4)));
    uint8_t* stored = png.data() + at + 8 + length;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<uint8_t>(crc >> (24 - 8 * i));
      changed = changed || stored[i] != byte;
      stored[i] = byte;
    }
    at += 12 + length;
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode(std::span(data, size));
  std::vector<uint8_t> fixed(data, data + size);
  if (fix_crcs(fixed)) decode(fixed);
  return 0;
}
