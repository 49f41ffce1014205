/*
 * Describes save-state slot files from their headers and builds a game's list of slots. read_slot
 * opens a file beside the ROM, reads at most kSlotMaxHeader bytes, lets parse_slot_header check
 * and decode them, and make_slot_info turns the result into an entry. list_slot wraps that so an
 * empty slot gives no entry and a broken one a placeholder, and list_slots does so for the whole
 * list. read_slot_file is a separate path that reads a whole file without parsing it. The list
 * belongs to the caller, who keeps it current through replace_slot_entry and clear_slot_entry.
 */
#include "slots/slots.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/path_names.h"
#include "base/print.h"
#include "prefs/files.h"
#include "text/utf8.h"

namespace trellis {

namespace {

// Built byte by byte, so the result depends on neither the host's byte order nor alignment: 34 12
// gives 0x1234. There is no bounds check; the caller has to know that at + 1 is inside b.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // next_char moves i on, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_char(s, i));
  return out;
}

// A read failure as a slot error: nothing at the path is an empty slot.
SlotError slot_read_error(const ReadError& e) { return e.missing() ? SlotError::empty() : SlotError::io(e.reason); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string file_too_short(std::uint64_t len, std::uint64_t need) {
  return fmt::format("file is {} bytes, header needs {}", len, need);
}

}  // namespace

std::string SlotError::display() const {
  switch (kind) {
    case Kind::Empty: return "empty slot";
    case Kind::Io: return text;
    case Kind::Corrupt: return fmt::format("corrupt state: {}", text);
    case Kind::CantLoad: return fmt::format("can't load: {}", text);
  }
  // Reached only when kind holds none of the four enumerators.
  return text;
}

std::optional<std::string> rom_stem(std::string_view rom_path) {
  auto stem = base::file_stem(rom_path);
  if (!stem) return std::nullopt;
  return lossy_utf8(*stem);
}

// fmt prints the uint8_t as a number, so slot 3 of game.nes is game.s3.state.
std::filesystem::path slot_path(std::string_view rom_path, std::uint8_t slot) {
  return beside_rom(rom_path, fmt::format("{}.s{}.state", companion_stem(rom_path), slot));
}

std::expected<SlotHeader, SlotError> parse_slot_header(std::span<const std::uint8_t> bytes, std::uint64_t file_len) {
  // Magic, version and header length, four bytes each: what must be present before the header's
  // own length can be checked.
  constexpr std::uint64_t kMinimum = 12;
  // A prefix never claims more than the file holds.
  if (bytes.size() > file_len) bytes = bytes.first(static_cast<std::size_t>(file_len));
  if (file_len < kMinimum || bytes.size() < kMinimum)
    return std::unexpected(SlotError::corrupt(file_too_short(file_len, kMinimum)));
  if (std::memcmp(bytes.data(), "NESL", 4) != 0) return std::unexpected(SlotError::corrupt("bad magic"));
  std::uint32_t version = le32(bytes, 4);
  if (version != kSlotHeaderVersion)
    return std::unexpected(SlotError::corrupt(fmt::format("header version {}", version)));
  std::uint64_t header_len = le32(bytes, 8);
  // Tested before the other length rules so that a cut-off file is reported as short: 20 bytes
  // claiming a 122,918-byte header reads "file is 20 bytes, header needs 122918".
  if (header_len > file_len) return std::unexpected(SlotError::corrupt(file_too_short(file_len, header_len)));
  if (header_len < kSlotFixedHeader) return std::unexpected(SlotError::corrupt("header length mismatch"));
  // The prefix falls short of a header that fits in the file only when the
  // file shrank while it was read.
  if (bytes.size() < kSlotFixedHeader)
    return std::unexpected(SlotError::corrupt(file_too_short(bytes.size(), kSlotFixedHeader)));
  std::size_t creator_len = le16(bytes, 36);
  // The length must match exactly: a 5-byte creator needs 38 + 122,880 + 5 = 122,923. With the
  // check after it, this keeps every offset used below inside bytes, so the decoding needs no
  // bounds checks.
  if (header_len != kSlotFixedHeader + kThumbnailBytes + creator_len)
    return std::unexpected(SlotError::corrupt("header length mismatch"));
  if (bytes.size() < header_len) return std::unexpected(SlotError::corrupt(file_too_short(bytes.size(), header_len)));

  SlotHeader h;
  auto creator = bytes.subspan(kSlotFixedHeader, creator_len);
  h.creator = lossy_utf8(std::string_view(reinterpret_cast<const char*>(creator.data()), creator.size()));
  h.thumbnail.resize(kThumbnailEntries);
  // The picture follows the creator text directly, so its offset may be odd; le16 doesn't mind. A
  // stored 0xFFFF becomes 511.
  std::size_t at = kSlotFixedHeader + creator_len;
  for (std::size_t i = 0; i < kThumbnailEntries; ++i, at += 2) h.thumbnail[i] = le16(bytes, at) & kThumbnailIndexMask;
  h.frames = le64(bytes, 12);
  h.saved_unix = le64(bytes, 20);
  h.play_seconds = le32(bytes, 28);
  h.state_format = le32(bytes, 32);
  h.header_len = header_len;
  return h;
}

std::expected<SlotHeader, SlotError> parse_slot_header(std::span<const std::uint8_t> bytes) {
  return parse_slot_header(bytes, bytes.size());
}

std::optional<std::string> slot_problem(const SlotHeader& header, std::uint64_t file_len) {
  // Both limits are inclusive. While they are equal only that one format loads, and any other
  // still lists, with this text as its problem.
  if (header.state_format < kSlotOldestStateFormat || header.state_format > kSlotStateFormat)
    return fmt::format("saved with state format {}, this build reads {}", header.state_format, kSlotStateFormat);
  // A file exactly as long as its header is valid to parse but has nothing to load.
  if (file_len <= header.header_len) return std::string(kNoStateBody);
  return std::nullopt;
}

SlotInfo make_slot_info(std::filesystem::path path, SlotHeader header, std::uint64_t file_len, std::uint8_t slot) {
  SlotInfo info;
  info.problem = slot_problem(header, file_len);
  info.path = std::move(path);
  info.creator = std::move(header.creator);
  info.thumbnail = std::move(header.thumbnail);
  info.frames = header.frames;
  // A stored time above the signed 64-bit maximum turns negative here and becomes 0, so
  // newest_slot ranks that slot as the oldest.
  auto secs = static_cast<std::int64_t>(header.saved_unix);
  info.saved_at = std::chrono::sys_seconds(std::chrono::seconds(secs > 0 ? secs : 0));
  info.play_seconds = header.play_seconds;
  info.file_len = file_len;
  info.state_format = header.state_format;
  info.slot = slot;
  return info;
}

std::vector<std::uint8_t> slot_state_start(std::span<const std::uint8_t> bytes, std::uint64_t header_len) {
  // Also covers a header that ends exactly where the bytes do, and keeps the subspan below in
  // range. With 122,930 bytes and a 122,923-byte header, 7 bytes are kept.
  if (header_len >= bytes.size()) return {};
  const auto start = bytes.subspan(static_cast<std::size_t>(header_len));
  const auto kept = start.first(std::min(start.size(), kSlotStateStart));
  return std::vector<std::uint8_t>(kept.begin(), kept.end());
}

std::expected<SlotInfo, SlotError> read_slot(std::string_view rom_path, std::uint8_t slot) {
  auto path = slot_path(rom_path, slot);
  auto file = open_beside_rom(path, rom_path);
  if (!file) return std::unexpected(slot_read_error(file.error()));
  // Only the header is needed: the state body is measured, never read.
  auto bytes = file->read(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, kSlotMaxHeader)));
  if (!bytes) return std::unexpected(slot_read_error(bytes.error()));
  auto header = parse_slot_header(bytes_of(*bytes), file->size);
  if (!header) return std::unexpected(header.error());
  // The read stops at 188,453 bytes, so a header with a 65,535-byte creator leaves none of the
  // state here, however long the file is.
  std::vector<std::uint8_t> state_start = slot_state_start(bytes_of(*bytes), header->header_len);
  SlotInfo info = make_slot_info(std::move(path), std::move(*header), file->size, slot);
  info.state_start = std::move(state_start);
  // By the rule the save over it is refused by, so the two never disagree.
  info.read_only = kept_at(info.path, rom_path) == kReadOnlyKept;
  return info;
}

