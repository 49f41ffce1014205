/*
 * Runs the library's scan body directly on the test's own thread, so no result depends on timing,
 * and checks the ordering of library entries separately. The scan tests build a real folder tree
 * and give the folders, known records and stored system paths to the helper, which sends them
 * through the scan and sorts the messages from its channel into entries and a closing report. A
 * fake system stands in for the real one and counts the files it is asked to describe, which shows
 * whether a record was reused or read again. The last test calls the comparison with pairs of
 * hand-made entries and needs neither files nor a channel.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/scan.h"
#include "library_fake_system.h"
#include "library_test_support.h"

namespace trellis::library_scan_test {
namespace {

using test::FakeSystem;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

struct ScanRun {
  std::vector<ScanMessage::Entry> entries;
  // Stays empty if the scan never sends its closing message, so tests assert it before reading
  // through it.
  std::optional<ScanMessage::Done> done;
};

// Runs the scan body on this thread and collects what it sent.
ScanRun run_scan(std::vector<fs::path> folders, std::vector<IndexEntry> known, PathSet systems,
                 std::shared_ptr<const GameSystem> system) {
  auto [tx, rx] = make_channel<ScanMessage>();
  // The body runs to its end before anything is received, so every message waits in the channel
  // and a send must not block on the reader.
  library_scan_thread(std::move(folders), std::move(known), std::move(systems), std::move(system), std::move(tx), {});
  ScanRun run;
  // The scan has already returned, so an empty channel here means there is nothing more to come,
  // not that a message is late.
  while (auto m = rx.try_recv()) {
    if (auto* e = std::get_if<ScanMessage::Entry>(&m->value))
      run.entries.push_back(std::move(*e));
    else
      run.done = std::get<ScanMessage::Done>(std::move(m->value));
  }
  return run;
}

// Drops the folders so that expectations can be written as bare file names; the order is kept,
// since that is what the callers check.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(LibraryScan, ListsOnlyPlainGameFilesInByteOrder) {
  TempDir tmp;
  const auto dir = tmp.path / "games";
  // Only b.nes, Game.NES and a.Zip qualify here: the extension matches in any letter case, a bare
  // ".nes" has no name before it, and sub/c.nes lies one level down, which the scan does not
  // enter.
  for (const char* name : {"b.nes", "Game.NES", "a.Zip", ".nes", "game.nes.bak", "noext", "dot.", "sub/c.nes"})
    write_file(dir / name, "game 00000001 none");
  // This folder and the two links below carry a game's extension, so only a check of the file type
  // can keep them out of the list.
  fs::create_directories(dir / "x.nes");
  fs::create_symlink(dir / "b.nes", dir / "link.nes");
  fs::create_symlink(dir / "sub", dir / "linkdir.nes");
  ASSERT_EQ(::mkfifo((dir / "pipe.nes").c_str(), 0600), 0);  // would block a reader forever
  write_file(dir / "bad\xff.nes", "game 00000002 none");

  auto system = std::make_shared<FakeSystem>();
  const auto run = run_scan({dir}, {}, {}, system);
  ASSERT_TRUE(run.done);
  // Plain byte order puts "G" (0x47) before "a" (0x61), and "b.nes" before "bad" because "."
  // (0x2E) sorts below "a". The name that is not valid UTF-8 comes through with its bytes
  // unchanged.
  EXPECT_EQ(names(run.done->paths), (std::vector<std::string>{"Game.NES", "a.Zip", "b.nes", "bad\xff.nes"}));
  EXPECT_EQ(run.done->listed_folders, std::vector<fs::path>{dir});
  // With no known records each of the four listed files is described once, and the skipped ones
  // are never opened through the system.
  EXPECT_EQ(system->scans, 4);
}

TEST(LibraryScan, ReusesUnchangedKnownFilesAndDescribesTheRest) {
  TempDir tmp;
  const auto dir = tmp.path;
  write_file(dir / "Known (USA).nes", "game 0000000A battery");
  write_file(dir / "Changed.nes", "game 0000000B none");
  write_file(dir / "NoSystemRow.nes", "game 0000000C none");
  write_file(dir / "New (Europe) (Rev 1).nes", "game 0000000D battery");
  write_file(dir / "Broken Thing.nes", "junk");
  write_file(dir / "Throws.nes", "throw");
  write_file(dir / "(USA).nes", "game 0000000E none");

  // Builds a record that matches the file on disk in size and in modification time, taken in whole
  // seconds, so that the scan sees the file as unchanged unless the test alters the record.
  auto record_of = [&](const char* name, const char* title) {
    struct stat st {};
    ::stat((dir / name).c_str(), &st);
    IndexEntry r;
    r.path = (dir / name).string();
    r.size = static_cast<uint64_t>(st.st_size);
    r.mtime = st.st_mtim.tv_sec;
    r.title = title;
    r.played_secs = 99;
    return r;
  };
  std::vector<IndexEntry> known{record_of("Known (USA).nes", "From Index"), record_of("Changed.nes", "Old"),
                                record_of("NoSystemRow.nes", "Old")};
  // The size still matches, so the time alone must be enough to have Changed.nes described again.
  known[1].mtime -= 10;
  // NoSystemRow.nes is left out on purpose: its record matches the disk, but without a stored
  // system row the file has to be described again.
  PathSet systems{dir / "Known (USA).nes", dir / "Changed.nes"};

  auto system = std::make_shared<FakeSystem>();
  const auto run = run_scan({dir}, known, systems, system);
  ASSERT_TRUE(run.done);
  ASSERT_EQ(run.entries.size(), 7u);
  // The reused entry comes first, without a system text.
  EXPECT_EQ(run.entries[0].entry.title, "From Index");
  EXPECT_FALSE(run.entries[0].system);
  // Seven files less the one reused. The two that fail to decode count too, because the system was
  // asked about them.
  EXPECT_EQ(system->scans, 6);

  struct Want {
    const char* file;
    const char* title;
    const char* subtitle;
    const char* code;
    const char* save;
    std::optional<std::string> unreadable;
  } wants[] = {
      {"(USA).nes", "(USA)", "", "0000000E", "none", std::nullopt},
      {"Broken Thing.nes", "Broken Thing.nes", "", "", "none", "bad iNES header: junk"},
      {"Changed.nes", "Changed", "", "0000000B", "none", std::nullopt},
      {"New (Europe) (Rev 1).nes", "New", "Europe", "0000000D", "battery", std::nullopt},
      {"NoSystemRow.nes", "NoSystemRow", "", "0000000C", "none", std::nullopt},
      {"Throws.nes", "Throws.nes", "", "", "none", "the file could not be decoded"},
  };
  // The described files follow in byte order of their names, with "(" first. "(USA).nes" has
  // nothing left once its tag is removed, so its title falls back to the name without the
  // extension, while unreadable files keep the full file name.
  for (size_t i = 0; i < std::size(wants); ++i) {
    // Skips the reused entry at index 0.
    const auto& got = run.entries[i + 1];
    const auto& w = wants[i];
    EXPECT_EQ(got.entry.path, dir / w.file);
    EXPECT_EQ(got.entry.title, w.title) << w.file;
    EXPECT_EQ(got.entry.subtitle, w.subtitle) << w.file;
    EXPECT_EQ(got.entry.code, w.code) << w.file;
    EXPECT_EQ(got.entry.save, w.save) << w.file;
    EXPECT_EQ(got.entry.unreadable, w.unreadable) << w.file;
    EXPECT_EQ(got.entry.size, fs::file_size(dir / w.file));
    EXPECT_EQ(got.system, std::optional<std::string>("")) << w.file;
  }
}

TEST(LibraryScan, FoldersThatCannotBeListedGiveNothing) {
  TempDir tmp;
  write_file(tmp.path / "b" / "g.nes", "game 1 none");
  auto system = std::make_shared<FakeSystem>();
  // No folder at all, a folder that does not exist, and a path that is a file: in each case the
  // scan must still send its closing message, or a library waiting for it would go on scanning.
  for (const auto& folders :
       std::vector<std::vector<fs::path>>{{}, {tmp.path / "missing"}, {tmp.path / "b" / "g.nes"}}) {
    const auto run = run_scan(folders, {}, {}, system);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.entries.empty());
    EXPECT_TRUE(run.done->paths.empty());
    EXPECT_TRUE(run.done->listed_folders.empty());
  }
  // Folders keep the library's order.
  write_file(tmp.path / "a" / "z.nes", "game 2 none");
  // Sorting holds within a folder only: b/g.nes comes before a/z.nes because b was given first,
  // although a sorted list of whole paths would put a first.
  const auto run = run_scan({tmp.path / "b", tmp.path / "a"}, {}, {}, system);
  EXPECT_EQ(names(run.done->paths), (std::vector<std::string>{"g.nes", "z.nes"}));
}

TEST(LibraryScan, StopsQuietlyWhenTheLibraryIsGone) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) write_file(tmp.path / (std::to_string(i) + ".nes"), "game 1 none");
  auto system = std::make_shared<FakeSystem>();
  auto [tx, rx] = make_channel<ScanMessage>();
  // Closed before the body starts, so nothing can be delivered. One described file out of five
  // shows that the scan sends each entry as it goes and leaves at the first failure.
  rx.close();
  library_scan_thread({tmp.path}, {}, {}, system, std::move(tx), {});
  EXPECT_EQ(system->scans, 1);  // the first send failed
}

TEST(LibraryOrder, TitlesThenSubtitlesThenPaths) {
  auto e = [](const char* title, const char* subtitle, const char* path) {
    LibraryEntry x;
    x.title = title;
    x.subtitle = subtitle;
    x.path = path;
    return x;
  };
  // Each row differs in the key under test. "Star" and "star" tie, so the subtitle decides, then
  // the path, compared by parts: "/g/a" precedes "/g//b", though as plain text "/" would sort
  // below "a". "The Owl" sorts under T, and "Zed" comes before "école" because no language's
  // collation applies.
  struct {
    LibraryEntry a, b;
    bool want;
  } cases[] = {
      {e("apple", "", "/z"), e("Banana", "", "/a"), true},
      {e("Star", "b", "/a"), e("star", "A", "/b"), false},
      {e("Star", "", "/g/b"), e("STAR", "", "/g/a"), false},
      {e("Star", "", "/g/a"), e("STAR", "", "/g//b"), true},
      {e("Star", "", "/a"), e("Star Path", "", "/a"), true},
      {e("The Owl", "", "/a"), e("Owl", "", "/b"), false},
      {e("\u00C9cole", "", "/a"), e("\u00E9cole", "", "/b"), true},
      {e("Zed", "", "/a"), e("\u00E9cole", "", "/b"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(library_order(c.a, c.b), c.want) << c.a.title << " / " << c.b.title;
}

}  // namespace
}  // namespace trellis::library_scan_test
