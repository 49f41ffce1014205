// Reading title captures back: only 8-bit greyscale, RGB or RGBA PNG files
// of bounded size are accepted; anything else is captured afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace trellis {

struct RgbPicture {
  std::vector<uint8_t> rgb;  // width x height x 3
  uint64_t width = 0;
  uint64_t height = 0;
};

// Bounds on what is read from outside the program.
inline constexpr uint32_t kMaxCaptureSide = 2048;
inline constexpr uint64_t kMaxCaptureFileBytes = 16ull << 20;

// The first image of PNG bytes as RGB; none when it is not usable.
std::optional<RgbPicture> decode_capture_png(std::span<const uint8_t> png);
// The same for a file (a regular file no larger than the cap).
std::optional<RgbPicture> read_capture_png(const std::filesystem::path& path);

}  // namespace trellis