std::expected<std::vector<std::uint8_t>, SlotError> read_slot_file(const std::filesystem::path& path,
                                                                   std::string_view rom_path) {
  auto file = open_beside_rom(path, rom_path);
  if (!file) return std::unexpected(slot_read_error(file.error()));
  // Tested before the read, so the size a file reports can't make it allocate more than the limit.
  // Exactly 64 MiB still passes.
  if (file->size > kSlotMaxFileBytes)
    return std::unexpected(
        SlotError::corrupt(fmt::format("file is {} bytes, a slot file is at most {}", file->size, kSlotMaxFileBytes)));
  auto bytes = file->read(static_cast<std::size_t>(file->size));
  if (!bytes) return std::unexpected(slot_read_error(bytes.error()));
  const auto span = bytes_of(*bytes);
  return std::vector<std::uint8_t>(span.begin(), span.end());
}

std::optional<SlotInfo> list_slot(std::string_view rom_path, std::uint8_t slot) {
  auto info = read_slot(rom_path, slot);
  if (info) return std::move(*info);
  // An empty slot is ordinary, so it returns before the warning is printed.
  if (info.error().kind == SlotError::Kind::Empty) return std::nullopt;
  std::string text = info.error().display();
  SlotInfo p;
  p.path = slot_path(rom_path, slot);
  // Named by its file: the library lists other games' slots while one plays.
  base::print(stderr, "warning: {}: {}\n", p.path.string(), text);
  // A blank picture of full size, so a placeholder has as many entries as a real slot has.
  p.thumbnail.assign(kThumbnailEntries, 0);
  p.problem = std::move(text);
  // The file's own length: a link's target is nothing of this slot's.
  struct stat st {};
  if (::lstat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) p.file_len = static_cast<std::uint64_t>(st.st_size);
  p.slot = slot;
  return p;
}

SlotList list_slots(std::string_view rom_path) {
  SlotList list;
  for (std::uint8_t n = 1; n <= list.size(); ++n) list[n - 1] = list_slot(rom_path, n);
  return list;
}

void replace_slot_entry(SlotList& list, SlotInfo info) {
  // Slot 0 would wrap to a huge index and 9 would pass the end; both are ignored and leave the
  // list as it was.
  if (info.slot == 0 || info.slot > list.size()) return;
  list[info.slot - 1] = std::move(info);
}

void clear_slot_entry(SlotList& list, std::uint8_t slot) {
  if (slot == 0 || slot > list.size()) return;
  list[slot - 1].reset();
}

// The pointer leads into the caller's list and dangles once that entry is replaced or cleared, or
// the list is gone.
const SlotInfo* newest_slot(const SlotList& list) {
  const SlotInfo* best = nullptr;
  for (const auto& entry : list) {
    if (!entry || entry->problem) continue;
    // Saves in slots 2 and 5 within the same second give slot 5. The number compared is the
    // entry's own, not its index.
    if (!best || entry->saved_at > best->saved_at || (entry->saved_at == best->saved_at && entry->slot > best->slot))
      best = &*entry;
  }
  return best;
}

}  // namespace trellis
