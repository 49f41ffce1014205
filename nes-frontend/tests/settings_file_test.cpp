/*
 * Pins down how settings turn into TOML text, how that text reads back, and how saving treats the
 * file on disk. Most tests build a Settings value, encode it and compare the text or the reread
 * value; the later ones write real files in a scratch folder. The full default text serves as the
 * reference for exact comparisons, so a change to a key, a default or the key order shows up here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings.h"
#include "settings/settings_read.h"
#include "settings/settings_toml.h"

namespace larkspire::settings_file_test {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte with the encoder's output. Keys are in alphabetical order within each
// table, and the root keys come before the first header, since TOML would otherwise count them as
// part of that table. A new setting has to be added here at its sorted place.
const char* const kDefaultFile = R"(# Larkspire settings. Edited by the Settings screen; unknown keys are kept.
audio = "on"
autosave_frames = 60
crop_overscan = false
ff_limit = "x4"
filter = "none"
four_score = false
library_folders = []
library_tab = "all"
pacing = "audio_clocked"
picture = "largest"
pixel_aspect = "square"
resume = "ask"
rewind_seconds = 10
run_ahead = 0
volume = 10
zapper = false

[gamepad]
A = "South"
B = "East"
DOWN = "D↓"
LEFT = "D←"
RIGHT = "D→"
SELECT = "Select"
START = "Start"
UP = "D↑"

[hotkeys]
fast_forward = "Tab"

[hotkeys.keys]
bench = "F12"
dump_io = "F10"
frame_step = "N"
load_state = "F3"
pause = "P"
reset = "F4"
rewind = "Bksp"
save_now = "F5"
save_state = "F1"
save_states = "F2"
screenshot = "F11"

[keymap]
A = "Z"
B = "X"
DOWN = "↓"
LEFT = "←"
RIGHT = "→"
SELECT = "R Shift"
START = "Enter"
UP = "↑"

[keymap_p2]
A = "G"
B = "F"
DOWN = "S"
LEFT = "A"
RIGHT = "D"
SELECT = "1"
START = "2"
UP = "W"
)";

// Scratch folder that lives as long as the object. The process id and test name keep parallel runs
// apart, but two objects alive in one test would share a path, and the second would wipe the
// first. It must be created inside a running test, because current_test_info() is null elsewhere.
struct TempFolder {
  fs::path path;
  TempFolder() {
    path = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / ("settings-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor. Owner
    // rights are added first because a folder without them could not be emptied.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the caller's comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text that does not parse marks the test as failed but still returns defaults, so callers can go
// on without checking the result.
Settings read_text(std::string_view text) {
  auto s = settings_from_text(text);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : Settings::defaults();
}

TEST(SettingsFile, DefaultsWriteTheDocumentedText) {
  auto text = encode_settings(Settings::defaults());
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, kDefaultFile);
  EXPECT_EQ(read_text(*text), Settings::defaults());
}

TEST(SettingsFile, OptionalKeysGoInTheirPlaces) {
  auto s = Settings::defaults();
  s.audio_device = "USB Audio";
  s.favourites = {"/roms/a.nes"};
  s.gamepad_ports = {"030000005e0400008e02000010010000"};
  s.window = WindowSize{1280, 800};
  auto text = encode_settings(s);
  ASSERT_TRUE(text) << text.error().full();
  // Matches two whole neighbouring lines, so it proves the position of an optional key as well as
  // its value: favourites must directly follow crop_overscan, for instance.
  auto has_after = [&](const std::string& line, const std::string& before) {
    auto at = text->find(before + "\n" + line + "\n");
    return at != std::string::npos;
  };
  EXPECT_TRUE(has_after("audio_device = \"USB Audio\"", "audio = \"on\""));
  EXPECT_TRUE(has_after("favourites = [\"/roms/a.nes\"]", "crop_overscan = false"));
  EXPECT_TRUE(has_after("gamepad_ports = [\"030000005e0400008e02000010010000\"]", "four_score = false"));
  EXPECT_TRUE(has_after("window = [1280, 800]", "volume = 10"));
  EXPECT_EQ(read_text(*text), s);
}

TEST(SettingsFile, UnknownKeysAreKeptAndKnownKeysReplaced) {
  auto s = read_text(R"(# my own comment
volume = "loud"
zzz_note = "kept"
aaa = 3
[extra]
colour = "teal"
list = [1, 2]
)");
  // The string "loud" has the wrong type for volume, so the default of 10 stands and the other
  // keys are still read.
  EXPECT_EQ(s.volume, 10);
  s.filter = PictureFilter::Ntsc;
  auto text = encode_settings(s);
  ASSERT_TRUE(text) << text.error().full();
  std::string want = kDefaultFile;
  // 15 is the length of filter = "none" with its quotes. The replacements of length 0 below are
  // pure insertions.
  want.replace(want.find("filter = \"none\""), 15, "filter = \"ntsc\"");
  want.replace(want.find("audio = \"on\""), 0, "aaa = 3\n");
  // The match starts at the blank line before [gamepad], so the text lands right after the last
  // root key. The [extra] table is inserted at the same spot afterwards and so ends up behind
  // zzz_note. The user's own comment is not expected back.
  want.replace(want.find("\n[gamepad]"), 0, "zzz_note = \"kept\"\n");
  want.replace(want.find("\n[gamepad]"), 0, "\n[extra]\ncolour = \"teal\"\nlist = [1, 2]\n");
  EXPECT_EQ(*text, want);
}

// An unknown key is kept only as deep as any written form of it reads back:
// thirty nested arrays of tables read as headers, but written inline they
// would nest past what the reader takes, and every setting would be lost at
// the next start.
TEST(SettingsFile, UnknownKeysTooDeepToWriteBackAreLeftOut) {
  std::string chain;
  std::string name = "a";
  // Yields [[a]], [[a.a]] and so on, up to a name of thirty parts.
  for (int i = 0; i < 30; ++i, name += ".a") chain += "[[" + name + "]]\n";
  // volume and shallow have to come before the chain, as any key after a header belongs to that
  // header's table.
  auto s = read_text("volume = 3\nshallow = { b = [[1]] }\n" + chain);
  EXPECT_EQ(s.volume, 3);
  auto text = encode_settings(s);
  ASSERT_TRUE(text) << text.error().full();
  auto again = settings_from_text(*text);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->volume, 3);
  EXPECT_NE(text->find("shallow"), std::string::npos);
  // The three searches cover the ways the deep key could be written: as a table, as an array of
  // tables, or inline.
  EXPECT_EQ(text->find("[a"), std::string::npos);
  EXPECT_EQ(text->find("[[a"), std::string::npos);
  EXPECT_EQ(text->find("\na = "), std::string::npos);
}

TEST(SettingsFile, StringsOfEveryFormSurviveWriteAndReread) {
  auto s = Settings::defaults();
  // The last entry holds both triple-quote delimiters and a control character, so no literal form
  // can carry it and it needs escapes.
  s.library_folders = {
      R"(C:\Games\NES)",             // literal string
      R"(C:\Bob's games)",           // multi-line literal
      "\nstarts with a line break",  // multi-line basic, leading line break kept
      "two\nlines",
      "quote \" and \\ and '",  // escaped
      "\n\"\"\"\n'''\\\x01",
  };
  s.audio_device = "\n";
  auto text = encode_settings(s);
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_NE(text->find("'C:\\Games\\NES'"), std::string::npos);
  // TOML drops a line break directly after the opening quotes, so the value still begins at C. A
  // string that itself starts with a line break therefore needs one more in the file.
  EXPECT_NE(text->find("'''\nC:\\Bob's games'''"), std::string::npos);
  auto back = read_text(*text);
  EXPECT_EQ(back.library_folders, s.library_folders);
  EXPECT_EQ(back.audio_device, s.audio_device);
  EXPECT_EQ(back, s);
}

// Each field is compared with its overridden value: if equal, the loaded value is written,
// otherwise the current one. With largest loaded and 3 from the command line, picking 4 writes 4,
// while picking 3 still writes largest. A list counts as one field, so adding /roms/two also
// writes /roms/cli.
TEST(SettingsFile, CommandLineOverridesStayOutOfTheFile) {
  auto loaded = Settings::defaults();
  loaded.library_folders = {"/roms/one"};
  auto overridden = loaded;
  overridden.picture = PictureSize::fixed(3);
  overridden.audio = AudioMode::Muted;
  overridden.library_folders.push_back("/roms/cli");

  struct Case {
    const char* name;
    void (*change)(Settings&);
    std::string picture, audio, folders;
  };
  const Case cases[] = {
      {"unchanged", [](Settings&) {}, "\"largest\"", "\"on\"", "[\"/roms/one\"]"},
      {"picked another scale", [](Settings& s) { s.picture = PictureSize::fixed(4); }, "4", "\"on\"",
       "[\"/roms/one\"]"},
      {"picked the overridden scale", [](Settings& s) { s.picture = PictureSize::fixed(3); }, "\"largest\"", "\"on\"",
       "[\"/roms/one\"]"},
      {"picked another audio mode", [](Settings& s) { s.audio = AudioMode::Off; }, "\"largest\"", "\"off\"",
       "[\"/roms/one\"]"},
      {"added a folder", [](Settings& s) { s.library_folders.push_back("/roms/two"); }, "\"largest\"", "\"on\"",
       "[\"/roms/one\", \"/roms/cli\", \"/roms/two\"]"},
      {"same folders spelt differently", [](Settings& s) { s.library_folders[1] = "/roms//cli"; }, "\"largest\"",
       "\"on\"", "[\"/roms/one\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = overridden.clone();
    s.loaded_and_overridden = std::make_unique<std::pair<Settings, Settings>>(loaded, overridden);
    // The change comes after the pair is stored, as it stands for what the user does once the
    // overrides are in force.
    c.change(s);
    auto text = encode_settings(s);
    ASSERT_TRUE(text) << text.error().full();
    // The leading line break ties the match to a whole line.
    EXPECT_NE(text->find("\npicture = " + c.picture + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\naudio = " + c.audio + "\n"), std::string::npos);
    EXPECT_NE(text->find("\nlibrary_folders = " + c.folders + "\n"), std::string::npos);
  }
}

TEST(SettingsFile, CloneIsDeepAndEqualityIgnoresTheKeptTable) {
  auto s = read_text("extra = 1\nvolume = 4\n");
  // Both clones are made before the assignment, so the stored pair does not contain itself.
  s.loaded_and_overridden = std::make_unique<std::pair<Settings, Settings>>(s.clone(), s.clone());
  auto c = s.clone();
  ASSERT_TRUE(c.loaded_and_overridden);
  EXPECT_NE(c.loaded_and_overridden.get(), s.loaded_and_overridden.get());
  ASSERT_TRUE(c.file_table);
  EXPECT_NE(c.file_table.get(), s.file_table.get());
  EXPECT_EQ(file_table(c), file_table(s));
  EXPECT_EQ(c, s);
  // Dropping both side tables from one copy must leave the two equal; only a real setting, like
  // picture below, makes them differ.
  c.file_table.reset();
  c.loaded_and_overridden.reset();
  EXPECT_EQ(c, s);
  c.picture = PictureSize::fixed(2);
  EXPECT_NE(c, s);
  EXPECT_EQ(PictureSize::fixed(2), PictureSize::fixed(2));
  EXPECT_NE(PictureSize::fixed(2), PictureSize::fixed(3));
  EXPECT_NE(PictureSize::fixed(2), PictureSize::largest());
}

TEST(SettingsFile, EncodingFailuresWriteNothing) {
  struct Case {
    const char* name;
    void (*change)(Settings&);
    const char* error;
  };
  const Case cases[] = {
      {"frames past i64", [](Settings& s) { s.autosave_frames = 1ULL << 63; },
       "encoding settings: u64 value was too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto path = dir.path / "settings.toml";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // write_settings runs. Finding it unchanged afterwards shows that a failed encode leaves the
    // file alone.
    std::ofstream(path) << "volume = 3\n";
    auto s = Settings::defaults();
    c.change(s);
    auto r = write_settings(s, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.error);
    EXPECT_EQ(read_file(path), "volume = 3\n");
  }
}

TEST(SettingsFile, SaveCreatesTheFolderAndReportsWhatFails) {
  TempFolder dir;
  trellis::UnstorablePaths unstorable;
  SettingsSync sync;
  Settings defaults = Settings::defaults();
  auto path = dir.path / "larkspire" / "settings.toml";
  save_settings(defaults, path, sync, unstorable);
  EXPECT_EQ(read_file(path), kDefaultFile);

  // A plain file where the folder should be.
  std::ofstream(dir.path / "blocked") << "x";
  auto r = write_settings(Settings::defaults(), dir.path / "blocked" / "sub" / "settings.toml");
  ASSERT_FALSE(r);
  // top() gives only the outermost message; the system's reason, "Not a directory", appears in the
  // printed warning below.
  EXPECT_EQ(r.error().top(), "creating " + (dir.path / "blocked" / "sub").string());

  testing::internal::CaptureStderr();
  // A separate sync object, so the failed state is seen on its own and does not mix with the
  // earlier successful save.
  SettingsSync blocked;
  save_settings(defaults, dir.path / "blocked" / "sub" / "settings.toml", blocked, unstorable);
  EXPECT_EQ(blocked.unsaved, SettingsUnsaved::Failed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: settings not saved: creating " + (dir.path / "blocked" / "sub").string() + ": Not a directory\n");

  testing::internal::CaptureStderr();
  // Without a path there is nowhere to save, and that must pass without a warning.
  save_settings(defaults, std::nullopt, sync, unstorable);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// settings.toml kept in a dotfiles folder through a link stays a link: the
// file it leads to is replaced, with its permissions.
TEST(SettingsFile, ALinkedFileIsWrittenWhereTheLinkLeads) {
  TempFolder dir;
  trellis::UnstorablePaths unstorable;
  const auto real = dir.path / "dotfiles" / "larkspire.toml";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "volume = 3\n";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const auto path = dir.path / "config" / "larkspire" / "settings.toml";
  fs::create_directories(path.parent_path());
  // A relative target resolves from the link's own folder, so two steps up from config/larkspire
  // leads to the scratch folder.
  fs::create_symlink("../../dotfiles/larkspire.toml", path);

  SettingsSync sync;
  Settings defaults = Settings::defaults();
  save_settings(defaults, path, sync, unstorable);
  // Renaming a new file over the link's own path would have left a plain file here.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_file(real), kDefaultFile);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A starred game or a library folder whose name is not UTF-8 (TOML cannot
// hold it) is left out of the file, named once, and never stops the rest
// of the settings from being saved.
TEST(SettingsFile, APathThatIsNotUtf8IsLeftOutAndNamedOnce) {
  TempFolder dir;
  trellis::UnstorablePaths unstorable;
  const auto path = dir.path / "settings.toml";
  Settings s = Settings::defaults();
  // \xe9 is a lone lead byte followed by a dot, and \xff below can never occur in UTF-8, so
  // neither path is valid text.
  s.favourites = {"/roms/caf\xe9.nes", "/roms/ok.nes"};
  s.library_folders = {"/roms/\xff", "/roms"};
  s.volume = 4;
  SettingsSync sync;
  testing::internal::CaptureStderr();
  save_settings(s, path, sync, unstorable);
  // The new volume shows that the second save really reached the file, while the same sync and
  // unstorable objects keep the warnings from repeating.
  s.volume = 5;
  save_settings(s, path, sync, unstorable);
  const std::string err = testing::internal::GetCapturedStderr();
  // Two saves with two bad paths give two warnings, not four, with the library folder named before
  // the favourite. Each bad byte is printed as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(err, "warning: " + path.string() +
                     ": left out /roms/\xef\xbf\xbd: the name is not UTF-8, which the file cannot hold\n"
                     "warning: " +
                     path.string() +
                     ": left out /roms/caf\xef\xbf\xbd.nes: the name is not UTF-8, which the file cannot hold\n");
  Settings back = parse_settings(path);
  EXPECT_EQ(back.volume, 5);
  EXPECT_EQ(back.favourites, std::vector<fs::path>{"/roms/ok.nes"});
  EXPECT_EQ(back.library_folders, std::vector<fs::path>{"/roms"});
}

}  // namespace
}  // namespace larkspire::settings_file_test
