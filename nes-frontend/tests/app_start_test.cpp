// The application record's bookkeeping: command-line overrides, library
// folders, the recent-games list, and starting and ending games on our own
// battery ROM.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/library_actions.h"
#include "app/start_game.h"
#include "session/commands.h"
#include "slots/companion_writer.h"

namespace larkspire::app_start_test {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Our showcase game copied into a fresh folder, so what lands beside it is the test's.
fs::path showcase_copy(const std::string& dir_name, const std::string& file = "showcase.nes") {
  const fs::path src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(src)) return {};
  const fs::path dir = scratch(dir_name);
  fs::copy_file(src, dir / file);
  return dir / file;
}

App quiet_app(const fs::path& dir) {
  App app;
  app.settings = Settings::defaults();
  app.settings.audio = AudioMode::Off;
  app.recent_path = dir / "data" / "recent.toml";
  bindings_from_settings(app);
  return app;
}

TEST(CliOverrides, AreLaidOverForTheRunAndKeptOutOfTheFile) {
  struct Case {
    Cli cli;
    PictureSize picture;
    AudioMode audio;
  };
  Cli scale;
  scale.scale = 3;
  Cli zero;
  zero.scale = 0;
  Cli both;
  both.no_audio = true;
  both.mute = true;
  Cli mute;
  mute.mute = true;
  const std::vector<Case> cases = {
      {scale, PictureSize::fixed(3), AudioMode::On},
      {zero, PictureSize::fixed(1), AudioMode::On},
      {both, PictureSize::largest(), AudioMode::Off},
      {mute, PictureSize::largest(), AudioMode::Muted},
  };
  for (const Case& c : cases) {
    Settings s = Settings::defaults();
    apply_cli_overrides(s, c.cli);
    EXPECT_EQ(s.picture, c.picture);
    EXPECT_EQ(s.audio, c.audio);
    ASSERT_TRUE(s.loaded_and_overridden);
    // The file keeps what it had: the overrides are not the player's choice.
    const std::string text = encode_settings(s).value();
    EXPECT_NE(text.find("picture = \"largest\""), std::string::npos) << text;
    EXPECT_NE(text.find("audio = \"on\""), std::string::npos) << text;
  }
}

TEST(CliOverrides, LibraryFoldersAreAddedOnce) {
  Settings s = Settings::defaults();
  s.library_folders = {"/games/nes/"};
  Cli cli;
  cli.library = {"/games/nes", "/more", "/more/", "//more"};
  apply_cli_overrides(s, cli);
  EXPECT_EQ(s.library_folders, (std::vector<fs::path>{"/games/nes/", "/more"}));
}

