// settings.toml and recent.toml shared by two running instances: each save
// lays only its own run's changes over the file as the other left it, one
// save at a time; and no writer makes a file its reader refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/start_game.h"
#include "base/test_files.h"
#include "prefs/shared_files.h"
#include "settings/settings.h"
#include "settings/settings_read.h"

namespace larkspire::settings_shared_test {
namespace {

namespace fs = std::filesystem;
using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

// One running instance's view of settings.toml: read at its start, saved
// when its player changes something.
struct Instance {
  Settings settings;
  SettingsSync sync;
  trellis::UnstorablePaths unstorable;
  fs::path path;

  explicit Instance(fs::path file) : path(std::move(file)) {
    SettingsFile read = load_settings(path);
    sync = sync_after_load(read);
    settings = std::move(read.settings);
  }
  void save() { save_settings(settings, path, sync, unstorable); }
};

// A starts, then B; A changes something and saves, then B does, from what
// each read at its start.
TEST(SettingsShared, EachInstanceSavesOnlyItsOwnChanges) {
  struct Case {
    const char* name;
    std::string file;  // settings.toml before either starts
    std::function<void(Instance&)> a, b;
    std::function<void(const Settings& file, const Instance& b)> check;
  };
  const Case cases[] = {
      {"A stars a game, B changes the volume", "", [](Instance& a) { a.settings.favourites.push_back("/g/star.nes"); },
       [](Instance& b) { b.settings.volume = 4; },
       [](const Settings& f, const Instance& b) {
         EXPECT_EQ(f.favourites, std::vector<fs::path>{"/g/star.nes"});
         EXPECT_EQ(f.volume, 4);
         EXPECT_EQ(b.settings.favourites, std::vector<fs::path>{"/g/star.nes"}) << "B shows A's star";
       }},
      {"both star and unstar games", "favourites = [\"/g/1.nes\", \"/g/2.nes\"]\n",
       [](Instance& a) {
         a.settings.favourites.erase(a.settings.favourites.begin());
         a.settings.favourites.push_back("/g/a.nes");
       },
       [](Instance& b) {
         b.settings.favourites.pop_back();
         b.settings.favourites.push_back("/g/b.nes");
       },
       [](const Settings& f, const Instance&) {
         EXPECT_EQ(f.favourites, (std::vector<fs::path>{"/g/a.nes", "/g/b.nes"}));
       }},
      {"both add a library folder", "library_folders = [\"/roms\"]\n",
       [](Instance& a) { a.settings.library_folders.push_back("/a"); },
       [](Instance& b) { b.settings.library_folders.push_back("/b"); },
       [](const Settings& f, const Instance&) {
         EXPECT_EQ(f.library_folders, (std::vector<fs::path>{"/roms", "/a", "/b"}));
       }},
      {"B changes nothing and keeps its window size", "window = [900, 600]\n",
       [](Instance& a) {
         a.settings.filter = PictureFilter::Ntsc;
         a.settings.window = WindowSize{1024, 700};
       },
       [](Instance& b) {
         b.settings.window = WindowSize{900, 600};
       },
       [](const Settings& f, const Instance&) {
         EXPECT_EQ(f.filter, PictureFilter::Ntsc);
         EXPECT_EQ(f.window, (WindowSize{1024, 700}));
       }},
      {"both change the same key: the later save wins", "", [](Instance& a) { a.settings.volume = 2; },
       [](Instance& b) { b.settings.volume = 7; }, [](const Settings& f, const Instance&) { EXPECT_EQ(f.volume, 7); }},
      {"B's picture size from its command line stays out", "",
       [](Instance& a) { a.settings.picture = PictureSize::fixed(2); },
       [](Instance& b) {
         Cli cli;  // as B's start laid it over
         cli.scale = 3;
         apply_cli_overrides(b.settings, cli);
         b.settings.volume = 5;
         b.settings.rewind_seconds = 30;
       },
       [](const Settings& f, const Instance&) {
         EXPECT_EQ(f.picture, PictureSize::fixed(2));
         EXPECT_EQ(f.volume, 5);
         EXPECT_EQ(f.rewind_seconds, 30u);
       }},
      {"B rebinds a key after A rebound another", "", [](Instance& a) { a.settings.hotkeys.fast_forward = "F9"; },
       [](Instance& b) { b.settings.keymap["A"] = "Q"; },
       [](const Settings& f, const Instance&) {
         EXPECT_EQ(f.hotkeys.fast_forward, "F9");
         EXPECT_EQ(f.keymap.at("A"), "Q");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path / "larkspire" / "settings.toml";
    if (!c.file.empty()) write_file(path, c.file);
    Instance a(path);
    Instance b(path);
    c.a(a);
    a.save();
    c.b(b);
    b.save();
    EXPECT_EQ(a.sync.unsaved, SettingsUnsaved::None);
    EXPECT_EQ(b.sync.unsaved, SettingsUnsaved::None);
    c.check(load_settings(path).settings, b);
  }
}

// A save with nothing changed since the file was read writes nothing, and
// keys this program does not know, written by a newer one, stay.
TEST(SettingsShared, OnlyChangesAreWrittenAndUnknownKeysStay) {
  TempDir dir;
  const fs::path path = dir.path / "settings.toml";
  write_file(path, "volume = 3\n");
  Instance b(path);
  write_file(path, "volume = 6\nfrom_a_newer_version = \"kept\"\n");
  b.save();
  EXPECT_EQ(read_file(path), "volume = 6\nfrom_a_newer_version = \"kept\"\n");

  b.settings.zapper = true;
  b.save();
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\nfrom_a_newer_version = \"kept\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nvolume = 6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nzapper = true\n"), std::string::npos) << text;
  EXPECT_EQ(b.settings.volume, 3) << "the other keys an instance saved are not taken in";
}

// A settings.toml that could not be used at the start is kept as ".bad"
// once: the save that replaces it keeps no second copy and says nothing
// more. One that can be neither read nor kept is never written.
TEST(SettingsShared, AFileSetAsideAtTheStartIsNotSetAsideAgain) {
  TempDir dir;
  const fs::path path = dir.path / "settings.toml";
  write_file(path, "volume = = 3\n");
  testing::internal::CaptureStderr();
  Instance a(path);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kept as " + path.string() + ".bad"), std::string::npos);
  fs::remove(path.string() + ".bad");
  a.settings.volume = 2;
  testing::internal::CaptureStderr();
  a.save();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(path.string() + ".bad"));
  EXPECT_EQ(load_settings(path).settings.volume, 2);

