// The files every window of the program shares (settings.toml, recent.toml,
// the library's index.toml) gone or broken on disk while a run goes on: the
// run's next save writes its whole view again, and what it shows never falls
// back to the defaults. A game on a drive that is away keeps its place in
// them. The application is built as the command line builds it, on our
// showcase game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/library_actions.h"
#include "app/start_game.h"
#include "base/env_var.h"
#include "base/test_files.h"
#include "library/index_files.h"
#include "settings/settings_read.h"

namespace larkspire::app_shared_files_test {
namespace {

namespace fs = std::filesystem;
using base::test::EnvVar;
using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

// One run of the program on a folder of its own: two games in its library,
// settings.toml with a note and a key of the player's.
struct Running {
  TempDir dir;
  fs::path games = dir.path / "games";
  fs::path one = games / "one.nes";
  fs::path two = games / "two.nes";
  fs::path config = dir.path / "config" / "larkspire";
  fs::path data = dir.path / "data" / "larkspire";
  std::vector<fs::path> library{games};
  std::deque<EnvVar> env;
  std::optional<App> app;

  // `before_start` lays out the folders further before the run starts.
  explicit Running(const fs::path& rom, const std::function<void(Running&)>& before_start = {}) {
    fs::create_directories(games);
    fs::copy_file(rom, one);
    fs::copy_file(rom, two);
    write_file(config / "settings.toml", "# my notes\nmy_note = \"keep\"\nvolume = 8\n");
    env.emplace_back("SDL_AUDIODRIVER", "dummy");
    env.emplace_back("XDG_CONFIG_HOME", (dir.path / "config").string());
    env.emplace_back("XDG_DATA_HOME", (dir.path / "data").string());
    if (before_start) before_start(*this);
    start();
  }

  // A run of the program on these folders, its library scanned; the run
  // before it, if any, dropped first.
  void start() {
    app.reset();
    Cli cli;
    for (const fs::path& f : library) cli.library.push_back(f.string());
    cli.no_audio = true;
    base::Result<App> created = App::create(cli);
    if (!created) {
      ADD_FAILURE() << created.error().full();
      return;
    }
    app.emplace(std::move(*created));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->library.scanning && std::chrono::steady_clock::now() < give_up) {
      app->library.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(app->library.scanning);
  }