// Every path the program keeps is absolute from where it is taken: the
// command line's folders, the settings' folders and favourites, recent
// games. A relative one (`cd roms && larkspire game.nes` stored
// "game.nes") named another place, or nothing, once the program started
// from another folder.
TEST(KeptPaths, RelativePathsAreTakenAsAbsolute) {
  const fs::path dir = scratch("kept-paths");
  fs::create_directories(dir / "roms");
  write_text(dir / "roms" / "game.nes", "x");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  struct Case {
    const char* name;
    std::function<std::vector<fs::path>()> taken;
    std::vector<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"--library",
       [] {
         Settings s = Settings::defaults();
         Cli cli;
         // "./roms//" is "roms" spelled another way; "roms/../roms" is kept
         // as typed, since a link at "roms" would lead its ".." elsewhere.
         cli.library = {"roms", "/abs/games", "./roms//", "roms/../roms/"};
         apply_cli_overrides(s, cli);
         return s.library_folders;
       },
       {dir / "roms", "/abs/games", dir / "roms/../roms"}},
      {"settings' library folders",
       [] {
         Settings s = Settings::defaults();
         s.library_folders = {"roms/", "/abs/games/", "./"};
         make_settings_paths_absolute(s);
         return s.library_folders;
       },
       {dir / "roms", "/abs/games/", dir}},
      {"settings' favourites",
       [] {
         Settings s = Settings::defaults();
         s.favourites = {"roms/game.nes", "/abs/x.nes"};
         make_settings_paths_absolute(s);
         return s.favourites;
       },
       {dir / "roms" / "game.nes", "/abs/x.nes"}},
      {"recent games",
       [&] {
         write_text(dir / "recent.toml",
                    "[[played]]\npath = \"roms/game.nes\"\nat = 2\n[[played]]\npath = \"roms/gone.nes\"\nat = 1\n");
         std::vector<fs::path> out;
         for (const Played& p : read_recent(dir / "recent.toml")) out.push_back(p.path);
         return out;
       },
       {dir / "roms" / "game.nes"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.taken(), c.want) << c.name;
  fs::current_path(before);
}

TEST(LibraryFolders, TheRomFolderJoinsUnlessListed) {
  struct Case {
    std::vector<fs::path> folders;
    std::optional<fs::path> rom;
    std::vector<fs::path> want;
  };
  const std::vector<Case> cases = {
      {{}, fs::path("game.nes"), {fs::current_path()}},  // kept absolute
      {{"/a"}, fs::path("/b/game.nes"), {"/a", "/b"}},
      {{"/b/"}, fs::path("/b/game.nes"), {"/b/"}},
      {{"/a"}, std::nullopt, {"/a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_library_folders(c.folders, c.rom), c.want);
}

TEST(LibraryFolders, GamesFolderOnlyWhenItIsAFolder) {
  const fs::path dir = scratch("games-folder");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  EXPECT_TRUE(resolve_library_folders({}, std::nullopt).empty());
  write_text(dir / "Games", "not a folder");
  EXPECT_TRUE(resolve_library_folders({}, std::nullopt).empty());
  fs::remove(dir / "Games");
  fs::create_directory(dir / "Games");
  EXPECT_EQ(resolve_library_folders({}, std::nullopt), std::vector<fs::path>{dir / "Games"});
  fs::current_path(before);
}

TEST(RecentGames, NewestFirstUniqueAndAtMostThirty) {
  std::vector<Played> list;
  for (int i = 0; i < 31; ++i) note_recent(list, "/g/" + std::to_string(i) + ".nes", 100 + i);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().path, fs::path("/g/30.nes"));
  EXPECT_EQ(list.back().path, fs::path("/g/1.nes"));
  note_recent(list, "/g//28.nes", 500);
  EXPECT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front(), (Played{"/g//28.nes", 500}));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Played& p) { return p.at == 128; }), 0);
}

// A game this run cannot see (its drive unplugged, its file moved) keeps
// its place: the list used to drop it, and the next game started wrote it
// out of recent.toml for good.
TEST(RecentGames, FileIsReadWholeAndSortedWithGamesThatAreAway) {
  const fs::path dir = scratch("recent-read");
  for (const char* n : {"a.nes", "b.nes", "c.nes"}) write_text(dir / n, "x");
  const std::string a = (dir / "a.nes").string(), b = (dir / "b.nes").string(), c = (dir / "c.nes").string();
  const std::string away = (dir / "unplugged" / "usb" / "away.nes").string();
  std::string many;
  std::vector<std::string> thirty;
  for (int i = 0; i < 31; ++i) {
    const std::string p = (dir / "unplugged" / (std::to_string(i) + ".nes")).string();
    many += "[[played]]\npath = \"" + p + "\"\nat = " + std::to_string(100 + i) + "\n";
    if (i > 0) thirty.insert(thirty.begin(), p);
  }
  // One game under several spellings, and twice under one (a hand-edited
  // list): one entry, its newest, in one of the 30 places.
  const std::string dup = (dir / "lib" / "dup.nes").string();
  const std::string dup_twice = (dir / "lib").string() + "//dup.nes",
                    dup_dot = (dir / "lib" / "." / "dup.nes").string();
  const std::string dups = "[[played]]\npath = \"" + dup + "\"\nat = 3\n[[played]]\npath = \"" + dup_twice +
                           "\"\nat = 500\n[[played]]\npath = \"" + dup + "\"\nat = 400\n[[played]]\npath = \"" +
                           dup_dot + "\"\nat = 50\n";
  std::vector<std::string> dup_and_29 = thirty;
  dup_and_29.insert(dup_and_29.begin(), dup_twice);
  dup_and_29.pop_back();
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {dups + "[[played]]\npath = \"" + a + "\"\nat = 60\n", {dup_twice, a}},
      {many + dups, dup_and_29},
      {"[[played]]\npath = \"" + a + "\"\nat = 5\n[[played]]\npath = \"" + b + "\"\nat = 9\n[[played]]\npath = \"" + c +
           "\"\nat = 5\n",
       {b, a, c}},
      {"[[played]]\npath = \"" + a + "\"\nat = 5\n[[played]]\npath = \"" + away + "\"\nat = 7\n", {away, a}},
      {many, thirty},
      {"[[played]]\npath = \"" + a + "\"\nat = \"5\"\n[[played]]\npath = \"" + b + "\"\nat = 9\n", {}},
      {"played = 3\n", {}},
      {"not toml [", {}},
  };
  for (const Case& k : cases) {
    write_text(dir / "recent.toml", k.text);
    std::vector<std::string> got;
    for (const Played& p : read_recent(dir / "recent.toml")) got.push_back(p.path.string());
    EXPECT_EQ(got, k.want) << k.text;
  }
  EXPECT_TRUE(read_recent(dir / "missing.toml").empty());
}

