/*
 * Builds slot files byte by byte in memory or in a temporary folder, then checks how they are
 * named, parsed, read and listed. A HeaderSpec goes through make_slot to become bytes, and those
 * go either straight to the header parser or through write_file to the path that slot_path gives,
 * where the readers look. Three outcomes are kept apart: an error for a file that can't be
 * described, an entry with a problem text for one that can be described but not loaded, and a
 * plain entry. The last tests cover the list built from these entries and the choice of the
 * newest.
 */
#include "slots/slots.h"

#include "base/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using trellis::SlotError;

namespace slots_test {
namespace {

// What make_slot writes. The defaults describe a slot that loads, so a test case changes just the
// field it is about.
struct HeaderSpec {
  std::string magic = "NESL";
  std::uint32_t version = 1;
  std::string creator = "1.0.0";
  std::int64_t header_len_delta = 0;  // added to the correct header length
  std::uint64_t frames = 1234;
  std::uint64_t saved_unix = 1'700'000'000;
  std::uint32_t play_seconds = 77;
  std::uint32_t state_format = 2;
  std::uint16_t thumb_fill = 0x0F;
  // State bytes after the header. Zero makes a file that ends where its header does, which still
  // parses but is reported as "no state body".
  std::size_t body = 16;
};

// Writes the low n bytes of v at offset at, lowest byte first: put(b, 4, 1, 4) stores 01 00 00 00.
// There is no bounds check and b doesn't grow, so at + n must lie within it, and n must not pass
// 8, the width of v.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Lays out fixed fields, creator, thumbnail and body in that order. The creator's length stands at
// offset 36 and its text at 38, so the thumbnail's place shifts with the creator. Bytes not set
// here, the body among them, stay 0xAB.
std::vector<std::uint8_t> make_slot(const HeaderSpec& s) {
  std::size_t header = trellis::kSlotFixedHeader + s.creator.size() + trellis::kThumbnailBytes;
  std::vector<std::uint8_t> b(header + s.body, 0xAB);
  // Copies exactly four bytes, so a magic given in a spec must have at least four characters.
  std::memcpy(b.data(), s.magic.data(), 4);
  put(b, 4, s.version, 4);
  // The sum is done signed so that a delta of -1 takes one off the length. Only the field changes;
  // the real layout stays the same, which is what makes the two disagree.
  put(b, 8, static_cast<std::uint64_t>(static_cast<std::int64_t>(header) + s.header_len_delta), 4);
  put(b, 12, s.frames, 8);
  put(b, 20, s.saved_unix, 8);
  put(b, 28, s.play_seconds, 4);
  put(b, 32, s.state_format, 4);
  put(b, 36, s.creator.size(), 2);
  std::memcpy(b.data() + 38, s.creator.data(), s.creator.size());
  for (std::size_t i = 0; i < trellis::kThumbnailEntries; ++i) put(b, 38 + s.creator.size() + 2 * i, s.thumb_fill, 2);
  return b;
}

// A fresh folder with the game's ROM path in it.
struct TempDir : base::test::TempDir {
  // Only the path is made up. No ROM file is created, and the slot files are placed by this name
  // alone.
  std::string rom() const { return (path / "Game.nes").string(); }
};

// The stream is a temporary, so it is flushed and closed by the end of the statement and a reader
// on the next line finds the whole file. Opening truncates, which matters where a shorter slot
// replaces a longer one at the same path.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

// Only the last extension is dropped (Zelda.Hack.nes gives Zelda.Hack), a leading dot doesn't
// start one (.nes stays whole), and a path without a usable file name falls back to "game".
TEST(SlotPath, NamesFollowTheRomStem) {
  struct Case {
    std::string rom;
    std::uint8_t slot;
    std::string want;
  };
  const Case cases[] = {
      {"roms/Zelda.nes", 3, "roms/Zelda.s3.state"},
      {"roms/Zelda.Hack.nes", 3, "roms/Zelda.Hack.s3.state"},
      {"roms/Readme", 3, "roms/Readme.s3.state"},
      {".nes", 3, ".nes.s3.state"},
      {"Super Game.nes", 9, "Super Game.s9.state"},
      {"/a/b/Game.zip", 12, "/a/b/Game.s12.state"},
      {"", 1, "game.s1.state"},
      {"roms/..", 2, "roms/../game.s2.state"},
      {"/", 1, "/game.s1.state"},
      // The name's own bytes: "\" is a character of it, and bytes that are
      // not UTF-8 stay as they are (two such names never share a slot).
      {"roms/USA\\Zelda.nes", 3, "roms/USA\\Zelda.s3.state"},
      {"roms\\Zelda.nes", 3, "roms\\Zelda.s3.state"},
      {"roms/bad\xff.nes", 1, "roms/bad\xff.s1.state"},
      {"roms/bad\xfe.nes", 1, "roms/bad\xfe.s1.state"},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis::slot_path(c.rom, c.slot).string(), c.want) << c.rom;
}

// The order of checks shows in the expected texts: eleven N's fail on size before magic is looked
// at, and a length past the end is reported as a short file before it can count as a mismatch.
TEST(SlotHeaderParse, RefusesBrokenHeadersWithTheFirstReasonThatApplies) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  auto with = [](auto edit) {
    HeaderSpec s;
    edit(s);
    return make_slot(s);
  };
  // The header length of 16 fits in the 20 bytes, so the file is not too short for it. It is
  // refused because 16 is less than the fixed fields alone take.
  std::vector<std::uint8_t> short20(20, 0);
  std::memcpy(short20.data(), "NESL", 4);
  put(short20, 4, 1, 4);
  put(short20, 8, 16, 4);
  // Claims one byte more than the whole file holds. The "one more" case below differs: there the
  // 16 body bytes still cover the extra byte, so only the mismatch is left to report.
  auto beyond = make_slot({});
  put(beyond, 8, beyond.size() + 1, 4);
  const Case cases[] = {
      {"eleven bytes", std::vector<std::uint8_t>(11, 'N'), "file is 11 bytes, header needs 12"},
      {"empty", {}, "file is 0 bytes, header needs 12"},
      {"magic", with([](HeaderSpec& s) { s.magic = "NESS"; }), "bad magic"},
      {"version", with([](HeaderSpec& s) { s.version = 2; }), "header version 2"},
      {"length below fixed part", short20, "header length mismatch"},
      {"length one more", with([](HeaderSpec& s) { s.header_len_delta = 1; }), "header length mismatch"},
      {"length one less", with([](HeaderSpec& s) { s.header_len_delta = -1; }), "header length mismatch"},
      {"length past the end", beyond,
       "file is " + std::to_string(beyond.size()) + " bytes, header needs " + std::to_string(beyond.size() + 1)},
  };
  for (const auto& c : cases) {
    auto r = trellis::parse_slot_header(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), SlotError::corrupt(c.want)) << c.name;
    EXPECT_EQ(r.error().display(), "corrupt state: " + c.want) << c.name;
  }
}

