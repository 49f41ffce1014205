#include "slots/beside_rom.h"

#include "base/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "prefs/write_atomic.h"
#include "slots/slots.h"

namespace fs = std::filesystem;

namespace beside_rom_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

TEST(BesideRom, NamesComeFromTheRomNamesOwnBytes) {
  struct Case {
    std::string rom;
    std::string stem;
    std::string beside;  // beside_rom(rom, "x.sav")
  };
  const Case cases[] = {
      {"roms/Game.nes", "Game", "roms/x.sav"},
      {"roms/USA\\Game.nes", "USA\\Game", "roms/x.sav"},
      {"roms\\Game.nes", "roms\\Game", "x.sav"},
      {"roms/caf\xe9.nes", "caf\xe9", "roms/x.sav"},
      {"roms/caf\xe8.nes", "caf\xe8", "roms/x.sav"},
      {"Game.nes", "Game", "x.sav"},
      {"roms/", "roms", "x.sav"},
      {"", "game", "x.sav"},
      {"roms/..", "game", "roms/../x.sav"},
      {"/", "game", "/x.sav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    EXPECT_EQ(trellis::companion_stem(c.rom), c.stem);
    EXPECT_EQ(trellis::beside_rom(c.rom, "x.sav").native(), c.beside);
  }
}

// What may stand at a companion file's name, as seen by its reader and its
// writer: only a file of its own is read or replaced. A link (to a private
// file, or dangling) and the ROM itself (the same name, or a hard link) are
// kept as they are.
TEST(BesideRom, OnlyAFileOfItsOwnIsReadOrReplaced) {
  struct Case {
    const char* name;
    // Makes the thing at `file` beside the ROM `rom` (which holds "ROM").
    std::function<void(const fs::path& dir, const fs::path& rom, const fs::path& file)> make;
    const char* refused;  // nullptr: read and replaced
  };
  const Case cases[] = {
      {"a file", [](const fs::path&, const fs::path&, const fs::path& f) { write_file(f, "mine"); }, nullptr},
      {"a link to a private file",
       [](const fs::path& d, const fs::path&, const fs::path& f) {
         write_file(d / "secret", "secret");
         fs::permissions(d / "secret", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink("../secret", f);
       },
       "a link"},
      {"a dangling link", [](const fs::path&, const fs::path&, const fs::path& f) { fs::create_symlink("gone", f); },
       "a link"},
      {"a link to the ROM", [](const fs::path&, const fs::path& r, const fs::path& f) { fs::create_symlink(r, f); },
       "a link"},
      {"a hard link to the ROM",
       [](const fs::path&, const fs::path& r, const fs::path& f) { fs::create_hard_link(r, f); }, "rom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path rom = dir.path / "roms" / "game.nes";
    write_file(rom, "ROM");
    const fs::path file = dir.path / "roms" / "game.sav";
    c.make(dir.path, rom, file);
    const auto before = fs::symlink_status(file).type();
    const std::string link_before = fs::is_symlink(fs::symlink_status(file)) ? fs::read_symlink(file).string() : "";

    auto read = trellis::read_beside_rom(file, rom.native(), 1024);
    auto written = trellis::write_beside_rom(file, rom.native(), std::string_view("new"));
    if (!c.refused) {
      ASSERT_TRUE(read) << read.error().reason;
      EXPECT_EQ(*read, "mine");
      ASSERT_TRUE(written) << written.error().full();
      EXPECT_EQ(read_file(file), "new");
      continue;
    }
    const std::string_view why = c.refused == std::string_view("rom") ? trellis::kIsTheRom : trellis::kLinkNotFollowed;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, trellis::ReadError::Kind::Unreadable);
    EXPECT_EQ(read.error().reason, why);
    EXPECT_TRUE(trellis::kept_beside_rom(read.error().reason));
    ASSERT_FALSE(written);
    const std::string_view kept = c.refused == std::string_view("rom") ? trellis::kIsTheRom : trellis::kLinkKept;
    EXPECT_EQ(written.error().full(), "writing " + file.string() + ": " + std::string(kept));
    EXPECT_TRUE(trellis::kept_beside_rom(written.error().cause()));
    // Everything as it was: the thing at the name, the ROM, the private file.
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    if (!link_before.empty()) {
      EXPECT_EQ(fs::read_symlink(file).string(), link_before);
    }
    EXPECT_EQ(read_file(rom), "ROM");
    if (fs::exists(dir.path / "secret")) {
      EXPECT_EQ(read_file(dir.path / "secret"), "secret");
    }
    for (const auto& e : fs::directory_iterator(dir.path / "roms"))
      EXPECT_TRUE(e.path() == rom || e.path() == file) << "left behind: " << e.path();
  }
}

// A ROM named like its own battery save: the name is the ROM's, so the save
// is neither read from it nor written over it.
TEST(BesideRom, TheRomUnderItsOwnNameIsNeitherReadNorWritten) {
  TempDir dir;
  const fs::path rom = dir.path / "game.sav";
  write_file(rom, "ROM");
  auto read = trellis::read_beside_rom(rom, rom.native(), 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason, trellis::kIsTheRom);
  auto written = trellis::write_beside_rom(rom, rom.native(), std::string_view("save"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().cause(), trellis::kIsTheRom);
  EXPECT_EQ(read_file(rom), "ROM");
}

// The slot readers: a link at a slot's name is not followed, and lists as a
// placeholder that says so (with the link's own length, not its target's).
TEST(BesideRom, SlotReadersDoNotFollowALink) {
  TempDir dir;
  const fs::path rom = dir.path / "game.nes";
  write_file(rom, "ROM");
  write_file(dir.path / "elsewhere.state", std::string(5000, 'x'));
  fs::create_symlink("elsewhere.state", trellis::slot_path(rom.native(), 2));
  fs::create_hard_link(rom, trellis::slot_path(rom.native(), 3));

  auto two = trellis::read_slot(rom.native(), 2);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), trellis::SlotError::io(std::string(trellis::kLinkNotFollowed)));
  auto whole = trellis::read_slot_file(trellis::slot_path(rom.native(), 2), rom.native());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), trellis::SlotError::io(std::string(trellis::kLinkNotFollowed)));
  auto three = trellis::read_slot_file(trellis::slot_path(rom.native(), 3), rom.native());
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(), trellis::SlotError::io(std::string(trellis::kIsTheRom)));

  testing::internal::CaptureStderr();
  const trellis::SlotList list = trellis::list_slots(rom.native());
  const std::string err = testing::internal::GetCapturedStderr();
  // Named by the file: another game's slots are listed while one plays.
  const std::string two_at = trellis::slot_path(rom.native(), 2).string();
  const std::string three_at = trellis::slot_path(rom.native(), 3).string();
  EXPECT_NE(err.find("warning: " + two_at + ": a link, not followed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: " + three_at + ": " + std::string(trellis::kIsTheRom) + "\n"), std::string::npos) << err;
  ASSERT_TRUE(list[1]);
  EXPECT_EQ(list[1]->problem, std::string(trellis::kLinkNotFollowed));
  EXPECT_EQ(list[1]->file_len, 0u);
  ASSERT_TRUE(list[2]);
  EXPECT_EQ(list[2]->problem, std::string(trellis::kIsTheRom));
}

}  // namespace
}  // namespace beside_rom_test