// One file is one game, however the list reaches it: through a linked
// folder (a home folder's link to a data drive) or a hard link, it holds one
// entry, its newest. A game that is away is told apart by its path alone,
// so its spellings still merge and it keeps its place.
TEST(RecentGames, OneFileIsOneGameHoweverItIsReached) {
  const fs::path dir = scratch("recent-one-file");
  fs::create_directories(dir / "data" / "Games");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "other");
  write_text(dir / "data" / "Games" / "x.nes", "x");
  write_text(dir / "data" / "Games" / "y.nes", "y");
  fs::create_directory_symlink("../data/Games", dir / "home" / "Games");
  fs::create_hard_link(dir / "data" / "Games" / "x.nes", dir / "other" / "x-too.nes");
  const fs::path x = dir / "data" / "Games" / "x.nes", y = dir / "data" / "Games" / "y.nes";
  const fs::path x_linked = dir / "home" / "Games" / "x.nes", x_hard = dir / "other" / "x-too.nes";
  const fs::path away = dir / "unplugged" / "lib" / "z.nes";
  const std::vector<Played> file = {
      {x, 200}, {x_linked, 300}, {y, 250}, {x_hard, 150}, {dir / "unplugged" / "lib//z.nes", 90}, {away, 100}};
  write_text(dir / "recent.toml", encode_recent(file));
  EXPECT_EQ(read_recent(dir / "recent.toml"), (std::vector<Played>{{x_linked, 300}, {y, 250}, {away, 100}}));

  // Started again by its other path, the game moves to the front once.
  std::vector<Played> list = read_recent(dir / "recent.toml");
  note_recent(list, x, 400);
  EXPECT_EQ(list, (std::vector<Played>{{x, 400}, {y, 250}, {away, 100}}));
  // Saved over a file another window wrote meanwhile, naming it the other way.
  EXPECT_EQ(merge_recent({{x_linked, 300}, {y, 250}}, {{x_hard, 500}}), (std::vector<Played>{{x_hard, 500}, {y, 250}}));
}

