// The files every window of the program shares (settings.toml, recent.toml,
// the library's index.toml) gone or broken on disk while a run goes on: the
// run's next save writes its whole view again, and what it shows never falls
// back to the defaults. Kept elsewhere and linked in, they stay links; a game
// on a drive that is away keeps its place in them. The application is built
// as the command line builds it, on our showcase game.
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

// A player who keeps the shared files in a dotfiles folder and links them
// in keeps the links: each run writes where a link leads, in the target's
// own folder, and leaves the link as it is. recent.toml and the library's
// files used to become plain files after one run, and their targets never
// got another update.
TEST(SharedFiles, ALinkAtTheirNameStaysAndItsTargetGetsTheUpdate) {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  const std::string elsewhere = "/elsewhere/old.nes";
  struct SharedFile {
    fs::path Running::*folder;
    const char* file;
    // What the target holds before the run, when it is there.
    std::string before;
    // The target after the run: what the run changed, and, when the target
    // was there, what it held before.
    std::function<void(Running&, const std::string& text, bool was_there)> check;
  };
  const SharedFile files[] = {
      {&Running::config, "settings.toml", "# my notes\nmy_note = \"keep\"\nvolume = 8\n",
       [](Running& r, const std::string& text, bool was_there) {
         const base::Result<Settings> saved = settings_from_text(text);
         ASSERT_TRUE(saved) << text;
         EXPECT_EQ(saved->favourites, std::vector<fs::path>{r.one}) << text;
         if (was_there) {
           EXPECT_NE(text.find("\nmy_note = \"keep\"\n"), std::string::npos) << text;
         }
       }},
      {&Running::data, "recent.toml", "[[played]]\npath = \"" + elsewhere + "\"\nat = 5\n",
       [&](Running&, const std::string& text, bool was_there) {
         const base::Result<std::vector<Played>> saved = recent_from_text(text);
         ASSERT_TRUE(saved) << text;
         EXPECT_EQ(names(*saved),
                   was_there ? (std::vector<std::string>{"one.nes", "old.nes"}) : std::vector<std::string>{"one.nes"})
             << text;
       }},
      {&Running::data, "index.toml",
       "[[entry]]\npath = \"" + elsewhere + "\"\nsize = 1\nmtime = 2\ntitle = \"Old\"\nplayed_secs = 3600\n",
       [&](Running&, const std::string& text, bool was_there) {
         const base::Result<std::vector<trellis::IndexEntry>> saved = trellis::read_index(text);
         ASSERT_TRUE(saved) << text;
         std::map<std::string, int64_t> last_played;
         for (const trellis::IndexEntry& e : *saved) last_played[fs::path(e.path).filename().string()] = e.last_played;
         EXPECT_GT(last_played["one.nes"], 0) << text;
         EXPECT_TRUE(last_played.contains("two.nes")) << text;
         if (was_there) {
           EXPECT_NE(text.find("played_secs = 3600"), std::string::npos) << text;
         }
       }},
      {&Running::data, "systems.toml", "[[rom]]\npath = \"" + elsewhere + "\"\nsystem = \"\"\n",
       [&](Running& r, const std::string& text, bool was_there) {
         const base::Result<std::vector<trellis::Row>> saved = trellis::read_systems(text);
         ASSERT_TRUE(saved) << text;
         std::vector<std::string> rows;
         for (const trellis::Row& row : *saved) rows.push_back(row.path);
         std::vector<std::string> want{r.one.string(), r.two.string()};
         if (was_there) want.push_back(elsewhere);
         std::sort(rows.begin(), rows.end());
         std::sort(want.begin(), want.end());
         EXPECT_EQ(rows, want) << text;
       }},
  };
  struct Link {
    const char* name;
    // Lays a link at `at` that leads to `target`, through `hop` when it
    // needs one.
    std::function<void(const fs::path& at, const fs::path& target, const fs::path& hop)> make;
    // The targets' folder.
    const char* folder = "dotfiles";
    // The target is there before the run.
    bool target_there = true;
    // The targets' folder is there: a synced folder not mounted is not, and
    // is then neither made nor written, nor the links replaced.
    bool folder_there = true;
  };
  const auto direct = [](const fs::path& at, const fs::path& target, const fs::path&) {
    fs::create_symlink(target, at);
  };
  const Link links[] = {
      {"a relative link", [](const fs::path& at, const fs::path& target,
                             const fs::path&) { fs::create_symlink(fs::relative(target, at.parent_path()), at); }},
      {"a link to a link",
       [](const fs::path& at, const fs::path& target, const fs::path& hop) {
         fs::create_directories(hop.parent_path());
         fs::create_symlink(target, hop);
         fs::create_symlink(hop, at);
       }},
      {"a dangling link, its target made by the run", direct, "dotfiles", false},
      {"a link into a folder that is not mounted", direct, "unmounted/dotfiles", false, false},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    const auto target = [&](Running& r, const SharedFile& f) { return r.dir.path / link.folder / f.file; };
    const auto hop = [](Running& r, const SharedFile& f) { return r.dir.path / "hops" / f.file; };
    std::map<std::string, fs::path> link_text;
    Running run(rom, [&](Running& r) {
      if (link.folder_there) fs::create_directories(r.dir.path / link.folder);
      fs::create_directories(r.data);
      for (const SharedFile& f : files) {
        const fs::path at = r.*f.folder / f.file;
        fs::remove(at);
        if (link.target_there) write_file(target(r, f), f.before);
        link.make(at, target(r, f), hop(r, f));
        link_text[f.file] = fs::read_symlink(at);
      }
      testing::internal::CaptureStderr();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    if (!run.app) return;
    testing::internal::CaptureStderr();
    run_library_action(*run.app, LibraryAction::with_path(LibraryActionKind::ToggleFavourite, run.one));
    run.play(run.one);
    const std::string played_err = testing::internal::GetCapturedStderr();
    for (const SharedFile& f : files) {
      SCOPED_TRACE(f.file);
      const fs::path at = run.*f.folder / f.file;
      if (!fs::is_symlink(fs::symlink_status(at))) {
        ADD_FAILURE() << "the link was replaced";
        continue;
      }
      EXPECT_EQ(fs::read_symlink(at), link_text[f.file]);
      if (link.folder_there) {
        f.check(run, read_file(target(run, f)), link.target_there);
      } else {
        // Each failed write is said.
        EXPECT_NE((err + played_err).find(target(run, f).parent_path().string()), std::string::npos)
            << err << played_err;
      }
    }
    if (!link.folder_there) {
      EXPECT_FALSE(fs::exists(run.dir.path / link.folder));
      continue;
    }
    // Nothing but the targets in their folder: no temporary left.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(run.dir.path / link.folder))
      beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"index.toml", "recent.toml", "settings.toml", "systems.toml"}));
  }
}

}  // namespace
}  // namespace larkspire::app_shared_files_test
