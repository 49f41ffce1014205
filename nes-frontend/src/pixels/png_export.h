// Writing pictures as 8-bit PNG files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "prefs/write_atomic.h"

namespace larkspire {

// The PNG file of `rgb`, `width` x `height` pixels of 3 bytes.
base::Result<std::vector<uint8_t>> encode_rgb_png(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);
// The same with 4 bytes a pixel, the last one alpha.
base::Result<std::vector<uint8_t>> encode_rgba_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// The PNG file of the 256x240 colour-index frame in the NTSC emphasis
// order. A frame of another length is refused by the encoder.
base::Result<std::vector<uint8_t>> encode_frame_png(std::span<const uint16_t> frame);

// Writes the 256x240 colour-index frame to `path` in the NTSC emphasis
// order, atomically (by default a link at the name is replaced, a FIFO
// refused; a path the user typed takes trellis::kTypedOutputPath). A frame
// of another length is refused by the encoder.
base::Result<void> write_png(const std::string& path, std::span<const uint16_t> frame,
                             const trellis::WriteOptions& options = {});

}  // namespace larkspire
