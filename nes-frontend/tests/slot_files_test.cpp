/*
 * Exercises saving a running machine into numbered slot files and loading it back, with a tiny
 * generated program and a temporary folder so that no real game is needed. make_nes turns
 * spin_rom's bytes into a machine, the tests step it, and save_slot writes a header and the state
 * image beside the ROM path, plus a PNG of the picture. The files are read back through load_slot,
 * read_slot and list_slots, or edited on disk first to bring out one particular error. Comparing
 * save_state() before and after a load shows whether the machine changed.
 */
#include "slots/slot_files.h"

#include "base/test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using trellis::SlotError;

namespace slot_files_test {
namespace {

// A 16 KB NROM program that spins with rendering on, so frames complete;
// `tag` changes one byte and so the game's CRC.
std::vector<std::uint8_t> spin_rom(std::uint8_t tag) {
  // The header announces one 16 KB program bank, one 8 KB picture bank and mapper 0, so the result
  // must hold 16 + 16384 + 8192 = 24592 bytes to match it.
  std::vector<std::uint8_t> rom = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> prg(0x4000, 0xEA);
  // The bank is seen at $C000, so the two-byte LDA and three-byte STA put the JMP at $C005, where
  // it jumps to itself. An instruction added before it would need a new target.
  const std::uint8_t code[] = {0xA9, 0x1E, 0x8D, 0x01, 0x20,  // LDA #$1E; STA $2001
                               0x4C, 0x05, 0xC0};             // JMP $C005
  std::copy(std::begin(code), std::end(code), prg.begin());
  // Lies beyond the loop, so the tag alters the CRC without altering what runs.
  prg[0x100] = tag;
  prg[0x3FFC] = 0x00;  // reset vector $C000
  prg[0x3FFD] = 0xC0;
  rom.insert(rom.end(), prg.begin(), prg.end());
  rom.insert(rom.end(), 0x2000, 0x55);
  return rom;
}

nes::Nes make_nes(std::uint8_t tag = 0) {
  auto n = nes::Nes::from_image(spin_rom(tag));
  if (!n) throw std::runtime_error(n.error().full());
  return std::move(*n);
}

// A fresh folder with the game's ROM path in it.
struct TempDir : base::test::TempDir {
  std::string rom() const { return (path / "Super Game.nes").string(); }
};

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& p, std::span<const std::uint8_t> b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

TEST(SlotFileBytes, HeaderFieldsAreSaturatedClampedAndMasked) {
  std::vector<std::uint16_t> frame(trellis::kThumbnailEntries, 0x0021);
  // Bit 15 is set here and must be gone when read back as 0x0123, with its neighbour still 0x0021.
  frame[7] = 0x8123;
  const std::vector<std::uint8_t> image = {'N', 'E', 'S', 'S', 2, 0, 0, 0, 9};
  struct Case {
    std::int64_t saved;
    std::uint64_t play;
    std::uint64_t want_saved;
    std::uint32_t want_play;
  };
  // Play time has 32 bits in the header: 5,000,000,000 exceeds 4,294,967,295 and is held at that
  // limit, which itself passes unchanged. A save time before 1970, here -5, becomes 0.
  const Case cases[] = {
      {1'700'000'000, 5'000'000'000ull, 1'700'000'000, 0xFFFFFFFFu},
      {-5, 12, 0, 12},
      {0, 0xFFFFFFFFull, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    auto b = larkspire::slot_file_bytes(77, c.saved, c.play, frame, image);
    ASSERT_EQ(b.size(), larkspire::kSlotHeaderLength + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.begin() + larkspire::kSlotHeaderLength));
    auto h = trellis::parse_slot_header(b);
    ASSERT_TRUE(h) << h.error().display();
    EXPECT_EQ(h->header_len, larkspire::kSlotHeaderLength);
    EXPECT_EQ(h->creator, "1.0.0");
    EXPECT_EQ(h->frames, 77u);
    EXPECT_EQ(h->saved_unix, c.want_saved);
    EXPECT_EQ(h->play_seconds, c.want_play);
    EXPECT_EQ(h->state_format, 2u);
    EXPECT_EQ(h->thumbnail[7], 0x0123);
    EXPECT_EQ(h->thumbnail[8], 0x0021);
  }
}

TEST(SlotFiles, SaveAndLoadRestoreTheMachine) {
  TempDir t;
  auto nes = make_nes();
  for (int i = 0; i < 5; ++i) nes.step_frame();
  auto saved_frames = nes.bus.ppu.frame;
  auto saved_image = nes.save_state();

  auto info = larkspire::save_slot(nes, t.rom(), 9, 5'000'000'000ull);
  ASSERT_TRUE(info) << info.error().full();
  EXPECT_EQ(info->path, t.path / "Super Game.s9.state");
  EXPECT_EQ(info->problem, std::nullopt);
  EXPECT_EQ(info->frames, saved_frames);
  EXPECT_EQ(info->play_seconds, 0xFFFFFFFFu);
  EXPECT_EQ(info->creator, "1.0.0");
  EXPECT_EQ(info->thumbnail.size(), trellis::kThumbnailEntries);

  auto png = read_bytes(t.path / "Super Game.s9.png");
  ASSERT_GT(png.size(), 24u);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  // Eight signature bytes, a four-byte length and the letters IHDR come first, so the big-endian
  // width starts at byte 16 and the height at 20.
  EXPECT_EQ((png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]), 256);  // IHDR width
  EXPECT_EQ((png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]), 240);  // IHDR height

  for (int i = 0; i < 3; ++i) nes.step_frame();
  // Without this, the frame check after the load could pass even if loading did nothing.
  ASSERT_NE(nes.bus.ppu.frame, saved_frames);
  auto loaded = larkspire::load_slot(nes, t.rom(), 9);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(nes.bus.ppu.frame, saved_frames);
  EXPECT_EQ(nes.save_state(), saved_image);
  EXPECT_EQ(loaded->slot, 9);
  EXPECT_EQ(loaded->file_len, fs::file_size(info->path));
}

TEST(SlotFiles, FailedLoadsLeaveTheMachineAsItWas) {
  TempDir t;
  auto other = make_nes(1);
  other.step_frame();
  ASSERT_TRUE(larkspire::save_slot(other, t.rom(), 1, 0));

  auto nes = make_nes(0);
  nes.step_frame();
  ASSERT_TRUE(larkspire::save_slot(nes, t.rom(), 2, 0));
  // A valid slot of this same game is the template, so each copy below fails for its one change
  // alone.
  auto slot2 = read_bytes(trellis::slot_path(t.rom(), 2));
  // Header only.
  write_bytes(trellis::slot_path(t.rom(), 3), std::span(slot2).first(larkspire::kSlotHeaderLength));
  // A damaged image after a good header.
  auto damaged = slot2;
  damaged[larkspire::kSlotHeaderLength] = 'X';
  write_bytes(trellis::slot_path(t.rom(), 4), damaged);

  // Moves the machine past the state in slot 2, so a damaged copy that got partly applied would
  // show up against `before`.
  nes.step_frame();
  const auto before = nes.save_state();
  struct Case {
    std::uint8_t slot;
    SlotError want;
  };
  const Case cases[] = {
      {1, SlotError::cant_load("savestate belongs to a different game")},
      {3, SlotError::cant_load("no state body")},
      {4, SlotError::cant_load("not a Larkspire savestate")},
      {5, SlotError::empty()},
  };
  for (const auto& c : cases) {
    auto r = larkspire::load_slot(nes, t.rom(), c.slot);
    ASSERT_FALSE(r) << int(c.slot);
    EXPECT_EQ(r.error(), c.want) << int(c.slot);
    EXPECT_EQ(nes.save_state(), before) << int(c.slot);
  }
  EXPECT_EQ(larkspire::load_slot(nes, t.rom(), 1).error().display(),
            "can't load: savestate belongs to a different game");
}

TEST(SlotFiles, AnOtherStateFormatStillLoadsAndCarriesItsProblem) {
  TempDir t;
  auto nes = make_nes();
  nes.step_frame();
  ASSERT_TRUE(larkspire::save_slot(nes, t.rom(), 6, 0));
  auto path = trellis::slot_path(t.rom(), 6);
  auto bytes = read_bytes(path);
  // Byte 32 belongs to the header's state format; the image after the header is untouched, so the
  // load succeeds and the mismatch is only reported in `problem`.
  bytes[32] = 3;
  write_bytes(path, bytes);
  auto r = larkspire::load_slot(nes, t.rom(), 6);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->problem, "saved with state format 3, this build reads 2");
}

// A slot file its owner may not write (chmod a-w) loads as ever; every
// description of it says it is read-only, a load's too, so the screens
// never offer to save over it. A writable one says nothing of the kind.
TEST(SlotFiles, AReadOnlySlotIsDescribedSoWhereverItIsRead) {
  TempDir t;
  auto nes = make_nes();
  nes.step_frame();
  ASSERT_TRUE(larkspire::save_slot(nes, t.rom(), 1, 0));
  ASSERT_TRUE(larkspire::save_slot(nes, t.rom(), 2, 0));
  // Replaces all the permission bits, leaving no write bit. It must come before list_slots, whose
  // result is a snapshot checked further down.
  fs::permissions(trellis::slot_path(t.rom(), 1), fs::perms::owner_read | fs::perms::group_read);
  const trellis::SlotList list = trellis::list_slots(t.rom());
  for (const std::uint8_t slot : {1, 2}) {
    SCOPED_TRACE(int{slot});
    const bool read_only = slot == 1;
    auto read = trellis::read_slot(t.rom(), slot);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->read_only, read_only);
    ASSERT_TRUE(list[slot - 1]);
    EXPECT_EQ(list[slot - 1]->read_only, read_only);
    auto loaded = larkspire::load_slot(nes, t.rom(), slot);
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Being read-only is kept apart from `problem`, which stays empty for both slots.
    EXPECT_EQ(loaded->problem, std::nullopt);
    EXPECT_EQ(loaded->read_only, read_only);
  }
}

TEST(SlotFiles, WriteFailuresAndPictureFailures) {
  TempDir t;
  auto nes = make_nes();
  nes.step_frame();
  // The folder `gone` does not exist, and saving is expected to fail rather than create it.
  auto missing = larkspire::save_slot(nes, (t.path / "gone" / "Game.nes").string(), 1, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full().starts_with("writing ")) << missing.error().full();

  // The picture cannot be written: the save still stands.
  fs::create_directory(t.path / "Super Game.s2.png");
  ::testing::internal::CaptureStderr();
  // Runs inside the capture because the picture's failure comes out as a warning on stderr, not in
  // the returned value.
  auto saved = larkspire::save_slot(nes, t.rom(), 2, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error().full();
  EXPECT_TRUE(err.starts_with("warning: slot picture " + (t.path / "Super Game.s2.png").string() + ": ")) << err;
  EXPECT_TRUE(larkspire::load_slot(nes, t.rom(), 2));
}
}  // namespace slot_files_test
