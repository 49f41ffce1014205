// The settings screen's row model: page rows, option labels and positions,
// stepping, activation, folder entry and removal, volume.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "screen_test_support.h"
#include "screens/settings_screen.h"

namespace larkspire::settings_screen_test {
namespace {

using Kind = SettingsRowKind;
using Outcome = SettingsOutcome;

// The shared settings fixture with no audio devices listed.
struct Fixture : test::SettingsFixture {
  // Starts each test with an empty device list, so a test that needs audio devices fills in its
  // own names and expects exactly those labels.
  Fixture() { devices.clear(); }
};

// Fixed indexes pin the row order, because cursors are stored as plain row numbers. On page 0, row
// 0 is the player, rows 1 to 16 are eight key and pad pairs, row 17 stands alone in column 3, and
// the column 2 bindings run from row 18 to row 27. Those do not follow their action numbers:
// action 3 sits at row 20 and action 7 comes last.
TEST(SettingsRows, EachPageListsItsRowsInOrder) {
  const std::vector<std::filesystem::path> two{"/games/a", "/games/b"};
  const auto p0 = settings_page_rows(0, two);
  ASSERT_EQ(p0.size(), 33u);
  EXPECT_EQ(p0[0], SettingsRow::of(Kind::Player));
  EXPECT_EQ(p0[1], SettingsRow::binding(0, 0, 0x02));  // B key, then B pad
  EXPECT_EQ(p0[2], SettingsRow::binding(1, 0, 0x02));
  EXPECT_EQ(p0[16], SettingsRow::binding(1, 0, 0x04));  // Select pad closes the pairs
  EXPECT_EQ(p0[17], SettingsRow::binding(3, 0, 0));
  EXPECT_EQ(p0[18], SettingsRow::binding(2, 0, 0));  // pause
  EXPECT_EQ(p0[20], SettingsRow::binding(2, 3, 0));  // screenshot before save states
  EXPECT_EQ(p0[27], SettingsRow::binding(2, 7, 0));  // bench last
  EXPECT_EQ(p0[32], SettingsRow::of(Kind::Volume));

  const auto p1 = settings_page_rows(1, two);
  const std::vector<SettingsRow> want1{
      SettingsRow::library_folder(0),          SettingsRow::library_folder(1), SettingsRow::of(Kind::AddFolder),
      SettingsRow::of(Kind::AudioDevice),      SettingsRow::of(Kind::Audio),   SettingsRow::of(Kind::Pacing),
      SettingsRow::of(Kind::FastForwardLimit), SettingsRow::of(Kind::RunAhead)};
  EXPECT_EQ(p1, want1);
  // With no library folders the folder rows vanish and Add folder moves up to row 0, so every
  // index on page 1 depends on the folder count.
  EXPECT_EQ(settings_page_rows(1, {}).front(), SettingsRow::of(Kind::AddFolder));
  const auto p2 = settings_page_rows(2, two);
  ASSERT_EQ(p2.size(), 6u);
  EXPECT_EQ(p2[3], SettingsRow::of(Kind::OpenFolder));
  // A page number past the last one gives the rows of page 2 instead of an empty list.
  EXPECT_EQ(settings_page_rows(9, two), p2);
}

// Every option kind: applying each position stores a value that reads back
// as that position (positions past the end store the last value).
TEST(SettingsOptions, EveryPositionReadsBack) {
  const Kind kinds[] = {Kind::PictureSize, Kind::Filter,   Kind::Overscan, Kind::PixelShape, Kind::FastForwardLimit,
                        Kind::Audio,       Kind::Pacing,   Kind::Autosave, Kind::Rewind,     Kind::ControllerPort2,
                        Kind::FourScore,   Kind::RunAhead, Kind::Resume,   Kind::AudioDevice};
  for (Kind k : kinds) {
    Fixture f;
    // Two devices give the audio row three labels, Default at 0 and the names at 1 and 2, which
    // also meets the minimum of two checked below.
    f.devices = {"Speakers", "Headphones"};
    SettingsScreen sc;
    const auto n = option_labels(k, f.ctx).size();
    ASSERT_GE(n, 2u) << int(k);
    for (std::uint64_t p = 0; p < n; ++p) {
      // All positions are applied to one fixture in turn, so each call has to replace what the one
      // before it stored.
      sc.apply_option(k, p, f.ctx);
      EXPECT_EQ(option_value_index(k, 0, f.ctx), p) << "kind " << int(k) << " position " << p;
    }
    if (k != Kind::AudioDevice) {
      // The loop above ended on n - 1, so going back to 0 first proves that the past-the-end call
      // itself stored the last value.
      sc.apply_option(k, 0, f.ctx);
      sc.apply_option(k, n + 5, f.ctx);
      EXPECT_EQ(option_value_index(k, 0, f.ctx), n - 1) << "kind " << int(k) << " past the end";
    }
  }
}

TEST(SettingsOptions, StoredValuesAndLabels) {
  Fixture f;
  SettingsScreen sc;
  // Positions count from 0 and sizes from 1, so position 2 stores 3×. The result tells whether the
  // setting changed, not whether the position was valid.
  EXPECT_TRUE(sc.apply_option(Kind::PictureSize, 2, f.ctx));
  EXPECT_EQ(f.settings.picture, PictureSize::fixed(3));
  EXPECT_TRUE(sc.apply_option(Kind::Autosave, 1, f.ctx));
  EXPECT_EQ(f.settings.autosave_frames, 300u);
  EXPECT_TRUE(sc.apply_option(Kind::Rewind, 3, f.ctx));
  EXPECT_EQ(f.settings.rewind_seconds, 30u);
  EXPECT_TRUE(sc.apply_option(Kind::Filter, 3, f.ctx));
  EXPECT_EQ(f.settings.filter, PictureFilter::Ntsc);
  EXPECT_FALSE(sc.apply_option(Kind::Filter, 3, f.ctx)) << "the same value again is no change";
  EXPECT_EQ(option_labels(Kind::PictureSize, f.ctx),
            (std::vector<std::string>{"1×", "2×", "3×", "4×", "Largest that fits"}));
  // Volume is a number with its own step and click functions, so it offers no labels, and stepping
  // it as an option does nothing.
  EXPECT_TRUE(option_labels(Kind::Volume, f.ctx).empty());
  EXPECT_FALSE(option_value_index(Kind::Binding, 0, f.ctx));
}

// A stored value need not be one of the offered options. Size 7 and 120 autosave frames match no
// position, so a step right lands on the first option and a step left on the last. Run-ahead 9 is
// different: it reads as 2, so a step left gives 1.
TEST(SettingsOptions, SteppingEdges) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> setup;
    Kind kind;
    std::int32_t delta;
    // When set, the step goes forward and passes from the last option to the first, whatever the
    // sign of delta: -1 still takes Muted to Off. When clear, a step past either end changes
    // nothing.
    bool wrap;
    bool changed;
    std::function<bool(const Settings&)> want;
  };
  const Case cases[] = {
      {"size 7 right goes to 1x", [](Settings& s) { s.picture = PictureSize::fixed(7); }, Kind::PictureSize, 1, false,
       true, [](const Settings& s) { return s.picture == PictureSize::fixed(1); }},
      {"size 7 left goes to largest", [](Settings& s) { s.picture = PictureSize::fixed(7); }, Kind::PictureSize, -1,
       false, true, [](const Settings& s) { return s.picture == PictureSize::largest(); }},
      {"enter on largest wraps to 1x", [](Settings& s) { s.picture = PictureSize::largest(); }, Kind::PictureSize, 1,
       true, true, [](const Settings& s) { return s.picture == PictureSize::fixed(1); }},
      {"wrap always moves forward", [](Settings& s) { s.audio = AudioMode::Muted; }, Kind::Audio, -1, true, true,
       [](const Settings& s) { return s.audio == AudioMode::Off; }},
      {"left on 1x stays", [](Settings& s) { s.picture = PictureSize::fixed(1); }, Kind::PictureSize, -1, false, false,
       [](const Settings& s) { return s.picture == PictureSize::fixed(1); }},
      {"right on the last option stays", [](Settings& s) { s.resume = ResumeMode::Off; }, Kind::Resume, 1, false, false,
       [](const Settings& s) { return s.resume == ResumeMode::Off; }},
      {"odd autosave steps back to the last", [](Settings& s) { s.autosave_frames = 120; }, Kind::Autosave, -1, false,
       true, [](const Settings& s) { return s.autosave_frames == 600; }},
      {"run-ahead above 2 reads as 2", [](Settings& s) { s.run_ahead = 9; }, Kind::RunAhead, -1, false, true,
       [](const Settings& s) { return s.run_ahead == 1; }},
      {"no labels, nothing", [](Settings& s) { s.volume = 4; }, Kind::Volume, 1, false, false,
       [](const Settings& s) { return s.volume == 4; }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f.settings);
    SettingsScreen sc;
    EXPECT_EQ(sc.step_option(c.kind, c.delta, c.wrap, f.ctx), c.changed) << c.name;
    // Checked for the unchanged cases too, so a step that returns false must also have left the
    // stored value alone.
    EXPECT_TRUE(c.want(f.settings)) << c.name;
  }
}

