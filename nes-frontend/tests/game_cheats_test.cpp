/*
 * Checks the editing of a game's cheat list and the TOML file that stores it. The list tests pass
 * plain CheatRow vectors through adding, normalising, compiling and listing, with no file
 * involved. The file tests work in a temporary directory, writing text or rows to a path and
 * comparing what read_cheats_file returns. A CheatsFileState links reading to saving: the save
 * functions use it to decide whether to write over the file, keep a copy first, or refuse.
 * Refusals are checked from two sides, the short returned message and the detailed reason on
 * stderr.
 */
#include "cheats/game_cheats.h"

#include "base/test_files.h"
#include "prefs/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using larkspire::CheatDbEntry;
using larkspire::CheatListRow;
using larkspire::CheatRow;

namespace game_cheats_test {
namespace {

using base::test::TempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends and a read
// right after it sees all the text. An existing file is truncated first; a missing parent folder
// is not created.
void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Returns the raw bytes, so line ends and invalid UTF-8 compare exactly. A file that cannot be
// opened gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Must match the writer's output byte for byte, including the blank line at its end. It also
// serves as input: a file holding nothing else has to read as an empty list.
const std::string kHeader = "# Game Genie codes for this game. Edited by the pause menu's CHEATS page.\n\n";

}  // namespace

// Only the last extension is replaced, so ".Hack" stays in the name. An empty ROM path falls back
// to the stem "game".
TEST(GameCheats, PathSitsBesideTheRom) {
  EXPECT_EQ(larkspire::cheats_path("roms/Zelda.Hack.nes"), fs::path("roms/Zelda.Hack.cheats.toml"));
  EXPECT_EQ(larkspire::cheats_path(""), fs::path("game.cheats.toml"));
}

// Trimming covers Unicode spaces such as U+3000 and U+00A0 as well as ASCII ones, but only at the
// ends: the space inside "AEAE AE" stays. The name is trimmed too, and keeps its case.
TEST(GameCheats, AddTrimsAndUpperCasesTheCode) {
  std::vector<CheatRow> rows;
  larkspire::add_cheat(rows, " \t sxiopo \n", "  Lives  ");
  larkspire::add_cheat(rows, "\u3000 0432:0a+aeae ae\u00A0", "Caf\u00e9 ");
  EXPECT_EQ(rows, (std::vector<CheatRow>{{"SXIOPO", "Lives", true}, {"0432:0A+AEAE AE", "Caf\u00e9", true}}));
  // Index 5 lies past the two rows, so nothing is removed.
  larkspire::remove_cheat(rows, 5);
  EXPECT_EQ(rows.size(), 2u);
  larkspire::remove_cheat(rows, 0);
  EXPECT_EQ(rows, (std::vector<CheatRow>{{"0432:0A+AEAE AE", "Caf\u00e9", true}}));
}

// Normalising is stricter than adding: white space and hyphens go from the middle of the text as
// well. Upper-casing touches ASCII letters only, so the é stays small, and the invalid byte 0xFF
// passes through unchanged.
TEST(GameCheats, NormalizeDropsWhiteSpaceAndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"sxio-po", "SXIOPO"},      {"SXIO PO", "SXIOPO"},  {"\u3000ab\u2028-c\u00A0d\t", "ABCD"},
      {"caf\u00e9", "CAF\u00e9"}, {"bad\xff", "BAD\xff"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(larkspire::normalize_cheat_text(in), want) << in;
}

TEST(GameCheats, NoticeCountsPatchesOfRowsThatAreOn) {
  struct Case {
    std::vector<CheatRow> rows;
    std::string want;
  };
  // The number counts patches, not rows. In the first case both rows are on, but "0432:02+0436:03"
  // gives two patches and "XYZ" gives none, so the notice says 2.
  const Case cases[] = {
      {{{"0432:02+0436:03", "", true}, {"XYZ", "", true}}, "2 CHEATS ON"},
      {{{"0432:02", "", true}, {"SXIOPO", "", false}}, "1 CHEAT ON"},
      {{{"SXIOPO", "", false}}, "CHEATS OFF"},
      {{}, "CHEATS OFF"},
  };
  // The dirty flag gates the work: the first call compiles, clears it and returns the notice, and
  // the second finds it clear and returns nothing, so a notice appears once per change.
  for (const auto& c : cases) {
    bool dirty = true;
    EXPECT_EQ(larkspire::recompile_cheats(c.rows, dirty), c.want);
    EXPECT_FALSE(dirty);
    EXPECT_EQ(larkspire::recompile_cheats(c.rows, dirty), std::nullopt);
  }
  // The last row is valid but off, and "XYZ" does not compile, so just the two halves of the first
  // code remain, in the order they were written.
  std::vector<CheatRow> rows{{"0432:02+0436:03", "", true}, {"XYZ", "", true}, {"0001:05", "", false}};
  auto patches = larkspire::compile_cheats(rows);
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].address, 0x0432);
  EXPECT_EQ(patches[1].value, 0x03);
}

