// Writes the seed corpus of the ROM-loading fuzzer: the smaller test ROMs
// (one per board number where there are several), a ZIP of a few of them,
// and headers and archives that declare far more than they hold.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool write_all(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A ZIP of the given (name, content) entries, deflated; empty on failure.
Bytes zip_of(const fs::path& scratch, const std::vector<std::pair<std::string, Bytes>>& entries) {
  int err = 0;
  zip_t* za = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return {};
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, 0) < 0) {
      zip_source_free(src);
      zip_discard(za);
      return {};
    }
  }
  if (zip_close(za) != 0) return {};
  Bytes out = read_all(scratch);
  fs::remove(scratch);
  return out;
}

// A 16 KB NROM image whose code loops at reset.
Bytes small_image() {
  Bytes img(16 + 0x4000 + 0x2000, 0);
  img[0] = 'N', img[1] = 'E', img[2] = 'S', img[3] = 0x1A, img[4] = 1, img[5] = 1;
  img[16] = 0x4C, img[17] = 0x00, img[18] = 0xC0;  // JMP $C000
  img[16 + 0x3FFC] = 0x00, img[16 + 0x3FFD] = 0xC0;
  return img;
}

// Headers and archives whose counts and sizes are far beyond what they hold.
int write_shapes(const fs::path& out) {
  std::vector<std::pair<std::string, Bytes>> shapes;
  Bytes img = small_image();
  img[4] = 0xFF, img[5] = 0xFF;
  shapes.emplace_back("ines-255-banks.nes", img);
  img = small_image();
  img[7] = 0x08;                 // NES 2.0
  img[4] = 0xFF, img[5] = 0xFF;  // sizes as exponent and multiplier: 7 * 2^63 bytes
  img[9] = 0xFF;
  img[10] = 0xFF, img[11] = 0xFF;  // PRG and CHR RAM and NVRAM of 64 << 15 bytes
  shapes.emplace_back("nes2-exponent-sizes.nes", img);
  img = small_image();
  img[7] = 0xF8, img[6] |= 0xF0, img[8] = 0xFF;  // board 4095, submapper 15
  shapes.emplace_back("nes2-last-board.nes", img);

  const fs::path scratch = out / "scratch.zip";
  std::vector<std::pair<std::string, Bytes>> entries;
  for (int i = 0; i < 200; ++i) entries.emplace_back("readme" + std::to_string(i) + ".txt", Bytes{'x'});
  entries.emplace_back("game.nes", small_image());
  shapes.emplace_back("zip-many-entries.zip", zip_of(scratch, entries));

  // One entry; the end record claims 65535 entries, the central directory
  // entry an uncompressed size of 4 GiB.
  Bytes one = zip_of(scratch, {{"game.nes", small_image()}});
  if (one.size() > 22 + 46) {
    const size_t end = one.size() - 22;
    one[end + 8] = one[end + 9] = one[end + 10] = one[end + 11] = 0xFF;
    const size_t dir = one[end + 16] | one[end + 17] << 8 | one[end + 18] << 16 | size_t{one[end + 19]} << 24;
    if (dir + 28 <= end) one[dir + 24] = one[dir + 25] = one[dir + 26] = one[dir + 27] = 0xFF;
    shapes.emplace_back("zip-claims-more.zip", one);
  }

  int written = 0;
  for (const auto& [name, bytes] : shapes)
    if (!bytes.empty() && write_all(out / name, bytes)) ++written;
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rom-fuzz-seeds OUTPUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  int written = write_shapes(out);
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  const fs::path roms = env && *env ? env : LARKSPIRE_TEST_ROMS_DEFAULT;
  std::error_code ec;
  if (!fs::is_directory(roms, ec)) {
    std::printf("rom-fuzz-seeds: no test ROMs in %s; %d seeds\n", roms.c_str(), written);
    return 0;
  }
  // Board number (with the NES 2.0 high bits) -> the smallest image of it.
  std::map<int, fs::path> by_board;
  for (auto it = fs::recursive_directory_iterator(roms, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".nes") continue;
    const auto size = it->file_size(ec);
    if (ec || size > 300 * 1024 || size < 16) continue;
    const auto bytes = read_all(it->path());
    const int board = ((bytes[6] >> 4) & 0x0F) | (bytes[7] & 0xF0);
    auto found = by_board.find(board);
    if (found == by_board.end() || fs::file_size(found->second, ec) > size) by_board[board] = it->path();
  }
  std::vector<std::pair<std::string, Bytes>> kept;
  for (const auto& [board, path] : by_board) {
    fs::copy_file(path, out / ("board" + std::to_string(board) + ".nes"), fs::copy_options::overwrite_existing, ec);
    if (!ec) ++written;
    if (kept.size() < 2) kept.emplace_back("game" + std::to_string(kept.size()) + ".nes", read_all(path));
  }
  if (const Bytes two = zip_of(out / "scratch.zip", kept); !two.empty() && write_all(out / "two.zip", two)) ++written;
  std::printf("rom-fuzz-seeds: %d seeds\n", written);
  return 0;
}
