// The library screen end to end: the real binary started without a ROM on a
// library folder of real test ROMs (one of them zipped here), in a real X
// server, driven with key presses, its window read back pixel by pixel.
#include "x_harness.h"

#include <array>
#include <cstdlib>

#include "library/index_files.h"
#include "pixels/display_palette.h"

namespace larkspire::app_library_e2e_test {
namespace {

using namespace xtest;

uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A ZIP archive holding one stored (uncompressed) file.
std::string stored_zip(const std::string& name, const std::string& data) {
  const uint32_t crc = crc32(data);
  const auto size = static_cast<uint32_t>(data.size());
  std::string z;
  put32(z, 0x04034B50);
  put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, crc), put32(z, size), put32(z, size);
  put16(z, static_cast<uint32_t>(name.size())), put16(z, 0);
  z += name + data;
  const auto central = static_cast<uint32_t>(z.size());
  put32(z, 0x02014B50);
  put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, crc), put32(z, size), put32(z, size);
  put16(z, static_cast<uint32_t>(name.size())), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, 0), put32(z, 0);
  z += name;
  const auto central_size = static_cast<uint32_t>(z.size()) - central;
  put32(z, 0x06054B50);
  put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1);
  put32(z, central_size), put32(z, central);
  put16(z, 0);
  return z;
}

class LibraryRun : public XProgramTest {
 protected:
  void SetUp() override {
    XProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* env_roms = std::getenv("LARKSPIRE_TEST_ROMS");
    const fs::path roms = env_roms ? fs::path(env_roms) : fs::path(LARKSPIRE_TEST_ROMS_DEFAULT);
    const std::array<fs::path, 3> given = {roms / "spritecans-2011" / "spritecans.nes",
                                           roms / "nes15-1.0.0" / "nes15-NTSC.nes", roms / "stars_se" / "StarsSE.NES"};
    for (const fs::path& p : given)
      if (!fs::exists(p)) GTEST_SKIP() << "test ROM " << p.string() << " not found (set LARKSPIRE_TEST_ROMS)";
    // Our own game sorts first, so it is the first selection.
    fs::rename(rom_, dir_ / "games" / "Alpha.nes");
    fs::copy_file(given[0], dir_ / "games" / "spritecans.nes");
    fs::copy_file(given[1], dir_ / "games" / "nes15-NTSC.nes");
    std::ofstream(dir_ / "games" / "Stars.zip", std::ios::binary) << stored_zip("Stars.nes", slurp(given[2]));
  }

  void tap(Window w, const std::string& key) {
    press(w, key);
    std::this_thread::sleep_for(150ms);
  }
  void keep(const Grab& g, const std::string& name) {
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) write_png(g, fs::path(dir) / name);
  }
};

TEST_F(LibraryRun, FindStarPlayAndBackToTheLibrary) {
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);

  // The first game is selected and its title screen, captured in the
  // background, shows on the television: our game's blue backdrop.
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, blue)) << slurp(run.err);
  std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "library-start.png");
  EXPECT_EQ(g->at(10, 400), kPaper);
  EXPECT_EQ(g->at(kTvX + 2, kTvY + 2), blue);
  EXPECT_EQ(g->at(kTvX + 253, kTvY + 237), blue);

  // The scan wrote the index with the zipped game in it.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "data" / "larkspire" / "index.toml"); }));
  const std::string index = slurp(dir_ / "data" / "larkspire" / "index.toml");
  EXPECT_NE(index.find("Stars.zip"), std::string::npos) << index;

  // Typing searches: only spritecans is left, and it becomes the selection,
  // which F5 stars (written to settings.toml at once).
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"type", "--delay", "40", "sprite"});
  std::this_thread::sleep_for(200ms);
  tap(*w, "F5");
  const fs::path settings = dir_ / "config" / "larkspire" / "settings.toml";
  ASSERT_TRUE(wait_for([&] { return slurp(settings).find("spritecans.nes") != std::string::npos; })) << slurp(settings);
  g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "library-find.png");

  // Enter plays it.
  tap(*w, "Return");
  ASSERT_TRUE(wait_pixel(*w, 10, 400, kLetterbox)) << slurp(run.err);
  ASSERT_TRUE(wait_for([&] { return slurp(run.out).find("spritecans") != std::string::npos; })) << slurp(run.out);

  // The pause menu's QUIT (one up from RESUME) ends the game and goes back
  // to the library, the game now in the console.
  tap(*w, "Escape");
  tap(*w, "Up");
  tap(*w, "z");
  ASSERT_TRUE(wait_pixel(*w, 10, 400, kPaper)) << slurp(run.err);
  g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "library-back.png");

  // Escape clears FIND, a second Escape ends the program.
  tap(*w, "Escape");
  tap(*w, "Escape");
  ended(run, 20s, "Escape on an empty FIND");
  EXPECT_NE(slurp(dir_ / "data" / "larkspire" / "recent.toml").find("spritecans.nes"), std::string::npos);
}

