#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "library/capture/art_thread.h"
#include "library/library.h"
#include "library_fake_system.h"
#include "library_test_support.h"

namespace trellis::library_game_library_test {
namespace {

using test::FakeSystem;
using test::many_records;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Runs the per-frame update until `done` holds; fails after a long while.
template <class Pred>
bool update_until(GameLibrary& lib, Pred done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    lib.update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool finish_scan(GameLibrary& lib) {
  return update_until(lib, [&] { return !lib.scanning; });
}

std::vector<std::string> titles(const GameLibrary& lib) {
  std::vector<std::string> out;
  for (const auto& e : lib.entries) out.push_back(e.title);
  return out;
}

struct LibraryRig {
  TempDir tmp;
  fs::path games = tmp.path / "games";
  fs::path data = tmp.path / "data";
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();

  GameLibrary open(std::vector<fs::path> folders = {}) {
    if (folders.empty()) folders = {games};
    return GameLibrary::open(folders, data, system);
  }
};

TEST(GameLibraryThreads, FirstScanDescribesAndSecondReusesTheIndex) {
  LibraryRig rig;
  write_file(rig.games / "Star Path (USA).nes", "game 0000000A battery");
  write_file(rig.games / "Apple, An.nes", "game 0000000B none");
  write_file(rig.games / "Broken.nes", "junk");
  {
    auto lib = rig.open();
    ASSERT_TRUE(lib.scanning);
    ASSERT_TRUE(finish_scan(lib));
    EXPECT_EQ(titles(lib), (std::vector<std::string>{"An Apple", "Broken.nes", "Star Path"}));
    EXPECT_EQ(lib.index.size(), 3u);
    EXPECT_EQ(lib.systems.size(), 3u);
    // Two playable games, two pictures.
    ASSERT_TRUE(update_until(lib, [&] { return lib.art.size() == 2; }));
    EXPECT_TRUE(lib.art_for_path(rig.games / "Apple, An.nes"));
    EXPECT_FALSE(lib.art_for_path(rig.games / "Broken.nes"));
  }
  EXPECT_EQ(rig.system->scans, 3);
  EXPECT_EQ(rig.system->captures, 2);
  EXPECT_NE(read_file(rig.data / "index.toml").find("title = \"Star Path\""), std::string::npos);
  EXPECT_TRUE(fs::exists(rig.data / "systems.toml"));

  // Known games show at once; nothing is described or captured again.
  auto lib = rig.open();
  EXPECT_EQ(titles(lib), (std::vector<std::string>{"An Apple", "Broken.nes", "Star Path"}));
  ASSERT_TRUE(finish_scan(lib));
  ASSERT_TRUE(update_until(lib, [&] { return lib.art.size() == 2; }));
  EXPECT_EQ(rig.system->scans, 3);
  EXPECT_EQ(rig.system->captures, 2);
}

TEST(GameLibraryThreads, DeletedAndChangedFilesAreMergedAtTheEnd) {
  LibraryRig rig;
  write_file(rig.games / "Keep.nes", "game 00000001 none");
  write_file(rig.games / "Gone.nes", "game 00000002 none");
  write_file(rig.games / "Change.nes", "game 00000003 none");
  write_file(rig.games / "Played.nes", "game 00000005 none");
  write_file(rig.tmp.path / "elsewhere" / "Other.nes", "game 00000004 none");
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(rig.tmp.path / "elsewhere" / "Other.nes", 50);
    lib.record_play(rig.games / "Played.nes", 10);
  }
  fs::remove(rig.games / "Gone.nes");
  fs::remove(rig.games / "Played.nes");
  write_file(rig.games / "Change.nes", "game 00000009 battery");
  auto lib = rig.open();
  ASSERT_TRUE(finish_scan(lib));
  EXPECT_EQ(titles(lib), (std::vector<std::string>{"Change", "Keep"}));
  EXPECT_EQ(lib.entries[0].code, "00000009");
  std::vector<std::string> recorded;
  for (const auto& r : lib.index) recorded.push_back(fs::path(r.path).filename().string());
  // A game that was played keeps its record, out of sight.
  EXPECT_EQ(recorded, (std::vector<std::string>{"Change.nes", "Keep.nes", "Played.nes", "Other.nes"}));
  EXPECT_TRUE(lib.index[2].unlisted);
  EXPECT_EQ(lib.index[3].played_secs, 50u);  // a game outside the folders keeps its record
  EXPECT_FALSE(lib.index[3].unlisted);
  EXPECT_EQ(lib.systems.size(), 3u);
  // The changed game got no second capture job in this library.
  ASSERT_TRUE(update_until(lib, [&] { return lib.art.size() == 2; }));
}

TEST(GameLibraryThreads, AFolderThatCannotBeListedKeepsItsPlayRecords) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(rig.games / "Game.nes", 600);
  }
  fs::rename(rig.games, rig.tmp.path / "unplugged");
  {
    auto lib = rig.open();
    EXPECT_EQ(lib.entries.size(), 1u);
    ASSERT_TRUE(finish_scan(lib));
    EXPECT_TRUE(lib.entries.empty());
  }
  fs::rename(rig.tmp.path / "unplugged", rig.games);
  auto lib = rig.open();
  ASSERT_EQ(lib.index.size(), 1u);
  EXPECT_EQ(lib.index[0].played_secs, 600u);
  ASSERT_EQ(lib.entries.size(), 1u);
  EXPECT_EQ(lib.last_played_path, rig.games / "Game.nes");
}

