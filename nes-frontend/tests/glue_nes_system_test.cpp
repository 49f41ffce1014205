/*
 * Tests NesSystem, which describes NES files for the game library and supplies their pictures,
 * first alone and then under a running GameLibrary. Real ROM images are rewritten into temporary
 * folders as plain, zipped, altered or cut-off files, and slot files are built byte by byte. The
 * library tests open a games folder and call update() until the scan, and where needed the
 * artwork, has arrived. They then release the library and inspect what it left in the data folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fmt/format.h>
#include <chrono>
#include <thread>

#include "glue/nes_system.h"
#include "glue_test_support.h"
#include "library/capture/art_thread.h"
#include "library/capture/capture_png.h"
#include "library/library.h"
#include "pixels/display_palette.h"
#include "slots/slots.h"

namespace larkspire::glue_nes_system_test {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;
using test::write_zip;
namespace fs = std::filesystem;

// CRC-32 of PRG and CHR ROM of an image without a trainer.
std::string image_code(const std::vector<uint8_t>& image) {
  // The checksum starts after the 16-byte iNES header, so images that differ only in header bits
  // share a code. The image must hold at least 16 bytes, or the unsigned length wraps.
  const uLong crc = crc32(0L, image.data() + 16, static_cast<uInt>(image.size() - 16));
  return fmt::format("{:08X}", static_cast<uint32_t>(crc));
}

TEST(NesSystem, ExtensionsAreNesAndZip) {
  EXPECT_EQ(NesSystem{}.extensions(), (std::vector<std::string>{"nes", "zip"}));
}

TEST(NesSystem, DescribesPlainZippedDamagedAndForeignFiles) {
  REQUIRE_TEST_ROM(rom, "240pee/240pee.nes");
  TempDir tmp;
  const auto image = read_bytes(rom);
  const std::string code = image_code(image);

  auto battery = image;
  // Bit 1 of header byte 6 declares battery-backed memory. The code stays the same because the
  // header is not part of the checksum, so only the save type differs from plain.nes.
  battery[6] |= 0x02;
  write_bytes(tmp.path / "Game.nes", battery);
  write_bytes(tmp.path / "plain.nes", image);
  // The ROM is found inside a subfolder and despite its upper-case extension, yet the stem comes
  // from the archive's name and not from the entry.
  write_zip(tmp.path / "game.eu.zip", {{"readme.txt", {'h', 'i'}}, {"inner/GAME.NES", image}});
  write_zip(tmp.path / "empty.zip", {{"readme.txt", {'h', 'i'}}});
  auto foreign = image;
  // The mapper number is split over two bytes, its low half in the top of byte 6 and its high half
  // in the top of byte 7. Setting both to F gives 255; the flag bits below are kept.
  foreign[6] = static_cast<uint8_t>((foreign[6] & 0x0F) | 0xF0);
  foreign[7] = static_cast<uint8_t>((foreign[7] & 0x0F) | 0xF0);
  write_bytes(tmp.path / "foreign.nes", foreign);
  auto truncated = image;
  // 4000 bytes cannot hold even one 16 KiB PRG bank, so the header promises more than the file
  // contains.
  truncated.resize(4000);
  write_bytes(tmp.path / "short.nes", truncated);
  write_bytes(tmp.path / "text.nes",
              {'n', 'o', 't', ' ', 'a', ' ', 'r', 'o', 'm', '!', '!', '!', '!', '!', '!', '!', '!'});
  // Opening a FIFO for reading normally waits for a writer, so a scan has to turn it down by file
  // type or it could hang.
  ASSERT_EQ(::mkfifo((tmp.path / "pipe.nes").c_str(), 0600), 0);

  struct Want {
    const char* file;
    trellis::RomInfo info;
  };
  // The length is that of the ROM image, so the zipped copy reports the same number as the plain
  // file.
  auto playable = [&](std::string save, std::string stem, uint64_t len) {
    return trellis::RomInfo{code, std::move(save), std::move(stem), std::nullopt, len, 0};
  };
  // An unreadable entry has no code, save type or stem. It still reports a length when an image
  // was found, as for the unsupported mapper, and 0 when there was none.
  auto unplayable = [](std::string why, uint64_t len) { return trellis::RomInfo{"", "", "", std::move(why), len, 0}; };
  const std::string dir = tmp.path.string();
  const Want wants[] = {
      {"Game.nes", playable("battery", "Game", image.size())},
      {"plain.nes", playable("none", "plain", image.size())},
      {"game.eu.zip", playable("none", "game.eu", image.size())},
      {"empty.zip", unplayable("no .nes entry in " + dir + "/empty.zip", 0)},
      {"foreign.nes", unplayable("mapper 255 is not supported yet", image.size())},
      {"missing.nes", unplayable("reading " + dir + "/missing.nes: No such file or directory", 0)},
      {"pipe.nes", unplayable("reading " + dir + "/pipe.nes: not a regular file", 0)},
  };
  const NesSystem system;
  for (const auto& w : wants) {
    const auto got = system.describe_rom(tmp.path / w.file);
    EXPECT_EQ(got, w.info) << w.file << ": " << got.unreadable.value_or("-");
    // Scanning must agree with describing the same file, and its extra text stays empty even for
    // unreadable files.
    const auto [scanned, text] = system.scan_rom(tmp.path / w.file);
    EXPECT_EQ(scanned, got);
    EXPECT_EQ(text, "");
  }
  for (const char* damaged : {"short.nes", "text.nes"}) {
    const auto got = system.describe_rom(tmp.path / damaged);
    ASSERT_TRUE(got.unreadable) << damaged;
    EXPECT_TRUE(got.unreadable->starts_with("image truncated in ") || got.unreadable->starts_with("bad iNES header: "))
        << *got.unreadable;
    EXPECT_EQ(got.code, "");
    EXPECT_EQ(got.rom_len, fs::file_size(tmp.path / damaged));
  }
}

// Only the last extension is dropped, and a name that is nothing but a dot and letters is kept
// whole. A byte that is not valid UTF-8 becomes U+FFFD, so the stem can always be shown as text.
TEST(NesSystem, StemFollowsTheLibraryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/g/Super Game (U).nes", "Super Game (U)"},
      {"/g/.nes", ".nes"},
      {"/g/game.eu.zip", "game.eu"},
      {"/g/..", ".."},
      {"/", ""},
      {"/g/noext", "noext"},
      {"/g/bad\xff.nes", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(rom_file_stem(path), want) << path;
}

TEST(NesSystem, CaptureWritesThePngAndReturnsTheSamePicture) {
  REQUIRE_TEST_ROM(rom, "240pee/240pee.nes");
  TempDir tmp;
  // This setting is shared by the whole process, so it is fixed here and not left to whatever ran
  // before.
  use_pal_palette.store(false);
  // Neither folder exists yet; the capture has to create both.
  const auto png = tmp.path / "new" / "folder" / "cap.png";
  const NesSystem system;
  auto art = system.capture_label_art(rom, png, {});
  ASSERT_TRUE(art) << art.error().full();
  EXPECT_EQ(art->width, 256u);
  EXPECT_EQ(art->height, 240u);
  ASSERT_EQ(art->rgb.size(), 256u * 240 * 3);
  const auto back = trellis::read_capture_png(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgb, art->rgb);
  // The title screen is not one flat colour.
  EXPECT_NE(std::count(art->rgb.begin(), art->rgb.end(), art->rgb[0]), static_cast<long>(art->rgb.size()));
  // The PNG must be the only entry, so a temporary file left beside it fails the test.
  for (const auto& e : fs::directory_iterator(png.parent_path())) EXPECT_EQ(e.path(), png);
  // Picture ids rise, so one drawn now is larger than the id the capture received.
  EXPECT_GT(trellis::next_art_id(), art->id);
}

TEST(NesSystem, CaptureFailuresAndCancellationWriteNothing) {
  REQUIRE_TEST_ROM(rom, "240pee/240pee.nes");
  TempDir tmp;
  const NesSystem system;
  write_bytes(tmp.path / "junk.nes", {1, 2, 3});
  auto bad = system.capture_label_art(tmp.path / "junk.nes", tmp.path / "c" / "a.png", {});
  ASSERT_FALSE(bad);
  std::stop_source stop;
  // The stop is requested before the call, so the capture is cancelled from its start and the
  // result does not depend on timing.
  stop.request_stop();
  auto cancelled = system.capture_label_art(rom, tmp.path / "c" / "b.png", stop.get_token());
  ASSERT_FALSE(cancelled);
  // Both failed calls aimed into this folder. That it does not exist shows they gave up before
  // creating anything.
  EXPECT_FALSE(fs::exists(tmp.path / "c"));
  // A file where the folder should be.
  write_bytes(tmp.path / "file", {0});
  auto blocked = system.capture_label_art(rom, tmp.path / "file" / "x.png", {});
  ASSERT_FALSE(blocked);
  // The outermost part of the error names the folder that could not be made, not the PNG.
  EXPECT_EQ(blocked.error().top(), "creating " + (tmp.path / "file").string());
}

// A slot file whose thumbnail is one colour index, saved at `when`.
void write_slot(const fs::path& rom, uint8_t slot, uint16_t colour, uint64_t when, uint32_t format = 2) {
  std::vector<uint8_t> b;
  // Appends the low bytes of a number, least significant first: put(1, 4) adds 01 00 00 00. The
  // order of the calls below is the layout of the file.
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const std::string creator = "test";
  b.insert(b.end(), {'N', 'E', 'S', 'L'});
  put(1, 4);  // header version
  // This header length counts the thumbnail and the creator name too, so it has to change along
  // with them.
  put(trellis::kSlotFixedHeader + trellis::kThumbnailBytes + creator.size(), 4);
  put(100, 8);     // frames
  put(when, 8);    // saved, Unix seconds
  put(5, 4);       // play seconds
  put(format, 4);  // state format
  put(creator.size(), 2);
  b.insert(b.end(), creator.begin(), creator.end());
  for (size_t i = 0; i < trellis::kThumbnailEntries; ++i) put(colour, 2);
  b.insert(b.end(), {'S', 'T', 'A', 'T', 'E'});  // a body
  write_bytes(trellis::slot_path(rom.native(), slot), b);
}

TEST(NesSystem, ThumbnailOfTheNewestLoadableSlot) {
  TempDir tmp;
  const auto rom = tmp.path / "game.nes";
  write_bytes(rom, {0});
  const NesSystem system;
  EXPECT_FALSE(system.latest_state_thumbnail(rom));  // no slots

  // Four slots compete. Slot 9 is the latest but is left out as the resume point, and slot 7 has
  // format 1. Slots 2 and 5 tie at 1000, so the higher number wins and index 0x21 is expected.
  write_slot(rom, 2, 0x01, 1000);
  write_slot(rom, 5, 0x21, 1000);     // same time, higher slot: wins
  write_slot(rom, 7, 0x30, 5000, 1);  // newer, but can't be loaded
  write_slot(rom, 9, 0x16, 9000);     // the resume point does not count
  testing::internal::CaptureStderr();
  const auto pic = system.latest_state_thumbnail(rom);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 256u);
  EXPECT_EQ(pic->height, 240u);
  const uint16_t want_index = 0x21;
  const auto want = indices_to_rgb(std::span(&want_index, 1));
  ASSERT_EQ(pic->rgb.size(), 256u * 240 * 3);
  // One index expands to three RGB bytes. The thumbnail is a single colour, so its first and last
  // pixels must both equal them.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), pic->rgb.begin()));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), pic->rgb.end() - 3));
}

// Calls update() and then tests the condition, every 2 ms for up to 60 seconds. A false result
// means time ran out. The steady clock keeps the limit right if the system time is changed.
bool update_until(trellis::GameLibrary& lib, auto done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    lib.update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(NesLibrary, ScansAndCapturesRealRoms) {
  REQUIRE_TEST_ROM(rom, "240pee/240pee.nes");
  REQUIRE_TEST_ROM(other, "nes15-1.0.0/nes15-NTSC.nes");
  TempDir tmp;
  const auto games = tmp.path / "games";
  const auto data = tmp.path / "data";
  write_bytes(games / "Test Pattern (USA).nes", read_bytes(rom));
  write_zip(games / "Fifteen (Europe).zip", {{"fifteen.nes", read_bytes(other)}});
  // Fifteen has a save state: its picture comes from there, without a capture.
  write_slot(games / "Fifteen (Europe).zip", 3, 0x21, 1000);

  // Just the four magic bytes: enough for a library entry marked unreadable, titled with its full
  // file name. The pipe below gets no entry at all, which leaves three.
  write_bytes(games / "Broken.nes", {'N', 'E', 'S', 0x1A});
  ASSERT_EQ(::mkfifo((games / "Pipe.nes").c_str(), 0600), 0);

  auto system = std::make_shared<NesSystem>();
  {
    // The inner block releases this library before the folders are inspected, so the second one
    // below starts from what is on disk.
    auto lib = trellis::GameLibrary::open({games}, data, system);
    // Two pictures are due, one captured and one from the slot. The end of the scan alone would
    // not show that they have arrived.
    ASSERT_TRUE(update_until(lib, [&] { return !lib.scanning && lib.art.size() == 2; }));
    ASSERT_EQ(lib.entries.size(), 3u);
    EXPECT_EQ(lib.entries[0].title, "Broken.nes");
    ASSERT_TRUE(lib.entries[0].unreadable);
    EXPECT_EQ(lib.entries[1].title, "Fifteen");
    EXPECT_EQ(lib.entries[1].subtitle, "Europe");
    EXPECT_EQ(lib.entries[2].title, "Test Pattern");
    EXPECT_EQ(lib.entries[2].code, image_code(read_bytes(rom)));
  }
  size_t captures = 0;
  for (const auto& e : fs::directory_iterator(data / "captures")) {
    EXPECT_TRUE(trellis::read_capture_png(e.path())) << e.path();
    ++captures;
  }
  // The only capture is the Test Pattern one; Fifteen took its picture from the slot file and so
  // has no cover file either.
  EXPECT_EQ(captures, 1u);
  EXPECT_TRUE(fs::exists(data / "covers" / "Test Pattern (USA).png"));
  EXPECT_FALSE(fs::exists(data / "covers" / "Fifteen (Europe).png"));

  // The next library finds the captures and captures nothing again.
  const auto before = fs::last_write_time(
      data / "captures" / trellis::capture_path(image_code(read_bytes(rom)), games / "Test Pattern (USA).nes"));
  auto lib = trellis::GameLibrary::open({games}, data, system);
  // Waiting for both pictures matters here: the time stamp proves something only once the second
  // library has obtained its artwork.
  ASSERT_TRUE(update_until(lib, [&] { return !lib.scanning && lib.art.size() == 2; }));
  EXPECT_EQ(fs::last_write_time(data / "captures" /
                                trellis::capture_path(image_code(read_bytes(rom)), games / "Test Pattern (USA).nes")),
            before);
}

// Releasing the library while the art thread emulates a game for its
// capture: the capture gives up at its next frame, leaving no file behind.
TEST(NesLibraryThreads, ReleasingDuringARealCaptureLeavesNothingHalfWritten) {
  REQUIRE_TEST_ROM(rom, "240pee/240pee.nes");
  TempDir tmp;
  const auto games = tmp.path / "games";
  const auto data = tmp.path / "data";
  write_bytes(games / "Test Pattern.nes", read_bytes(rom));
  {
    auto lib = trellis::GameLibrary::open({games}, data, std::make_shared<NesSystem>());
    // Waits for the scan alone, so the artwork may still be in progress when the block ends.
    ASSERT_TRUE(update_until(lib, [&] { return !lib.scanning; }));
    // Gives the art thread time to get into the capture. The checks below hold whether it is cut
    // short or has already finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(data / "index.toml"));
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    // A leftover temporary name would mean that a write was abandoned halfway.
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    if (e.path().parent_path().filename() == "captures") {
      // A capture that finished in time is allowed, but it must decode as a complete picture.
      EXPECT_TRUE(trellis::read_capture_png(e.path()));
    }
  }
}

}  // namespace
}  // namespace larkspire::glue_nes_system_test