// An index.toml the program cannot read (here a FIFO) is left as it is,
// and the library says so where the player looks: a red line at the foot
// of the right-hand column, above the footer.
TEST_F(XProgramTest, AnIndexLeftAsItIsIsSaidOnTheLibrary) {
  const fs::path index = dir_ / "data" / "larkspire" / "index.toml";
  fs::create_directories(index.parent_path());
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, palette_table_ntsc().lookup(0x21))) << slurp(run.err);
  // Red dots (the accent) in the column's last lines above the footer.
  const auto red_dots = [&] {
    const std::optional<Grab> g = grab(*w);
    if (!g) return std::size_t{0};
    std::size_t n = 0;
    for (uint32_t y = g->height - 90; y < g->height - 48; ++y)
      for (uint32_t x = kTvX - 24; x < g->width - 40; ++x) {
        const uint32_t p = g->at(x, y);
        n += (p >> 16) > 0xA0 && ((p >> 8) & 0xFF) < 0x90 && (p & 0xFF) < 0x90;
      }
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return red_dots() > 200; })) << "no notice under the details";
  if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES"))
    if (const std::optional<Grab> g = grab(*w)) write_png(*g, fs::path(dir) / "library-index-kept.png");
  press(*w, "Escape");
  ended(run, 20s, "Escape on the library");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(index)));
  EXPECT_NE(slurp(run.err).find("warning: ignoring " + index.string() + ": not a regular file; left as it is"),
            std::string::npos)
      << slurp(run.err);
}

// `cd roms && larkspire link.nes`, where link.nes links to a ROM elsewhere:
// its play time is kept under the link's path. The library on roms/ passes
// the link over, and keeps the record all the same; the next session
// through the same link adds to it.
TEST_F(XProgramTest, PlayTimeThroughALinkOutlivesTheLibrary) {
  const fs::path roms = dir_ / "roms";
  fs::create_directories(roms);
  fs::create_directories(dir_ / "collection");
  fs::copy_file(rom_, dir_ / "collection" / "real.nes");
  fs::create_symlink("../collection/real.nes", roms / "link.nes");
  fs::copy_file(rom_, roms / "plain.nes");
  const fs::path index = dir_ / "data" / "larkspire" / "index.toml";
  const auto played = [&]() -> std::optional<uint64_t> {
    const auto records = trellis::read_index(slurp(index));
    if (!records) return std::nullopt;
    for (const trellis::IndexEntry& r : *records)
      if (r.path == (roms / "link.nes").string()) return r.played_secs;
    return std::nullopt;
  };
  // 120 frames: two seconds.
  const auto play = [&] {
    ProgramRun run;
    launch(run, {"link.nes", "--exit-after", "120", "--fullspeed", "--no-resume"}, roms);
    ended(run, 30s, "--exit-after 120");
  };
  play();
  ASSERT_EQ(played(), 2u) << slurp(index);

  ProgramRun run;
  launch(run, {"--library", roms.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  // The scan has ended once the index names the plain game.
  ASSERT_TRUE(wait_for([&] { return slurp(index).find("plain.nes") != std::string::npos; })) << slurp(index);
  press(*w, "Escape");
  ended(run, 20s, "Escape on the library");
  EXPECT_EQ(played(), 2u) << slurp(index);

  play();
  EXPECT_EQ(played(), 4u) << slurp(index);
}

// Back from a game with QUIT, the library shows the session just played:
// a state saved in it gives the game its Resume button at once, also when
// the game was already the one in the console.
TEST_F(XProgramTest, QuitShowsTheSessionJustPlayed) {
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, blue)) << slurp(run.err);

  const auto tap = [&](const std::string& key) {
    press(*w, key);
    std::this_thread::sleep_for(150ms);
  };
  const auto play = [&] {
    tap("Return");
    ASSERT_TRUE(wait_pixel(*w, 10, 400, kLetterbox)) << slurp(run.err);
  };
  // The pause menu's QUIT is one up from RESUME.
  const auto quit = [&] {
    tap("Escape");
    tap("Up");
    tap("z");
    ASSERT_TRUE(wait_pixel(*w, 10, 400, kPaper)) << slurp(run.err);
  };
  // Dots that are not paper beside the Play button (the rows where its
  // dark fill spans the 290 dots from the column's left edge, 24 dots left
  // of the television's picture), where Resume state stands when the game
  // has a loadable state.
  const auto beside_play = [&] {
    const std::optional<Grab> g = grab(*w);
    if (!g) return std::size_t{0};
    const uint32_t left = kTvX - 24;
    std::size_t inked = 0;
    const auto dark = [&](uint32_t x, uint32_t y) { return (g->at(x, y) >> 16) < 0x40; };
    for (uint32_t y = kTvY + 260; y < g->height - 60; ++y) {
      if (!dark(left + 4, y) || !dark(left + 100, y) || !dark(left + 285, y)) continue;
      for (uint32_t x = left + 296; x < g->width - 40; ++x) inked += g->at(x, y) != kPaper;
    }
    return inked;
  };

  // Played once: the game is now the one in the console, with no state.
  play();
  quit();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(beside_play(), 0u) << "a Resume button without a saved state";

  // Played again (starting over from the resume prompt), a state saved.
  play();
  tap("x");
  tap("F1");
  ASSERT_TRUE(wait_for([&] { return slurp(run.out).find("SAVED TO SLOT 1") != std::string::npos; })) << slurp(run.out);
  quit();
  EXPECT_TRUE(wait_for([&] { return beside_play() > 0; })) << "no Resume button for the state just saved";
  if (const std::optional<Grab> g = grab(*w); g && std::getenv("LARKSPIRE_E2E_PICTURES"))
    write_png(*g, fs::path(std::getenv("LARKSPIRE_E2E_PICTURES")) / "library-after-quit.png");
  stop(run);
}

}  // namespace
}  // namespace larkspire::app_library_e2e_test