const IndexEntry* record_of(const std::vector<IndexEntry>& index, const fs::path& path) {
  const auto it = std::ranges::find_if(index, [&](const IndexEntry& r) { return same_path(fs::path(r.path), path); });
  return it == index.end() ? nullptr : &*it;
}

// A scan that does not see a game's file (a drive that is not mounted
// leaves its mount point an empty folder; links are passed over; a file
// deleted) never takes the player's time with that game: its record stays,
// out of sight, and pairs with the file again when it is back. A record
// with nothing of the player's in it goes.
TEST(GameLibraryThreads, PlayTimeOutlivesAScanThatDoesNotSeeTheFile) {
  using Step = void (*)(const LibraryRig&);
  const Step nothing = [](const LibraryRig&) {};
  const Step unmount = [](const LibraryRig& rig) {
    fs::rename(rig.games, rig.tmp.path / "drive");
    fs::create_directories(rig.games);
  };
  const Step mount = [](const LibraryRig& rig) {
    fs::remove(rig.games);
    fs::rename(rig.tmp.path / "drive", rig.games);
  };
  const Step remove = [](const LibraryRig& rig) { fs::remove(rig.games / "Game.nes"); };
  const Step restore = [](const LibraryRig& rig) { write_file(rig.games / "Game.nes", "game 0000000A none"); };
  struct Case {
    const char* name;
    bool link;                     // Game.nes links to a file outside the folder
    std::optional<uint64_t> secs;  // played for, before it went away
    Step away, back;
    bool kept;
  };
  const Case cases[] = {
      {"an empty mount point", false, 600, unmount, mount, true},
      {"a link", true, 600, nothing, nothing, true},
      {"a deleted file", false, 600, remove, restore, true},
      {"a last-played date alone", false, 0, remove, restore, true},
      {"a game never played", false, std::nullopt, remove, restore, false},
  };
  // A lambda, so that a failed ASSERT ends only its case.
  const auto check = [](const Case& c) {
    LibraryRig rig;
    const fs::path game = rig.games / "Game.nes";
    if (c.link) {
      write_file(rig.tmp.path / "collection" / "Game.nes", "game 0000000A none");
      fs::create_directories(rig.games);
      fs::create_symlink("../collection/Game.nes", game);
    } else {
      write_file(game, "game 0000000A none");
    }
    int64_t last = 0;
    {
      auto lib = rig.open();
      ASSERT_TRUE(finish_scan(lib));
      if (c.secs) {
        lib.record_play(game, *c.secs);
        last = record_of(lib.index, game)->last_played;
      }
    }
    c.away(rig);
    // Not shown after the scan, nor when the next library opens.
    for (int run = 0; run < 2; ++run) {
      auto lib = rig.open();
      if (run == 1) {
        EXPECT_FALSE(find_entry_by_path(lib.entries, game)) << "shown when opened";
      }
      ASSERT_TRUE(finish_scan(lib));
      EXPECT_FALSE(find_entry_by_path(lib.entries, game));
      EXPECT_FALSE(lib.last_played_path);
      const auto on_disk = read_index(read_file(rig.data / "index.toml"));
      ASSERT_TRUE(on_disk) << on_disk.error().full();
      const IndexEntry* r = record_of(*on_disk, game);
      ASSERT_EQ(r != nullptr, c.kept);
      if (r) {
        EXPECT_EQ(r->played_secs, *c.secs);
        EXPECT_EQ(r->last_played, last);
      }
    }
    c.back(rig);
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    if (c.link) {
      // Played through the same link again: the same record.
      EXPECT_FALSE(find_entry_by_path(lib.entries, game));
      lib.record_play(game, 30);
      EXPECT_EQ(lib.index.size(), 1u);
      EXPECT_EQ(record_of(lib.index, game)->played_secs, *c.secs + 30);
      return;
    }
    const LibraryEntry* shown = find_entry_by_path(lib.entries, game);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->code, "0000000A");
    const IndexEntry* r = record_of(lib.index, game);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->played_secs, c.kept ? *c.secs : 0u);
    EXPECT_EQ(r->last_played, last);
    EXPECT_EQ(lib.last_played_path, c.kept ? std::optional(game) : std::nullopt);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// One file is one game, however it is reached. `linked` is a link to the