TEST(SlotHeaderParse, ReadsFieldsReplacesBadUtf8AndMasksThumbnailEntries) {
  HeaderSpec s;
  // C3 opens a two-byte UTF-8 sequence, but "(" can't continue it. That one byte becomes U+FFFD
  // (EF BF BD) and the "(" is kept.
  s.creator = "v\xC3(1";
  s.thumb_fill = 0xFFFF;
  auto b = make_slot(s);
  auto h = trellis::parse_slot_header(b);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->creator, "v\xEF\xBF\xBD(1");
  EXPECT_EQ(h->frames, 1234u);
  EXPECT_EQ(h->saved_unix, 1'700'000'000u);
  EXPECT_EQ(h->play_seconds, 77u);
  EXPECT_EQ(h->state_format, 2u);
  // Counts the creator's 4 bytes as stored, not the 6 it has after the replacement.
  EXPECT_EQ(h->header_len, trellis::kSlotFixedHeader + 4 + trellis::kThumbnailBytes);
  ASSERT_EQ(h->thumbnail.size(), trellis::kThumbnailEntries);
  // Every entry must stay a valid display-palette index.
  for (auto v : h->thumbnail) ASSERT_EQ(v, 0x1FF);
}

TEST(SlotHeaderParse, HeaderPrefixOfALongerFileIsEnough) {
  auto b = make_slot({});
  std::span<const std::uint8_t> all(b);
  // Drops the default 16-byte body, leaving exactly the header. The second argument below gives
  // the length of the full file, so the absent body is not taken for a missing one.
  auto header_only = all.first(all.size() - 16);
  auto h = trellis::parse_slot_header(header_only, 1'000'000);
  ASSERT_TRUE(h);
  EXPECT_EQ(trellis::slot_problem(*h, 1'000'000), std::nullopt);
  // A prefix that stops inside the header is refused, not read past.
  auto cut = trellis::parse_slot_header(all.first(100), 1'000'000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, SlotError::Kind::Corrupt);
}