// The recent list's own reader takes the form the program writes, and
// what a hand edit usually leaves, without the TOML library; everything
// else goes to the library. Either way the text reads the same.
TEST(RecentGames, ItsOwnReaderReadsAsTheTomlLibraryDoes) {
  const std::string cases[] = {
      "",
      "# nothing yet\n\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 5\n\n[[played]]\npath = '/g/q\"uote\\\\.nes'\nat = -3\n",
      "  [[played]]  # the first\r\n\tpath\t=\t\"/g/é.nes\"   # a comment\r\n  at=+0\r\n",
      "[[played]]\npath = \"\"\nat = 9223372036854775807\n[[played]]\npath = \"/b\"\nat = -9223372036854775808\n",
      "[[played]]\npath = \"/g/a.nes\"\n",                               // no time
      "[[played]]\nat = 1\n[[played]]\npath = \"/g/b.nes\"\nat = 2\n",   // no path
      "[[played]]\npath = \"/g/a.nes\"\npath = \"/g/b.nes\"\nat = 1\n",  // a key twice
      "[[played]]\npath = \"/g/a.nes\"\nat = 9223372036854775808\n",     // past 64 bits
      "[[played]]\npath = \"/g/a.nes\"\nat = 007\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1_000\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1.5\n",
      "[[played]]\npath = \"/g/a\\u00e9.nes\"\nat = 1\n",  // an escape
      "[[played]]\npath = \"\"\"\n/g/a.nes\"\"\"\nat = 1\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1\nextra = [1, 2]\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1\r",  // a lone carriage return
      "[[played]]\npath = \"/g/a\x01.nes\"\nat = 1\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1 # \x7f\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1\n[[played]]x\n",
      "[[ played ]]\npath = \"/g/a.nes\"\nat = 1\n",
      "pathx = 1\n",
      "at = 1\n[[played]]\npath = \"/g/a.nes\"\nat = 1\n",
      "[[played]]\npath = \"/g/\xff.nes\"\nat = 1\n",
      "\xef\xbb\xbf[[played]]\npath = \"/g/a.nes\"\nat = 1\n",
      "played = []\n",
      "[[played]]\npath = \"/g/a.nes\"\nat = 1\n[played.x]\n",
  };
  for (const std::string& text : cases) {
    const base::Result<std::vector<Played>> own = recent_from_text(text), library = recent_from_toml(text);
    ASSERT_EQ(own.has_value(), library.has_value()) << text << (own ? library.error().full() : own.error().full());
    if (own) {
      EXPECT_EQ(*own, *library) << text;
    } else {
      EXPECT_EQ(own.error().full(), library.error().full()) << text;
    }
  }
}

TEST(RecentGames, EncodedListReadsBack) {
  const fs::path dir = scratch("recent-round");
  write_text(dir / "q\"uote.nes", "x");
  write_text(dir / "plain.nes", "x");
  const std::vector<Played> list{{dir / "q\"uote.nes", 20}, {dir / "plain.nes", 10}};
  write_text(dir / "recent.toml", encode_recent(list));
  EXPECT_EQ(read_recent(dir / "recent.toml"), list);
  // A path TOML cannot hold is left out; the rest is still written.
  write_text(dir / "recent.toml", encode_recent({{fs::path("/bad\xff.nes"), 30}, list[0], list[1]}));
  EXPECT_EQ(read_recent(dir / "recent.toml"), list);
}

TEST(StartGame, MissingRomLeavesTheAppAsItWas) {
  const fs::path dir = scratch("start-missing");
  App app = quiet_app(dir);
  base::Result<void> r = start_game(app, dir / "nope.nes", true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(app.session);
  EXPECT_EQ(app.screen, Screen::Library);
  EXPECT_TRUE(app.recent.empty());
  EXPECT_FALSE(fs::exists(*app.recent_path));
}

TEST(StartGame, CarriesSettingsAndRecordsTheRecentList) {
  const fs::path rom = showcase_copy("start-settings");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  app.settings.autosave_frames = 17;
  app.settings.four_score = true;
  app.settings.run_ahead = 1;
  app.settings.rewind_seconds = 0;
  app.plain_title_shown = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, true));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.screen, Screen::Game);
  EXPECT_FALSE(app.plain_title_shown);
  EXPECT_EQ(app.session->autosave_interval, 17u);
  EXPECT_TRUE(app.session->four_score);
  EXPECT_EQ(app.session->run_ahead, 1);
  EXPECT_EQ(app.session->rewind_history.capacity, 0u);
  EXPECT_EQ(read_recent(*app.recent_path), std::vector<Played>{app.recent.front()});
}