// games folder (a home folder's link to a data drive): listed as a library
// folder too, it adds no second card; a play through it goes to the card's
// record; and records kept under it by earlier runs fold into that record,
// their seconds added, the later last-played time kept.
TEST(GameLibraryThreads, OneFileReachedThroughALinkedFolderIsOneGame) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 0000000A none");
  write_file(rig.games / "Other.nes", "game 0000000B none");
  const fs::path linked = rig.tmp.path / "linked";
  fs::create_directory_symlink("games", linked);
  const auto record = [](const fs::path& path, uint64_t secs, int64_t last) {
    IndexEntry r;
    r.path = path.string();
    r.title = "Game";
    r.played_secs = secs;
    r.last_played = last;
    return r;
  };
  // Two records of one file, as a player who started it both ways has them;
  // a third for a game whose drive is away keeps its own.
  const fs::path away = rig.tmp.path / "unplugged" / "Away.nes";
  ASSERT_TRUE(write_index(
      {record(rig.games / "Game.nes", 100, 1000), record(linked / "Game.nes", 50, 2000), record(away, 70, 500)},
      rig.data));
  {
    auto lib = rig.open({rig.games, linked});
    ASSERT_TRUE(finish_scan(lib));
    std::vector<std::string> shown;
    for (const LibraryEntry& e : lib.entries) shown.push_back(e.path.string());
    EXPECT_EQ(shown, (std::vector<std::string>{(rig.games / "Game.nes").string(), (rig.games / "Other.nes").string()}));
    ASSERT_EQ(lib.index.size(), 3u) << "one record each for Game, Other and the game that is away";
    const IndexEntry* game = record_of(lib.index, rig.games / "Game.nes");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->played_secs, 150u);
    EXPECT_EQ(game->last_played, 2000);
    EXPECT_FALSE(record_of(lib.index, linked / "Game.nes"));
    EXPECT_EQ(record_of(lib.index, away)->played_secs, 70u);
    EXPECT_EQ(lib.last_played_path, rig.games / "Game.nes");

    lib.record_play(linked / "Game.nes", 30);
    EXPECT_EQ(lib.index.size(), 3u);
    EXPECT_EQ(record_of(lib.index, rig.games / "Game.nes")->played_secs, 180u);
    EXPECT_EQ(lib.shown_path(linked / "Game.nes"), rig.games / "Game.nes");
    EXPECT_EQ(lib.shown_path(away), away);
  }
  const auto on_disk = read_index(read_file(rig.data / "index.toml"));
  ASSERT_TRUE(on_disk) << on_disk.error().full();
  EXPECT_EQ(on_disk->size(), 3u);
  EXPECT_EQ(record_of(*on_disk, rig.games / "Game.nes")->played_secs, 180u);
  EXPECT_FALSE(record_of(*on_disk, linked / "Game.nes"));
  EXPECT_EQ(read_file(rig.data / "systems.toml").find("linked"), std::string::npos);
}

