// The files a game keeps beside its ROM, played through the application's
// own start, frames, saves and end: every ROM name gets files of its own
// (names with "\", names that are not UTF-8, long names), the ROM itself is
// never taken for one of them, and a link at one of their names is kept as
// it is: never followed, never replaced, and said on the picture.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/start_game.h"
#include "app_test_support.h"
#include "base/test_files.h"
#include "cheats/game_cheats.h"
#include "prefs/write_atomic.h"
#include "session/commands.h"
#include "slots/companion_writer.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire::app_companion_files_test {
namespace {

namespace fs = std::filesystem;
using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

fs::path showcase() { return fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes"; }

#define SKIP_WITHOUT_SHOWCASE() \
  if (!fs::exists(showcase())) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)"

// What a game's run printed.
struct Printed {
  std::string out;
  std::string err;
};

// Plays a game as a player does: starts it (resume point offered), holds
// the pad byte for a few frames (the game keeps it in battery RAM), adds a
// cheat through the cheat list's save, saves slot 1 with the save-state key
// and quits. The battery save and the slots are written by the writer
// thread, as in the program.
struct Play {
  App app = test::quiet_app();
  Printed printed;
  std::optional<std::string> cheats_message;
  bool capturing = false;

  Play() { app.writer = std::make_shared<trellis::CompanionWriter>(); }
  Play(const Play&) = delete;
  Play& operator=(const Play&) = delete;
  // A test that stops half-way still ends the capture.
  ~Play() {
    if (capturing) take();
  }

  bool start(const fs::path& rom) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    capturing = true;
    const bool started = start_game(app, rom, true).has_value();
    if (!started) take();
    return started;
  }
  void play(uint8_t pad, const std::string& cheat) {
    Session& s = *app.session;
    s.resume_offer.reset();
    s.paused = false;
    s.nes.bus.controllers.pads[0] = pad;
    for (int i = 0; i < 6; ++i) run_frame(s);
    add_cheat(s.cheat_rows, cheat, "");
    cheats_message = store_cheats_file(s.cheats_path, s.cheat_rows, s.cheats_file, s.rom_path.native());
    capture_state(s, 1, SlotSaveTold::Toast);
  }
  void quit() {
    close_game(app);
    take();
  }
  void take() {
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    capturing = false;
  }
};

// The names of every file in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> companions(const std::string& stem, bool cheats) {
  std::vector<std::string> out{stem + ".s1.png", stem + ".s1.state", stem + ".s9.png", stem + ".s9.state",
                               stem + ".sav"};
  if (cheats) out.push_back(stem + ".cheats.toml");
  return out;
}

// Two games whose names differ only where a careless conversion would make
// them one: each keeps its own battery save, slots, resume point and cheats,
// and finds them again when played once more. Without `cheats` the cheats
// file's name is too long for the system: the list is not saved, and said.
void expect_apart(const std::string& first, const std::string& second, bool cheats = true) {
  TempDir dir;
  const fs::path a = dir.path / (first + ".nes");
  const fs::path b = dir.path / (second + ".nes");
  fs::copy_file(showcase(), a);
  fs::copy_file(showcase(), b);

  Play one;
  ASSERT_TRUE(one.start(a)) << one.printed.err;
  one.play(0x01, "SXIOPO");
  one.quit();
  EXPECT_NE(one.printed.out.find("SAVED TO SLOT 1\n"), std::string::npos) << one.printed.err;
  EXPECT_EQ(one.cheats_message, cheats ? std::nullopt : std::optional<std::string>("CHEATS NOT SAVED"))
      << one.printed.err;

  // The second game finds nothing of the first's.
  Play two;
  ASSERT_TRUE(two.start(b)) << two.printed.err;
  EXPECT_EQ(two.printed.out.find("loaded save"), std::string::npos);
  EXPECT_FALSE(two.app.session->resume_offer);
  EXPECT_TRUE(two.app.session->cheat_rows.empty());
  EXPECT_FALSE(trellis::newest_slot(two.app.session->slot_list));
  two.play(0x02, "AAAAAA");
  two.quit();

  std::vector<std::string> want = companions(first, cheats);
  for (const std::string& n : companions(second, cheats)) want.push_back(n);
  want.push_back(a.filename().native());
  want.push_back(b.filename().native());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path), want);
  EXPECT_EQ(read_file(dir.path / (first + ".sav")).substr(0, 1), "\x80");
  EXPECT_EQ(read_file(dir.path / (second + ".sav")).substr(0, 1), "\x40");

  // Played again, the first game has all of its own back.
  Play again;
  ASSERT_TRUE(again.start(a)) << again.printed.err;
  Session& s = *again.app.session;
  EXPECT_EQ(s.nes.bus.board->board().prg_ram[0], 0x80);
  EXPECT_TRUE(s.resume_offer);
  if (cheats) {
    ASSERT_EQ(s.cheat_rows.size(), 1u);
    EXPECT_EQ(s.cheat_rows[0].code, "SXIOPO");
  }
  ASSERT_TRUE(s.slot_list[0]);
  EXPECT_EQ(s.slot_list[0]->problem, std::nullopt);
  EXPECT_TRUE(apply_loaded_state(s, 1));
  again.quit();
  EXPECT_NE(again.printed.out.find("loaded save " + (dir.path / (first + ".sav")).string() + "\n"), std::string::npos)
      << again.printed.out;
}