// A recent-games list that cannot be saved is said on the game picture as
// well as on standard error; the game starts all the same.
TEST(StartGame, ARecentListThatCannotBeSavedIsSaidOnThePicture) {
  const fs::path rom = showcase_copy("start-recent-unsaved");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  write_text(rom.parent_path() / "blocked", "a file where the folder should be");
  app.recent_path = rom.parent_path() / "blocked" / "recent.toml";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_game(app, rom, true));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("recent games: " + app.recent_path->string() + ": ")) << err;
  ASSERT_TRUE(app.session && !app.session->notices.empty());
  EXPECT_EQ(app.session->notices.front().text, "RECENT GAMES NOT SAVED");
  EXPECT_EQ(app.library_screen.recent, std::vector<fs::path>{rom}) << "the list in memory has the game";
}

// The game just started leads recent.toml whatever the stored times say: a
// clock set back, or entries stamped in the future, used to sort it below
// the thirty kept, and out of the file.
TEST(StartGame, TheGameJustStartedLeadsRecentGamesWhateverTheClock) {
  const fs::path rom = showcase_copy("start-recent-clock");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  const int64_t ahead =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      365 * 86400;
  std::vector<Played> stamped;
  for (int i = 0; i < 30; ++i) {
    const fs::path game = rom.parent_path() / ("later" + std::to_string(i) + ".nes");
    write_text(game, "x");
    stamped.push_back({game, ahead - i});
  }
  fs::create_directories(app.recent_path->parent_path());
  write_text(*app.recent_path, encode_recent(stamped));
  app.recent = read_recent(*app.recent_path);
  app.recent_baseline = app.recent;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, true));
  testing::internal::GetCapturedStdout();
  const base::Result<std::vector<Played>> saved = recent_from_text(slurp(*app.recent_path));
  ASSERT_TRUE(saved) << saved.error().full();
  ASSERT_EQ(saved->size(), 30u);
  EXPECT_EQ(saved->front().path, rom);
  EXPECT_EQ(saved->at(1), stamped[0]);
  EXPECT_EQ(saved->back(), stamped[28]);
  EXPECT_EQ(app.recent, *saved);
  EXPECT_EQ(app.library_screen.recent.front(), rom);
}

// Starting a game while another runs ends the old one properly: its
// battery RAM reaches its save file.
TEST(StartGame, ReplacingARunningGameEndsIt) {
  const fs::path first = showcase_copy("start-replace", "first.nes");
  if (first.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  const fs::path second = first.parent_path() / "second.nes";
  fs::copy_file(first, second);
  App app = quiet_app(first.parent_path());
  app.settings.autosave_frames = 1'000'000;  // no autosave: only the ending writes
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, first, true));
  Session& s = *app.session;
  s.nes.bus.controllers.pads[0] = 0x01;  // A held: the game stores it in battery RAM
  for (int i = 0; i < 5; ++i) run_frame(s);
  EXPECT_FALSE(fs::exists(first.parent_path() / "first.sav"));
  ASSERT_TRUE(start_game(app, second, true));
  testing::internal::GetCapturedStdout();
  const std::string sav = slurp(first.parent_path() / "first.sav");
  ASSERT_EQ(sav.size(), 8192u);
  EXPECT_EQ(static_cast<uint8_t>(sav[0]), 0x80);
  EXPECT_EQ(app.session->rom_path, second);
  EXPECT_EQ(app.recent.front().path, second);
  EXPECT_EQ(app.recent.size(), 2u);
}

// The game that runs started again (Play on the library while it still
// runs): the running one ends first, so the new one reads the battery save
// and the resume point that end wrote, through the writer thread as in the
// program, not the files from before it.
TEST(StartGame, TheRunningGameStartedAgainReadsWhatItsEndWrote) {
  const fs::path rom = showcase_copy("start-same-again");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  app.writer = std::make_shared<trellis::CompanionWriter>();
  app.settings.autosave_frames = 1'000'000;  // no autosave: only the ending writes
  app.settings.resume = ResumeMode::Ask;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, true));
  Session& s = *app.session;
  s.nes.bus.controllers.pads[0] = 0x01;  // A held: the game stores it in battery RAM
  for (int i = 0; i < 5; ++i) run_frame(s);
  const std::vector<uint8_t> ram = s.nes.bus.board->board().prg_ram;
  ASSERT_NE(ram, std::vector<uint8_t>(ram.size(), 0));
  ASSERT_TRUE(start_game(app, rom, true));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.session->nes.bus.board->board().prg_ram, ram) << "the battery save its end wrote";
  EXPECT_TRUE(app.session->resume_offer) << "the resume point its end wrote";
}