TEST(GameLibraryThreads, ABrokenIndexIsKeptAsBadCopy) {
  struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"[[entry]]\npath = \"/g/a.nes\"\nsize = 1\ntitle = \"A\"\n", "missing field `mtime`"},
      {"[[entry]]\npath = \"/g/\xff.nes\"\n", "not UTF-8"},
  };
  for (const auto& c : cases) {
    LibraryRig rig;
    write_file(rig.games / "Game.nes", "game 00000001 none");
    write_file(rig.data / "index.toml", c.text);
    testing::internal::CaptureStderr();
    auto lib = rig.open();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: ignoring " + (rig.data / "index.toml").string() + ": " + c.reason + "; kept as " +
                       (rig.data / "index.toml.bad").string() + "\n");
    EXPECT_TRUE(lib.index.empty());
    ASSERT_TRUE(finish_scan(lib));
    EXPECT_EQ(read_file(rig.data / "index.toml.bad"), c.text);
    EXPECT_NE(read_file(rig.data / "index.toml").find("Game.nes"), std::string::npos);
  }
}

// A run that changes nothing writes nothing: another instance may have
// written the files since this one read them.
TEST(GameLibraryThreads, AScanThatFindsNothingNewWritesNothing) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
  }
  struct stat index_before {
  }, systems_before{};
  ASSERT_EQ(::stat((rig.data / "index.toml").c_str(), &index_before), 0);
  ASSERT_EQ(::stat((rig.data / "systems.toml").c_str(), &systems_before), 0);
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    EXPECT_EQ(lib.entries.size(), 1u);
  }
  struct stat index_after {
  }, systems_after{};
  ASSERT_EQ(::stat((rig.data / "index.toml").c_str(), &index_after), 0);
  ASSERT_EQ(::stat((rig.data / "systems.toml").c_str(), &systems_after), 0);
  EXPECT_EQ(index_after.st_ino, index_before.st_ino) << "index.toml was written again";
  EXPECT_EQ(systems_after.st_ino, systems_before.st_ino) << "systems.toml was written again";
}

// Files an older version wrote with paths relative to the folder it started
// in, comments added by hand: a scan that finds nothing new leaves them as
// they are, byte for byte (systems.toml's relative rows used to count as
// gone, their games as new, and the file was written again).
TEST(GameLibraryThreads, AScanOfFilesKeptByRelativePathsWritesNothing) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
  }
  std::string kept[2];
  const char* names[2] = {"index.toml", "systems.toml"};
  for (int i = 0; i < 2; ++i) {
    std::string text = read_file(rig.data / names[i]);
    const std::string whole = "\"" + (rig.games / "Game.nes").string() + "\"";
    ASSERT_NE(text.find(whole), std::string::npos) << text;
    text.replace(text.find(whole), whole.size(), "\"games/Game.nes\"");
    kept[i] = "# kept by hand\n" + text;
    write_file(rig.data / names[i], kept[i]);
  }
  const fs::path before = fs::current_path();
  fs::current_path(rig.tmp.path);
  {
    auto lib = rig.open();
    EXPECT_TRUE(finish_scan(lib));
    EXPECT_EQ(lib.entries.size(), 1u);
  }
  fs::current_path(before);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_file(rig.data / names[i]), kept[i]) << names[i];
}

// Records grown past what index.toml may hold are not written: the file
// there stays, the warning says why, and the library knows it for the
// screen; later plays write nothing more.
TEST(GameLibrary, AnIndexGrownPastItsCapIsKeptAsItIs) {
  TempDir tmp;
  write_file(tmp.path / "index.toml", "entry = []\n");
  GameLibrary lib;
  lib.data_dir = tmp.path;
  lib.index = many_records(40000, 800);
  testing::internal::CaptureStderr();
  lib.record_play(lib.index[0].path, 60);
  lib.record_play(lib.index[1].path, 60);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("warning: library index: not writing index.toml: larger than {} bytes; the file there is kept "
                        "as it is this run\n",
                        kMaxIndexFileBytes));
  EXPECT_TRUE(lib.index_left);
  EXPECT_EQ(read_file(tmp.path / "index.toml"), "entry = []\n");
  EXPECT_EQ(lib.index[0].played_secs, 61u);
}

