/*
 * Checks how settings text becomes a Settings value, and what happens to a file on disk that
 * cannot be used. The text tests run tables of snippets and compare the whole result with the
 * defaults plus one stated change, so a refused value must leave its field at the default and
 * touch nothing else. The disk tests go through loading by path: they look at the settings that
 * come back, the copies left beside the file, and the warning on stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/test_files.h"
#include "prefs/files.h"
#include "settings/settings_read.h"
#include "settings/settings_toml.h"

namespace larkspire::settings_read_test {
namespace {

namespace fs = std::filesystem;

// Text that does not parse fails the test but yields the defaults, so the remaining cases of a
// table still run.
Settings read_text(std::string_view text) {
  auto s = settings_from_text(text);
  EXPECT_TRUE(s.has_value()) << text;
  return s ? std::move(*s) : Settings::defaults();
}

struct Case {
  const char* file;
  // Null means the text must change nothing: its value is refused, or equals the default already.
  void (*want)(Settings&);  // the change from the defaults, if any
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto want = Settings::defaults();
    if (c.want) c.want(want);
    auto got = read_text(c.file);
    // Comparing whole settings also catches a value that lands in the wrong field.
    EXPECT_EQ(got, want);
  }
}

// Whole numbers from 1 to 10 are sizes and the rest are refused, not clamped. 4294967297 is 2^32 +
// 1, which would pass as size 1 if it were cut to 32 bits before the check. The word "largest" is
// the default, so its cases expect no change.
TEST(SettingsRead, Picture) {
  expect_cases({
      {"picture = 3", [](Settings& s) { s.picture = PictureSize::fixed(3); }},
      {"picture = 10", [](Settings& s) { s.picture = PictureSize::fixed(10); }},
      {"picture = \"Largest\"\nvolume = 1", [](Settings& s) { s.volume = 1; }},
      {"picture = \"LARGEST\"", nullptr},
      {"picture = 0", nullptr},
      {"picture = 11", nullptr},
      {"picture = -2", nullptr},
      {"picture = 4294967297", nullptr},
      {"picture = 2.0", nullptr},
      {"picture = \"big\"", nullptr},
      {"picture = \"5\"", nullptr},
      {"picture = true", nullptr},
  });
  // "largest" in any case reads as largest, over a non-default start.
  EXPECT_EQ(read_text("picture = \"lArGeSt\"").picture, PictureSize::largest());
}

// Two steps in a fixed order: a number that does not fit the field's type is refused and the
// default stays, and one that fits is clamped to the allowed range. So volume 50 becomes 10 while
// 300, too big for eight bits, changes nothing; run_ahead 7 becomes 2 while 256 is refused.
// Clamping first would turn 300 into 10 by rule rather than by default.
TEST(SettingsRead, NumbersAreRangeCheckedThenClamped) {
  expect_cases({
      {"volume = 50", [](Settings& s) { s.volume = 10; }},
      {"volume = 7", [](Settings& s) { s.volume = 7; }},
      {"volume = 300", nullptr},
      {"volume = -1", nullptr},
      {"autosave_frames = 0", [](Settings& s) { s.autosave_frames = 1; }},
      {"autosave_frames = 9223372036854775807", [](Settings& s) { s.autosave_frames = 9223372036854775807ULL; }},
      {"autosave_frames = -5", nullptr},
      {"rewind_seconds = 600", [](Settings& s) { s.rewind_seconds = 60; }},
      {"rewind_seconds = 4294967296", nullptr},
      {"run_ahead = 7", [](Settings& s) { s.run_ahead = 2; }},
      {"run_ahead = 256", nullptr},
  });
}

// Names must match in case, unlike "largest" for the picture. A table with the name as its single
// key is accepted too, provided the value under it is an empty table or array; no key, two keys or
// a filled value is refused.
TEST(SettingsRead, Enumerations) {
  expect_cases({
      {"filter = \"ntsc\"", [](Settings& s) { s.filter = PictureFilter::Ntsc; }},
      {"filter = \"NTSC\"", nullptr},
      {"filter = { ntsc = {} }", [](Settings& s) { s.filter = PictureFilter::Ntsc; }},
      {"filter = { ntsc = [] }", [](Settings& s) { s.filter = PictureFilter::Ntsc; }},
      {"[filter.frame_blend]", [](Settings& s) { s.filter = PictureFilter::FrameBlend; }},
      {"filter = {}", nullptr},
      {"filter = { ntsc = {}, none = {} }", nullptr},
      {"filter = { ntsc = 1 }", nullptr},
      {"filter = { ntsc = [1] }", nullptr},
      {"pixel_aspect = \"8:7\"", [](Settings& s) { s.pixel_aspect = PixelAspect::EightBySeven; }},
      {"ff_limit = \"unlimited\"", [](Settings& s) { s.ff_limit = FfLimit::Unlimited; }},
      {"audio = \"off\"", [](Settings& s) { s.audio = AudioMode::Off; }},
      {"pacing = \"wall_clock\"", [](Settings& s) { s.pacing = Pacing::WallClock; }},
      {"resume = \"always\"", [](Settings& s) { s.resume = ResumeMode::Always; }},
      {"library_tab = \"favourites\"", [](Settings& s) { s.library_tab = LibraryTab::Favourites; }},
      {"library_tab = 2", nullptr},
  });
}

// One element of the wrong type refuses a whole list, while the strings are taken as they are:
// "xyz" is kept as a gamepad port although it is no pad id. Flags need true or false, so 1 is
// refused. A window needs exactly two integers that fit 32 unsigned bits: 4294967295 passes and is
// clamped to 16384, 4294967296 is refused.
TEST(SettingsRead, ListsFlagsAndWindow) {
  expect_cases({
      {"library_folders = [\"/a\", 1]", nullptr},
      {"library_folders = []", nullptr},
      {"library_folders = [\"/a\", \"/b\"]",
       [](Settings& s) {
         s.library_folders = {"/a", "/b"};
       }},
      {"favourites = [\"/a.nes\"]", [](Settings& s) { s.favourites = {"/a.nes"}; }},
      {"gamepad_ports = [\"xyz\"]", [](Settings& s) { s.gamepad_ports = {"xyz"}; }},
      {"audio_device = \"Speakers\"", [](Settings& s) { s.audio_device = "Speakers"; }},
      {"audio_device = 3", nullptr},
      {"zapper = true\nfour_score = true", [](Settings& s) { s.zapper = s.four_score = true; }},
      {"crop_overscan = 1", nullptr},
      {"window = [1280, 800]",
       [](Settings& s) {
         s.window = WindowSize{1280, 800};
       }},
      {"window = [1280]", nullptr},
      {"window = [1280, 800, 1]", nullptr},
      {"window = [-1, 800]", nullptr},
      {"window = [1280, 4294967296]", nullptr},
      {"window = [1280.0, 800]", nullptr},
      // Sizes no display holds are brought into 1..16384 before anyone uses them.
      {"window = [0, 4294967295]",
       [](Settings& s) {
         s.window = WindowSize{1, 16384};
       }},
      {"window = [16385, 16384]",
       [](Settings& s) {
         s.window = WindowSize{16384, 16384};
       }},
  });
}

// A table is laid over the defaults: a known button with a known key name replaces its entry, and
// unknown buttons, unknown key names and "?" are passed over. Hotkeys are refused as one unit, so
// pause = 1 also discards the valid fast_forward and reset beside it, whereas an unknown entry
// such as other = 1 does no harm.
TEST(SettingsRead, BindingsAreRebuiltWhole) {
  expect_cases({
      {"[keymap]\nA = \"Space\"", [](Settings& s) { s.keymap["A"] = "Space"; }},
      {"[keymap]\nA = \"space\"", nullptr},
      {"[keymap]\nUP = \"W\"\nTURBO = \"T\"\nB = \"?\"", [](Settings& s) { s.keymap["UP"] = "W"; }},
      // One value of the wrong kind refuses the whole table.
      {"[keymap]\nA = \"Space\"\nB = 3", nullptr},
      {"[keymap_p2]\nSTART = \"Enter\"", [](Settings& s) { s.keymap_p2["START"] = "Enter"; }},
      {"[gamepad]\nSTART = \"?\"", nullptr},
      {"[gamepad]\nA = \"West\"\nB = \"West\"", [](Settings& s) { s.gamepad["A"] = s.gamepad["B"] = "West"; }},
      {"[hotkeys]\nfast_forward = \"F9\"", [](Settings& s) { s.hotkeys.fast_forward = "F9"; }},
      {"[hotkeys.keys]\nreset = \"F9\"\nturbo = \"T\"", [](Settings& s) { s.hotkeys.keys["reset"] = "F9"; }},
      {"[hotkeys]\nfast_forward = \"F9\"\n[hotkeys.keys]\nreset = \"F9\"\npause = 1", nullptr},
      {"[hotkeys]\nfast_forward = 9", nullptr},
      {"hotkeys = \"F9\"", nullptr},
      {"[hotkeys]\nother = 1\nfast_forward = \"F8\"", [](Settings& s) { s.hotkeys.fast_forward = "F8"; }},
  });
}

TEST(SettingsRead, FileTableHoldsEverythingAsRead) {
  auto s = read_text("volume = \"loud\"\nmine = [1, \"two\"]\n[hotkeys]\nfast_forward = 9\n");
  // Equality leaves the file table out: these settings equal the defaults although the table they
  // carry, checked next, is not empty.
  EXPECT_EQ(s, Settings::defaults());
  EXPECT_EQ(file_table(s), toml::parse("volume = \"loud\"\nmine = [1, \"two\"]\n[hotkeys]\nfast_forward = 9\n"));
  EXPECT_TRUE(file_table(read_text("")).empty());
  EXPECT_EQ(read_text(""), Settings::defaults());
}

using base::test::read_file;
using base::test::TempDir;

// A missing file is no error and makes no copy. Content that is not valid TOML, including a stray
// byte or NUL, gives the defaults for all fields, even for the good volume line before the fault.
TEST(SettingsRead, FromDisk) {
  struct DiskCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool bad_copy;
    std::uint8_t volume;
  };
  // The NUL case passes its length, 11 characters of text plus the NUL, because a plain literal
  // would end at that byte and leave a valid file.
  const DiskCase cases[] = {
      {"missing", std::nullopt, false, 10},
      {"valid", "volume = 4\n", false, 4},
      {"syntax error", "volume = 4\n[[broken\n", true, 10},
      {"not UTF-8", "volume = 4\naudio_device = \"\xff\"\n", true, 10},
      {"NUL byte", std::string("volume = 4\n\0", 12), true, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.path / "settings.toml";
    auto bad = dir.path / "settings.toml.bad";
    // Taking the first name beforehand forces a new copy to use the next one, .bad.2.
    std::ofstream(bad) << "older copy";
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    auto s = parse_settings(path);
    EXPECT_EQ(s.volume, c.volume);
    // An older copy is kept as it is; a new one goes beside it.
    EXPECT_EQ(read_file(bad), "older copy");
    EXPECT_EQ(fs::exists(dir.path / "settings.toml.bad.2"), c.bad_copy);
    if (c.bad_copy) {
      EXPECT_EQ(read_file(dir.path / "settings.toml.bad.2"), *c.content);
      // Nothing of a broken file is carried along, so a later save cannot write parts of it back.
      EXPECT_TRUE(file_table(s).empty());
      EXPECT_EQ(s, Settings::defaults());
    }
  }
}

TEST(SettingsRead, BrokenFileIsCopiedByteForByteAndThenReplacedByASave) {
  TempDir dir;
  auto path = dir.path / "settings.toml";
  // The first line is valid and the last is not ASCII: the copy must hold both unchanged, while
  // the save afterwards must not bring "extra" back.
  const std::string broken = "extra = 1\nvolume = = 3\n\xe2\x86\x91\n";
  std::ofstream(path, std::ios::binary) << broken;
  auto s = parse_settings(path);
  EXPECT_EQ(read_file(dir.path / "settings.toml.bad"), broken);
  trellis::UnstorablePaths unstorable;
  SettingsSync sync;
  save_settings(s, path, sync, unstorable);
  auto text = read_file(path);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The saved file reads back as the defaults, which shows that the broken text was really
  // replaced.
  EXPECT_EQ(parse_settings(path), Settings::defaults());
}

TEST(SettingsRead, WhatIsNotAFileGivesDefaults) {
  TempDir dir;
  fs::create_directories(dir.path / "folder");
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a loader that
  // simply opened the path would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
  for (const char* name : {"folder", "pipe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_settings(dir.path / name), Settings::defaults());
    EXPECT_FALSE(fs::exists(dir.path / (std::string(name) + ".bad")));
  }
}

// A settings file that is there but cannot be used is never lost: kept as
// ".bad" when it could be read, else left as it is and not written over
// this run; the user is told either way.
TEST(SettingsRead, AFileThatCannotBeUsedIsKeptAndTheUserTold) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& path);
    // A fragment looked for inside the warning; the fixed start and end of the message are checked
    // apart from it.
    const char* reason;
    bool left_in_place;  // else kept as .bad
  };
  const Case cases[] = {
      {"syntax error", [](const fs::path& p) { std::ofstream(p) << "volume = = 3\n"; }, "at line 1 column 10", false},
      {"one byte not UTF-8", [](const fs::path& p) { std::ofstream(p) << "volume = 3\nfilter = \"\xff\"\n"; },
       "not UTF-8", false},
      {"key of 60,000 parts",
       [](const fs::path& p) {
         std::ofstream out(p);
         out << "a";
         // With the first "a" this makes 60001 parts; the expected message counts 120002 levels,
         // two for each part.
         for (int i = 0; i < 60000; ++i) out << ".a";
         out << " = 1\n";
       },
       "nested 120002 levels deep at line 1, more than 64", false},
      {"sparse 1 GiB",
       [](const fs::path& p) {
         std::ofstream(p) << "volume = 3\n";
         // Growing the file adds a hole of zeros, so it reports 1 GiB while taking almost no disk
         // space. The limit in the message, 16777216 bytes, is 16 MiB.
         fs::resize_file(p, 1ull << 30);
       },
       "larger than 16777216 bytes", true},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory", true},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file", true},
      {"its copy fails: every name for one is taken",
       [](const fs::path& p) {
         std::ofstream(p) << "volume = = 3\n";
         // A folder with something in it cannot be replaced by a file, so each name stays taken:
         // .bad here, then .bad.2 up to .bad.kBadCopies in the loop.
         fs::create_directories(p.string() + ".bad/inside");
         for (int n = 2; n <= trellis::kBadCopies; ++n)
           fs::create_directories(p.string() + ".bad." + std::to_string(n) + "/inside");
       },
       "; left as it is, and not written this run", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path / "settings.toml";
    c.make(path);
    // Capture starts after the file is made and ends before the checks, so the text holds just
    // what loading printed.
    testing::internal::CaptureStderr();
    SettingsFile file = load_settings(path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file.settings, Settings::defaults());
    EXPECT_EQ(file.left_in_place, c.left_in_place);
    EXPECT_TRUE(err.starts_with("warning: ignoring " + path.string() + ": ")) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    if (!c.left_in_place) {
      EXPECT_TRUE(err.ends_with("; kept as " + path.string() + ".bad\n")) << err;
      // The original is still there to compare with: a copy is made and the file is not moved
      // away.
      EXPECT_EQ(read_file(path.string() + ".bad"), read_file(path));
    }
  }
}

// A file of another user (or of mode 0) cannot be read: it is kept, never
// replaced by the defaults.
TEST(SettingsRead, AnotherUsersFileIsLeftInPlace) {
  TempDir dir;
  const auto path = dir.path / "settings.toml";
  std::ofstream(path) << "volume = 3\n";
  // Permissions go last, as the content could not be written once they are gone.
  fs::permissions(path, fs::perms::none);
  // Root reads files whatever their mode, so under root the load would succeed and the test would
  // prove nothing without this step.
  base::test::as_unprivileged_user([&] {
    testing::internal::CaptureStderr();
    SettingsFile file = load_settings(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: ignoring " + path.string() + ": Permission denied; left as it is, and not written this run\n");
    EXPECT_TRUE(file.left_in_place);
  });
}

}  // namespace
}  // namespace larkspire::settings_read_test