TEST(SettingsOptions, PlayerSwitchReportsNoChangeAndDropsFlashes) {
  Fixture f;
  SettingsScreen sc;
  sc.flashes.push_back({{0, 0, 1}, {}});
  // The player number belongs to the screen and not to the settings, so going from 0 to 1 reports
  // Unchanged although the screen now differs.
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::Player), f.ctx).kind, Outcome::Kind::Unchanged);
  EXPECT_EQ(sc.player, 1u);
  EXPECT_TRUE(sc.flashes.empty());
  sc.activate_row(SettingsRow::of(Kind::Player), f.ctx);
  EXPECT_EQ(sc.player, 0u);
}

TEST(SettingsOptions, AudioDeviceThatIsGone) {
  Fixture f;
  EXPECT_EQ(option_labels(Kind::AudioDevice, f.ctx), std::vector<std::string>{"Default"});

  f.devices = {"Speakers", "Headphones"};
  // A stored name that is not among the devices gets an extra label at the end, here position 3
  // after Default and two devices. The row can then show the choice without losing it.
  f.settings.audio_device = "USB DAC";
  EXPECT_EQ(option_labels(Kind::AudioDevice, f.ctx),
            (std::vector<std::string>{"Default", "Speakers", "Headphones", "USB DAC (not found)"}));
  EXPECT_EQ(option_value_index(Kind::AudioDevice, 0, f.ctx), 3u);
  SettingsScreen sc;
  EXPECT_FALSE(sc.apply_option(Kind::AudioDevice, 3, f.ctx)) << "choosing the missing device changes nothing";
  EXPECT_EQ(f.settings.audio_device, "USB DAC");
  // Activation steps with wrap: from 3, the last of four labels, to 0. Default is stored as no
  // name at all.
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::AudioDevice), f.ctx).kind, Outcome::Kind::Changed);
  EXPECT_FALSE(f.settings.audio_device) << "Enter wraps to Default";
  // Default takes position 0, so position 2 is the second device in the list.
  EXPECT_TRUE(sc.apply_option(Kind::AudioDevice, 2, f.ctx));
  EXPECT_EQ(f.settings.audio_device, "Headphones");
}

