/*
 * Writes plain files, zip archives and damaged or special files into a temporary directory and
 * checks what read_rom_bytes returns for them. A success must give the exact bytes of the file or
 * of the chosen archive entry; a failure must give an error whose chain runs from the outer
 * context to the cause. The fixture makes the directory before each test and removes it
 * afterwards, and its helpers return the full path to pass on to the reader. Archives are built
 * with libzip, and some tests then patch their bytes to get headers libzip would not write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cart/cartridge.h"
#include "cart/rom_file.h"

namespace nes::rom_file_read_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Gives each test a directory of its own, with a random number in its name so that test processes
// running at once do not share files.
class RomFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("larkspire-romfile-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Only forms the name; the file need not exist, which the test for a missing file relies on.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The stream is closed when the function returns, so the caller gets the path of a complete
  // file. An existing file of that name is replaced.
  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  // Writes an archive with libzip; entries are (name, content), DEFLATE.
  std::string write_zip(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& entries) const {
    const std::string p = path(name);
    int err = 0;
    // ZIP_TRUNCATE drops any archive already there, so the entries are just those passed in.
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    for (const auto& [entry, content] : entries) {
      // libzip keeps the pointer until zip_close; the contents outlive it.
      zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
      EXPECT_GE(zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(za), 0);
    return p;
  }

  static Bytes read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Files with neither a zip signature nor a .zip extension pass through as they are, even an empty
// one. The name ".zip" counts as having no extension, so its content is not taken for an archive.
TEST_F(RomFileTest, PlainFilesComeBackUnchanged) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty.nes", {}},
      {"pk.nes", {'P', 'K', 3}},  // too short for the signature test
      {"game.nes", text("NES\x1a plain bytes")},
      {".zip", text("NES\x1a a name that is all extension")},
      {"noext", text("anything")},
  };
  for (const auto& [name, bytes] : cases) {
    auto r = read_rom_bytes(write(name, bytes));
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().full();
    EXPECT_EQ(*r, bytes) << name;
  }
}

// The extension of an entry is matched without regard to case and at any folder depth, and among
// several matches the archive's order decides: set.zip skips the readme and gives a.nes, not
// b.nes.
TEST_F(RomFileTest, ChoosesTheFirstNesEntry) {
  const Bytes a = text("first image"), b = text("second image"), readme = text("hello");
  struct Case {
    std::string file;
    std::vector<std::pair<std::string, Bytes>> entries;
    Bytes expect;
  };
  const std::vector<Case> cases = {
      {"GAME.ZIP", {{"Game.NES", a}}, a},
      {"game.nes", {{"inner.nes", a}}, a},  // signature decides, not the name
      {"set.zip", {{"readme.txt", readme}, {"a.nes", a}, {"b.nes", b}}, a},
      {"nested.zip", {{"roms/Game.NES", b}}, b},
      {"what.bin", {{"x.nes", b}}, b},
  };
  for (const auto& c : cases) {
    auto r = read_rom_bytes(write_zip(c.file, c.entries));
    ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error().full();
    EXPECT_EQ(*r, c.expect) << c.file;
  }
}

TEST_F(RomFileTest, FailuresCarryTheirContext) {
  const std::string missing = path("missing.nes");
  auto r = read_rom_bytes(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().top(), "reading " + missing);
  // Two links: the context with the path, then the cause below it.
  EXPECT_EQ(r.error().chain.size(), 2u);

  auto folder = read_rom_bytes(dir_.string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().top(), "reading " + dir_.string());

  // Neither a FIFO nobody writes to nor a device may block or stream.
  const std::string fifo = path("fifo.nes");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    auto refused = read_rom_bytes(special);
    ASSERT_FALSE(refused.has_value()) << special;
    EXPECT_EQ(refused.error().full(), "reading " + special + ": not a regular file");
  }

  // The entry's name contains .nes but does not end in it, so it must not match.
  const std::string bak = write_zip("bak.zip", {{"game.nes.bak", text("x")}});
  auto no_entry = read_rom_bytes(bak);
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_EQ(no_entry.error().full(), "no .nes entry in " + bak);

  const std::string none = write_zip("none.zip", {});
  auto empty_archive = read_rom_bytes(none);
  ASSERT_FALSE(empty_archive.has_value());
  // libzip writes no file at all for an empty archive.
  if (fs::exists(none)) {
    EXPECT_EQ(empty_archive.error().full(), "no .nes entry in " + none);
  } else {
    EXPECT_EQ(empty_archive.error().top(), "reading " + none);
  }

  // The .zip extension alone sends the file to the zip reader although the signature is missing,
  // so the error comes from opening the archive.
  const std::string not_zip = write("fake.zip", text("NES\x1a not an archive"));
  auto refused = read_rom_bytes(not_zip);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().top(), "opening zip");
  EXPECT_EQ(refused.error().chain.size(), 2u);
}

TEST_F(RomFileTest, DamagedArchivesFailCleanly) {
  Bytes content(5000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 13);
  const std::string good = write_zip("good.zip", {{"g.nes", content}});
  Bytes archive = read_all(good);

  // The stored CRC-32 lives at offset 14 of the local header and 16 of the
  // central directory entry; change both so only the content check can tell.
  Bytes bad_crc = archive;
  // XOR with $FF is certain to change the byte. The same byte is flipped in both headers, so the
  // two stored checksums still agree with each other.
  bad_crc[14] ^= 0xFF;
  // Finds the central directory entry by its signature, PK 1 2. An archive with an entry begins
  // with a local header, so 0 can stand for not found.
  const size_t cd = [&] {
    for (size_t i = 0; i + 4 <= bad_crc.size(); ++i)
      if (bad_crc[i] == 0x50 && bad_crc[i + 1] == 0x4B && bad_crc[i + 2] == 0x01 && bad_crc[i + 3] == 0x02) return i;
    return size_t{0};
  }();
  ASSERT_NE(cd, 0u);
  bad_crc[cd + 16] ^= 0xFF;
  auto crc = read_rom_bytes(write("crc.zip", bad_crc));
  ASSERT_FALSE(crc.has_value());
  EXPECT_NE(crc.error().full().find("CRC"), std::string::npos) << crc.error().full();

  // The central directory lies at the end of an archive, so cutting off the second half removes
  // it.
  Bytes cut(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(archive.size() / 2));
  EXPECT_FALSE(read_rom_bytes(write("cut.zip", cut)).has_value());

  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    // The signature sends the file to the zip reader despite its .nes name; the rest is noise from
    // a fixed seed, the same on each run. Sizes go from 64 bytes to 64 + 19 * 97 = 1907.
    Bytes junk = {0x50, 0x4B, 0x03, 0x04};
    junk.resize(64 + round * 97);
    for (size_t i = 4; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(rng());
    auto r = read_rom_bytes(write("junk.nes", junk));
    EXPECT_FALSE(r.has_value()) << "round " << round;
  }
}

TEST_F(RomFileTest, RefusesOversizedFilesAndEntries) {
  // A sparse file just past the cap: refused by its size, never read.
  const std::string big = path("big.nes");
  { std::ofstream out(big, std::ios::binary); }
  // One byte past the limit, the smallest size that must be refused.
  fs::resize_file(big, kMaxImageBytes + 1);
  auto r = read_rom_bytes(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().top(), "reading " + big);

  // A small entry whose declared size claims 2 GiB: refused by the
  // declaration, nothing reserved for it.
  Bytes content(3000, 0x42);
  Bytes archive = read_all(write_zip("liar.zip", {{"liar.nes", content}}));
  // Stores a value low byte first, as zip headers do: $80000000 becomes 00 00 00 80.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(22, 0x80000000u);  // local header: uncompressed size
  // The central directory repeats the size, at offset 24 of its entry; both copies must make the
  // same claim.
  for (size_t i = 0; i + 4 <= archive.size(); ++i)
    if (archive[i] == 0x50 && archive[i + 1] == 0x4B && archive[i + 2] == 0x01 && archive[i + 3] == 0x02)
      put32(i + 24, 0x80000000u);
  auto liar = read_rom_bytes(write("liar2.zip", archive));
  ASSERT_FALSE(liar.has_value());
  EXPECT_NE(liar.error().full().find("larger than 64 MiB"), std::string::npos) << liar.error().full();

  // An entry that inflates past the cap from a small archive.
  Bytes zeros(kMaxImageBytes + 1, 0);
  const std::string bomb = write_zip("bomb.zip", {{"bomb.nes", zeros}});
  // clear alone keeps the memory, so shrink_to_fit asks for it back before the reader runs.
  zeros.clear();
  zeros.shrink_to_fit();
  // The archive itself stays under 1 MiB, so the limit on file size cannot be what refuses it.
  EXPECT_LT(fs::file_size(bomb), 1u << 20);
  auto e = read_rom_bytes(bomb);
  EXPECT_FALSE(e.has_value());
}

}  // namespace
}  // namespace nes::rom_file_read_test
