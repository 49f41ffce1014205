// Paths as the shell names them, through the real program in a real X
// server: a ".." after a linked folder leads where the system says, for a
// ROM and for a library folder; and one file is one game however it is
// reached (a home folder's link to a data drive), in the library's cards,
// its Recent tab, its index and recent.toml.
#include "x_harness.h"

#include "library/index_files.h"

namespace larkspire::paths_e2e_test {
namespace {

using namespace xtest;

const trellis::IndexEntry* record_of(const std::vector<trellis::IndexEntry>& records, const fs::path& path) {
  for (const trellis::IndexEntry& r : records)
    if (r.path == path.string()) return &r;
  return nullptr;
}

std::vector<trellis::IndexEntry> index_records(const fs::path& index) {
  const auto records = trellis::read_index(slurp(index));
  return records ? *records : std::vector<trellis::IndexEntry>{};
}

// base/jump links to elsewhere/inner, so base/jump/../game.nes is
// elsewhere/game.nes; base/game.nes is another game. The game started is
// the one the system finds (its resume point beside it, none beside the
// other), and recent.toml keeps the path as typed. A library folder typed
// as base/jump/.. is elsewhere: its games are the ones scanned.
class LinkedFolders : public XProgramTest {
 protected:
  void SetUp() override {
    XProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path other = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
    if (!fs::exists(other)) GTEST_SKIP() << "our test ROM " << other << " was not assembled (ca65 missing)";
    fs::create_directories(dir_ / "base");
    fs::create_directories(dir_ / "elsewhere" / "inner");
    fs::create_directory_symlink("../elsewhere/inner", dir_ / "base" / "jump");
    fs::copy_file(rom_, dir_ / "elsewhere" / "game.nes");
    fs::copy_file(rom_, dir_ / "elsewhere" / "only-elsewhere.nes");
    fs::copy_file(other, dir_ / "base" / "game.nes");
  }
};

TEST_F(LinkedFolders, ARomAfterALinkedFolderIsTheFileTheSystemFinds) {
  const std::string typed = "base/jump/../game.nes";
  ProgramRun run;
  launch(run, {typed, "--exit-after", "30", "--fullspeed", "--no-resume"}, dir_);
  const std::string out = ended(run, 30s, "--exit-after 30");
  EXPECT_NE(out.find("rom: "), std::string::npos) << out << slurp(run.err);
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "game.s9.state")) << slurp(run.err);
  EXPECT_FALSE(fs::exists(dir_ / "base" / "game.s9.state")) << "the other game was started";
  const std::string recent = slurp(dir_ / "data" / "larkspire" / "recent.toml");
  EXPECT_NE(recent.find("path = \"" + (dir_ / typed).string() + "\""), std::string::npos) << recent;
}

TEST_F(LinkedFolders, ALibraryFolderAfterALinkedFolderIsTheOneTheSystemFinds) {
  ProgramRun run;
  launch(run, {"--library", "base/jump/.."}, dir_);
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  const fs::path index = dir_ / "data" / "larkspire" / "index.toml";
  const fs::path found = dir_ / "base" / "jump" / ".." / "only-elsewhere.nes";
  ASSERT_TRUE(wait_for([&] { return record_of(index_records(index), found) != nullptr; })) << slurp(index);
  // Elsewhere's game.nes is our showcase game: its blue title screen is on
  // the television once it is the game selected.
  EXPECT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(run.err);
  if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES"))
    if (const std::optional<Grab> g = grab(*w)) write_png(*g, fs::path(dir) / "paths-linked-library.png");
  press(*w, "Escape");
  ended(run, 20s, "Escape on the library");
  for (const trellis::IndexEntry& r : index_records(index))
    EXPECT_TRUE(r.path.starts_with((dir_ / "base" / "jump" / "..").string())) << r.path << " is not elsewhere";
}

// ~/Games links to the library folder on a data drive. Earlier runs left
// the showcase game (Alpha) twice in index.toml and twice in recent.toml,
// and Beta in recent.toml by its linked path only.
class GamesThroughALink : public XProgramTest {
 protected:
  void SetUp() override {
    XProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    data_ = dir_ / "data";
    drive_ = dir_ / "drive" / "Games";
    linked_ = dir_ / "Games";
    fs::create_directories(drive_);
    fs::rename(rom_, drive_ / "Alpha.nes");
    fs::copy_file(drive_ / "Alpha.nes", drive_ / "Beta.nes");
    fs::create_directory_symlink("drive/Games", linked_);
    fs::create_directories(dir_ / "config" / "larkspire");
    std::ofstream(dir_ / "config" / "larkspire" / "settings.toml")
        << "library_folders = [\"" << drive_.string() << "\"]\n";
    const auto record = [](const fs::path& path, uint64_t secs, int64_t last) {
      trellis::IndexEntry r;
      r.path = path.string();
      r.title = "Alpha";
      r.played_secs = secs;
      r.last_played = last;
      return r;
    };
    ASSERT_TRUE(trellis::write_index({record(drive_ / "Alpha.nes", 100, 1000), record(linked_ / "Alpha.nes", 50, 2000)},
                                     data_ / "larkspire"));
    std::ofstream(data_ / "larkspire" / "recent.toml")
        << "[[played]]\npath = \"" << (linked_ / "Beta.nes").string() << "\"\nat = 300\n\n"
        << "[[played]]\npath = \"" << (linked_ / "Alpha.nes").string() << "\"\nat = 200\n\n"
        << "[[played]]\npath = \"" << (drive_ / "Alpha.nes").string() << "\"\nat = 100\n";
  }