// An index.toml that is there but cannot be read holds every game's play
// time: it is kept as it is, never replaced by the scan's records or a play.
TEST(GameLibraryThreads, AnIndexThatCannotBeReadIsNeverWrittenOver) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& index);
    const char* reason;
  };
  const Case cases[] = {
      {"another user's",
       [](const fs::path& p) {
         write_file(p, "[[entry]]\npath = \"/g/a.nes\"\nsize = 1\nmtime = 2\ntitle = \"A\"\nplayed_secs = 36000\n");
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryRig rig;
    write_file(rig.games / "Game.nes", "game 00000001 none");
    fs::create_directories(rig.data);
    c.make(rig.data / "index.toml");
    fs::permissions(rig.data, fs::perms::all);
    const auto kind = fs::symlink_status(rig.data / "index.toml").type();
    base::test::as_unprivileged_user([&] {
      testing::internal::CaptureStderr();
      auto lib = rig.open();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, "warning: ignoring " + (rig.data / "index.toml").string() + ": " + c.reason +
                         "; left as it is, and not written this run\n");
      EXPECT_TRUE(lib.index_left);
      ASSERT_TRUE(finish_scan(lib));
      lib.record_play(rig.games / "Game.nes", 60);
      EXPECT_EQ(lib.index.size(), 1u);
    });
    EXPECT_EQ(fs::symlink_status(rig.data / "index.toml").type(), kind);
    if (kind == fs::file_type::regular) {
      fs::permissions(rig.data / "index.toml", fs::perms::owner_read);
      EXPECT_NE(read_file(rig.data / "index.toml").find("played_secs = 36000"), std::string::npos);
    }
  }
}

// A game file whose name is not UTF-8 cannot be stored in index.toml or
// systems.toml (TOML text): it keeps its play time in memory for the run,
// is named once per file, and every other game is still saved.
TEST(GameLibraryThreads, AGameNameThatIsNotUtf8NeverStopsTheOthersFromBeingSaved) {
  LibraryRig rig;
  const fs::path odd = rig.games / "Caf\xe9.nes";
  write_file(odd, "game 00000001 none");
  write_file(rig.games / "Good.nes", "game 00000002 none");
  testing::internal::CaptureStderr();
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(odd, 30);
    lib.record_play(odd, 12);
    lib.record_play(rig.games / "Good.nes", 60);
    const auto it = std::ranges::find_if(lib.index, [&](const IndexEntry& r) { return r.path == odd.native(); });
    ASSERT_NE(it, lib.index.end());
    EXPECT_EQ(it->played_secs, 42u);
  }
  const std::string lossy = (rig.games / "Caf\xef\xbf\xbd.nes").string();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: " + (rig.data / "index.toml").string() + ": left out " +
                                                        lossy +
                                                        ": the name is not UTF-8, which the file cannot hold\n"
                                                        "warning: " +
                                                        (rig.data / "systems.toml").string() + ": left out " + lossy +
                                                        ": the name is not UTF-8, which the file cannot hold\n");
  const std::string index = read_file(rig.data / "index.toml");
  EXPECT_NE(index.find("Good.nes"), std::string::npos);
  EXPECT_NE(index.find("played_secs = 60"), std::string::npos);
  EXPECT_EQ(index.find("Caf"), std::string::npos) << index;
  EXPECT_EQ(read_file(rig.data / "systems.toml").find("Caf"), std::string::npos);
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back(name);
  }
  return out;
}

TEST(GameLibraryThreads, WorkersCarryTheirNames) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  rig.system->scan_blocks = {(rig.games / "Game.nes").string()};
  rig.system->capture_blocks = {(rig.games / "Known.nes").string()};
  write_file(rig.games / "Known.nes", "game 00000002 none");
  IndexEntry known;
  known.path = (rig.games / "Known.nes").string();
  known.title = "Known";
  ASSERT_TRUE(write_index({known}, rig.data));
  auto lib = rig.open();
  while (rig.system->scans < 1 || rig.system->captures < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "library-scan"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "library-art"), 1);
  rig.system->release_scans = true;
}