TEST(CompanionNames, EveryRomNameKeepsFilesOfItsOwn) {
  SKIP_WITHOUT_SHOWCASE();
  struct Case {
    const char* name;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      // Archives from other systems unpack to such names; they used to
      // share "zelda.sav".
      {"backslash", "USA\\zelda", "EUR\\zelda"},
      // Both used to become "caf\uFFFD.*".
      {"not UTF-8", "caf\xe9", "caf\xe8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_apart(c.first, c.second);
  }
}

// A ROM name of 250 bytes: its battery save, slot and resume point all fit
// the system's limit of 255, so they must be written and read back. Its
// cheats file's name (258 bytes) cannot exist.
TEST(CompanionNames, ALongRomNameKeepsItsFiles) {
  SKIP_WITHOUT_SHOWCASE();
  expect_apart(std::string(246, 'a'), std::string(246, 'b'), false);
}

// What a companion's name may hold instead of a file of its own, made in
// the game's folder: `rom` is the game, `at` the companion's name.
using Plant = std::function<void(const fs::path& rom, const fs::path& at)>;

// One file beside the ROM and what the player is told when something else
// stands at its name.
struct Companion {
  const char* name;
  const char* file;  // beside "game.nes"
  // The notice on the picture (a toast, the slot save's text or the cheat
  // list's message) for a link and for the ROM itself.
  const char* link_notice;
  const char* rom_notice;
  // What standard error says: {at} is the companion's path, {why} the
  // reason (a link not followed when read, kept when written; the ROM).
  const char* said;
  bool said_when_written;
};

const Companion kCompanions[] = {
    {"battery save", "game.sav", ".SAV IS A LINK: AUTOSAVE OFF", ".SAV IS THE ROM: AUTOSAVE OFF",
     "warning: reading save {at}: {why}; it is kept and not written over this run\n", false},
    {"slot", "game.s1.state", "SLOT 1 IS A LINK: NOT SAVED", "SLOT 1 IS THE ROM: NOT SAVED", "warning: {at}: {why}\n",
     false},
    {"resume point", "game.s9.state", "RESUME POINT IS A LINK: NOT SAVED", "RESUME POINT IS THE ROM: NOT SAVED",
     "resume: {at}: {why}; it is kept", false},
    {"cheats file", "game.cheats.toml", "CHEATS FILE IS A LINK: NOT USED", "CHEATS FILE IS THE ROM: NOT USED",
     "warning: {at}: {why}; it is kept and not written over this run\n", false},
    {"slot picture", "game.s1.png", "SAVED TO SLOT 1, PICTURE IS A LINK", "SAVED TO SLOT 1, PICTURE IS THE ROM",
     "warning: slot picture {at}: writing {at}: {why}\n", true},
};

std::string said(const Companion& c, const fs::path& at, std::string_view why) {
  return fmt::format(fmt::runtime(c.said), fmt::arg("at", at.string()), fmt::arg("why", why));
}

std::string_view link_reason(const Companion& c) {
  return c.said_when_written ? trellis::kLinkKept : trellis::kLinkNotFollowed;
}

// Everything the player was shown of one game's run: toasts (the slot
// save's among them) and the cheat list's message.
std::string notices(const Play& p) {
  std::string out = p.printed.out;
  if (p.cheats_message) out += "\n" + *p.cheats_message;
  return out;
}

// A link in a companion's place, to a private file or to nothing, planted
// before a game is played once: the link stays as it was, what it points at
// too, no copy of it appears, and the player is told on the picture and on
// standard error. A battery save kept so turns autosave off.
TEST(CompanionLinks, ALinkBesideTheRomIsKeptAndSaid) {
  SKIP_WITHOUT_SHOWCASE();
  struct Target {
    const char* name;
    bool exists;
  };
  // One row; a failed assertion ends only its own row.
  auto row = [](const Target& target, const Companion& c) {
    TempDir dir;
    fs::create_directories(dir.path / "roms");
    fs::create_directories(dir.path / "home" / ".ssh");
    const fs::path rom = dir.path / "roms" / "game.nes";
    fs::copy_file(showcase(), rom);
    const fs::path secret = dir.path / "home" / ".ssh" / "id_secret";
    const std::string secret_text = "PRIVATE KEY " + std::string(8200, 'k');
    if (target.exists) {
      write_file(secret, secret_text);
      fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path at = dir.path / "roms" / c.file;
    const fs::path link_text = "../home/.ssh/id_secret";
    fs::create_symlink(link_text, at);

    Play p;
    ASSERT_TRUE(p.start(rom)) << p.printed.err;
    const bool autosave_off = p.app.session->battery.unreadable.has_value();
    p.play(0x01, "SXIOPO");
    p.quit();

    if (fs::is_symlink(fs::symlink_status(at))) {
      EXPECT_EQ(fs::read_symlink(at), link_text);
    } else {
      ADD_FAILURE() << "the link was replaced";
    }
    if (target.exists) {
      EXPECT_EQ(read_file(secret), secret_text);
      EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_FALSE(fs::exists(secret));
    }
    // No file of the game holds any of it.
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "roms")) {
      if (fs::is_symlink(e.symlink_status()) || !e.is_regular_file()) continue;
      EXPECT_EQ(read_file(e.path()).find("PRIVATE KEY"), std::string::npos) << e.path();
    }
    EXPECT_NE(notices(p).find(c.link_notice), std::string::npos) << notices(p);
    EXPECT_NE(p.printed.err.find(said(c, at, link_reason(c))), std::string::npos) << p.printed.err;
    if (std::string(c.file) == "game.sav") {
      EXPECT_TRUE(autosave_off);
      EXPECT_EQ(p.printed.out.find("save written"), std::string::npos) << p.printed.out;
      EXPECT_EQ(p.printed.out.find("loaded save"), std::string::npos) << p.printed.out;
    } else {
      // The other files are untouched by it: the battery save is written.
      EXPECT_NE(p.printed.out.find("save written"), std::string::npos) << p.printed.out;
    }
  };
  for (const Target& target : {Target{"a private file", true}, Target{"nothing", false}}) {
    for (const Companion& c : kCompanions) {
      SCOPED_TRACE(std::string(c.name) + " linked to " + target.name);
      row(target, c);
    }
  }
}