// A name made of blanks falls back to the code, while " Lives" is shown as stored, leading space
// included. The last field marks a code that does not compile, even when its row is off, as with
// "XYZ".
TEST(GameCheats, ListRowsShowNameOrCodeAndMarkBadCodes) {
  std::vector<CheatRow> rows{{"SXIOPO", "   ", true}, {"XYZ", " Lives", false}, {"0001:01", "", true}};
  EXPECT_EQ(larkspire::cheat_list_rows(rows), (std::vector<CheatListRow>{{"SXIOPO", "SXIOPO", true, false},
                                                                         {" Lives", "XYZ", false, true},
                                                                         {"0001:01", "0001:01", true, false}}));
}

// Both rows normalise to SXIOPO and so belong to the first entry. It is listed as on because one
// of them is, although the first row is off. The entry's own spelling of the code is shown.
TEST(GameCheats, BuiltInCheatsMatchRowsByNormalisedCode) {
  std::vector<CheatRow> rows{{"SXIOPO", "", false}, {"sxio-po", "", true}};
  const std::vector<CheatDbEntry> db{{"Lives", "SXIOPO"}, {"Jump", "gosS-ip"}};
  EXPECT_EQ(larkspire::mark_listed_cheats(rows, db),
            (std::vector<CheatListRow>{{"Lives", "SXIOPO", true, false}, {"Jump", "gosS-ip", false, false}}));

  // The toggle flips the first matching row and leaves the second alone: row 0 goes from off to on
  // here, then back to off on the next call.
  larkspire::toggle_database_cheat(rows, db, 0);
  EXPECT_EQ(rows, (std::vector<CheatRow>{{"SXIOPO", "", true}, {"sxio-po", "", true}}));
  larkspire::toggle_database_cheat(rows, db, 0);
  EXPECT_EQ(rows[0].on, false);
  // No row matches this entry, so one is appended, already on. Its code is upper-cased as for a
  // typed cheat, and the hyphen stays.
  larkspire::toggle_database_cheat(rows, db, 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (CheatRow{"GOSS-IP", "Jump", true}));
  // Index 2 is past the end of the two database entries and changes nothing.
  larkspire::toggle_database_cheat(rows, db, 2);
  EXPECT_EQ(rows.size(), 3u);
}