TEST(SettingsRowsActivate, WhatEachKindDoes) {
  Fixture f;
  SettingsScreen sc;
  EXPECT_EQ(sc.activate_row(SettingsRow::binding(2, 10, 0), f.ctx).kind, Outcome::Kind::Unchanged);
  // Activating a binding row only starts a capture for that same column, action and bit. No
  // setting changes yet, hence Unchanged.
  EXPECT_EQ(sc.capture, (KeycapId{2, 10, 0}));
  sc.capture = {};
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::Volume), f.ctx).kind, Outcome::Kind::Unchanged);
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::AddFolder), f.ctx).kind, Outcome::Kind::Unchanged);
  // An entry that is open but empty holds an empty string, which is distinct from holding no
  // value, the state when no entry is open.
  EXPECT_EQ(sc.typed_path, "");
  // The row is remembered because committing the entry adds a folder only if the entry began on
  // Add folder.
  EXPECT_EQ(sc.edited_row, SettingsRow::of(Kind::AddFolder));

  // Open folder: the game's folder, else the first library folder, else nothing.
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::OpenFolder), f.ctx).kind, Outcome::Kind::Unchanged);
  f.settings.library_folders = {"/lib/one", "/lib/two"};
  Outcome o = sc.activate_row(SettingsRow::of(Kind::OpenFolder), f.ctx);
  EXPECT_EQ(o.kind, Outcome::Kind::OpenFolder);
  EXPECT_EQ(o.path, "/lib/one");
  // A game folder takes precedence even though library folders are still listed.
  sc.game_folder = "/roms/nes";
  EXPECT_EQ(sc.activate_row(SettingsRow::of(Kind::OpenFolder), f.ctx).path, "/roms/nes");
}