// A companion the player made read-only (chmod a-w), to keep it from a game
// that would overwrite it: it is read as ever, but never replaced (its
// bytes and mode stay), and the player is told on the picture and on
// standard error. A battery save kept so turns autosave off; a slot kept so
// refuses the save.
TEST(CompanionReadOnly, AReadOnlyFileIsReadButKeptAndSaid) {
  SKIP_WITHOUT_SHOWCASE();
  struct Case {
    const char* name;
    const char* file;  // beside "game.nes"
    const char* notice;
    const char* said;  // {at}: the file
  };
  const Case cases[] = {
      {"battery save", "game.sav", ".SAV IS READ-ONLY: AUTOSAVE OFF",
       "warning: save {at}: read-only, kept as it is; it is loaded and not written over this run\n"},
      {"slot", "game.s1.state", "SLOT 1 IS READ-ONLY: NOT SAVED",
       "state save failed: writing {at}: read-only, kept as it is\n"},
      {"resume point", "game.s9.state", "RESUME POINT IS READ-ONLY: NOT SAVED",
       "resume: {at}: read-only, kept as it is; the game is not saved to it\n"},
      {"cheats file", "game.cheats.toml", "CHEATS FILE IS READ-ONLY: NOT SAVED",
       "warning: {at}: read-only, kept as it is; its cheats are used and it is not written over this run\n"},
      {"slot picture", "game.s1.png", "SAVED TO SLOT 1, PICTURE IS READ-ONLY",
       "warning: slot picture {at}: writing {at}: read-only, kept as it is\n"},
  };
  // One row; a failed assertion ends only its own row.
  auto row = [](const Case& c) {
    TempDir dir;
    const fs::path rom = dir.path / "game.nes";
    fs::copy_file(showcase(), rom);
    Play first;
    ASSERT_TRUE(first.start(rom)) << first.printed.err;
    first.play(0x01, "SXIOPO");
    first.quit();
    const fs::path at = dir.path / c.file;
    const std::string kept = read_file(at);
    ASSERT_FALSE(kept.empty()) << first.printed.err;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(at, read_only);

    Play p;
    ASSERT_TRUE(p.start(rom)) << p.printed.err;
    // What the first run left is all there to play from.
    const Session& s = *p.app.session;
    EXPECT_EQ(s.nes.bus.board->board().prg_ram[0], 0x80);
    EXPECT_EQ(s.cheat_rows, (std::vector<CheatRow>{{"SXIOPO", "", true}}));
    ASSERT_TRUE(s.slot_list[0]);
    EXPECT_EQ(s.slot_list[0]->problem, std::nullopt);
    EXPECT_TRUE(s.resume_offer);
    const bool autosave_off = s.battery.unreadable.has_value();
    p.play(0x02, "AAAAAA");
    p.quit();

    EXPECT_TRUE(read_file(at) == kept) << "written over";
    EXPECT_EQ(fs::symlink_status(at).permissions(), read_only);
    EXPECT_NE(notices(p).find(c.notice), std::string::npos) << notices(p);
    EXPECT_NE(p.printed.err.find(fmt::format(fmt::runtime(c.said), fmt::arg("at", at.string()))), std::string::npos)
        << p.printed.err;
    if (std::string(c.file) == "game.sav") {
      EXPECT_TRUE(autosave_off);
      EXPECT_EQ(p.printed.out.find("save written"), std::string::npos) << p.printed.out;
    } else {
      EXPECT_NE(p.printed.out.find("save written"), std::string::npos) << p.printed.out;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row(c);
  }
}

// The ROM itself at a companion's name: a ROM named as its own battery save
// (larkspire game.sav), or a hard link to it under a companion's name. It is
// never read as the companion nor written over, and the ROM still loads.
TEST(CompanionNames, TheRomIsNeverOneOfItsOwnFiles) {
  SKIP_WITHOUT_SHOWCASE();
  struct Case {
    const char* name;
    const char* rom;        // the game's file name
    const Companion* kind;  // the companion it stands as
    bool hard_link;         // a second name for the ROM; else the ROM's own name
  };
  const Case cases[] = {
      {"a ROM named game.sav", "game.sav", &kCompanions[0], false},
      {"the battery save a hard link", "game.nes", &kCompanions[0], true},
      {"slot 1 a hard link", "game.nes", &kCompanions[1], true},
      {"the resume point a hard link", "game.nes", &kCompanions[2], true},
      {"the cheats file a hard link", "game.nes", &kCompanions[3], true},
      {"slot 1's picture a hard link", "game.nes", &kCompanions[4], true},
  };
  // One row; a failed assertion ends only its own row.
  auto row = [](const Case& c) {
    TempDir dir;
    const fs::path rom = dir.path / c.rom;
    fs::copy_file(showcase(), rom);
    const fs::path at = dir.path / c.kind->file;
    if (c.hard_link) fs::create_hard_link(rom, at);
    const std::string image = read_file(rom);
    struct stat before {};
    ASSERT_EQ(::stat(rom.c_str(), &before), 0);

    Play p;
    ASSERT_TRUE(p.start(rom)) << p.printed.err;
    p.play(0x01, "SXIOPO");
    p.quit();

    EXPECT_EQ(read_file(rom), image);
    struct stat after {};
    ASSERT_EQ(::stat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the companion's name no longer names the ROM";
    EXPECT_TRUE(nes::Nes::from_path(rom.string())) << "the ROM no longer loads";
    EXPECT_NE(notices(p).find(c.kind->rom_notice), std::string::npos) << notices(p);
    EXPECT_NE(p.printed.err.find(said(*c.kind, at, trellis::kIsTheRom)), std::string::npos) << p.printed.err;
    if (c.kind == &kCompanions[0]) {
      EXPECT_EQ(p.printed.out.find("loaded save"), std::string::npos) << p.printed.out;
      EXPECT_EQ(p.printed.out.find("save written"), std::string::npos) << p.printed.out;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row(c);
  }
}

}  // namespace
}  // namespace larkspire::app_companion_files_test
