// Title captures read back from the captures folder: any bytes must give
// either nothing or a bounded RGB picture of exactly the stated size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "library/capture/capture_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto picture = trellis::decode_capture_png(std::span(data, size));
  if (picture) {
    if (picture->width == 0 || picture->height == 0 || picture->width > trellis::kMaxCaptureSide ||
        picture->height > trellis::kMaxCaptureSide || picture->rgb.size() != picture->width * picture->height * 3)
      std::abort();
  }
  return 0;
}
