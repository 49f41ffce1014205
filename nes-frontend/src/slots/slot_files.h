// Save-state slot files of the running game: saving the machine into a slot
// file (header with thumbnail, then the save-state image) with a PNG picture
// beside it, and restoring the machine from one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/nes.h"
#include "slots/slots.h"

namespace larkspire {

inline constexpr std::uint32_t kSlotHeaderLength = 122'923;  // with the 5-byte creator "1.0.0"

// The whole slot file for these values: the header (play time saturated to
// 32 bits, a save time before 1970 stored as 0, thumbnail entries with bit
// 15 cleared), then the image.
std::vector<std::uint8_t> slot_file_bytes(std::uint64_t frames, std::int64_t saved_unix, std::uint64_t play_seconds,
                                          std::span<const std::uint16_t> frame, std::span<const std::uint8_t> image);

// "{stem}.s{n}.png" beside the slot file.
std::filesystem::path slot_picture_path(const std::filesystem::path& slot_file);

// Writes slot `slot` of the game (atomically) and its picture, and returns
// the slot as read back. A picture that can't be written is a warning only;
// when it was kept as it stands (a link or the ROM at its name),
// `picture_kept`, if given, receives why.
base::Result<trellis::SlotInfo> save_slot(const nes::Nes& nes, std::string_view rom_path, std::uint8_t slot,
                                          std::uint64_t play_seconds,
                                          std::optional<std::string>* picture_kept = nullptr);

// Restores the machine from slot `slot`. The file is read and parsed once:
// when the machine was restored the load succeeded, and the entry returned
// describes the file that was loaded. A failed load leaves the machine as it
// was.
std::expected<trellis::SlotInfo, trellis::SlotError> load_slot(nes::Nes& nes, std::string_view rom_path,
                                                               std::uint8_t slot);

}  // namespace larkspire
