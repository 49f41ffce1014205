/*
 * Unpacks the compressed cheat list linked into the program and finds the cheats of one game in
 * it. The text is a run of sections: a line starting with '@' holds a game's name, a tab and
 * comma-separated checksums, and the tab-separated lines after it are that game's cheats, up to
 * the next '@'. find_builtin_cheats gets the text from load_cheat_database, which inflates and
 * checks it on first use, and passes it to find_cheats_in, which prefers a checksum match to a
 * name match.
 */
#include "cheatdb/cheatdb.h"

#include <zlib.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/print.h"
#include "slots/slots.h"

extern "C" {
// The array is declared without a length, so the size symbol is the only source for it.
extern const unsigned char larkspire_cheat_list[];
extern const unsigned long larkspire_cheat_list_size;
}

namespace larkspire {

namespace {

// The list inflates to about 1.5 MB; anything far beyond that is not it.
constexpr std::size_t kMaxListBytes = 16u << 20;

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // Refuses a stray continuation byte, and a sequence cut off by the end of the text before its
    // bytes are read.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It refuses overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes need.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

namespace {

// The range from tab to carriage return takes in line feed, vertical tab and form feed too.
std::string_view without_trailing_space(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

// The fallback name: the file stem with the characters that file names
// cannot hold replaced, as the list's names are written.
std::string fallback_name(std::string_view rom_path) {
  // A path without a stem gives an empty name, which turns name matching off in find_cheats_in.
  auto stem = trellis::rom_stem(rom_path);
  if (!stem) return {};
  for (char& c : *stem)
    if (std::string_view("\"&*/:<>?\\`|").find(c) != std::string_view::npos) c = '_';
  return *stem;
}

}  // namespace

base::Result<std::string> inflate_cheat_text(std::span<const std::uint8_t> gz, std::size_t max_bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::fail("inflate: cannot start");
  std::string out;
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  char chunk[1 << 16];
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // When the input runs out before the stream ends, inflate can make no progress and returns
    // Z_BUF_ERROR, so a truncated stream ends the loop here.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "stream is truncated" : "inflate failed");
      inflateEnd(&zs);
      return base::fail(why);
    }
    out.append(chunk, sizeof chunk - zs.avail_out);
    // Checked after each 64 KiB chunk, so the output passes the limit by at most one chunk before
    // it is refused.
    if (out.size() > max_bytes) {
      inflateEnd(&zs);
      return base::fail(fmt::format("inflates to more than {} bytes", max_bytes));
    }
  }
  inflateEnd(&zs);
  if (!valid_utf8(out)) return base::fail("not valid UTF-8");
  return out;
}

std::span<const std::uint8_t> builtin_cheat_stream() {
  return {larkspire_cheat_list, static_cast<std::size_t>(larkspire_cheat_list_size)};
}

const std::string& load_cheat_database() {
  // Filled once behind the static's thread-safe initialiser, read-only after.
  static const std::string text = [] {
    auto r = inflate_cheat_text(builtin_cheat_stream(), kMaxListBytes);
    if (!r) {
      base::print(stderr, "cheat database: {}\n", r.error().full());
      // The empty text is kept for the rest of the run: the failure is printed once, and later
      // lookups find nothing.
      return std::string();
    }
    return std::move(*r);
  }();
  return text;
}

std::vector<CheatDbEntry> find_builtin_cheats(std::uint32_t crc, std::string_view rom_path) {
  return find_cheats_in(load_cheat_database(), crc, rom_path);
}

std::vector<CheatDbEntry> find_cheats_in(std::string_view text, std::uint32_t crc, std::string_view rom_path) {
  // Eight upper-case digits, padded with zeros: 0x1A2B becomes "00001A2B". The comparison is
  // exact, so the list must use the same form.
  const std::string needle = fmt::format("{:08X}", crc);
  const std::string fallback = fallback_name(rom_path);

  // Offsets just past the chosen game line.
  std::optional<std::size_t> by_crc, by_name;
  // Only a checksum match stops the scan. A name match is just remembered, since a later game line
  // may still hold the checksum.
  for (std::size_t pos = 0; pos < text.size() && !by_crc;) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    std::size_t next = end < text.size() ? end + 1 : end;
    if (!line.empty() && line[0] == '@') {
      std::string_view rest = without_trailing_space(line.substr(1));
      std::size_t tab = rest.find('\t');
      std::string_view name = rest.substr(0, tab);
      std::string_view list = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
      // Past the last item p becomes size + 1, which ends the loop: with two eight-digit checksums
      // (17 characters) p goes 0, 9, 18.
      for (std::size_t p = 0; p <= list.size();) {
        std::size_t comma = list.find(',', p);
        if (comma == std::string_view::npos) comma = list.size();
        if (list.substr(p, comma - p) == needle) {
          by_crc = next;
          break;
        }
        p = comma + 1;
      }
      // The first game line with the name is kept.
      if (!by_crc && !by_name && !fallback.empty() && name == fallback) by_name = next;
    }
    pos = next;
  }

  std::vector<CheatDbEntry> out;
  auto start = by_crc ? by_crc : by_name;
  if (!start) return out;
  for (std::size_t pos = *start; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '@') break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first tab, so later tabs stay in the second part; lines without a tab are
    // skipped.
    if (std::size_t tab = line.find('\t'); tab != std::string_view::npos)
      out.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    pos = end + 1;
  }
  return out;
}

}  // namespace larkspire