TEST(GameLibraryThreads, ShutdownDuringACaptureEndsPromptlyAndLosesNothing) {
  LibraryRig rig;
  write_file(rig.games / "Long.nes", "game 00000001 none");
  rig.system->capture_blocks = {(rig.games / "Long.nes").string()};
  {
    auto lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(rig.games / "Long.nes", 5);
    while (rig.system->captures < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // returns only because the capture gave up
  const auto back = read_index(read_file(rig.data / "index.toml"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].played_secs, 5u);
  for (const auto& e : fs::recursive_directory_iterator(rig.data))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(GameLibraryThreads, ReleasingDuringTheScanStopsIt) {
  LibraryRig rig;
  for (int i = 0; i < 200; ++i) write_file(rig.games / (std::to_string(i) + ".nes"), "game 00000001 none");
  { auto lib = rig.open(); }
  EXPECT_LE(rig.system->scans, 200);
  EXPECT_FALSE(fs::exists(rig.data / "index.toml"));  // nothing written
}

TEST(GameLibraryThreads, MovedLibraryKeepsWorking) {
  LibraryRig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  GameLibrary lib;
  lib = rig.open();
  GameLibrary moved(std::move(lib));
  ASSERT_TRUE(finish_scan(moved));
  EXPECT_EQ(moved.entries.size(), 1u);
  moved = rig.open();  // the old one is released after the new one opened
  ASSERT_TRUE(finish_scan(moved));
}

TEST(GameLibrary, WithoutDataFolderNothingIsWritten) {
  TempDir tmp;
  write_file(tmp.path / "g" / "Game.nes", "game 00000001 none");
  auto system = std::make_shared<FakeSystem>();
  auto lib = GameLibrary::open({tmp.path / "g"}, std::nullopt, system);
  ASSERT_TRUE(finish_scan(lib));
  lib.record_play(tmp.path / "g" / "Game.nes", 3);
  EXPECT_EQ(lib.entries.size(), 1u);
  EXPECT_EQ(lib.index[0].played_secs, 3u);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path)) files.push_back(e.path());
  EXPECT_EQ(files.size(), 2u);  // the folder and the game
}

// The record-keeping operations, on a library assembled by hand (no threads).
GameLibrary manual_library(std::vector<std::pair<const char*, int64_t>> played) {
  GameLibrary lib;
  lib.folders = {"/g"};
  for (auto [path, last] : played) {
    IndexEntry r;
    r.path = path;
    r.title = fs::path(path).stem().string();
    r.last_played = last;
    r.played_secs = last ? 1 : 100;
    lib.index.push_back(r);
  }
  lib.entries = entries_in_folders(lib.index, lib.folders);
  return lib;
}

TEST(GameLibrary, MostRecentlyPlayedPicksLatestAndLaterOnTies) {
  struct {
    std::vector<std::pair<const char*, int64_t>> played;
    std::optional<fs::path> want;
  } cases[] = {
      {{{"/g/a.nes", 5}, {"/g/b.nes", 7}, {"/g/c.nes", 6}}, "/g/b.nes"},
      {{{"/g/a.nes", 7}, {"/g/b.nes", 7}}, "/g/b.nes"},
      {{{"/g/a.nes", 0}, {"/g/b.nes", 0}}, std::nullopt},
      {{{"/g/a.nes", 3}, {"/other/b.nes", 9}}, "/g/a.nes"},
      {{}, std::nullopt},
  };
  for (auto& c : cases) {
    auto lib = manual_library(c.played);
    most_recently_played(lib);
    EXPECT_EQ(lib.last_played_path, c.want);
  }
}

TEST(GameLibrary, RecordPlayAddsAndSaturates) {
  TempDir tmp;
  auto lib = manual_library({{"/g/a.nes", 5}});
  lib.data_dir = tmp.path;
  lib.record_play("/g/Tower, The (USA).nes", 42);
  ASSERT_EQ(lib.index.size(), 2u);
  EXPECT_EQ(lib.index[1].title, "The Tower");
  EXPECT_EQ(lib.index[1].subtitle, "");
  EXPECT_EQ(lib.index[1].save, "none");
  EXPECT_EQ(lib.index[1].played_secs, 42u);
  EXPECT_GT(lib.index[1].last_played, 0);
  lib.record_play("/g/(USA).nes", 1);
  EXPECT_EQ(lib.index[2].title, "(USA).nes");

  lib.index[0].played_secs = kMaxTomlInteger - 10;
  lib.record_play("/g//a.nes", UINT64_MAX);
  EXPECT_EQ(lib.index[0].played_secs, kMaxTomlInteger);
  EXPECT_EQ(lib.last_played_path, fs::path("/g/a.nes"));
  const auto back = read_index(read_file(tmp.path / "index.toml"));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].played_secs, kMaxTomlInteger);
}

