/*
 * Answers the game library's questions about a NES ROM: a description, a picture from its newest
 * save state, or one captured by running the game. Nothing is kept between calls, so the ROM is
 * read again whenever it is needed. A description passes through reading, header parsing and board
 * creation, and the first step that fails supplies the reason. Both kinds of picture end in
 * art_of, which converts colour indices to RGB and takes a new art id.
 */
#include "glue/nes_system.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/path_names.h"
#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "core/nes.h"
#include "library/paths.h"
#include "mappers/mapper.h"
#include "pixels/display_palette.h"
#include "pixels/png_export.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire {

namespace {

constexpr uint64_t kWidth = 256;
constexpr uint64_t kHeight = 240;

// The image is labelled 256 x 240 whatever the span's length, so callers have to pass a whole
// frame.
trellis::ArtImage art_of(std::span<const uint16_t> frame) {
  return trellis::ArtImage{indices_to_rgb(frame), kWidth, kHeight, trellis::next_art_id()};
}

}  // namespace

std::string rom_file_stem(const std::filesystem::path& path) {
  std::string_view s = path.native();
  while (!s.empty() && base::is_separator(s.back())) s.remove_suffix(1);
  const size_t slash = s.rfind('/');
  // Only this test uses the shortened text: "games/../" is cut to "games/..", whose last part is
  // returned as it stands.
  if ((slash == std::string_view::npos ? s : s.substr(slash + 1)) == "..") return "..";
  const auto stem = base::file_stem(path.native());
  return stem ? trellis::path_text(std::string(*stem)) : std::string();
}

std::vector<std::string> NesSystem::extensions() const { return {"nes", "zip"}; }

trellis::RomInfo NesSystem::describe_rom(const std::filesystem::path& path) const {
  trellis::RomInfo info;
  auto bytes = nes::read_rom_bytes(path.native());
  if (!bytes) {
    info.unreadable = bytes.error().full();
    return info;
  }
  info.rom_len = bytes->size();
  auto cart = nes::parse_ines(*bytes);
  if (!cart) {
    info.unreadable = cart.error().message();
    return info;
  }
  // Both values are copied out before the cartridge is moved into create_mapper.
  const uint32_t crc = cart->crc32;
  const bool battery = cart->header.battery;
  // The board is built only to see whether it can be, then dropped; a game without one is reported
  // as unreadable.
  if (auto board = nes::create_mapper(std::move(*cart)); !board) {
    info.unreadable = board.error().message();
    return info;
  }
  info.code = fmt::format("{:08X}", crc);
  info.save = battery ? "battery" : "none";
  info.stem = rom_file_stem(path);
  return info;
}

std::pair<trellis::RomInfo, std::string> NesSystem::scan_rom(const std::filesystem::path& path) const {
  return {describe_rom(path), std::string()};
}

std::optional<trellis::ArtImage> NesSystem::latest_state_thumbnail(const std::filesystem::path& rom) const {
  const trellis::SlotList slots = trellis::list_slots(rom.native());
  // Needs only the slot list, so a game without states is answered before its ROM is read.
  if (!trellis::newest_slot(slots)) return std::nullopt;
  // Another game's state in a slot gives this game no picture.
  std::optional<uint32_t> crc;
  if (auto bytes = nes::read_rom_bytes(rom.native()))
    if (auto cart = nes::parse_ines(*bytes)) crc = cart->crc32;
  const trellis::SlotInfo* newest = newest_own_slot(slots, crc);
  // A shorter thumbnail would make first() below reach past its end.
  if (!newest || newest->thumbnail.size() < trellis::kThumbnailEntries) return std::nullopt;
  return art_of(std::span(newest->thumbnail).first(trellis::kThumbnailEntries));
}

base::Result<trellis::ArtImage> NesSystem::capture_label_art(const std::filesystem::path& rom,
                                                             const std::filesystem::path& png,
                                                             std::stop_token stop) const {
  auto made = nes::Nes::from_path(rom.native());
  if (!made) return std::unexpected(std::move(made.error()));
  nes::Nes& console = *made;
  for (int frame = 0; frame < trellis::kCaptureFrames; ++frame) {
    // Asked before each frame, so a cancel noticed here has created no directory or file.
    if (stop.stop_requested()) return base::fail("title capture cancelled");
    console.step_frame();
    // Nothing plays the sound of this run, so samples are dropped instead of piling up.
    console.bus.apu.samples.clear();
  }
  const std::vector<uint16_t>& picture = console.bus.ppu.frame_buffer;

  // A bare file name has no parent, and there is no directory to create.
  if (const auto parent = png.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + trellis::path_text(parent)));
  }
  // Atomic, with a fresh temporary name per write: two art threads (an old
  // and a new library) may capture the same game at once.
  if (auto written = write_png(png.native(), picture); !written) return std::unexpected(std::move(written.error()));
  return art_of(picture);
}

}  // namespace larkspire