TEST(CloseGame, WritesTheBatteryAndReturnsToTheLibrary) {
  const fs::path rom = showcase_copy("close");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  app.settings.autosave_frames = 1'000'000;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, true));
  app.session->nes.bus.controllers.pads[0] = 0x01;
  for (int i = 0; i < 8; ++i) run_frame(*app.session);
  app.plain_title_shown = true;
  close_game(app);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app.session);
  EXPECT_EQ(app.screen, Screen::Library);
  EXPECT_FALSE(app.plain_title_shown);
  EXPECT_EQ(static_cast<uint8_t>(slurp(rom.parent_path() / "showcase.sav")[0]), 0x80);
}

// Back on the library after QUIT, the game just played is selected and
// its LAST STATE (and with it the Resume button) is read again on the next
// frame, whatever was selected or read before the game started.
TEST(CloseGame, SelectsTheGameAndReadsItsLastStateAgain) {
  const fs::path rom = showcase_copy("close-select");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  struct Case {
    const char* name;
    fs::path selected;  // before the game started, with a card read for it
  };
  for (const Case& c : {Case{"another game", "/g/other.nes"}, Case{"the same game", rom}}) {
    SCOPED_TRACE(c.name);
    fs::remove(rom.parent_path() / "showcase.s2.state");
    App app = quiet_app(rom.parent_path());
    trellis::LibraryEntry entry;
    entry.path = rom;
    entry.title = "Showcase";
    trellis::LibraryEntry other;
    other.path = "/g/other.nes";
    other.title = "Other";
    app.library.entries = {entry, other};
    const auto before = std::chrono::steady_clock::now();
    LibraryScreen& screen = app.library_screen;
    screen.select_path(c.selected, before);
    screen.refresh_last_state(c.selected, std::nullopt);
    ASSERT_TRUE(screen.card);
    ASSERT_FALSE(screen.card->has_state);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(start_game(app, rom, false));
    for (int i = 0; i < 4; ++i) run_frame(*app.session);
    const uint64_t frames = app.session->nes.frame_count();
    capture_state(*app.session, 2, SlotSaveTold::Line);
    ASSERT_TRUE(app.session->slot_list[1]);
    close_game(app);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(screen.selected, rom);
    EXPECT_TRUE(screen.auto_selected);
    EXPECT_FALSE(screen.card);
    // The next library frame reads the card without waiting for the
    // selection to rest.
    library_input(screen, app.library, FrameInput{}, std::chrono::steady_clock::now());
    ASSERT_TRUE(screen.card);
    EXPECT_EQ(screen.card->path, rom);
    EXPECT_TRUE(screen.card->has_state);
    EXPECT_EQ(screen.card->frames, frames);
  }
}

}  // namespace
}  // namespace larkspire::app_start_test

namespace larkspire::app_start_test {
namespace {

// Ending a game that ran writes the resume point; the next start offers it
// paused, and a game closed without answering keeps it as it was.
TEST(ResumePoint, WrittenAtTheEndAndOfferedAtTheNextStart) {
  const fs::path rom = showcase_copy("resume");
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  App app = quiet_app(rom.parent_path());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, true));
  EXPECT_FALSE(app.session->resume_offer);
  for (int i = 0; i < 10; ++i) run_frame(*app.session);
  close_game(app);
  const fs::path point = rom.parent_path() / "showcase.s9.state";
  ASSERT_TRUE(fs::exists(point));
  const auto written = fs::last_write_time(point);

  ASSERT_TRUE(start_game(app, rom, true));
  EXPECT_TRUE(app.session->paused);
  ASSERT_TRUE(app.session->resume_offer);
  EXPECT_EQ(app.session->resume_offer->size(), 61440u);
  close_game(app);
  EXPECT_EQ(fs::last_write_time(point), written);

  // Without resuming (--no-resume), nothing is offered.
  ASSERT_TRUE(start_game(app, rom, false));
  EXPECT_FALSE(app.session->resume_offer);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace larkspire::app_start_test