// Each column is matched by the part that identifies its row: column 1 by the bit, column 2 by the
// action, column 3 by the column alone. The A pad is row 4 because the player row and the B pair
// come first, then the A key at row 3.
TEST(SettingsRowsSelect, MatchesByIdentity) {
  const std::vector<std::filesystem::path> folders{"/a", "/b"};
  struct Case {
    std::uint64_t page;
    SettingsRow row;
    std::uint64_t cursor;  // where the cursor ends, starting from 0
  };
  const Case cases[] = {
      {0, SettingsRow::binding(1, 99, 0x01), 4},  // A pad: the action does not matter
      {0, SettingsRow::binding(2, 8, 0x80), 21},  // save_states: the bit does not matter
      {0, SettingsRow::binding(3, 5, 0x10), 17},  // the fast-forward key
      {0, SettingsRow::of(Kind::Volume), 32},    {1, SettingsRow::library_folder(1), 1},
      {1, SettingsRow::library_folder(5), 0},  // no such folder: no move
      {1, SettingsRow::of(Kind::Volume), 0},   // not on this page
  };
  for (const Case& c : cases) {
    SettingsScreen sc;
    sc.page = c.page;
    sc.select_row(folders, c.row);
    EXPECT_EQ(sc.cursors[c.page], c.cursor) << int(c.row.kind) << " " << int(c.row.column);
    // Every row that exists in these cases lies below row 0, so an expected cursor of 0 means that
    // nothing was found and the moved flag must stay clear.
    EXPECT_EQ(sc.cursor_moved, c.cursor != 0);
  }
}