  // Alpha's one record, once it holds both earlier plays and `more`
  // seconds, and no record is left under the linked path.
  bool one_record(uint64_t more) {
    const std::vector<trellis::IndexEntry> records = index_records(data_ / "larkspire" / "index.toml");
    const trellis::IndexEntry* alpha = record_of(records, drive_ / "Alpha.nes");
    return alpha && alpha->played_secs == 150 + more && alpha->last_played >= 2000 &&
           !record_of(records, linked_ / "Alpha.nes");
  }

  fs::path data_, drive_, linked_;
};

// The first grid cell after the console at 1280x800 (the cell of the
// first row game): its card, or the Recent tab's empty card.
constexpr uint32_t kCellX = 236, kCellY = 124, kCellW = 164, kCellH = 126;
// Under the Recent tab's name, where the chosen tab's red line is.
constexpr uint32_t kRecentTabX = 845, kRecentTabW = 50, kTabLineY = 50, kTabLineH = 10;

TEST_F(GamesThroughALink, IsOneGameOnTheCardsTheRecentTabAndInTheIndex) {
  {
    ProgramRun run;
    launch(run, {});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    // The scan folds the linked record into the card's: one record, both
    // plays' seconds, the later date; Alpha is the game in the console.
    ASSERT_TRUE(wait_for([&] { return one_record(0); })) << slurp(data_ / "larkspire" / "index.toml");
    ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(run.err);
    // Beta's card, its title screen captured, in the first row cell.
    const auto cell_has_picture = [&] {
      const std::optional<Grab> g = grab(*w);
      if (!g) return false;
      for (uint32_t y = kCellY; y < kCellY + kCellH; ++y)
        for (uint32_t x = kCellX; x < kCellX + kCellW; ++x)
          if (g->at(x, y) == colour(0x21)) return true;
      return false;
    };
    ASSERT_TRUE(wait_for(cell_has_picture)) << "no card for Beta on the All tab";
    const std::optional<Grab> all = grab(*w);
    ASSERT_TRUE(all);
    // The Recent tab (its name underlined in red): Beta, started through
    // the link, is the same card.
    press(*w, "F4");
    std::optional<Grab> recent;
    ASSERT_TRUE(wait_for([&] {
      recent = grab(*w);
      return recent && shows_red(*recent, kRecentTabX, kTabLineY, kRecentTabW, kTabLineH);
    })) << "the Recent tab was not chosen";
    const bool same = wait_for([&] {
      recent = grab(*w);
      return recent &&
             region_hash(*recent, kCellX, kCellY, kCellW, kCellH) == region_hash(*all, kCellX, kCellY, kCellW, kCellH);
    });
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) {
      write_png(*all, fs::path(dir) / "paths-link-all.png");
      if (recent) write_png(*recent, fs::path(dir) / "paths-link-recent.png");
    }
    EXPECT_TRUE(same) << "the Recent tab does not show Beta's card";
    press(*w, "Escape");
    ended(run, 20s, "Escape on the library");
  }

  // Alpha played through the link: recent.toml holds it once, at the
  // front, and Beta; its seconds join the card's record.
  {
    ProgramRun run;
    launch(run, {"Games/Alpha.nes", "--exit-after", "120", "--fullspeed", "--no-resume"}, dir_);
    ended(run, 30s, "--exit-after 120");
  }
  const std::string recent = slurp(data_ / "larkspire" / "recent.toml");
  EXPECT_EQ(recent.find("[[played]]\npath = \"" + (linked_ / "Alpha.nes").string() + "\""), 0u) << recent;
  EXPECT_NE(recent.find((linked_ / "Beta.nes").string()), std::string::npos) << recent;
  EXPECT_EQ(recent.find((drive_ / "Alpha.nes").string()), std::string::npos) << recent;
  EXPECT_EQ(recent.find("[[played]]", 1), recent.rfind("[[played]]")) << "not two entries: " << recent;
  ProgramRun run;
  launch(run, {});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  EXPECT_TRUE(wait_for([&] { return one_record(2); })) << slurp(data_ / "larkspire" / "index.toml");
  press(*w, "Escape");
  ended(run, 20s, "Escape on the library");
}

}  // namespace
}  // namespace larkspire::paths_e2e_test
