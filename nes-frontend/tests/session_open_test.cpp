/*
 * Opens ROMs the way the player's program does and checks what the new session holds before a
 * frame has run: its title, battery RAM, region, sound output, slots and cheats. Most tests copy a
 * ROM into a folder of their own with rom_copy, put a file beside it and call open_captured, which
 * hands back the session or its error together with the text printed on both streams. The
 * neighbouring file has to be in place before that call, since opening is when it is read. Tables
 * of cases drive the tests whose steps differ in their input alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pixels/display_palette.h"
#include "session/session.h"
#include "session_test_support.h"

namespace larkspire::session_open_test {
namespace {

using namespace testing_support;

TEST(GameTitle, CleanTitleElseStemElseNes) {
  struct Case {
    const char* path;
    const char* title;
  };
  // "Quest (USA)" loses its bracketed part, but "(USA)" would lose everything, so there the whole
  // stem stands. "/" has no stem at all and falls through to "NES".
  const Case cases[] = {
      {"/x/Quest (USA).nes", "Quest"},
      {"/x/(USA).nes", "(USA)"},
      {"/x/(\xff).nes", "(\uFFFD)"},  // the stem's bytes that are not UTF-8
      {"/x/.nes", ".nes"},
      {"/", "NES"},
  };
  for (const Case& c : cases) EXPECT_EQ(game_title(c.path), c.title) << c.path;
  EXPECT_EQ(fmt_region(nes::Region::Ntsc), "Ntsc");
  EXPECT_EQ(fmt_region(nes::Region::Pal), "Pal");
  EXPECT_EQ(fmt_region(nes::Region::Dendy), "Dendy");
}

struct SavCase {
  const char* name;
  int sav_length;  // -1: no file, -2: a folder of that name
  // Length of the run of 0x5A bytes at the start of the RAM after opening.
  size_t expected_changed;
  bool expect_loaded_line;
};

class OpenGameSave : public testing::TestWithParam<SavCase> {};

// The battery save is copied over the start of the board's RAM (the bytes
// of a longer file are kept for writing back); a folder or a missing file is
// passed over silently.
TEST_P(OpenGameSave, RestoresBatteryRam) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const SavCase& c = GetParam();
  const fs::path rom = rom_copy("session-battery", std::string("open-") + c.name, "quest.nes");
  const fs::path sav = rom.parent_path() / "quest.sav";
  // A length of 0 still makes a file, and an empty save is reported as loaded; a length of -1
  // makes none and leaves that line out.
  if (c.sav_length >= 0) write_bytes(sav, std::vector<uint8_t>(static_cast<size_t>(c.sav_length), 0x5A));
  if (c.sav_length == -2) fs::create_directory(sav);

  auto [s, out, err] = open_captured(rom);
  ASSERT_TRUE(s) << s.error().full();

  const std::string rom_line = "rom: quest [" + s->crc_text + "] Ntsc, battery save\n";
  EXPECT_EQ(out, c.expect_loaded_line ? rom_line + "loaded save " + sav.string() + "\n" : rom_line);
  EXPECT_EQ(err, "");
  EXPECT_EQ(s->save_kind, "battery");
  EXPECT_EQ(s->battery.sav_path, sav);
  // Restored bytes are not a change made by the game: were either flag set here, the save just
  // read would count as due for writing back.
  EXPECT_FALSE(s->battery.pending);
  EXPECT_FALSE(s->nes.bus.board->board().dirty);
  const auto& ram = s->nes.bus.board->board().prg_ram;
  ASSERT_EQ(ram.size(), 8192u);
  // Counts from the start up to the first byte that differs: the 100-byte save stops the count at
  // 100, and the 32768-byte one runs into the end of the RAM at 8192.
  size_t changed = 0;
  while (changed < ram.size() && ram[changed] == 0x5A) ++changed;
  EXPECT_EQ(changed, c.expected_changed);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenGameSave,
                         testing::Values(SavCase{"whole", 8192, 8192, true}, SavCase{"short", 100, 100, true},
                                         SavCase{"long", 32768, 8192, true}, SavCase{"empty", 0, 0, true},
                                         SavCase{"missing", -1, 0, false}, SavCase{"folder", -2, 0, false}),
                         [](const testing::TestParamInfo<SavCase>& info) { return info.param.name; });

TEST(OpenGameSave, GameWithoutBatteryStillTakesTheSave) {
  SKIP_WITHOUT_ASM_ROM("protocol-plain");
  const fs::path rom = rom_copy("protocol-plain", "open-plain", "plain.nes");
  write_bytes(rom.parent_path() / "plain.sav", {1, 2, 3});
  auto [s, out, err] = open_captured(rom);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->save_kind, "none");
  // The text spans the line break, so it also checks that the save is reported directly after the
  // ROM line.
  EXPECT_NE(out.find("Ntsc, no save\nloaded save "), std::string::npos) << out;
  EXPECT_EQ(s->nes.bus.board->board().prg_ram[2], 3);
}

// The failure comes back as a value that names the file, with nothing on standard output.
TEST(OpenGame, MissingRomIsAnError) {
  const fs::path dir = scratch_dir("open-missing");
  auto [s, out, err] = open_captured(dir / "nothing.nes");
  EXPECT_EQ(out, "");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().full().find("nothing.nes"), std::string::npos) << s.error().full();
}

struct RegionCase {
  const char* name;
  uint8_t nes2_region;  // byte 12 of an NES 2.0 header
  double frame_rate;
  bool pal_palette;
};

class OpenGameRegion : public testing::TestWithParam<RegionCase> {};

// Our game with an NES 2.0 header that names its console timing.
TEST_P(OpenGameRegion, SetsFrameRateAndPalette) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const RegionCase& c = GetParam();
  const fs::path rom = rom_copy("session-battery", std::string("region-") + c.name, "game.nes");
  std::vector<uint8_t> image = read_bytes(rom);
  // Bits 2 and 3 of byte 7 must read 10 for an NES 2.0 header. They are cleared first and the
  // other bits kept, as those hold part of the mapper number and the console type.
  image[7] = static_cast<uint8_t>((image[7] & ~0x0C) | 0x08);
  // The high four bits are a shift count: 64 << 7 = 8192 bytes.
  image[10] = 0x70;  // 8 KB of battery-backed RAM
  image[12] = c.nes2_region;
  write_bytes(rom, image);
  auto [s, out, err] = open_captured(rom);
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_NEAR(s->frame_rate, c.frame_rate, 1e-4);
  // The flag belongs to the whole process, not to the session. Ntsc stands after Pal in the list,
  // so opening has to switch it off as well as on.
  EXPECT_EQ(use_pal_palette.load(), c.pal_palette);
  // The case name doubles as the region text in the printed line, so it must be spelled as
  // fmt_region spells it.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "rom: game [" + s->crc_text + "] " + c.name + ", battery save\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenGameRegion,
                         testing::Values(RegionCase{"Pal", 1, 50.00699, true}, RegionCase{"Ntsc", 0, 60.09881, false},
                                         RegionCase{"Dendy", 3, 50.00699, true}),
                         [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// Just the last extension is replaced, so "a.b.nes" keeps its "a.b". A name that is all extension,
// such as ".nes", counts as a stem and gets ".sav" added.
TEST(SessionPaths, BatterySaveBesideRom) {
  EXPECT_EQ(battery_save_path("/roms/game.nes"), fs::path("/roms/game.sav"));
  EXPECT_EQ(battery_save_path("/roms/game.zip"), fs::path("/roms/game.sav"));
  EXPECT_EQ(battery_save_path("/roms/Readme"), fs::path("/roms/Readme.sav"));
  EXPECT_EQ(battery_save_path("/roms/.nes"), fs::path("/roms/.nes.sav"));
  EXPECT_EQ(battery_save_path("/roms/a.b.nes"), fs::path("/roms/a.b.sav"));
}

// The output opens on SDL's dummy driver; the volume becomes a squared gain.
TEST(OpenGameAudio, DummyDeviceGetsSquaredGain) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "open-audio", "tone.nes");
  // Has to be set before opening, because SDL reads it when its audio starts.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto [s, out, err] = open_captured(rom, AudioMode::Muted, 3);
  ASSERT_TRUE(s);
  if (!s->audio_out) GTEST_SKIP() << "no SDL audio here: " << err;
  // Volume 3 stands for 0.3, and 0.3 * 0.3 = 0.09. Muting is held in a flag of its own and leaves
  // the gain as it is.
  EXPECT_FLOAT_EQ(s->audio_out->ring->gain(), 0.09f);
  EXPECT_TRUE(s->audio_out->is_muted);
  for (int i = 0; i < 10; ++i) run_frame(*s);
  // Muted frames still put their samples in the ring.
  EXPECT_GT(s->audio_out->ring->fill(), 0u);
}

// The slot list and the cheats file's place come with the session; a slot
// that cannot be read lists as a placeholder with its problem.
TEST(OpenGameFiles, ListsSlotsAndPlacesCheatsFile) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "open-files", "quest.nes");
  // A folder under slot 2's file name is found but cannot be read as a state. Slot 2 is entry 1 of
  // the list.
  fs::create_directory(rom.parent_path() / "quest.s2.state");
  auto [s, out, err] = open_captured(rom);
  ASSERT_TRUE(s);
  EXPECT_NE(err.find("warning: " + (rom.parent_path() / "quest.s2.state").string() + ": "), std::string::npos) << err;
  ASSERT_TRUE(s->slot_list[1]);
  EXPECT_TRUE(s->slot_list[1]->problem);
  EXPECT_FALSE(s->slot_list[0]);
  EXPECT_EQ(s->cheats_path, rom.parent_path() / "quest.cheats.toml");
  EXPECT_TRUE(s->cheat_db.empty());
}

struct CheatsFileCase {
  const char* name;
  const char* text;
  size_t patches;
  bool warns;
};

class OpenGameCheats : public testing::TestWithParam<CheatsFileCase> {};

// The game's own cheats are installed at opening; a malformed file warns and
// gives none.
TEST_P(OpenGameCheats, InstallsEnabledCheats) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const CheatsFileCase& c = GetParam();
  const fs::path rom = rom_copy("session-battery", std::string("cheats-") + c.name, "quest.nes");
  {
    // The inner block closes the stream, so the text is on disk before the game opens.
    std::ofstream out(rom.parent_path() / "quest.cheats.toml");
    out << c.text;
  }
  auto [s, out, err] = open_captured(rom);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nes.bus.cheats.size(), c.patches);
  // Searching backwards from position 0 can match at the very start alone, so the warning must be
  // the first thing on standard error.
  EXPECT_EQ(err.rfind("warning: " + (rom.parent_path() / "quest.cheats.toml").string() + ": ", 0) == 0, c.warns) << err;
  EXPECT_EQ(s->cheats_file == CheatsFileState::Malformed, c.warns);
}

// The first code joins two patches with "+" and the second is off, which makes 2. The malformed
// text is valid TOML, but its entry has a name and no code.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenGameCheats,
    testing::Values(CheatsFileCase{"two_on_one_off",
                                   "[[code]]\ncode = \"0010:05+0011:06\"\n[[code]]\ncode = \"0012:07\"\non = false\n",
                                   2, false},
                    CheatsFileCase{"malformed", "code = [ {name = \"no code\"} ]\n", 0, true}),
    [](const testing::TestParamInfo<CheatsFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace larkspire::session_open_test