TEST(ReadSlot, DescribesSlotsAndTheirProblems) {
  TempDir t;
  struct Case {
    const char* name;
    HeaderSpec spec;
    std::optional<std::string> problem;
  };
  HeaderSpec no_body;
  no_body.body = 0;
  HeaderSpec format3;
  format3.state_format = 3;
  HeaderSpec negative_time;
  // The top bit makes this negative as a signed 64-bit time. It is read as time 0 and doesn't stop
  // the slot from loading.
  negative_time.saved_unix = 0x8000'0000'0000'0001ull;
  const Case cases[] = {
      {"loadable", HeaderSpec{}, std::nullopt},
      {"no body", no_body, "no state body"},
      {"format", format3, "saved with state format 3, this build reads 2"},
      {"negative time", negative_time, std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = make_slot(c.spec);
    write_file(trellis::slot_path(t.rom(), 4), bytes);
    auto info = trellis::read_slot(t.rom(), 4);
    // A missing body or a foreign state format is not an error here: the slot is still described,
    // with the reason in its problem field.
    ASSERT_TRUE(info) << c.name << ": " << info.error().display();
    EXPECT_EQ(info->problem, c.problem) << c.name;
    EXPECT_EQ(info->file_len, bytes.size()) << c.name;
    EXPECT_EQ(info->slot, 4) << c.name;
    EXPECT_EQ(info->path, trellis::slot_path(t.rom(), 4)) << c.name;
    auto secs = info->saved_at.time_since_epoch().count();
    EXPECT_EQ(secs, c.spec.saved_unix >> 63 ? 0 : static_cast<std::int64_t>(c.spec.saved_unix)) << c.name;
  }
}

TEST(ReadSlot, MissingIsEmptyAndAFolderIsAnIoError) {
  TempDir t;
  auto missing = trellis::read_slot(t.rom(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), SlotError::empty());
  EXPECT_EQ(missing.error().display(), "empty slot");

  fs::create_directory(trellis::slot_path(t.rom(), 2));
  auto folder = trellis::read_slot(t.rom(), 2);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), SlotError::io(std::strerror(EISDIR)));

  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(trellis::slot_path(t.rom(), 3).c_str(), 0600), 0);
  auto fifo = trellis::read_slot(t.rom(), 3);  // must not block
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, SlotError::Kind::Io);
}

TEST(ReadSlot, AHugeFileIsDescribedFromItsHeaderButNeverReadWhole) {
  TempDir t;
  auto path = trellis::slot_path(t.rom(), 1);
  write_file(path, make_slot({}));
  // 3 GiB is 3221225472 bytes, far above the 67108864 (64 MiB) limit for reading a file whole, and
  // also too large for a signed 32-bit length.
  constexpr std::uint64_t kHuge = 3ull << 30;  // sparse: costs no disk
  fs::resize_file(path, kHuge);
  auto info = trellis::read_slot(t.rom(), 1);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->file_len, kHuge);
  EXPECT_EQ(info->problem, std::nullopt);

  auto whole = trellis::read_slot_file(path, t.rom());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, SlotError::Kind::Corrupt);
  EXPECT_EQ(whole.error().text, "file is 3221225472 bytes, a slot file is at most 67108864");

  fs::resize_file(path, 200'000);
  auto small = trellis::read_slot_file(path, t.rom());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 200'000u);
}

