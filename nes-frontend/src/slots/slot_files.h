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
#include "slots/companion_writer.h"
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

// The write of slot `slot` for the machine as it is now: the slot file,
// then its picture (`asked` as the caller means it). A picture that can't
// be made is a warning only, and the slot goes without it.
trellis::CompanionWrite slot_write(const nes::Nes& nes, std::string_view rom_path, std::uint8_t slot,
                                   std::uint64_t play_seconds, std::uint32_t asked = 0);

// What a slot's write came to: the slot as read back, or why it was not
// saved. A picture that was not written is a warning only; when it was
// kept as it stands (kept_beside_rom), `picture_kept`, if given, receives
// why.
base::Result<trellis::SlotInfo> slot_written(const trellis::CompanionWritten& written, std::string_view rom_path,
                                             std::uint8_t slot, std::optional<std::string>* picture_kept = nullptr);

// Writes slot `slot` of the game (atomically) and its picture at once, and
// returns the slot as read back (slot_written).
base::Result<trellis::SlotInfo> save_slot(const nes::Nes& nes, std::string_view rom_path, std::uint8_t slot,
                                          std::uint64_t play_seconds,
                                          std::optional<std::string>* picture_kept = nullptr);

// Whether the slot's state counts for nothing as the game's, as the state's
// first bytes tell: another game's than the one with this CRC (when it is
// known), or of a version this build does not read. A slot whose bytes
// don't tell counts (loading it says what it is).
bool foreign_state(const trellis::SlotInfo& slot, std::optional<std::uint32_t> game_crc);
// The loadable slot saved last (the higher slot on equal times) whose
// state is not foreign_state.
const trellis::SlotInfo* newest_own_slot(const trellis::SlotList& list, std::optional<std::uint32_t> game_crc);

// Restores the machine from slot `slot`. The file is read and parsed once:
// when the machine was restored the load succeeded, and the entry returned
// describes the file that was loaded. A failed load leaves the machine as it
// was.
std::expected<trellis::SlotInfo, trellis::SlotError> load_slot(nes::Nes& nes, std::string_view rom_path,
                                                               std::uint8_t slot);

}  // namespace larkspire