TEST(GameCheats, NewestRowIsSelectedAndScrolledIntoView) {
  struct Case {
    std::size_t rows;
    bool builtin;
    std::size_t scroll;
    larkspire::CheatPagePosition want;
  };
  const Case cases[] = {
      {12, true, 0, {13, 4}},  {3, false, 0, {3, 0}}, {9, false, 0, {9, 0}},
      {10, false, 0, {10, 1}}, {5, true, 20, {6, 0}}, {30, false, 25, {30, 21}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(larkspire::newest_cheat_position(c.rows, c.builtin, c.scroll), c.want) << c.rows << " " << c.scroll;
}

TEST(CheatsFile, ReadsEntriesAndRefusesMalformedDocuments) {
  TempDir t;
  auto path = t.path / "Game.cheats.toml";
  struct Case {
    const char* name;
    std::string text;
    std::vector<CheatRow> rows;
    bool malformed;
  };
  // A missing name reads as empty and a missing "on" as true. Unknown keys are ignored, but a
  // wrong type or a missing code makes the document malformed, and then no rows are returned.
  const Case cases[] = {
      {"defaults",
       "[[code]]\ncode = \"SXIOPO\"\n[[code]]\ncode = \"0001:01\"\nname = \"x\"\non = false\n",
       {{"SXIOPO", "", true}, {"0001:01", "x", false}},
       false},
      {"header only", kHeader, {}, false},
      {"other keys ignored", "other = 1\ncode = []\n", {}, false},
      {"no code key in entry", "[[code]]\nname = \"x\"\n", {}, true},
      {"code not a string", "[[code]]\ncode = 5\n", {}, true},
      {"on not a boolean", "[[code]]\ncode = \"A\"\non = \"yes\"\n", {}, true},
      {"code not an array", "code = \"SXIOPO\"\n", {}, true},
      {"entry not a table", "code = [1]\n", {}, true},
      {"bad toml", "[[code]\ncode = \n", {}, true},
      {"not utf-8", "[[code]]\ncode = \"\xff\"\n", {}, true},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto f = larkspire::read_cheats_file(path);
    EXPECT_EQ(f.rows, c.rows) << c.name;
    EXPECT_EQ(f.malformed.has_value(), c.malformed) << c.name << ": " << f.malformed.value_or("");
  }
  // A missing file is an empty list and not an error, so a game that has no cheats yet starts
  // normally.
  auto missing = larkspire::read_cheats_file(t.path / "none.cheats.toml");
  EXPECT_TRUE(missing.rows.empty());
  EXPECT_FALSE(missing.malformed);
}

TEST(CheatsFile, WritesTheHeaderAndRoundTripsAnyText) {
  std::vector<CheatRow> rows{{"SXIOPO", "Lives", true}, {"0001:01", "", false}};
  // An empty name gets no line, while "on" is written for both values. A blank line separates the
  // entries and none follows the last.
  EXPECT_EQ(larkspire::cheats_file_text(rows), kHeader +
                                                   "[[code]]\ncode = \"SXIOPO\"\nname = \"Lives\"\non = true\n\n"
                                                   "[[code]]\ncode = \"0001:01\"\non = false\n");
  EXPECT_EQ(larkspire::cheats_file_text({}), kHeader + "code = []\n");

  TempDir t;
  auto path = t.path / "Game.cheats.toml";
  // Quotes, a backslash, line breaks, control characters and both triple-quote marks would each
  // break some form of TOML string if written unescaped.
  std::vector<CheatRow> odd{{"A\"B\\C", "line\nbreak\ttab \x01\x7f \u00e9 '''", true}, {"x", "\"\"\"", false}};
  larkspire::CheatsFileState state = larkspire::CheatsFileState::Usable;
  ASSERT_TRUE(larkspire::write_cheats_file(path, odd, state));
  auto back = larkspire::read_cheats_file(path);
  // The dereference is evaluated only when the expectation fails, which is when there is a message
  // to print.
  EXPECT_FALSE(back.malformed) << *back.malformed;
  EXPECT_EQ(back.rows, odd);
}

TEST(CheatsFile, EmptyListWritesOnlyOverAnExistingFile) {
  TempDir t;
  auto path = t.path / "Game.cheats.toml";
  larkspire::CheatsFileState state = larkspire::CheatsFileState::Usable;
  // With no rows and no file there is nothing to record, so the save succeeds without creating
  // one.
  ASSERT_TRUE(larkspire::write_cheats_file(path, {}, state));
  EXPECT_FALSE(fs::exists(path));
  write_text(path, "[[code]]\ncode = \"SXIOPO\"\n");
  // Once a file exists the empty list has to be written, or the removed cheats would be back at
  // the next read.
  ASSERT_TRUE(larkspire::write_cheats_file(path, {}, state));
  EXPECT_EQ(read_text(path), kHeader + "code = []\n");
}

TEST(CheatsFile, AMalformedFileIsKeptAsBadBeforeItIsOverwritten) {
  TempDir t;
  auto path = t.path / "Game.cheats.toml";
  const std::string broken = "[[code]\nhand edited = \n";
  write_text(path, broken);
  auto read = larkspire::read_cheats_file(path);
  ASSERT_TRUE(read.malformed);
  // The state is passed by reference. A successful save turns Malformed into Usable, so the copy
  // is made once and later saves write directly.
  larkspire::CheatsFileState state = larkspire::CheatsFileState::Malformed;
  std::vector<CheatRow> rows{{"SXIOPO", "", true}};
  ASSERT_TRUE(larkspire::write_cheats_file(path, rows, state));
  EXPECT_EQ(state, larkspire::CheatsFileState::Usable);
  EXPECT_EQ(read_text(t.path / "Game.cheats.toml.bad"), broken);
  EXPECT_EQ(larkspire::read_cheats_file(path).rows, rows);

  // The next save leaves the kept copy alone.
  rows.push_back({"0001:01", "", true});
  ASSERT_TRUE(larkspire::write_cheats_file(path, rows, state));
  EXPECT_EQ(read_text(t.path / "Game.cheats.toml.bad"), broken);

  // When the copy cannot be made (every name for one is taken), the broken
  // file is not overwritten.
  write_text(path, broken + "changed");
  // The first name, ".bad", is held by the copy made above. Directories take ".bad.2" up to the
  // last number, which leaves no free name.
  for (int n = 2; n <= trellis::kBadCopies; ++n)
    fs::create_directory(t.path / ("Game.cheats.toml.bad." + std::to_string(n)));
  state = larkspire::CheatsFileState::Malformed;
  ::testing::internal::CaptureStderr();
  auto msg = larkspire::store_cheats_file(path, rows, state);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, "CHEATS NOT SAVED");
  EXPECT_TRUE(err.starts_with("cheats: keeping " + (t.path / "Game.cheats.toml.bad").string() + ": ")) << err;
  // The state stays Malformed after the failure, so a later save has to try for a copy again
  // before it may write.
  EXPECT_EQ(state, larkspire::CheatsFileState::Malformed);
  EXPECT_EQ(read_text(path), broken + "changed");
  EXPECT_EQ(read_text(t.path / "Game.cheats.toml.bad"), broken);
}

// A ROM download may carry "game.cheats.toml.bad -> ../.bashrc": keeping
// the broken file replaces that link; the file it points at is untouched.
TEST(CheatsFile, TheBadCopyNeverWritesThroughAPlantedLink) {
  TempDir t;
  const auto victim = t.path / "bashrc";
  write_text(victim, "# the user's own\n");
  fs::create_directories(t.path / "roms");
  const auto path = t.path / "roms" / "Game.cheats.toml";
  const std::string broken = "[[code]\necho pwned\n";
  write_text(path, broken);
  // The target is relative to the link's own folder, so from "roms" it leads to the file written
  // above.
  fs::create_symlink("../bashrc", t.path / "roms" / "Game.cheats.toml.bad");
  auto state = larkspire::state_of(larkspire::read_cheats_file(path));
  ASSERT_EQ(state, larkspire::CheatsFileState::Malformed);
  const std::vector<CheatRow> rows{{"SXIOPO", "", true}};
  ASSERT_TRUE(larkspire::write_cheats_file(path, rows, state));
  EXPECT_EQ(read_text(victim), "# the user's own\n");
  // A link under the first name does not count as taken, unlike a copy kept earlier: a regular
  // file now stands in its place.
  EXPECT_FALSE(fs::is_symlink(t.path / "roms" / "Game.cheats.toml.bad"));
  EXPECT_EQ(read_text(t.path / "roms" / "Game.cheats.toml.bad"), broken);
}

// A cheats file that is there but cannot be read is kept: every save of the
// session fails with the reason instead of writing an empty list over it.
TEST(CheatsFile, AnUnreadableFileIsNeverOverwritten) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
      {"sparse 1 GiB",
       [](const fs::path& p) {
         write_text(p, "code = []\n");
         // The file begins as valid TOML and is then extended to 1 GiB, so it is the size limit of
         // 4194304 bytes that has to turn it away.
         fs::resize_file(p, 1ull << 30);
       },
       "larger than 4194304 bytes"},
      {"another user's",
       [](const fs::path& p) {
         write_text(p, "[[code]]\ncode = \"SXIOPO\"\n");
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const auto path = t.path / "Game.cheats.toml";
    c.make(path);
    // The other user must be able to enter and write in this folder; otherwise a failed save could
    // come from the folder's permissions and not from the state.
    fs::permissions(t.path, fs::perms::all);
    const auto before = fs::symlink_status(path);
    // Root may read a file whatever its permission bits say, so the "Permission denied" case needs
    // an ordinary user.
    base::test::as_unprivileged_user([&] {
      larkspire::CheatsFile file = larkspire::read_cheats_file(path);
      EXPECT_TRUE(file.rows.empty());
      EXPECT_EQ(file.unreadable, c.reason);
      auto state = larkspire::state_of(file);
      EXPECT_EQ(state, larkspire::CheatsFileState::Unreadable);
      ::testing::internal::CaptureStderr();
      const std::vector<CheatRow> rows{{"SXIOPO", "", true}};
      EXPECT_EQ(larkspire::store_cheats_file(path, rows, state), "CHEATS NOT SAVED");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "cheats: " + path.string() + " could not be read when the game opened; it is kept, not written over\n");
    });
    // Replacing the FIFO by renaming a new file over it would show up here as a change of type.
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    EXPECT_FALSE(fs::exists(path.string() + ".bad"));
  }
}

