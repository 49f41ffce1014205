// Writes the seed corpus of the ROM-loading fuzzer: the smaller test ROMs
// (one per board number where there are several) and a ZIP of a few of them.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rom-fuzz-seeds OUTPUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  const char* env = std::getenv("LARKSPIRE_TEST_ROMS");
  const fs::path roms = env && *env ? env : LARKSPIRE_TEST_ROMS_DEFAULT;
  std::error_code ec;
  if (!fs::is_directory(roms, ec)) {
    std::printf("rom-fuzz-seeds: no test ROMs in %s; no seeds written\n", roms.c_str());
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
  int written = 0;
  std::vector<std::vector<char>> kept;
  for (const auto& [board, path] : by_board) {
    fs::copy_file(path, out / ("board" + std::to_string(board) + ".nes"), fs::copy_options::overwrite_existing, ec);
    if (!ec) ++written;
    if (kept.size() < 2) kept.push_back(read_all(path));
  }
  int err = 0;
  const std::string zip_path = (out / "two.zip").string();
  if (zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err)) {
    int n = 0;
    for (const auto& bytes : kept) {
      zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
      zip_file_add(za, ("game" + std::to_string(n++) + ".nes").c_str(), src, 0);
    }
    if (zip_close(za) == 0) ++written;
  }
  std::printf("rom-fuzz-seeds: %d seeds\n", written);
  return 0;
}
