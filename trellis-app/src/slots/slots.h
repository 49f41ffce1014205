// Save-state slot files beside a ROM: their names, the "NESL" header that
// describes a slot without touching a machine, and a game's list of eight
// slots. Slot files are outside input: reads are bounded and the header is
// validated before any field is used.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "slots/beside_rom.h"

namespace trellis {

inline constexpr std::size_t kThumbnailWidth = 256;
inline constexpr std::size_t kThumbnailHeight = 240;
inline constexpr std::size_t kThumbnailEntries = kThumbnailWidth * kThumbnailHeight;
inline constexpr std::size_t kThumbnailBytes = kThumbnailEntries * 2;
// Magic, version, header length, frames, save time, play time, format,
// creator length: the fixed part before the creator text.
inline constexpr std::size_t kSlotFixedHeader = 38;
inline constexpr std::uint32_t kSlotHeaderVersion = 1;
// The save-state image versions this build reads, which the header's
// format repeats: the oldest and the one it writes. A step of the image
// version moves the second and keeps older slots listed.
inline constexpr std::uint32_t kSlotOldestStateFormat = 2;
inline constexpr std::uint32_t kSlotStateFormat = 2;
// The longest header any file can have (a creator of 65,535 bytes); reading
// this much of a file is always enough to describe it.
inline constexpr std::size_t kSlotMaxHeader = kSlotFixedHeader + 0xFFFF + kThumbnailBytes;
// A whole slot file is read only to load it. Real ones are a few hundred
// kilobytes; anything past this is refused rather than read into memory.
inline constexpr std::uint64_t kSlotMaxFileBytes = 64ull << 20;
// Thumbnail entries are display-palette indices: a 6-bit colour plus three
// emphasis bits above it. Stored entries are masked to this on read, so a
// damaged file can never index past the palette.
inline constexpr std::uint16_t kThumbnailIndexMask = 0x1FF;

// How much of the state after a slot file's header its entry keeps: enough
// for the game system to tell which game the state is of.
inline constexpr std::size_t kSlotStateStart = 16;

// The problem of a slot whose file ends where its header does.
inline constexpr std::string_view kNoStateBody = "no state body";

struct SlotHeader {
  std::string creator;
  std::vector<std::uint16_t> thumbnail;  // kThumbnailEntries, each < 512
  std::uint64_t frames = 0;
  std::uint64_t saved_unix = 0;
  std::uint64_t header_len = 0;
  std::uint32_t play_seconds = 0;
  std::uint32_t state_format = 0;
};

struct SlotError {
  enum class Kind : std::uint8_t { Empty, Io, Corrupt, CantLoad };
  Kind kind = Kind::Empty;
  std::string text;  // Io: the system's message; Corrupt, CantLoad: the reason

  static SlotError empty() { return {Kind::Empty, {}}; }
  static SlotError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static SlotError corrupt(std::string why) { return {Kind::Corrupt, std::move(why)}; }
  static SlotError cant_load(std::string why) { return {Kind::CantLoad, std::move(why)}; }

  // "empty slot", the system's text, "corrupt state: {}", "can't load: {}".
  std::string display() const;
  bool operator==(const SlotError&) const = default;
};

struct SlotInfo {
  std::filesystem::path path;
  std::string creator;
  std::vector<std::uint16_t> thumbnail;  // kThumbnailEntries
  std::optional<std::string> problem;    // none when the slot can be loaded
  std::uint64_t frames = 0;
  std::chrono::sys_seconds saved_at{};
  std::uint64_t play_seconds = 0;
  std::uint64_t file_len = 0;
  std::uint32_t state_format = 0;
  std::uint8_t slot = 0;
  // Its owner may not write it (kept_at says kReadOnlyKept): it loads as
  // ever, and a save over it is refused.
  bool read_only = false;
  // The state's first bytes (up to kSlotStateStart) where the read of the
  // header reached them.
  std::vector<std::uint8_t> state_start;
};

// Index n - 1 holds slot n; an absent entry is an empty slot.
using SlotList = std::array<std::optional<SlotInfo>, 8>;

// The ROM path's file stem as text for display (invalid UTF-8 becomes
// U+FFFD), or none when the path has no file name. Never a file's name:
// files beside the ROM take companion_stem.
std::optional<std::string> rom_stem(std::string_view rom_path);

// "{stem}.s{slot}.state" beside the ROM, from the stem's own bytes.
std::filesystem::path slot_path(std::string_view rom_path, std::uint8_t slot);

// Validates and parses a slot file's bytes. `bytes` may be just a prefix of
// the file (at least its header); `file_len` is the whole file's length.
std::expected<SlotHeader, SlotError> parse_slot_header(std::span<const std::uint8_t> bytes, std::uint64_t file_len);
std::expected<SlotHeader, SlotError> parse_slot_header(std::span<const std::uint8_t> bytes);

// The problem text of a parsed header for a file of `file_len` bytes.
std::optional<std::string> slot_problem(const SlotHeader& header, std::uint64_t file_len);
SlotInfo make_slot_info(std::filesystem::path path, SlotHeader header, std::uint64_t file_len, std::uint8_t slot);
// The state's first bytes of a file read from its start (`bytes`), with
// a header `header_len` long.
std::vector<std::uint8_t> slot_state_start(std::span<const std::uint8_t> bytes, std::uint64_t header_len);

// Describes a slot from its header alone (the state body is never read),
// and whether it is read-only. A link at the slot's name, or the ROM itself
// there, is an Io error with kLinkNotFollowed or kIsTheRom as its text.
std::expected<SlotInfo, SlotError> read_slot(std::string_view rom_path, std::uint8_t slot);
// The whole slot file, for loading; refuses files over kSlotMaxFileBytes,
// and a link or the ROM as read_slot does.
std::expected<std::vector<std::uint8_t>, SlotError> read_slot_file(const std::filesystem::path& path,
                                                                   std::string_view rom_path);

// Slots 1 to 8; unreadable or broken slots print a warning and list as
// placeholders that carry their problem.
SlotList list_slots(std::string_view rom_path);
// One slot's entry in that list, as its file is now; none when it has none.
std::optional<SlotInfo> list_slot(std::string_view rom_path, std::uint8_t slot);

void replace_slot_entry(SlotList& list, SlotInfo info);
void clear_slot_entry(SlotList& list, std::uint8_t slot);
// The loadable entry saved last (the higher slot on a tie), or none.
const SlotInfo* newest_slot(const SlotList& list);

}  // namespace trellis
