// Writing one console frame as an 8-bit RGB PNG picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace larkspire {

// Writes the 256x240 colour-index frame to `path` in the NTSC emphasis
// order. A frame of another length is refused by the encoder.
base::Result<void> write_png(const std::string& path, std::span<const uint16_t> frame);

}  // namespace larkspire