// The cheats file is read up to 4 MiB. A list that fills exactly that much
// is saved and read back; switching one of its cheats off makes the text a
// byte longer ("on = false"): that save is refused and said, and the file
// keeps the list whole, every cheat of it usable at the next start.
TEST(CheatsFile, NeverWritesMoreThanItsReaderTakes) {
  constexpr std::size_t kCap = 4u << 20;
  TempDir t;
  const auto path = t.path / "Game.cheats.toml";
  // Each entry takes 4046 bytes with its blank line, so a thousand come to about 4.05 million, a
  // little under the cap of 4194304.
  std::vector<CheatRow> rows(1000, CheatRow{"SXIOPO", std::string(4000, 'n'), true});
  const std::size_t short_of_cap = kCap - larkspire::cheats_file_text(rows).size();
  // The subtraction is unsigned: text already longer than the cap would wrap to a huge number,
  // which this check catches before it is used as a string length.
  ASSERT_LT(short_of_cap, kCap);
  // The letter needs no escaping, so each one added to the name lengthens the file by exactly one
  // byte.
  rows.back().name += std::string(short_of_cap, 'n');
  larkspire::CheatsFileState state = larkspire::CheatsFileState::Usable;
  ASSERT_EQ(larkspire::store_cheats_file(path, rows, state), std::nullopt);
  const std::string full = read_text(path);
  ASSERT_EQ(full.size(), kCap);
  ASSERT_TRUE(larkspire::read_cheats_file(path).rows == rows);

  std::vector<CheatRow> one_off = rows;
  one_off[500].on = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(larkspire::store_cheats_file(path, one_off, state), "CHEATS NOT SAVED");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "cheats: not saving " + path.string() + ": it would be 4194305 bytes, more than the 4194304 it is read up to\n");
  // Compared whole, not printed: 4 MiB.
  EXPECT_TRUE(read_text(path) == full) << "the file was written over";
  const larkspire::CheatsFile next_start = larkspire::read_cheats_file(path);
  EXPECT_FALSE(next_start.unreadable) << *next_start.unreadable;
  EXPECT_TRUE(next_start.rows == rows) << "the next start reads another list";
}

TEST(CheatsFile, AFailedWriteIsReportedAndNotSaved) {
  TempDir t;
  // Saving does not create the missing parent folder, which makes this write fail.
  auto path = t.path / "no-such-folder" / "Game.cheats.toml";
  larkspire::CheatsFileState state = larkspire::CheatsFileState::Usable;
  std::vector<CheatRow> rows{{"SXIOPO", "", true}};
  ::testing::internal::CaptureStderr();
  auto msg = larkspire::store_cheats_file(path, rows, state);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(msg, "CHEATS NOT SAVED");
  EXPECT_TRUE(err.starts_with("cheats: writing ")) << err;
  // A failed write leaves the state Usable, so the same list can be saved as soon as the path is
  // writable.
  EXPECT_EQ(larkspire::store_cheats_file(t.path / "Game.cheats.toml", rows, state), std::nullopt);
}
}  // namespace game_cheats_test
