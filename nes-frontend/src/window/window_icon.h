// The window icon file: the emblem at six sizes in an icon (".ico") file,
// kept in the per-user data folder and given to the window from there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "window/app_window.h"

namespace larkspire {

// The logo as a square RGBA picture of `size` pixels (a multiple of 16),
// each logo pixel a block, class 0 transparent.
std::vector<uint8_t> icon_rgba(uint32_t size);

// The sizes of the icon file's images, in the file's order.
inline constexpr std::array<uint32_t, 6> kIconSizes = {16, 32, 48, 64, 128, 256};

// The built-in icon file, made once: a 6-byte header and six 16-byte
// directory entries, then the emblem at each size as a 32-bit PNG image.
std::span<const uint8_t> builtin_icon_file();

// Makes the file at `path` hold the built-in icon: left untouched when it
// already does byte for byte, else written whole (atomically) after its
// folder is made.
base::Result<void> install_icon_file(const std::filesystem::path& path);

// The RGBA pixels of an icon file's square image of `size` pixels; none
// when the file holds no readable image of that size.
std::optional<std::vector<uint8_t>> icon_file_image(std::span<const uint8_t> file, uint32_t size);

// Gives the window the icon of the file at `path`; false when the file has
// no usable image or the window refused it.
bool set_window_icon_from(AppWindow& w, const std::filesystem::path& path);

}  // namespace larkspire