  // The games a library tab shows, the console's first; with the console
  // ejected, the tab's own cards alone.
  std::vector<std::string> shown(LibraryTab tab, bool ejected = false) const {
    LibraryScreen screen = app->library_screen;
    screen.tab = tab;
    if (ejected) screen.ejected.emplace(app->library.last_played_path);
    const VisibleRows visible = screen.filter_entries(app->library);
    std::vector<std::string> out;
    if (visible.console) out.push_back(app->library.entries[*visible.console].path.filename().string());
    for (std::size_t i : visible.rows) out.push_back(app->library.entries[i].path.filename().string());
    return out;
  }
  // The PLAYED line of each game the library holds a record of.
  std::map<std::string, std::string> played_shown() const {
    std::map<std::string, std::string> out;
    for (const trellis::IndexEntry& r : app->library.index)
      out[fs::path(r.path).filename().string()] = played_text(r.played_secs);
    return out;
  }
  void play(const fs::path& rom) {
    testing::internal::CaptureStdout();
    const base::Result<void> started = start_game(*app, rom, false);
    close_game(*app);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started) << started.error().full();
  }
};

std::vector<std::string> names(const std::vector<Played>& list) {
  std::vector<std::string> out;
  for (const Played& p : list) out.push_back(p.path.filename().string());
  return out;
}

TEST(SharedFilesMidRun, AFileGoneOrBrokenIsWrittenAgainFromTheRunsOwnView) {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  struct SharedFile {
    const char* name;
    fs::path Running::*folder;
    const char* file;
    // A change saved before the disk event, and one saved after.
    std::function<void(Running&)> before, after;
    // What the run shows, and what the file holds, afterwards.
    std::function<void(Running&, const fs::path& file)> check;
  };
  const SharedFile files[] = {
      {"settings.toml", &Running::config, "settings.toml",
       [](Running& r) {
         run_library_action(*r.app, LibraryAction::with_path(LibraryActionKind::ToggleFavourite, r.one));
         r.app->settings.volume = 4;
         r.app->settings.filter = PictureFilter::Scanlines;
         save_app_settings(*r.app);
       },
       [](Running& r) {
         LibraryAction tab;
         tab.kind = LibraryActionKind::SetTab;
         tab.tab = LibraryTab::Favourites;
         run_library_action(*r.app, tab);
       },
       [](Running& r, const fs::path& file) {
         EXPECT_EQ(r.shown(LibraryTab::Favourites), std::vector<std::string>{"one.nes"}) << "the star is lost";
         EXPECT_EQ(r.app->settings.volume, 4);
         const std::string text = read_file(file);
         const base::Result<Settings> saved = settings_from_text(text);
         ASSERT_TRUE(saved) << text;
         EXPECT_EQ(saved->favourites, std::vector<fs::path>{r.one}) << text;
         EXPECT_EQ(saved->volume, 4) << text;
         EXPECT_EQ(saved->filter, PictureFilter::Scanlines) << text;
         EXPECT_EQ(saved->library_tab, LibraryTab::Favourites) << text;
         EXPECT_NE(text.find("\nmy_note = \"keep\"\n"), std::string::npos) << text;
       }},
      {"recent.toml", &Running::data, "recent.toml", [](Running& r) { r.play(r.one); },
       [](Running& r) { r.play(r.two); },
       [](Running& r, const fs::path& file) {
         const std::vector<std::string> both{"two.nes", "one.nes"};
         EXPECT_EQ(r.shown(LibraryTab::Recent), both);
         EXPECT_EQ(names(r.app->recent), both);
         EXPECT_EQ(names(read_recent(file)), both) << read_file(file);
       }},
      {"index.toml", &Running::data, "index.toml", [](Running& r) { r.app->library.record_play(r.one, 600); },
       [](Running& r) { r.app->library.record_play(r.two, 60); },
       [](Running& r, const fs::path& file) {
         EXPECT_EQ(r.played_shown(), (std::map<std::string, std::string>{{"one.nes", "0:10"}, {"two.nes", "0:01"}}));
         bool left = false;
         std::map<std::string, uint64_t> saved;
         for (const trellis::IndexEntry& e : trellis::load_index(file.parent_path(), left))
           saved[fs::path(e.path).filename().string()] = e.played_secs;
         EXPECT_EQ(saved, (std::map<std::string, uint64_t>{{"one.nes", 600}, {"two.nes", 60}})) << read_file(file);
       }},
  };
  const std::string broken = "# my notes\nvolume = \"unclosed\n";
  struct DiskEvent {
    const char* name;
    std::function<void(const fs::path& file)> make;
    bool broken;  // the file is there, kept as ".bad"
  };
  const DiskEvent events[] = {
      {"the file deleted", [](const fs::path& file) { fs::remove(file); }, false},
      {"its folder deleted", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, false},
      {"the file broken by a hand edit", [&](const fs::path& file) { write_file(file, broken); }, true},
  };
  for (const SharedFile& f : files) {
    for (const DiskEvent& e : events) {
      SCOPED_TRACE(std::string(f.name) + ", " + e.name);
      Running run(rom);
      if (!run.app) return;
      const fs::path file = run.*f.folder / f.file;
      f.before(run);
      ASSERT_TRUE(fs::exists(file));
      e.make(file);
      testing::internal::CaptureStderr();
      f.after(run);
      const std::string err = testing::internal::GetCapturedStderr();
      f.check(run, file);
      if (e.broken) {
        EXPECT_EQ(read_file(file.string() + ".bad"), broken);
        EXPECT_NE(err.find("kept as " + file.string() + ".bad"), std::string::npos) << err;
      }
    }
  }
}

// A game played from a drive that is then unplugged keeps its place in
// recent games, as its record keeps its play time in the index: the Recent
// tab has no card for it while its file is away, and shows it where it was
// once the drive is back. The next game started used to write it out of
// recent.toml for good.
TEST(RecentGames, AGameOnADriveThatIsAwayKeepsItsPlace) {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  Running run(rom, [&](Running& r) {
    fs::create_directories(r.dir.path / "usb");
    fs::copy_file(rom, r.dir.path / "usb" / "away.nes");
    r.library.push_back(r.dir.path / "usb");
  });
  if (!run.app) return;
  const fs::path usb = run.dir.path / "usb", unplugged = run.dir.path / "unplugged";
  const fs::path file = run.data / "recent.toml";
  run.play(run.two);
  run.play(usb / "away.nes");
  ASSERT_EQ(names(read_recent(file)), (std::vector<std::string>{"away.nes", "two.nes"})) << read_file(file);

  fs::rename(usb, unplugged);
  run.start();
  if (!run.app) return;
  EXPECT_EQ(names(run.app->recent), (std::vector<std::string>{"away.nes", "two.nes"}));
  run.play(run.one);
  const std::vector<std::string> all{"one.nes", "away.nes", "two.nes"};
  EXPECT_EQ(names(run.app->recent), all);
  EXPECT_EQ(names(read_recent(file)), all) << read_file(file);
  EXPECT_EQ(run.shown(LibraryTab::Recent, true), (std::vector<std::string>{"one.nes", "two.nes"}))
      << "a card for a game whose file is away";

  fs::rename(unplugged, usb);
  run.start();
  if (!run.app) return;
  EXPECT_EQ(run.shown(LibraryTab::Recent, true), all);
}

}  // namespace
}  // namespace larkspire::app_shared_files_test
