// The program's files end to end, as a player meets them: the real binary
// in a real X server, its window read back. A battery save that cannot be
// written or read is said on the game picture; settings and recent games
// that cannot be used are kept, and never stop the program from starting;
// a remembered window size larger than the screen is cut to it; the game's
// files beside its ROM never read or write through a planted link nor over
// the ROM itself; a game started by a relative path is kept by its whole
// path, and one on a drive that is away by its place, through the links of
// a dotfiles folder; a run that changes nothing writes no settings.
#include "x_harness.h"

#include <algorithm>
#include <cstdlib>

#include "core/nes.h"
#include "pixels/display_palette.h"
#include "slots/slot_files.h"

namespace larkspire::app_files_e2e_test {
namespace {

using namespace xtest;

// The toast's panel sits at the picture's bottom (rows 205 to 223 of the
// 256x240 picture, three times enlarged at (256, 40) in a 1280x800 window);
// a dot of its left edge column, inside the panel for any text of 20 or more
// characters.
constexpr uint32_t kToastX = 256 + 3 * 60;
constexpr uint32_t kToastY = 40 + 3 * 214;

class AppFilesTest : public XProgramTest {
 protected:
  // Waits for a toast panel over the game's backdrop. A toast lasts a
  // second and a half, so the window is read with one quick request per
  // look; the picture is kept to look at when LARKSPIRE_E2E_PICTURES names
  // a folder.
  bool wait_toast(Window w, const std::string& picture) {
    const uint32_t not_toast[] = {colour(0x21), colour(0x16), colour(0x1A), 0x000000, 0x141414};
    XImage* seen = nullptr;
    wait_for([&] {
      XImage* dot = XGetImage(x_.x, w, kToastX, kToastY, 1, 1, AllPlanes, ZPixmap);
      if (!dot) return false;
      const uint32_t rgb = XGetPixel(dot, 0, 0) & 0xFFFFFF;
      XDestroyImage(dot);
      if (std::find(std::begin(not_toast), std::end(not_toast), rgb) != std::end(not_toast)) return false;
      seen = XGetImage(x_.x, w, 0, 0, 1280, 800, AllPlanes, ZPixmap);
      return true;
    });
    if (!seen) return false;
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) {
      Grab g;
      g.width = 1280;
      g.height = 800;
      g.px.resize(1280 * 800);
      for (uint32_t y = 0; y < 800; ++y)
        for (uint32_t x = 0; x < 1280; ++x) g.px[y * 1280 + x] = XGetPixel(seen, x, y) & 0xFFFFFF;
      write_png(g, fs::path(dir) / picture);
    }
    XDestroyImage(seen);
    return true;
  }
  // The program's window as soon as it is shown: asked of the X server
  // directly, since a toast of the game's start lasts only a second and a
  // half (only our program draws on this server).
  std::optional<Window> first_window() {
    std::optional<Window> found;
    wait_for([&] {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(x_.x, DefaultRootWindow(x_.x), &root, &parent, &children, &n)) return false;
      for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x_.x, children[i], &a) && a.map_state == IsViewable && a.width == 1280)
          found = children[i];
      }
      if (children) XFree(children);
      return found.has_value();
    });
    return found;
  }
  // A held, until the game shows it, then released: the game writes its
  // battery RAM.
  void press_a(Window w) {
    xdotool({"windowfocus", "--sync", std::to_string(w)});
    xdotool({"keydown", "z"});
    EXPECT_TRUE(wait_pixel(w, 640, 400, colour(0x16)));
    xdotool({"keyup", "z"});
    EXPECT_TRUE(wait_pixel(w, 640, 400, colour(0x21)));
  }
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// A player whose saves cannot be written (here a folder stands at the
// save's name) sees it on the game picture, once per failing streak;
// standard error says it once, then how many more tries failed.
TEST_F(AppFilesTest, ASaveThatKeepsFailingIsShownOnThePicture) {
  fs::create_directory(dir_ / "games" / "showcase.sav");
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, 640, 400, colour(0x21))) << slurp(run.err);
  press_a(*w);
  EXPECT_TRUE(wait_toast(*w, "e2e-save-failed.png")) << slurp(run.out);
  press_a(*w);
  // The end's battery save fails too: the run fails once the rest is done.
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.exited(20s)) << slurp(run.err);
  EXPECT_EQ(run.code, 2) << slurp(run.err);
  const std::string out = slurp(run.out);
  EXPECT_EQ(count_of(out, "BATTERY SAVE FAILED: Is a directory\n"), 1u) << out;
  const std::string err = slurp(run.err);
  EXPECT_EQ(count_of(err, "save failed: "), 1u) << err;
  EXPECT_EQ(count_of(err, " more time"), 1u) << err;
  EXPECT_NE(err.find(": " + (dir_ / "games" / "showcase.sav").string() + ": Is a directory\n"), std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_directory(dir_ / "games" / "showcase.sav"));
}

