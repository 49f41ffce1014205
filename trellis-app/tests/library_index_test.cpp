/*
 * Checks how library records and path-to-system rows are written to and read back from two TOML
 * files, index.toml and systems.toml. One group round-trips values through text, covering
 * defaults, refused input and the size cap. Another merges three states, the file as last seen,
 * this run's copy and the file now on disk, into what a write should leave. The rest covers
 * setting broken files aside and the path comparison by which differently spelled paths count as
 * one. Tests that touch the disk each work in a temporary folder of their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "library/index_files.h"
#include "library_test_support.h"

namespace trellis::library_index_test {
namespace {

using test::many_records;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets a value for each key the writer puts in a listed record. The quotes, backslash, tab and
// non-ASCII dot force the writer to escape or pass them through intact, and the empty `unreadable`
// is a present value, not an absent one.
IndexEntry full_record() {
  IndexEntry r;
  r.path = "/games/Star \"Path\" \\ (USA).nes";
  r.size = 40976;
  r.mtime = 1700000000;
  r.title = "Star Path";
  r.subtitle = "USA \u00B7 Tab\there";
  r.code = "0A1B2C3D";
  r.version = 3;
  r.save = "battery";
  r.rom_len = 40976;
  r.unreadable = "";
  r.played_secs = 3600;
  r.last_played = 1700000500;
  return r;
}

TEST(LibraryIndex, EmptyIndexIsOneLineAndReadsBack) {
  EXPECT_EQ(format_index({}), "entry = []\n");
  auto back = read_index(format_index({}));
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_TRUE(back->empty());
}

TEST(LibraryIndex, RecordsRoundTripWithKeyOrder) {
  IndexEntry absent = full_record();
  absent.path = "/games/b.nes";
  absent.unreadable.reset();
  const std::vector<IndexEntry> records{full_record(), absent};
  const std::string text = format_index(records);
  auto back = read_index(text);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, records);  // present-but-empty and absent unreadable both survive
  // Keys in record order, unreadable only when present.
  const std::vector<std::string> keys{"path",    "size", "mtime",   "title",      "subtitle",    "code",
                                      "version", "save", "rom_len", "unreadable", "played_secs", "last_played"};
  // Each search resumes at the previous hit, so the keys must follow one another. The leading
  // newline and trailing " = " match a key and not text inside a value. Only the first record has
  // `unreadable`, so the keys before it must be found there too.
  size_t at = 0;
  for (const auto& k : keys) {
    const size_t next = text.find("\n" + k + " = ", at);
    ASSERT_NE(next, std::string::npos) << k;
    at = next;
  }
  // Starts at the second record's path, past the `unreadable` that the first one rightly has.
  EXPECT_EQ(text.find("unreadable", text.find("/games/b.nes")), std::string::npos);
}

// These four keys are enough for a record, and an unknown key such as `extra` is skipped without
// an error.
TEST(LibraryIndex, RequiredKeysOnlyTakeDefaults) {
  auto back = read_index("[[entry]]\npath = \"/g/a.nes\"\nsize = 1\nmtime = 2\ntitle = \"A\"\nextra = true\n");
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(back->size(), 1u);
  const auto& r = (*back)[0];
  EXPECT_EQ(r.save, "none");
  EXPECT_EQ(r.version, 0);
  EXPECT_EQ(r.subtitle, "");
  EXPECT_EQ(r.code, "");
  EXPECT_FALSE(r.unreadable);
  EXPECT_EQ(r.played_secs, 0u);
  EXPECT_EQ(r.last_played, 0);
}

// A record whose file the last scan did not list says so last; the others
// are written as always.
TEST(LibraryIndex, AnUnlistedRecordSaysSoAndReadsBack) {
  IndexEntry r = full_record();
  r.unlisted = true;
  const std::string text = format_index({r});
  EXPECT_TRUE(text.ends_with("last_played = 1700000500\nunlisted = true\n")) << text;
  auto back = read_index(text);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, std::vector<IndexEntry>{r});
  EXPECT_EQ(format_index({full_record()}).find("unlisted"), std::string::npos);
}

// One bad record refuses the whole text: the first case opens with a good record and still yields
// no entries. Range is checked as well as type, so -1 fails for u64 and 256 for u8, whose top is
// 255.
TEST(LibraryIndex, BadFilesAreRefusedWhole) {
  const std::string good = "[[entry]]\npath = \"/g/a.nes\"\nsize = 1\nmtime = 2\ntitle = \"A\"\n";
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {good + "[[entry]]\npath = \"/g/b.nes\"\nsize = 1\ntitle = \"B\"\n", "missing field `mtime`"},
      {"[[entry]]\npath = 5\nsize = 1\nmtime = 2\ntitle = \"A\"\n", "invalid type: integer `5`, expected a string"},
      {"entry = [1]\n", "invalid type: integer `1`, expected struct IndexEntry"},
      {"entry = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"[[entry]]\npath = \"a\"\nsize = -1\nmtime = 2\ntitle = \"A\"\n", "invalid value: integer `-1`, expected u64"},
      {"[[entry]]\npath = \"a\"\nsize = 1\nmtime = 2\ntitle = \"A\"\nversion = 256\n",
       "invalid value: integer `256`, expected u8"},
      {good + "unlisted = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"[[entry]\n", ""},                               // not TOML
      {"[[entry]]\npath = \"a\"\npath = \"b\"\n", ""},  // duplicate key
  };
  for (const auto& c : cases) {
    auto got = read_index(c.text);
    ASSERT_FALSE(got) << c.text;
    // An empty `error` means that only the refusal is checked, not its wording.
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().full(), c.error) << c.text;
    }
  }
}

// TOML integers are signed 64-bit, so a larger value is clamped on writing: 18446744073709551615
// comes back as 9223372036854775807. The round trip is exact only up to that limit.
TEST(LibraryIndex, PlayTimeIsWrittenWithinTomlIntegers) {
  IndexEntry r = full_record();
  r.played_secs = UINT64_MAX;
  r.size = UINT64_MAX;
  auto back = read_index(format_index({r}));
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ((*back)[0].played_secs, static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ((*back)[0].size, static_cast<uint64_t>(INT64_MAX));
}

// No reader refuses what its writer makes: a library of 50,000 games keeps
// every record and play time (its index refused past about 45,600 games).
TEST(LibraryIndex, AnIndexOfFiftyThousandGamesReadsBackWhole) {
  TempDir tmp;
  const std::vector<IndexEntry> records = many_records(50000);
  SystemsMap systems;
  for (const IndexEntry& r : records) systems.emplace(r.path, "");
  ASSERT_TRUE(write_index(records, tmp.path));
  ASSERT_TRUE(write_systems(systems, tmp.path));
  ASSERT_GT(std::filesystem::file_size(tmp.path / "index.toml"), 9u << 20);
  // A loader that sets a file aside says so on stderr and still leaves its flag false, as the
  // broken systems files below show. The silence here, with the flags, is what tells a full read
  // from a refused one.
  testing::internal::CaptureStderr();
  bool index_left = false, systems_left = false;
  const std::vector<IndexEntry> back = load_index(tmp.path, index_left);
  const SystemsMap rows = load_systems(tmp.path, systems_left);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(index_left);
  EXPECT_FALSE(systems_left);
  ASSERT_EQ(back.size(), records.size());
  EXPECT_TRUE(back == records);
  EXPECT_EQ(rows.size(), systems.size());
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "index.toml.bad"));
}

// A file the reader would refuse is not written: the one there stays, and
// the error says why.
TEST(LibraryIndex, AWriterPastTheReadersCapSaysSoAndWritesNothing) {
  TempDir tmp;
  // About 900 bytes a record: past the cap at some 37,000 games.
  const std::vector<IndexEntry> records = many_records(40000, 800);
  SystemsMap systems;
  // The long subtitle serves as the system value so that systems.toml passes the cap as well.
  for (const IndexEntry& r : records) systems.emplace(r.path, r.subtitle);
  write_file(tmp.path / "index.toml", "entry = []\n");
  write_file(tmp.path / "systems.toml", "rom = []\n");
  const std::string cap = fmt::format("larger than {} bytes", kMaxIndexFileBytes);
  auto index = write_index(records, tmp.path);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().full(), "not writing index.toml: " + cap);
  auto rows = write_systems(systems, tmp.path);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().full(), "not writing systems.toml: " + cap);
  EXPECT_EQ(read_file(tmp.path / "index.toml"), "entry = []\n");
  EXPECT_EQ(read_file(tmp.path / "systems.toml"), "rom = []\n");
  for (const auto& e : std::filesystem::directory_iterator(tmp.path))
    EXPECT_TRUE(e.path().filename() == "index.toml" || e.path().filename() == "systems.toml") << e.path();
}

// Neither level of the folder exists before the first write. The second write must leave just the
// empty form, so the earlier record is replaced, not appended to.
TEST(LibraryIndex, WriteCreatesFolderAndReplacesFile) {
  TempDir tmp;
  const auto dir = tmp.path / "a" / "larkspire";
  ASSERT_TRUE(write_index({full_record()}, dir));
  ASSERT_TRUE(write_index({}, dir));
  EXPECT_EQ(read_file(dir / "index.toml"), "entry = []\n");
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "index.toml") << "temporary left behind";
}

TEST(LibraryIndex, WriteIntoUncreatableFolderFails) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so creating "sub" beneath it has to
  // fail.
  write_file(tmp.path / "file", "x");
  auto r = write_index({}, tmp.path / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().top(), "creating " + (tmp.path / "file" / "sub").string());
}

// A record as the merge cases write it.
IndexEntry rec(const char* path, uint64_t played, int64_t last, const char* title = "T") {
  // The fields not set here keep their defaults in all four lists of a case, so a difference can
  // come only from path, title, times or `unlisted`.
  IndexEntry r;
  r.path = path;
  r.title = title;
  r.played_secs = played;
  r.last_played = last;
  return r;
}

IndexEntry unlisted(IndexEntry r) {
  r.unlisted = true;
  return r;
}

// Two instances share index.toml: a write applies this run's changes (from
// `base`, the file as the run last saw it, to `mine`) over the file as
// another instance left it (`disk`).
TEST(LibraryIndex, AWriteAppliesOnlyThisRunsChangesOverTheFile) {
  using V = std::vector<IndexEntry>;
  // Play time merges as a sum: the seconds this run added go on top of the file's total. With base
  // 100, mine 160 and disk 130, the result is 130 + 60 = 190; copying either side would lose the
  // other's time. The last-played time is the later of the two, and a sum past kMaxTomlInteger
  // stays at it.
  const struct {
    const char* name;
    // Records come out in the file's order and with its path spelling, followed by those added
    // here. Title and `unlisted` come from `mine` only if this run changed them from `base`,
    // otherwise from `disk`.
    V base, mine, disk, want;
  } cases[] = {
      {"both runs' play times add up",
       {rec("/g/a", 100, 5)},
       {rec("/g/a", 160, 9)},
       {rec("/g/a", 130, 7)},
       {rec("/g/a", 190, 9)}},
      {"a later last-played time there stays",
       {rec("/g/a", 100, 5)},
       {rec("/g/a", 110, 6)},
       {rec("/g/a", 150, 8)},
       {rec("/g/a", 160, 8)}},
      {"a record added there stays",
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)}},
      {"a record added here comes after the file's",
       {rec("/g/a", 1, 1)},
       {rec("/g/c", 3, 3), rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2), rec("/g/c", 3, 3)}},
      {"one game added by both keeps the play time there",
       {},
       {rec("/g/n", 0, 0, "New")},
       {rec("/g/n", 30, 4, "New")},
       {rec("/g/n", 30, 4, "New")}},
      {"a record removed here goes",
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1)}},
      {"a record removed here but played there stays",
       {rec("/g/a", 1, 1), rec("/g/b", 10, 2)},
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1), rec("/g/b", 40, 6)},
       {rec("/g/a", 1, 1), rec("/g/b", 40, 6)}},
      {"a record removed there stays removed",
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1), rec("/g/b", 2, 2)},
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1)}},
      {"a record removed there but played here comes back",
       {rec("/g/a", 1, 1), rec("/g/b", 10, 2)},
       {rec("/g/a", 1, 1), rec("/g/b", 20, 3)},
       {rec("/g/a", 1, 1)},
       {rec("/g/a", 1, 1), rec("/g/b", 20, 3)}},
      {"a description taken here replaces the file's",
       {rec("/g/a", 10, 1, "A")},
       {rec("/g/a", 10, 1, "A2")},
       {rec("/g/a", 50, 7, "A")},
       {rec("/g/a", 50, 7, "A2")}},
      {"a description taken there stays",
       {rec("/g/a", 10, 1, "A")},
       {rec("/g/a", 15, 2, "A")},
       {rec("/g/a", 10, 1, "A3")},
       {rec("/g/a", 15, 2, "A3")}},
      {"paths compare by their components",
       {rec("/g/a", 10, 1)},
       {rec("/g//a", 15, 2)},
       {rec("/g/./a", 20, 1)},
       {rec("/g/./a", 25, 2)}},
      {"a record put out of sight here keeps the play time there",
       {rec("/g/a", 10, 1)},
       {unlisted(rec("/g/a", 10, 1))},
       {rec("/g/a", 40, 6)},
       {unlisted(rec("/g/a", 40, 6))}},
      {"a record paired with its file again there stays in sight",
       {unlisted(rec("/g/a", 10, 1))},
       {unlisted(rec("/g/a", 25, 3))},
       {rec("/g/a", 10, 1)},
       {rec("/g/a", 25, 3)}},
      {"play times saturate",
       {rec("/g/a", 0, 1)},
       {rec("/g/a", kMaxTomlInteger, 2)},
       {rec("/g/a", 5, 1)},
       {rec("/g/a", kMaxTomlInteger, 2)}},
  };
  // A removal on one side holds only if the other side has not played the game since `base`.
  // Removed here, "/g/b" goes at 2 seconds on disk, but stays when the disk total rose from 10 to
  // 40. Removed there, it returns with this run's whole total, 20, once that has grown past 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_index(c.base, c.mine, c.disk), c.want);
  }
}

TEST(LibrarySystems, AWriteAppliesOnlyThisRunsChangesOverTheFile) {
  const struct {
    const char* name;
    // A row is replaced whole, as there is nothing to add up. This run's change wins over an
    // unchanged row on disk, while a row removed here survives if its value there went from "x" to
    // "y".
    SystemsMap base, mine, disk, want;
  } cases[] = {
      {"a row set here", {}, {{"/g/a", "x"}}, {{"/g/b", "y"}}, {{"/g/a", "x"}, {"/g/b", "y"}}},
      {"a row changed here", {{"/g/a", "x"}}, {{"/g/a", "z"}}, {{"/g/a", "x"}}, {{"/g/a", "z"}}},
      {"a row changed there", {{"/g/a", "x"}}, {{"/g/a", "x"}}, {{"/g/a", "y"}}, {{"/g/a", "y"}}},
      {"a row removed here",
       {{"/g/a", "x"}, {"/g/b", ""}},
       {{"/g/b", ""}},
       {{"/g/a", "x"}, {"/g/b", ""}},
       {{"/g/b", ""}}},
      {"a row removed here, changed there", {{"/g/a", "x"}}, {}, {{"/g/a", "y"}}, {{"/g/a", "y"}}},
      {"a row removed there", {{"/g/a", "x"}}, {{"/g/a", "x"}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_systems(c.base, c.mine, c.disk), c.want);
  }
}

// "/g/b.nes" and "/g//b.nes" are one key: the later row gives the value "y", the first one the
// spelling written back. A row without `system` reads as an empty string, and is written out as
// one.
TEST(LibrarySystems, LastRowWinsAndRowsComeOutInPathOrder) {
  TempDir tmp;
  write_file(tmp.path / "systems.toml",
             "[[rom]]\npath = \"/g/b.nes\"\nsystem = \"x\"\n[[rom]]\npath = \"/g/a.nes\"\n"
             "[[rom]]\npath = \"/g//b.nes\"\nsystem = \"y\"\n");
  bool left = false;
  auto map = load_systems(tmp.path, left);
  EXPECT_FALSE(left);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("/g/b.nes"), "y");
  EXPECT_EQ(map.at("/g/a.nes"), "");
  ASSERT_TRUE(write_systems(map, tmp.path));
  EXPECT_EQ(read_file(tmp.path / "systems.toml"),
            "[[rom]]\npath = \"/g/a.nes\"\nsystem = \"\"\n\n[[rom]]\npath = \"/g/b.nes\"\nsystem = \"y\"\n");
  EXPECT_EQ(format_systems({}), "rom = []\n");
}

TEST(LibrarySystems, MissingOrBrokenFileGivesEmptyMap) {
  TempDir tmp;
  bool left = false;
  EXPECT_TRUE(load_systems(tmp.path, left).empty());
  // Each is kept beside the file, none over an earlier one.
  const char* broken[] = {"[[rom]]\nsystem = \"x\"\n", "rom = 3\n", "rom = [ ", "\xff\xfe"};
  const char* kept_as[] = {"systems.toml.bad", "systems.toml.bad.2", "systems.toml.bad.3", "systems.toml.bad.4"};
  // Each round writes a new broken file and loads it: a missing key, a wrong type, cut-off TOML,
  // then bytes that are not UTF-8. The number in the kept name rises because the earlier ones are
  // still there.
  for (int i = 0; i < 4; ++i) {
    const char* text = broken[i];
    write_file(tmp.path / "systems.toml", text);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_systems(tmp.path, left).empty()) << text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.ends_with("kept as " + (tmp.path / kept_as[i]).string() + "\n")) << err;
    EXPECT_FALSE(left);
    EXPECT_EQ(read_file(tmp.path / kept_as[i]), text);
  }
  EXPECT_EQ(read_file(tmp.path / "systems.toml.bad"), broken[0]);
}

TEST(LibraryIndexFiles, EntriesOnlyFromFilesDirectlyInFolders) {
  std::vector<IndexEntry> records(5);
  const char* paths[] = {"/g/a.nes", "/g/sub/b.nes", "/other/c.nes", "d.nes", "/g//./e.nes", "/g/USA\\f.nes"};
  records.resize(std::size(paths));
  for (size_t i = 0; i < records.size(); ++i) records[i].path = paths[i];
  // The folder's trailing slash and the "//./" in a path make no difference to the match, but a
  // subfolder, another folder or a bare file name does not count. Results keep the input order and
  // spelling.
  const auto got = entries_in_folders(records, {"/g/"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "/g/a.nes");
  EXPECT_EQ(got[1].path, "/g//./e.nes");
  EXPECT_EQ(got[2].path, "/g/USA\\f.nes");  // "\" is part of the name
}

TEST(LibraryPaths, CompareComponentByComponent) {
  // Splitting into components matters for "/g/a b" against "/g/a/b": "a b" sorts after "a", though
  // as plain strings the space (0x20) would come before the slash (0x2f). Bytes compare as
  // unsigned, so 0xc3 follows "z" (0x7a), and case counts. A path sorts before those beneath it,
  // and an absolute one before a relative one.
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"/g/a", "/g//a", 0},   {"/g/./a", "/g/a/", 0}, {"/g\\a", "/g/a", 1},    {"/g/A", "/g/a", -1},
      {"/g/a", "/g/a/b", -1}, {"g/a", "/g/a", 1},     {"/g/a b", "/g/a/b", 1}, {"/g/\xc3\xa9", "/g/z", 1},
  };
  for (const auto& c : cases) {
    const auto got = compare_paths(c.a, c.b);
    const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.want) << c.a << " vs " << c.b;
    if (c.want == 0) {
      // Paths that compare equal must hash equal, or a hashed container would look for the second
      // spelling in the wrong bucket and miss it.
      EXPECT_EQ(PathHash{}(c.a), PathHash{}(c.b));
    }
  }
}

}  // namespace
}  // namespace trellis::library_index_test
