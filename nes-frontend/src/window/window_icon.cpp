/*
 * Draws the logo at several sizes, packs the pictures as PNGs into one icon file in memory, keeps
 * a copy of it on disk and gives the window its picture from such a file. Going out, icon_rgba
 * feeds icon_png, make_icon_file joins the results, and install_icon_file writes them when the
 * disk copy differs. Coming back, set_window_icon_from reads the file, icon_file_image finds the
 * wanted size and decode_rgba_png unpacks it. Setting the icon never creates the file, so on a
 * first run the install has to come before it.
 */
#include "window/window_icon.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "panic.h"
#include "pixels/png_export.h"
#include "prefs/files.h"
#include "prefs/write_atomic.h"

namespace larkspire {

namespace {

constexpr std::size_t kHeaderBytes = 6;
// Four single bytes, two 16-bit and two 32-bit numbers: 4 + 4 + 8.
constexpr std::size_t kEntryBytes = 16;
// The size the window is given: window managers scale it for their uses.
constexpr uint32_t kWindowIconSize = 64;
// Anything larger is not our file and is replaced without reading it all.
constexpr std::uintmax_t kMaxIconFileBytes = 1 << 20;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Low byte first, as the icon format wants: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Does no bounds check: the caller makes sure that both bytes, or all four for get32, lie inside
// the span.
uint32_t get16(std::span<const uint8_t> b, std::size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }

uint32_t get32(std::span<const uint8_t> b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// The size must be a multiple of 16, because icon_rgba rounds others and its buffer would no
// longer match the size given to the encoder. The panic must not return, since the value is read
// right after it.
std::vector<uint8_t> icon_png(uint32_t size) {
  base::Result<std::vector<uint8_t>> png = encode_rgba_png(icon_rgba(size), size, size);
  if (!png) trellis::panic(fmt::format("icon: {}", png.error().full()));
  return std::move(*png);
}

std::vector<uint8_t> make_icon_file() {
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t size : kIconSizes) images.push_back(icon_png(size));
  std::vector<uint8_t> file;
  put16(file, 0);  // reserved
  put16(file, 1);  // an icon
  put16(file, static_cast<uint32_t>(images.size()));
  // Picture data starts after the header and the whole directory; with three images that would be
  // 6 + 3 * 16 = 54.
  auto offset = static_cast<uint32_t>(kHeaderBytes + kEntryBytes * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // A side of 256 is written as 0.
    file.push_back(static_cast<uint8_t>(kIconSizes[i] & 0xFF));
    file.push_back(static_cast<uint8_t>(kIconSizes[i] & 0xFF));
    file.push_back(0);  // no palette
    file.push_back(0);  // reserved
    put16(file, 1);     // colour planes
    put16(file, 32);    // bits a pixel
    put32(file, static_cast<uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  // Same order as the directory entries, whose offsets were summed on that assumption.
  for (const std::vector<uint8_t>& image : images) file.insert(file.end(), image.begin(), image.end());
  return file;
}

std::optional<std::vector<uint8_t>> decode_rgba_png(std::span<const uint8_t> png, uint32_t size) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  // Set before the header is read, so that a picture claiming a side over 256 is refused.
  spng_set_image_limits(ctx.get(), 256, 256);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  // The PNG's own size must agree with the one asked for, as the buffer below is sized from the
  // latter.
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width != size || ihdr.height != size) return std::nullopt;
  std::vector<uint8_t> rgba(std::size_t{size} * size * 4);
  if (spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  return rgba;
}

// The whole file, or none when it can't be read or is too large to be ours.
std::optional<std::vector<uint8_t>> read_icon_file(const std::filesystem::path& path) {
  const auto bytes = trellis::read_file(path, kMaxIconFileBytes);
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::vector<uint8_t> icon_rgba(uint32_t size) {
  static constexpr std::array<uint32_t, 5> kClassColours = {0, 0x181818, 0xF0E8D8, 0xD03828, 0xB8B0A0};
  const auto& grid = init_icon_pixels();
  // Whole blocks only: 64 gives blocks of 4 pixels, while 40 gives blocks of 2 and so a 32x32
  // picture. Sizes below 16 come out as 16x16.
  const uint32_t block = std::max<uint32_t>(size / 16, 1);
  size = block * 16;
  std::vector<uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // With blocks of 4, pixel x = 9, y = 5 falls in column 2 of row 1, which is grid[18].
      const uint8_t cls = grid[(y / block) * 16 + x / block];
      // Skipped pixels keep the zeros of the buffer, alpha included, and so are transparent.
      if (cls == 0 || cls >= kClassColours.size()) continue;
      uint8_t* px = rgba.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      px[0] = static_cast<uint8_t>(kClassColours[cls] >> 16);
      px[1] = static_cast<uint8_t>(kClassColours[cls] >> 8);
      px[2] = static_cast<uint8_t>(kClassColours[cls]);
      px[3] = 255;
    }
  }
  return rgba;
}

std::span<const uint8_t> builtin_icon_file() {
  // Built on the first call and kept, so the returned span stays valid after the call.
  static const std::vector<uint8_t> file = make_icon_file();
  return file;
}

base::Result<void> install_icon_file(const std::filesystem::path& path) {
  const std::span<const uint8_t> icon = builtin_icon_file();
  // An identical file is left untouched; a missing, unreadable, oversized or different one is
  // written anew.
  if (const std::optional<std::vector<uint8_t>> on_disk = read_icon_file(path);
      on_disk && std::ranges::equal(*on_disk, icon))
    return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + path.parent_path().string()));
  return trellis::write_atomic(path, icon);
}

std::optional<std::vector<uint8_t>> icon_file_image(std::span<const uint8_t> file, uint32_t size) {
  if (file.size() < kHeaderBytes || get16(file, 0) != 0 || get16(file, 2) != 1) return std::nullopt;
  const uint32_t count = get16(file, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderBytes + kEntryBytes * i;
    // Checked before the entry's fields are read, so a directory cut short ends the search.
    if (entry + kEntryBytes > file.size()) return std::nullopt;
    const uint32_t side = file[entry] == 0 ? 256 : file[entry];
    if (side != size || file[entry + 1] != file[entry]) continue;
    // Held in 64 bits so the sum below cannot wrap: in 32 bits, 0xFFFFFFFF + 2 would be 1 and pass
    // the test.
    const uint64_t length = get32(file, entry + 8);
    const uint64_t offset = get32(file, entry + 12);
    if (offset + length > file.size()) return std::nullopt;
    return decode_rgba_png(file.subspan(offset, length), size);
  }
  return std::nullopt;
}

bool set_window_icon_from(AppWindow& w, const std::filesystem::path& path) {
  const std::optional<std::vector<uint8_t>> file = read_icon_file(path);
  if (!file) return false;
  const std::optional<std::vector<uint8_t>> rgba = icon_file_image(*file, kWindowIconSize);
  // The tests run left to right, guarding both dereferences. With the display lost, set_icon
  // reports success without setting anything, and the result is true.
  return rgba && w.window && w.window->set_icon(*rgba, kWindowIconSize);
}

}  // namespace larkspire