// A play recorded while the index can't be written (its disk full, here a
// file where its folder goes) is written when the program ends, once the
// disk takes it again, or by the library that replaced this one meanwhile
// (the library folders changed): the play time is never lost.
TEST(GameLibraryThreads, APlayTheIndexCouldNotTakeIsWrittenAtTheEnd) {
  enum class Then { EndOfRun, NewLibrary, NothingFailed };
  for (const Then then : {Then::EndOfRun, Then::NewLibrary, Then::NothingFailed}) {
    SCOPED_TRACE(static_cast<int>(then));
    LibraryRig rig;
    write_file(rig.games / "Game.nes", "game 00000001 none");
    GameLibrary lib = rig.open();
    ASSERT_TRUE(finish_scan(lib));
    ASSERT_TRUE(fs::exists(rig.data / "index.toml"));
    const std::string before = read_file(rig.data / "index.toml");
    if (then != Then::NothingFailed) {
      fs::rename(rig.data, rig.tmp.path / "data-away");
      write_file(rig.data, "in the way");
    }
    testing::internal::CaptureStderr();
    lib.record_play(rig.games / "Game.nes", 42);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("warning: library index: ") != std::string::npos, then != Then::NothingFailed) << err;
    if (then != Then::NothingFailed) {
      fs::remove(rig.data);
      fs::rename(rig.tmp.path / "data-away", rig.data);
      EXPECT_EQ(read_file(rig.data / "index.toml"), before);
    }
    if (then == Then::NewLibrary) {
      GameLibrary next = rig.open({rig.games, rig.tmp.path / "more games"});
      next.keep_unsaved(lib);
      lib = std::move(next);
      ASSERT_EQ(lib.index.size(), 1u);
      EXPECT_EQ(lib.index[0].played_secs, 42u);
    }
    // Another instance's play meanwhile is kept too.
    auto disk = read_index(read_file(rig.data / "index.toml"));
    ASSERT_TRUE(disk && disk->size() == 1u);
    (*disk)[0].played_secs += 1000;
    write_file(rig.data / "index.toml", format_index(*disk));

    lib.retry_failed_writes();
    const auto back = read_index(read_file(rig.data / "index.toml"));
    ASSERT_TRUE(back && back->size() == 1u);
    EXPECT_EQ((*back)[0].played_secs, 1042u);
    // Nothing failed: the file is left as the other instance wrote it.
    if (then == Then::NothingFailed) {
      EXPECT_EQ(read_file(rig.data / "index.toml"), format_index(*disk));
    }
  }
}

TEST(GameLibrary, EachPlayableGameGetsOneCaptureJob) {
  auto lib = manual_library({{"/g/a.nes", 0}, {"/g/b.nes", 0}});
  lib.entries[1].unreadable = "bad";
  auto [tx, rx] = make_channel<ArtJob>();
  lib.art_jobs = std::move(tx);
  lib.queue_art_jobs();
  lib.queue_art_jobs();
  int jobs = 0;
  while (auto j = rx.try_recv()) {
    ++jobs;
    EXPECT_EQ(std::get<ArtJob::Capture>(j->value).path, "/g/a.nes");
  }
  EXPECT_EQ(jobs, 1);
}

TEST(GameLibrary, LaterPictureReplacesEarlier) {
  GameLibrary lib;
  auto [tx, rx] = make_channel<ArtResult>();
  lib.art_results = std::move(rx);
  tx.send(ArtResult{"/g/a.nes", test::solid_image(1)});
  tx.send(ArtResult{"/g//a.nes", test::solid_image(2)});
  tx.close();
  lib.update();
  ASSERT_EQ(lib.art.size(), 1u);
  EXPECT_EQ(lib.art_for_path("/g/a.nes")->rgb[0], 2);
}

}  // namespace
}  // namespace trellis::library_game_library_test
