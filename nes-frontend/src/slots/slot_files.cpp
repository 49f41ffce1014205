/*
 * Builds, writes and reads save-state slot files. slot_write gathers the bytes of the slot file
 * and its PNG into one write without touching the disk, and slot_written judges the results once
 * that write is done; save_slot runs both halves in a row. The two halves share an order: the slot
 * file is entry 0 and the picture, if there is one, entry 1. load_slot goes the other way, and
 * foreign_state and newest_own_slot choose among slots already listed.
 */
#include "slots/slot_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/print.h"
#include "pixels/display_palette.h"
#include "pixels/png_export.h"
#include "slots/beside_rom.h"

namespace larkspire {

// The slot header repeats the image's version: the slot list reads the
// versions the console reads.
static_assert(trellis::kSlotStateFormat == nes::StateError::kCurrentVersion &&
              trellis::kSlotOldestStateFormat == nes::StateError::kOldestVersion);

namespace {

// Its length is part of kSlotHeaderLength, so a creator text of another length needs that constant
// changed with it.
constexpr std::string_view kCreator = "1.0.0";
constexpr std::size_t kPictureBytes = trellis::kThumbnailWidth * trellis::kThumbnailHeight * 3;

// Lowest byte first: 0x0102 with n = 2 gives 02 01. Bytes above n are dropped without notice, so
// callers limit the value beforehand, and n must not exceed 8.
void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

base::Result<std::vector<std::uint8_t>> picture_png(std::span<const std::uint16_t> frame) {
  auto rgb = indices_to_rgb(frame);
  // The encoder is told a fixed width and height, so a frame buffer of any other size has to be
  // turned away first.
  if (rgb.size() != kPictureBytes)
    return base::fail(fmt::format("picture is {} bytes, {}x{} RGB needs {}", rgb.size(), trellis::kThumbnailWidth,
                                  trellis::kThumbnailHeight, kPictureBytes));
  return encode_rgb_png(rgb, trellis::kThumbnailWidth, trellis::kThumbnailHeight);
}

}  // namespace

// The fields before the creator take 38 bytes and the creator 5, which makes 43; the thumbnail's
// 122,880 bytes bring the header to the 122,923 of kSlotHeaderLength. A field added or resized
// here must change that constant too, since it is written into the file and tells load_slot where
// the image starts.
std::vector<std::uint8_t> slot_file_bytes(std::uint64_t frames, std::int64_t saved_unix, std::uint64_t play_seconds,
                                          std::span<const std::uint16_t> frame, std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> b;
  b.reserve(kSlotHeaderLength + image.size());
  // Byte by byte: an initializer-list insert into the empty vector draws a
  // false overflow warning from g++ 12.
  for (const char c : {'N', 'E', 'S', 'L'}) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, trellis::kSlotHeaderVersion, 4);
  put_le(b, kSlotHeaderLength, 4);
  put_le(b, frames, 8);
  // A negative time cast to unsigned would become a huge date far in the future.
  put_le(b, saved_unix > 0 ? static_cast<std::uint64_t>(saved_unix) : 0, 8);
  // Without the limit, 4,294,967,296 seconds would be cut to its low four bytes and stored as 0.
  put_le(b, std::min<std::uint64_t>(play_seconds, std::numeric_limits<std::uint32_t>::max()), 4);
  put_le(b, trellis::kSlotStateFormat, 4);
  put_le(b, kCreator.size(), 2);
  b.insert(b.end(), kCreator.begin(), kCreator.end());
  // Always a full thumbnail, whatever the frame buffer holds.
  for (std::size_t i = 0; i < trellis::kThumbnailEntries; ++i) put_le(b, i < frame.size() ? frame[i] & 0x7FFF : 0, 2);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

std::filesystem::path slot_picture_path(const std::filesystem::path& slot_file) {
  auto p = slot_file;
  p.replace_extension("png");
  return p;
}

// The state, thumbnail and PNG are all made here from the same moment of the machine. The result
// holds finished bytes, so the machine may run on before they are written.
trellis::CompanionWrite slot_write(const nes::Nes& nes, std::string_view rom_path, std::uint8_t slot,
                                   std::uint64_t play_seconds, std::uint32_t asked) {
  const std::filesystem::path path = trellis::slot_path(rom_path, slot);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto& frame = nes.bus.ppu.frame_buffer;
  trellis::CompanionWrite write{std::string(rom_path), {}, asked};
  // The slot file must be added first, because slot_written takes the first result as the slot's
  // own.
  write.files.push_back({path, slot_file_bytes(nes.bus.ppu.frame, now.count(), play_seconds, frame, nes.save_state())});
  const std::filesystem::path picture = slot_picture_path(path);
  if (auto png = picture_png(frame); png) {
    write.files.push_back({picture, std::move(*png)});
  } else {
    base::print(stderr, "warning: slot picture {}: {}\n", picture.string(), png.error().full());
  }
  return write;
}

// Needs at least one result. Only the first one decides between success and failure; the slot is
// then read from disk again, so the caller gets what the file really holds.
base::Result<trellis::SlotInfo> slot_written(const trellis::CompanionWritten& written, std::string_view rom_path,
                                             std::uint8_t slot, std::optional<std::string>* picture_kept) {
  if (!written.results.front()) return std::unexpected(written.results.front().error());
  // There is just one result when the picture could not be made, hence the size test before the
  // second is looked at.
  if (written.results.size() > 1 && !written.results[1]) {
    const base::Error& error = written.results[1].error();
    base::print(stderr, "warning: slot picture {}: {}\n", written.files[1].string(), error.full());
    // picture_kept is written only in this case and otherwise keeps its old value, so the caller
    // should pass it in empty.
    if (picture_kept && trellis::kept_beside_rom(error.cause())) *picture_kept = error.cause();
  }
  auto info = trellis::read_slot(rom_path, slot);
  if (!info) return base::fail(info.error().display());
  return std::move(*info);
}

base::Result<trellis::SlotInfo> save_slot(const nes::Nes& nes, std::string_view rom_path, std::uint8_t slot,
                                          std::uint64_t play_seconds, std::optional<std::string>* picture_kept) {
  return slot_written(trellis::write_companions(slot_write(nes, rom_path, slot, play_seconds)), rom_path, slot,
                      picture_kept);
}

bool foreign_state(const trellis::SlotInfo& slot, std::optional<std::uint32_t> game_crc) {
  if (nes::state_of_other_version(slot.state_start)) return true;
  const std::optional<std::uint32_t> crc = nes::state_game_crc(slot.state_start);
  // Both checksums must be known and differ; if either is missing, the slot still counts as the
  // game's.
  return game_crc && crc && *crc != *game_crc;
}

// The pointer leads into the list passed in and is valid only as long as that list is unchanged.
// It is null when no slot qualifies. With slots 2 and 5 saved at the same second, 5 wins.
const trellis::SlotInfo* newest_own_slot(const trellis::SlotList& list, std::optional<std::uint32_t> game_crc) {
  const trellis::SlotInfo* best = nullptr;
  for (const std::optional<trellis::SlotInfo>& slot : list) {
    if (!slot || slot->problem || foreign_state(*slot, game_crc)) continue;
    if (!best || slot->saved_at > best->saved_at || (slot->saved_at == best->saved_at && slot->slot > best->slot))
      best = &*slot;
  }
  return best;
}

std::expected<trellis::SlotInfo, trellis::SlotError> load_slot(nes::Nes& nes, std::string_view rom_path,
                                                               std::uint8_t slot) {
  auto path = trellis::slot_path(rom_path, slot);
  auto bytes = trellis::read_slot_file(path, rom_path);
  if (!bytes) return std::unexpected(bytes.error());
  auto header = trellis::parse_slot_header(*bytes);
  if (!header) return std::unexpected(header.error());
  // A header that reaches the end of the file leaves no state to load. The test also keeps the
  // subspan below within the bytes.
  if (header->header_len >= bytes->size())
    return std::unexpected(trellis::SlotError::cant_load(std::string(trellis::kNoStateBody)));
  std::span<const std::uint8_t> body(*bytes);
  // The machine is first touched here, after the file and its header have been accepted.
  if (auto loaded = nes.load_state(body.subspan(static_cast<std::size_t>(header->header_len))); !loaded)
    return std::unexpected(trellis::SlotError::cant_load(loaded.error().message()));
  std::uint64_t len = bytes->size();
  // Taken before the header is moved into the slot info on the next line, since it needs the
  // header's length.
  std::vector<std::uint8_t> state_start = trellis::slot_state_start(*bytes, header->header_len);
  trellis::SlotInfo info = trellis::make_slot_info(std::move(path), std::move(*header), len, slot);
  info.state_start = std::move(state_start);
  info.read_only = trellis::kept_at(info.path, rom_path) == trellis::kReadOnlyKept;
  return info;
}

}  // namespace larkspire