// White space and quotes are stripped from both ends, so an entry made only of them counts as
// empty. Duplicates are found after tidying: both "/games/nes/" and "/games//nes" equal the listed
// "/games/nes".
TEST(SettingsFolders, TypedPathIsTrimmedAndNotDuplicated) {
  struct Case {
    const char* typed;
    bool added;
    std::string stored;
  };
  const Case cases[] = {
      {"  \"/home/me/Games\" ", true, "/home/me/Games"},
      {"\u3000/srv/roms\u00A0", true, "/srv/roms"},  // Unicode white space
      {" \"\" \" ", false, ""},
      {"", false, ""},
      {"/games/nes/", false, ""},  // already listed, written with a trailing separator
      {"/games//nes", false, ""},
      // Kept absolute and tidied: a relative folder would name another place
      // whenever the program starts elsewhere. ".." stays: "b" may be a link,
      // and the system says where its ".." leads.
      {"Games", true, (std::filesystem::current_path() / "Games").string()},
      {"/srv/a/./b/../roms/", true, "/srv/a/b/../roms"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.settings.library_folders = {"/games/nes"};
    SettingsScreen sc;
    sc.page = 1;
    // With one folder listed, Add folder is row 1.
    sc.cursors[1] = 1;
    // This must come first: it opens the entry, giving typed_path a value to assign through, and
    // records Add folder as the edited row.
    sc.activate_row(SettingsRow::of(Kind::AddFolder), f.ctx);
    *sc.typed_path = c.typed;
    EXPECT_EQ(sc.commit_folder_entry(f.settings.library_folders), c.added) << c.typed;
    // The entry closes whether or not a folder was added.
    EXPECT_FALSE(sc.typed_path);
    if (c.added) {
      ASSERT_EQ(f.settings.library_folders.size(), 2u);
      EXPECT_EQ(f.settings.library_folders[1], c.stored);
      // The new folder takes row 1 and pushes Add folder to row 2, so the cursor has to move along
      // with it.
      EXPECT_EQ(sc.cursors[1], 2u) << "the cursor stays on Add folder";
    } else {
      EXPECT_EQ(f.settings.library_folders.size(), 1u) << c.typed;
    }
  }
}

TEST(SettingsFolders, EntryStartedElsewhereAddsNothing) {
  Fixture f;
  SettingsScreen sc;
  sc.typed_path = "/x";
  // The text would be a valid new folder, so the edited row is the only ground for refusing it.
  sc.edited_row = SettingsRow::of(Kind::Audio);
  EXPECT_FALSE(sc.commit_folder_entry(f.settings.library_folders));
  EXPECT_TRUE(f.settings.library_folders.empty());
  EXPECT_FALSE(sc.commit_folder_entry(f.settings.library_folders)) << "nothing typed";
}

TEST(SettingsFolders, RemovingKeepsTheCursorOnTheLastRow) {
  Fixture f;
  f.settings.library_folders = {"/a", "/b", "/c"};
  SettingsScreen sc;
  sc.page = 1;
  // Three folders fill rows 0 to 2 and Add folder is row 3, which puts Run-ahead at 8, the end of
  // the page.
  sc.cursors[1] = 8;  // Run-ahead
  // Valid indexes are 0 to 2, so 3 is refused and nothing is removed.
  EXPECT_FALSE(sc.remove_folder(3, f.settings));
  EXPECT_TRUE(sc.remove_folder(1, f.settings));
  EXPECT_EQ(f.settings.library_folders, (std::vector<std::filesystem::path>{"/a", "/c"}));
  EXPECT_EQ(sc.current_row(f.settings.library_folders), SettingsRow::of(Kind::RunAhead));
  // Two folders leave rows 0 to 7. A cursor still at 8 would point past the end.
  EXPECT_EQ(sc.cursors[1], 7u);
}

TEST(SettingsVolume, StepsAndBarClicks) {
  Settings s = Settings::defaults();
  s.volume = 10;
  // Volume runs from 0 to 10, and a step at either limit reports no change.
  EXPECT_FALSE(step_volume(s, 1));
  EXPECT_TRUE(step_volume(s, -1));
  EXPECT_EQ(s.volume, 9);
  s.volume = 0;
  EXPECT_FALSE(step_volume(s, -1));

  SettingsScreen sc;
  // The bar spans x from 100 to 300, so each volume step is 20 wide.
  const HitRect bar{100, 0, 200, 34};
  struct Case {
    float x;
    std::uint8_t start;
    bool changed;
    std::uint8_t volume;
  };
  // The share of the bar is scaled to 10, rounded and clamped. At 195 it is 95 / 200 * 10 = 4.75,
  // which rounds to 5; cutting it off would give 4, the starting value, and report no change. 500
  // and -50 lie outside the bar and give 10 and 0.
  const Case cases[] = {{100, 5, true, 0}, {299, 5, true, 10}, {500, 5, true, 10},
                        {-50, 5, true, 0}, {195, 4, true, 5},  {200, 5, false, 5}};
  for (const Case& c : cases) {
    s.volume = c.start;
    EXPECT_EQ(sc.click_volume(c.x, bar, s), c.changed) << c.x;
    EXPECT_EQ(s.volume, c.volume) << c.x;
  }
  s.volume = 7;
  EXPECT_TRUE(sc.click_volume(100, HitRect{100, 0, 0, 34}, s)) << "0/0 counts as 0";
  EXPECT_EQ(s.volume, 0);
  // The click before left the volume at 0, so it is raised again to make the next change visible.
  s.volume = 7;
  // NaN passes through ordinary comparisons unnoticed, and converting it to an integer is
  // undefined in C++, so it has to become 0 before the conversion.
  EXPECT_TRUE(sc.click_volume(std::numeric_limits<float>::quiet_NaN(), bar, s));
  EXPECT_EQ(s.volume, 0);
}

}  // namespace
}  // namespace larkspire::settings_screen_test