// A battery save the program cannot read (here larger than any battery RAM)
// holds progress it must not lose: the picture says so at the start, and
// nothing is written over it.
TEST_F(AppFilesTest, AnUnreadableSaveIsKeptAndShownOnThePicture) {
  const fs::path sav = dir_ / "games" / "showcase.sav";
  std::ofstream(sav) << "progress";
  fs::resize_file(sav, 1ull << 30);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = first_window();
  ASSERT_TRUE(w) << slurp(run.err);
  EXPECT_TRUE(wait_toast(*w, "e2e-save-unreadable.png")) << slurp(run.out);
  press_a(*w);
  std::this_thread::sleep_for(1500ms);  // past the autosave interval
  const std::string out = stop(run);
  EXPECT_NE(out.find("CAN'T READ .SAV: AUTOSAVE OFF\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("save written"), std::string::npos) << out;
  EXPECT_NE(slurp(run.err).find("warning: reading save " + sav.string() + ": larger than 16777216 bytes"),
            std::string::npos)
      << slurp(run.err);
  EXPECT_EQ(fs::file_size(sav), 1ull << 30);
  std::ifstream in(sav);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "progress");
}

// settings.toml and recent.toml that are there but cannot be used never
// stop the program from starting, and are kept: as ".bad" when they could be
// read, else left as they are (a FIFO in recent.toml's place used to hang
// the start for good).
TEST_F(AppFilesTest, SettingsAndRecentGamesThatCannotBeUsedAreKept) {
  const std::string deep = "a" + [] {
    std::string s;
    for (int i = 0; i < 60000; ++i) s += ".a";
    return s;
  }() + " = 1\n";
  struct Case {
    const char* name;
    const char* file;  // under the config or data folder
    std::string text;  // empty: a FIFO
  };
  const Case cases[] = {
      {"settings.toml a FIFO", "config/larkspire/settings.toml", ""},
      {"settings.toml with a byte not UTF-8", "config/larkspire/settings.toml", "volume = 3\nfilter = \"\xff\"\n"},
      {"settings.toml with a key of 60,000 parts", "config/larkspire/settings.toml", deep},
      {"recent.toml a FIFO", "data/larkspire/recent.toml", ""},
      {"recent.toml with a key of 60,000 parts", "data/larkspire/recent.toml", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / c.file;
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "data");
    fs::create_directories(file.parent_path());
    if (c.text.empty()) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::ofstream(file, std::ios::binary) << c.text;
    }
    ProgramRun run;
    launch(run, {rom_.string(), "--no-resume"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << "the program did not start: " << slurp(run.err);
    ASSERT_TRUE(wait_pixel(*w, 640, 400, colour(0x21))) << slurp(run.err);
    stop(run);
    const std::string err = slurp(run.err);
    EXPECT_NE(err.find("warning: "), std::string::npos) << err;
    if (c.text.empty()) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
    } else {
      EXPECT_EQ(slurp(file.string() + ".bad"), c.text);
    }
  }
}

// A remembered window size no display can show (16384x16384 took 4 GB and
// ran at 0.02 fps) is cut to the largest display's usable area.
TEST_F(AppFilesTest, ARememberedWindowLargerThanTheScreenIsCutToIt) {
  fs::create_directories(dir_ / "config" / "larkspire");
  std::ofstream(dir_ / "config" / "larkspire" / "settings.toml") << "window = [16384, 16384]\n";
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  std::optional<Grab> g;
  ASSERT_TRUE(wait_for([&] { return (g = grab(*w)) && g->width > 0; }));
  EXPECT_LE(g->width, 1600u);
  EXPECT_LE(g->height, 1000u);
  const std::string out = stop(run);
  EXPECT_NE(out.find("window: " + std::to_string(g->width) + "x" + std::to_string(g->height) + "\n"), std::string::npos)
      << out;
  EXPECT_NE(slurp(dir_ / "config" / "larkspire" / "settings.toml")
                .find("window = [" + std::to_string(g->width) + ", " + std::to_string(g->height) + "]"),
            std::string::npos);
}

// `larkspire game.sav` on a real game image of that name: the battery
// save's name is the game's own. The game is neither loaded as its save nor
// written over by it (it was, and then no longer loaded); the picture says
// why nothing is saved.
TEST_F(AppFilesTest, ARomNamedAsItsOwnSaveIsNeverWrittenOver) {
  const fs::path rom = dir_ / "games" / "game.sav";
  fs::rename(rom_, rom);
  const std::string image = slurp(rom);
  ProgramRun run;
  launch(run, {rom.string()});
  const std::optional<Window> w = first_window();
  ASSERT_TRUE(w) << slurp(run.err);
  EXPECT_TRUE(wait_toast(*w, "e2e-rom-as-save.png")) << slurp(run.out);
  press_a(*w);
  std::this_thread::sleep_for(1500ms);  // past the autosave interval
  const std::string out = stop(run);
  EXPECT_NE(out.find(".SAV IS THE ROM: AUTOSAVE OFF\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("loaded save"), std::string::npos) << out;
  EXPECT_EQ(out.find("save written"), std::string::npos) << out;
  EXPECT_NE(slurp(run.err).find("warning: reading save " + rom.string() + ": the game's ROM file itself"),
            std::string::npos)
      << slurp(run.err);
  EXPECT_EQ(slurp(rom), image);
}

// `chmod a-w showcase.sav`, to keep a finished save from a game that would
// overwrite it: the game plays from it, the picture says autosave is off,
// and the file keeps its bytes and its mode (it used to be replaced by
// rename, and "save written" printed).
TEST_F(AppFilesTest, AReadOnlySaveIsKeptAndShownOnThePicture) {
  const fs::path sav = dir_ / "games" / "showcase.sav";
  const std::string kept(8192, '\x42');
  std::ofstream(sav, std::ios::binary) << kept;
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(sav, read_only);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = first_window();
  ASSERT_TRUE(w) << slurp(run.err);
  EXPECT_TRUE(wait_toast(*w, "e2e-save-read-only.png")) << slurp(run.out);
  press_a(*w);
  std::this_thread::sleep_for(1500ms);  // past the autosave interval
  const std::string out = stop(run);
  EXPECT_NE(out.find("loaded save " + sav.string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(".SAV IS READ-ONLY: AUTOSAVE OFF\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("save written"), std::string::npos) << out;
  EXPECT_NE(slurp(run.err).find("warning: save " + sav.string() + ": read-only, kept as it is"), std::string::npos)
      << slurp(run.err);
  EXPECT_EQ(slurp(sav), kept);
  EXPECT_EQ(fs::symlink_status(sav).permissions(), read_only);
}

// A notice of the game's start waits for the resume prompt: answered long
// after a toast would have run out, the picture still says that the battery
// save is a link and autosave is off.
TEST_F(AppFilesTest, AStartNoticeIsShownOnceTheResumePromptIsAnswered) {
  {
    base::Result<nes::Nes> nes = nes::Nes::from_path(rom_.string());
    ASSERT_TRUE(nes) << nes.error().full();
    for (int i = 0; i < 3; ++i) nes->step_frame();
    ASSERT_TRUE(save_slot(*nes, rom_.string(), 9, 1));
  }
  std::ofstream(dir_ / "elsewhere.sav", std::ios::binary) << std::string(8192, '\0');
  fs::create_symlink(dir_ / "elsewhere.sav", dir_ / "games" / "showcase.sav");
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  // The prompt's panel over the dimmed picture.
  ASSERT_TRUE(wait_pixel(*w, 256 + 3 * 215, 40 + 3 * 130, colour(1536))) << slurp(run.err);
  std::this_thread::sleep_for(3s);
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"key", "x"});  // B: start over
  ASSERT_TRUE(wait_pixel(*w, 640, 400, colour(0x21))) << slurp(run.err);
  EXPECT_TRUE(wait_toast(*w, "e2e-notice-after-prompt.png")) << slurp(run.out);
  const std::string out = stop(run);
  EXPECT_NE(out.find(".SAV IS A LINK: AUTOSAVE OFF\n"), std::string::npos) << out;
}

// A link planted in the game's folder at the battery save's name, to a
// private file: played once, the link and the file are as they were, and no
// file of the game holds the secret (the save and the resume point did,
// readable by whoever planted the link).
TEST_F(AppFilesTest, ALinkPlantedAtTheSaveLeaksNothing) {
  fs::create_directories(dir_ / "home" / ".ssh");
  const fs::path secret = dir_ / "home" / ".ssh" / "id_secret";
  const std::string key = "-----PRIVATE KEY-----" + std::string(8000, 'k');
  std::ofstream(secret, std::ios::binary) << key;
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path sav = dir_ / "games" / "showcase.sav";
  fs::create_symlink("../home/.ssh/id_secret", sav);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = first_window();
  ASSERT_TRUE(w) << slurp(run.err);
  EXPECT_TRUE(wait_toast(*w, "e2e-save-link.png")) << slurp(run.out);
  press_a(*w);
  std::this_thread::sleep_for(1500ms);  // past the autosave interval
  const std::string out = stop(run);
  EXPECT_NE(out.find(".SAV IS A LINK: AUTOSAVE OFF\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("save written"), std::string::npos) << out;
  EXPECT_NE(slurp(run.err).find("warning: reading save " + sav.string() + ": a link, not followed"), std::string::npos)
      << slurp(run.err);
  if (fs::is_symlink(fs::symlink_status(sav))) {
    EXPECT_EQ(fs::read_symlink(sav), "../home/.ssh/id_secret");
  } else {
    ADD_FAILURE() << "the link was replaced";
  }
  EXPECT_EQ(slurp(secret), key);
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(fs::exists(dir_ / "games" / "showcase.s9.state")) << "the resume point is still written";
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "games")) {
    if (!fs::is_regular_file(e.symlink_status())) continue;
    EXPECT_EQ(slurp(e.path()).find("PRIVATE KEY"), std::string::npos) << e.path();
  }
}

// `cd games && larkspire showcase.nes`: the game is kept in the recent
// games by its whole path, so a later start from another folder keeps it
// (it used to be stored as "showcase.nes", and then dropped).
TEST_F(AppFilesTest, AGameStartedByARelativePathStaysInRecentGames) {
  fs::create_directories(dir_ / "more");
  const fs::path other = dir_ / "more" / "other.nes";
  fs::copy_file(rom_, other);
  {
    ProgramRun run;
    launch(run, {"showcase.nes", "--exit-after", "3", "--fullspeed"}, dir_ / "games");
    ended(run, 30s, "--exit-after 3");
  }
  const fs::path recent = dir_ / "data" / "larkspire" / "recent.toml";
  EXPECT_NE(slurp(recent).find("path = \"" + rom_.string() + "\""), std::string::npos) << slurp(recent);
  {
    ProgramRun run;
    launch(run, {other.string(), "--exit-after", "3", "--fullspeed"}, dir_);
    ended(run, 30s, "--exit-after 3");
  }
  const std::string text = slurp(recent);
  EXPECT_NE(text.find("path = \"" + other.string() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("path = \"" + rom_.string() + "\""), std::string::npos) << text;
}

// A player who keeps recent games and the library index in a dotfiles
// folder, linked in, plays a game from a USB drive and unplugs it, then
// plays another: both links are still links, and what they lead to holds
// both games, the one on the drive that is away after the one just played.
// The links used to become plain files, and the game away to leave recent
// games for good.
TEST_F(AppFilesTest, LinkedListsKeepAGameOnADriveThatIsAway) {
  const fs::path usb = dir_ / "usb";
  const fs::path away = usb / "away.nes";
  fs::create_directories(usb);
  fs::copy_file(rom_, away);
  const fs::path data = dir_ / "data" / "larkspire";
  const fs::path dotfiles = dir_ / "dotfiles";
  fs::create_directories(data);
  fs::create_directories(dotfiles);
  const char* const files[] = {"recent.toml", "index.toml"};
  for (const char* f : files) fs::create_symlink(fs::path("../../dotfiles") / f, data / f);
  for (const fs::path& game : {away, rom_}) {
    ProgramRun run;
    launch(run, {game.string(), "--exit-after", "3", "--fullspeed"});
    ended(run, 30s, "--exit-after 3");
    if (game == away) fs::rename(usb, dir_ / "unplugged");
  }
  for (const char* f : files) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::is_symlink(data / f));
    const std::string text = slurp(dotfiles / f);
    const auto at_away = text.find("path = \"" + away.string() + "\"");
    const auto at_played = text.find("path = \"" + rom_.string() + "\"");
    EXPECT_NE(at_away, std::string::npos) << text;
    EXPECT_NE(at_played, std::string::npos) << text;
    if (std::string_view(f) == "recent.toml") {
      EXPECT_LT(at_played, at_away) << text;
    }
  }
}

// A run that changes no setting leaves settings.toml as it is, byte for
// byte, the player's comments included: relative paths in it, made absolute
// for the run, used to count as a change and have the file rewritten at
// every quit.
TEST_F(AppFilesTest, ARunThatChangesNothingLeavesSettingsAsTheyAre) {
  const fs::path settings = dir_ / "config" / "larkspire" / "settings.toml";
  fs::create_directories(settings.parent_path());
  const std::string text =
      "# My settings: the games travel with this folder.\n"
      "library_folders = [\"games\"] # beside where I start it\n"
      "favourites = [\"games/showcase.nes\"]\n"
      "window = [1280, 800]\n";
  std::ofstream(settings, std::ios::binary) << text;
  ProgramRun run;
  launch(run, {"games/showcase.nes", "--exit-after", "3", "--fullspeed"}, dir_);
  const std::string out = ended(run, 30s, "--exit-after 3");
  EXPECT_NE(out.find("window: 1280x800\n"), std::string::npos) << out;
  EXPECT_EQ(slurp(settings), text);
}

}  // namespace
}  // namespace larkspire::app_files_e2e_test
