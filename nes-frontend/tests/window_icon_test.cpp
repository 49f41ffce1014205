// The window icon file: its layout and images, and keeping it in the data
// folder (written when missing or different, left alone when the same).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/test_files.h"
#include "window/window_icon.h"

namespace larkspire::window_icon_test {
namespace {

namespace fs = std::filesystem;

// Bytes are widened before shifting and the low one comes first, so 01 02 reads as 0x0201. None of
// these readers checks its range, so the size has to be established first.
uint32_t le16(std::span<const uint8_t> b, std::size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }
uint32_t le32(std::span<const uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// PNG numbers are big-endian, unlike those of the icon directory around them.
uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(IconFile, SixEmblemImagesAsPngInTheIconLayout) {
  const std::span<const uint8_t> file = builtin_icon_file();
  EXPECT_EQ(file.data(), builtin_icon_file().data()) << "made once";
  ASSERT_GE(file.size(), 6u + 6 * 16);
  EXPECT_EQ(le16(file, 0), 0u);
  EXPECT_EQ(le16(file, 2), 1u);
  ASSERT_EQ(le16(file, 4), 6u);
  // The directory is a 6-byte header and six 16-byte entries, so the first image starts at byte
  // 102. Adding each length in turn must land exactly on the file's end, which rules out gaps and
  // trailing bytes.
  std::size_t next = 6 + 6 * 16;
  for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
    const uint32_t size = kIconSizes[i];
    SCOPED_TRACE(size);
    const std::size_t e = 6 + 16 * i;
    // One byte cannot hold 256, so the icon format writes that size as 0, which is what the mask
    // gives.
    EXPECT_EQ(file[e], size & 0xFF);
    EXPECT_EQ(file[e + 1], size & 0xFF);
    EXPECT_EQ(le16(file, e + 4), 1u);   // planes
    EXPECT_EQ(le16(file, e + 6), 32u);  // bits a pixel
    const uint32_t length = le32(file, e + 8);
    EXPECT_EQ(le32(file, e + 12), next) << "images follow each other in order";
    ASSERT_LE(next + length, file.size());
    const std::span<const uint8_t> png = file.subspan(next, length);
    // A PNG whose header says 8-bit RGBA of that size.
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(be32(png, 16), size);
    EXPECT_EQ(be32(png, 20), size);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    next += length;

    const std::optional<std::vector<uint8_t>> rgba = icon_file_image(file, size);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba, icon_rgba(size));
    // Only the four interface colours, opaque, and transparency.
    std::set<uint32_t> colours;
    // Packs each dot as 0xRRGGBBAA. The 0 in the expected set means a transparent dot has zero
    // colour too, and the exact match asks every size to use all five values.
    for (std::size_t p = 0; p < rgba->size(); p += 4)
      colours.insert(uint32_t{(*rgba)[p]} << 24 | uint32_t{(*rgba)[p + 1]} << 16 | uint32_t{(*rgba)[p + 2]} << 8 |
                     (*rgba)[p + 3]);
    EXPECT_EQ(colours, (std::set<uint32_t>{0, 0x181818FF, 0xF0E8D8FF, 0xB8B0A0FF, 0xD03828FF}));
  }
  EXPECT_EQ(next, file.size());
}

TEST(IconFile, ImagesThatCannotBeRead) {
  std::vector<uint8_t> file(builtin_icon_file().begin(), builtin_icon_file().end());
  EXPECT_FALSE(icon_file_image(file, 24)) << "no such size";
  // 200 bytes keep the whole 102-byte directory, so the entry can still be read and only picture
  // data is missing.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 200);
  EXPECT_FALSE(icon_file_image(cut, 256)) << "image past the end";
  std::vector<uint8_t> spoiled = file;
  // Byte 66 holds the fourth entry's image offset. Forty bytes into that PNG is the last letter of
  // the second chunk's name: 8 signature bytes, 25 for IHDR and 4 for a length put the name at 37
  // to 40.
  spoiled[le32(file, 6 + 16 * 3 + 12) + 40] ^= 0xFF;
  EXPECT_FALSE(icon_file_image(spoiled, 64)) << "a damaged picture";
  EXPECT_FALSE(icon_file_image(std::vector<uint8_t>{0, 0, 1, 0}, 16)) << "shorter than a header";
}

// Tells a replaced file from one left alone, since rewriting identical bytes would not show in the
// content. A missing file gives 0, so creating one counts as a change.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(IconFile, KeptInTheDataFolder) {
  const std::span<const uint8_t> icon = builtin_icon_file();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // prepares the icon's path
    bool rewritten;
  };
  auto with = [](std::vector<uint8_t> bytes) {
    return [bytes](const fs::path& p) { base::test::write_bytes(p, bytes); };
  };
  // Same length as the icon, so comparing sizes alone would miss it; `longer` begins with the
  // whole icon, so comparing only that many bytes would miss that one.
  std::vector<uint8_t> one_byte(icon.begin(), icon.end());
  one_byte[one_byte.size() / 2] ^= 1;
  std::vector<uint8_t> longer(icon.begin(), icon.end());
  longer.push_back(0);
  const Case cases[] = {
      {"missing, folder and all", [](const fs::path&) {}, true},
      {"the same", with({icon.begin(), icon.end()}), false},
      {"one byte changed", with(one_byte), true},
      {"a byte longer", with(longer), true},
      {"empty", with({}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::test::TempDir dir;
    const fs::path path = dir.path / "data" / "larkspire" / "larkspire.ico";
    c.before(path);
    const ino_t was = inode(path);
    ASSERT_TRUE(install_icon_file(path));
    EXPECT_EQ(base::test::read_bytes(path), std::vector<uint8_t>(icon.begin(), icon.end()));
    EXPECT_EQ(inode(path) != was, c.rewritten);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(IconFile, WriteFailuresSayWhy) {
  const base::test::TempDir temp;
  const fs::path& dir = temp.path;
  // A file where the folder should be, and a folder where the file should be.
  std::ofstream(dir / "blocker") << "x";
  // The parent path is a plain file, so the failure comes while making the folder and the message
  // names that folder.
  auto folder = install_icon_file(dir / "blocker" / "larkspire.ico");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().full().starts_with("creating " + (dir / "blocker").string() + ": "))
      << folder.error().full();
  fs::create_directories(dir / "larkspire.ico");
  auto file = install_icon_file(dir / "larkspire.ico");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().full().find("larkspire.ico"), std::string::npos) << file.error().full();
}

}  // namespace
}  // namespace larkspire::window_icon_test