  const fs::path fifo = dir.path / "fifo" / "settings.toml";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  Instance kept(fifo);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept.sync.unsaved, SettingsUnsaved::KeptAsIs);
  kept.settings.volume = 1;
  kept.save();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(unsaved_note(kept.sync.unsaved), "settings.toml is kept as it is: changes last until you quit");
}

// The folder's lock makes the other instance's save wait: B's read of the
// file comes after A's write, whatever the timing. Here A holds the lock
// while B's save starts, writes its star once B waits for it (B says so
// once its wait has lasted a second), and lets go.
TEST(SettingsShared, ASaveWaitsForTheOtherInstancesSave) {
  TempDir dir;
  const fs::path folder = dir.path / "larkspire";
  const fs::path path = folder / "settings.toml";
  const fs::path b_err = dir.path / "b-err.txt";
  fs::create_directories(folder);
  Instance b(path);
  b.settings.volume = 4;

  base::Result<trellis::FolderLock> taken = trellis::FolderLock::take(folder, "settings.toml");
  ASSERT_TRUE(taken) << taken.error().full();
  std::optional<trellis::FolderLock> a_lock(std::move(*taken));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    a_lock.reset();  // A's lock stays with A
    const int err = ::open(b_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) != 2) ::_exit(2);
    ::close(err);
    b.save();
    ::_exit(b.sync.unsaved == SettingsUnsaved::None ? 0 : 1);
  }
  const std::string_view waiting = "waiting for another Larkspire to finish writing settings.toml\n";
  bool seen = false;
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 2000 && !seen && !ended; ++i) {
    seen = read_file(b_err).find(waiting) != std::string::npos;
    ended = !seen && ::waitpid(child, &status, WNOHANG) == child;
    if (!seen && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Settings a = Settings::defaults();
  a.favourites = {"/g/star.nes"};
  ASSERT_TRUE(write_settings(a, path));
  a_lock.reset();
  if (!ended) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(seen) << "B's save did not wait for the lock\n" << read_file(b_err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Settings file = load_settings(path).settings;
  EXPECT_EQ(file.favourites, std::vector<fs::path>{"/g/star.nes"});
  EXPECT_EQ(file.volume, 4);
}

// 12,000 starred games make a settings.toml of more than 1 MB: the program
// reads back whole what it wrote itself.
TEST(SettingsShared, TwelveThousandStarsReadBackWhole) {
  TempDir dir;
  const fs::path path = dir.path / "settings.toml";
  Instance a(path);
  for (int i = 0; i < 12'000; ++i)
    a.settings.favourites.push_back("/home/player/Games/Nintendo Entertainment System/Full Set/Game Title Number " +
                                    std::to_string(i) + " (USA) (Rev 1).nes");
  a.save();
  ASSERT_EQ(a.sync.unsaved, SettingsUnsaved::None);
  EXPECT_GT(fs::file_size(path), 1u << 20);
  testing::internal::CaptureStderr();
  SettingsFile again = load_settings(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(again.left_in_place);
  EXPECT_EQ(again.settings.favourites, a.settings.favourites);
}

// A writer whose file would be larger than its reader takes says so and
// writes nothing; the old file stays.
TEST(SettingsShared, AWriterPastItsReadersCapSaysSoAndWritesNothing) {
  TempDir dir;
  const std::string folder(600'000, 'f');
  struct Case {
    const char* name;
    fs::path file;
    std::function<std::string()> write;  // what was printed
    std::string said;
  };
  const fs::path settings_path = dir.path / "settings.toml";
  const fs::path recent_path = dir.path / "recent.toml";
  Instance a(settings_path);
  App app;
  app.recent_path = recent_path;
  for (int i = 0; i < 30; ++i) app.recent.push_back({fs::path("/" + folder + "/" + std::to_string(i) + ".nes"), i});
  const Case cases[] = {
      {"settings.toml", settings_path,
       [&] {
         for (int i = 0; i < 30; ++i) a.settings.favourites.push_back("/" + folder + "/" + std::to_string(i) + ".nes");
         testing::internal::CaptureStderr();
         a.save();
         EXPECT_EQ(a.sync.unsaved, SettingsUnsaved::TooLarge);
         return testing::internal::GetCapturedStderr();
       },
       "warning: settings not saved: " + settings_path.string() + ": it would be "},
      {"recent.toml", recent_path,
       [&] {
         testing::internal::CaptureStderr();
         EXPECT_FALSE(write_recent(app));
         return testing::internal::GetCapturedStderr();
       },
       "recent games: " + recent_path.string() + ": it would be "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.file, "# as it was\n");
    const std::string err = c.write();
    EXPECT_TRUE(err.starts_with(c.said)) << err.substr(0, 200);
    EXPECT_TRUE(err.ends_with(" bytes, more than the 16777216 it is read up to\n")) << err.substr(0, 200);
    EXPECT_EQ(read_file(c.file), "# as it was\n");
  }
}

// Games started in two instances both stay in recent.toml, newest first.
TEST(RecentShared, GamesStartedInTwoInstancesBothStay) {
  TempDir dir;
  for (const char* game : {"x.nes", "y.nes", "z.nes", "old.nes"}) write_file(dir.path / game, "game");
  const fs::path path = dir.path / "data" / "recent.toml";
  write_file(path, encode_recent({{dir.path / "old.nes", 50}}));
  auto open = [&] {
    App app;
    app.recent_path = path;
    RecentFile read = load_recent(path);
    app.recent = read.list;
    app.recent_baseline = read.list;
    return app;
  };
  App a = open();
  App b = open();
  auto paths = [](const std::vector<Played>& list) {
    std::vector<std::string> out;
    for (const Played& p : list) out.push_back(p.path.filename().string());
    return out;
  };

  note_recent(a.recent, dir.path / "x.nes", 100);
  ASSERT_TRUE(write_recent(a));
  note_recent(b.recent, dir.path / "y.nes", 200);
  ASSERT_TRUE(write_recent(b));
  EXPECT_EQ(paths(load_recent(path).list), (std::vector<std::string>{"y.nes", "x.nes", "old.nes"}));
  EXPECT_EQ(paths(b.recent), (std::vector<std::string>{"y.nes", "x.nes", "old.nes"}));

  // A starts z; B started nothing more and writes nothing.
  note_recent(a.recent, dir.path / "z.nes", 300);
  ASSERT_TRUE(write_recent(a));
  write_file(path, read_file(path) + "\n");
  ASSERT_TRUE(write_recent(b));
  EXPECT_TRUE(read_file(path).ends_with("\n\n"));
  EXPECT_EQ(paths(load_recent(path).list), (std::vector<std::string>{"z.nes", "y.nes", "x.nes", "old.nes"}));
}

TEST(RecentShared, MergeKeepsEachStartedPathOnceNewestFirst) {
  struct Case {
    const char* name;
    std::vector<Played> on_disk, started, want;
  };
  std::vector<Played> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({"/d" + std::to_string(i), 100 - i});
  std::vector<Played> newest_thirty = {{"/new", 200}};
  newest_thirty.insert(newest_thirty.end(), thirty.begin(), thirty.end() - 1);
  std::vector<Played> newest_thirty_later = {{"/new", 5}};
  newest_thirty_later.insert(newest_thirty_later.end(), thirty.begin(), thirty.end() - 1);
  const Case cases[] = {
      {"a start goes in front", {{"/a", 10}}, {{"/b", 20}}, {{"/b", 20}, {"/a", 10}}},
      {"a game started again moves", {{"/b", 30}, {"/a", 10}}, {{"/a", 40}}, {{"/a", 40}, {"/b", 30}}},
      {"the same path spelt otherwise", {{"/g//a", 10}}, {{"/g/a", 40}}, {{"/g/a", 40}}},
      {"the game just started goes first, whatever the times say",
       {{"/b", 50}},
       {{"/a", 40}},
       {{"/a", 40}, {"/b", 50}}},
      {"ours first in the same second", {{"/b", 40}}, {{"/a", 40}}, {{"/a", 40}, {"/b", 40}}},
      {"thirty at most", thirty, {{"/new", 200}}, newest_thirty},
      {"thirty stamped later: the game just started stays, first", thirty, {{"/new", 5}}, newest_thirty_later},
      {"an earlier start of ours, not saved, goes by its time",
       {{"/b", 50}},
       {{"/a", 60}, {"/c", 40}},
       {{"/a", 60}, {"/b", 50}, {"/c", 40}}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_recent(c.on_disk, c.started), c.want) << c.name;
}

}  // namespace
}  // namespace larkspire::settings_shared_test