TEST(ListSlots, SkipsEmptySlotsAndListsBrokenOnesAsPlaceholders) {
  TempDir t;
  HeaderSpec newer;
  newer.saved_unix = 1'800'000'000;
  write_file(trellis::slot_path(t.rom(), 1), make_slot({}));
  write_file(trellis::slot_path(t.rom(), 5), make_slot(newer));
  write_file(trellis::slot_path(t.rom(), 6), std::vector<std::uint8_t>(11, 0));
  fs::create_directory(trellis::slot_path(t.rom(), 7));
  write_file(trellis::slot_path(t.rom(), 9), make_slot({}));  // the resume point is never listed

  ::testing::internal::CaptureStderr();
  auto list = trellis::list_slots(t.rom());
  std::string err = ::testing::internal::GetCapturedStderr();
  // Compares the whole output, so it also proves that empty slots and slot 9 give no warning and
  // that warnings come in slot order.
  EXPECT_EQ(err, "warning: " + trellis::slot_path(t.rom(), 6).string() +
                     ": corrupt state: file is 11 bytes, header needs 12\n"
                     "warning: " +
                     trellis::slot_path(t.rom(), 7).string() + ": " + std::string(std::strerror(EISDIR)) + "\n");

  // Slot s sits at index s - 1, so these are the empty slots 2, 3, 4 and 8.
  for (int i : {1, 2, 3, 7}) EXPECT_FALSE(list[i]) << i;
  ASSERT_TRUE(list[0] && list[4] && list[5] && list[6]);
  EXPECT_EQ(list[5]->problem, "corrupt state: file is 11 bytes, header needs 12");
  EXPECT_EQ(list[5]->file_len, 11u);
  EXPECT_EQ(list[5]->slot, 6);
  EXPECT_EQ(list[5]->thumbnail, std::vector<std::uint16_t>(trellis::kThumbnailEntries, 0));
  EXPECT_EQ(list[5]->saved_at.time_since_epoch().count(), 0);
  EXPECT_TRUE(list[6]->problem);
  ASSERT_NE(trellis::newest_slot(list), nullptr);
  EXPECT_EQ(trellis::newest_slot(list)->slot, 5);
}

TEST(SlotList, NewestPrefersLaterTimeThenHigherSlotAndSkipsProblems) {
  auto entry = [](std::uint8_t slot, std::int64_t when, bool problem) {
    trellis::SlotInfo i;
    i.slot = slot;
    i.saved_at = std::chrono::sys_seconds(std::chrono::seconds(when));
    if (problem) i.problem = "no state body";
    return i;
  };
  trellis::SlotList list;
  EXPECT_EQ(trellis::newest_slot(list), nullptr);
  // Three equal times, entered out of slot order with slot 1 last: slot 3 wins by its number, not
  // by when it was added. Slot 8 is later than all of them but has a problem, so it is passed
  // over.
  trellis::replace_slot_entry(list, entry(2, 100, false));
  trellis::replace_slot_entry(list, entry(3, 100, false));
  trellis::replace_slot_entry(list, entry(1, 100, false));
  trellis::replace_slot_entry(list, entry(8, 500, true));
  EXPECT_EQ(trellis::newest_slot(list)->slot, 3);

  trellis::clear_slot_entry(list, 1);
  trellis::clear_slot_entry(list, 2);
  trellis::clear_slot_entry(list, 3);
  EXPECT_EQ(trellis::newest_slot(list), nullptr);  // only a problem entry left

  auto before = list[7]->problem;
  // Slots 0 and 9 have no place in the list. With index s - 1, slot 0 would fall before the first
  // entry, so both calls must leave the list alone.
  trellis::replace_slot_entry(list, entry(0, 900, false));
  trellis::replace_slot_entry(list, entry(9, 900, false));
  trellis::clear_slot_entry(list, 0);
  trellis::clear_slot_entry(list, 9);
  int present = 0;
  for (const auto& e : list) present += e.has_value();
  EXPECT_EQ(present, 1);
  EXPECT_EQ(list[7]->problem, before);
}
}  // namespace slots_test
