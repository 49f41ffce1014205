// The settings screen end to end: reached from the running game's pause
// menu, the volume and player 1's A key changed with the mouse and the
// keyboard, the new key driving the game, and settings.toml written.
// Before the harness: Xlib's macros (None) clash with our names.
#include "pixels/display_palette.h"
#include "screens/settings_draw.h"
#include "x_harness.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <functional>

namespace larkspire::app_settings_e2e_test {
namespace {

using namespace xtest;
using AppSettingsTest = XProgramTest;

constexpr uint32_t kCx = 640;
constexpr uint32_t kCy = 400;

// The first page as the program draws it in a fresh window (1280x800
// unless given), after `setup` changed what the player changed, with the
// rectangles its clicks go to and the texts it drew.
struct FirstPage {
  Settings settings = Settings::defaults();
  trellis::KeyBindings keys_p1 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1);
  trellis::KeyBindings keys_p2 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2);
  trellis::PadBindings pads = trellis::PadBindings::with_defaults(trellis::kButtonList);
  HotkeyList hotkeys = hotkeys_from_settings(default_hotkeys());
  std::vector<std::string> devices;
  SettingsContext ctx{settings, keys_p1, keys_p2, pads, hotkeys, devices};
  SettingsScreen screen = SettingsScreen::create();
  trellis::Canvas canvas;
  trellis::TextLog texts;

  explicit FirstPage(const std::function<void(FirstPage&)>& setup = {}, uint32_t w = 1280, uint32_t h = 800)
      : canvas(w, h, trellis::FontSet::load_bundled()) {
    if (setup) setup(*this);
    canvas.log_texts(&texts);
    draw_settings(screen, canvas, ctx);
    canvas.log_texts(nullptr);
  }
  uint32_t at(uint32_t x, uint32_t y) const {
    const auto px = canvas.pixels().subspan((static_cast<std::size_t>(y) * canvas.width() + x) * 4, 3);
    return static_cast<uint32_t>(px[0]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[2];
  }
  HitRect hit(SettingsHitAction action, const SettingsRow& row) const {
    for (const SettingsHit& h : screen.hits)
      if (h.action == action && h.row == row) return h.rect;
    return {};
  }
};

class SettingsRun : public AppSettingsTest {
 protected:
  void tap(Window w, const std::string& key) {
    press(w, key);
    std::this_thread::sleep_for(120ms);
  }
  // Whether the grab shows the page's pixels inside the rectangle.
  static bool shows(const Grab& g, const FirstPage& page, const HitRect& r) {
    if (g.width != page.canvas.width() || g.height != page.canvas.height()) return false;
    for (uint32_t y = static_cast<uint32_t>(r.y); y < static_cast<uint32_t>(r.y + r.height); ++y)
      for (uint32_t x = static_cast<uint32_t>(r.x); x < static_cast<uint32_t>(r.x + r.width); ++x)
        if (g.at(x, y) != page.at(x, y)) return false;
    return true;
  }
  // A left click held until the window shows its effect: the program reads
  // the button once a frame, so a quick click could fall between two reads.
  bool click_until(Window w, const HitRect& r, const FirstPage& after) {
    xdotool({"mousemove", "--window", std::to_string(w), std::to_string(static_cast<int>(r.x + 2)),
             std::to_string(static_cast<int>(r.y + r.height / 2))});
    std::this_thread::sleep_for(120ms);
    xdotool({"mousedown", "1"});
    const bool seen = wait_for([&] {
      const std::optional<Grab> g = grab(w);
      return g && shows(*g, after, r);
    });
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(120ms);
    return seen;
  }
  std::string settings_text() const { return slurp(dir_ / "config" / "larkspire" / "settings.toml"); }
  // Opens the settings from the running game's pause menu (SETTINGS is its
  // sixth item), the pointer resting on nothing.
  void open_settings(Window w, uint32_t rest_x, uint32_t rest_y) {
    xdotool({"mousemove", "--window", std::to_string(w), std::to_string(rest_x), std::to_string(rest_y)});
    tap(w, "Escape");
    for (int i = 0; i < 5; ++i) tap(w, "Down");
    tap(w, "z");
  }
};

TEST_F(SettingsRun, VolumeAndKeyChangedFromThePauseMenu) {
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21))) << slurp(run.err);

  // The pointer rests on the spine between the cards, over nothing.
  open_settings(*w, 640, 400);
  const FirstPage page;
  ASSERT_TRUE(wait_pixel(*w, 30, 400, 0xE7E0CFu)) << "the settings screen's desk did not show";
  std::optional<Grab> g;
  // The window shows what the screen draws.
  const bool same = wait_for([&] {
    g = grab(*w);
    if (!g || g->width != 1280 || g->height != 800) return false;
    for (uint32_t y = 0; y < 800; y += 3)
      for (uint32_t x = 0; x < 1280; x += 3)
        if (g->at(x, y) != page.at(x, y)) return false;
    return true;
  });
  if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) write_png(*g, fs::path(dir) / "settings-page.png");
  ASSERT_TRUE(same) << "the window does not show the first settings page";

  // The volume bar's left end sets 0; the A keycap takes the next key.
  const HitRect bar = page.hit(SettingsHitAction::VolumeBar, SettingsRow::of(SettingsRowKind::Volume));
  ASSERT_GT(bar.width, 0);
  const FirstPage silent([](FirstPage& p) { p.settings.volume = 0; });
  ASSERT_TRUE(click_until(*w, bar, silent)) << "the volume knob did not move to 0";
  // A takes P, the pause key, which takes A's Z in exchange.
  const HitRect a_key = page.hit(SettingsHitAction::Activate, SettingsRow::binding(kColumnKey, 0, 0x01));
  ASSERT_GT(a_key.width, 0);
  const FirstPage waiting([](FirstPage& p) { p.screen.capture = {kColumnKey, 0, 0x01}; });
  ASSERT_TRUE(click_until(*w, a_key, waiting)) << "the A keycap does not wait for a key";
  tap(*w, "p");
  EXPECT_TRUE(wait_for([&] {
    const std::string s = settings_text();
    return s.find("volume = 0\n") != std::string::npos && s.find("A = \"P\"") != std::string::npos;
  })) << settings_text();

  // Escape goes back to the game, running; P is now player 1's A and does
  // nothing else, and Z pauses.
  tap(*w, "Escape");
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21)));
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"keydown", "p"});
  EXPECT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x16))) << "P does not press A";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x16))) << "P pressed A and paused the game too";
  xdotool({"keyup", "p"});
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21)));
  tap(*w, "z");
  EXPECT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21 | 0x200))) << "Z does not pause";

  stop(run);
  const std::string s = settings_text();
  EXPECT_NE(s.find("volume = 0\n"), std::string::npos) << s;
  const std::size_t keymap = s.find("[keymap]\n");
  ASSERT_NE(keymap, std::string::npos) << s;
  EXPECT_EQ(s.find("A = \"P\"\n", keymap), keymap + 9) << s;
  EXPECT_NE(s.find("pause = \"Z\"\n"), std::string::npos) << s;
}

// A settings.toml that can be neither read nor kept aside (here a FIFO) is
// left as it is and never written this run: the settings screen says so
// where its key hints were, and the file stays a FIFO after a change.
TEST_F(SettingsRun, AFileKeptAsItIsIsSaidOnTheScreen) {
  const fs::path file = dir_ / "config" / "larkspire" / "settings.toml";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21))) << slurp(run.err);
  open_settings(*w, 640, 400);
  ASSERT_TRUE(wait_pixel(*w, 30, 400, 0xE7E0CFu)) << "the settings screen's desk did not show";

  const FirstPage page([](FirstPage& p) { p.screen.unsaved_note = unsaved_note(SettingsUnsaved::KeptAsIs); });
  std::string footer;
  for (const trellis::DrawnText& t : page.texts.texts)
    if (t.panel && page.texts.panels[*t.panel].name == "footer") footer += t.text + "|";
  ASSERT_EQ(footer, "X|Back|settings.toml is kept as it is: changes last until you quit|");
  std::optional<Grab> g;
  const bool same = wait_for([&] {
    g = grab(*w);
    return g && shows(*g, page, HitRect{0, 756, 1280, 44});
  });
  if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES"); dir && g)
    write_png(*g, fs::path(dir) / "settings-kept-as-it-is.png");
  EXPECT_TRUE(same) << "the footer does not say the settings are kept as they are";

  tap(*w, "Return");
  tap(*w, "Return");
  tap(*w, "z");
  tap(*w, "Escape");
  stop(run);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
}

// Enter on an empty library without folders opens the settings on the
// System page, where folders are added.
TEST_F(SettingsRun, EmptyLibraryOpensTheSystemPage) {
  ProgramRun run;
  launch(run, {});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, 10, 400, 0xF4EFE3u)) << "the library did not show: " << slurp(run.err);
  tap(*w, "Return");
  ASSERT_TRUE(wait_pixel(*w, 30, 400, 0xE7E0CFu)) << "the settings screen's desk did not show";

  // The page tabs as the screen draws them on each page: System's is the
  // one shown.
  const FirstPage controls;
  const FirstPage system([](FirstPage& p) { p.screen.turn_to(1); });
  const std::array<HitRect, 3>& tabs = system.screen.tab_rects;
  const HitRect strip{tabs[0].x, tabs[0].y, tabs[2].x + tabs[2].width - tabs[0].x, tabs[0].height};
  ASSERT_GT(strip.width, 0);
  bool differ = false;
  for (uint32_t y = static_cast<uint32_t>(strip.y); y < static_cast<uint32_t>(strip.y + strip.height); ++y)
    for (uint32_t x = static_cast<uint32_t>(strip.x); x < static_cast<uint32_t>(strip.x + strip.width); ++x)
      differ |= controls.at(x, y) != system.at(x, y);
  ASSERT_TRUE(differ) << "the two pages' tabs look alike";
  std::optional<Grab> g;
  EXPECT_TRUE(wait_for([&] {
    g = grab(*w);
    return g && shows(*g, system, strip);
  })) << "the settings did not open on System";
  if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES"); dir && g)
    write_png(*g, fs::path(dir) / "settings-from-empty-library.png");
  stop(run);
}

// In a window of 800x500 the page is the one drawn off-screen at that size
// (the settings_controls_800x500 golden picture), where no text runs into
// another or out of its card.
TEST_F(SettingsRun, SmallWindowShowsTheDrawnPage) {
  fs::create_directories(dir_ / "config" / "larkspire");
  std::ofstream(dir_ / "config" / "larkspire" / "settings.toml") << "window = [800, 500]\n";
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, 400, 250, colour(0x21))) << slurp(run.err);
  open_settings(*w, 400, 300);

  const FirstPage page({}, 800, 500);
  EXPECT_EQ(page.texts.faults(), std::vector<std::string>{});
  std::optional<Grab> g;
  const bool same = wait_for([&] {
    g = grab(*w);
    if (!g || g->width != 800 || g->height != 500) return false;
    for (uint32_t y = 0; y < 500; ++y)
      for (uint32_t x = 0; x < 800; ++x)
        if (g->at(x, y) != page.at(x, y)) return false;
    return true;
  });
  if (g) write_png(*g, fs::current_path() / "e2e-settings-800x500.png");
  ASSERT_TRUE(same) << "the 800x500 window does not show the page drawn at that size";
  stop(run);
}

}  // namespace
}  // namespace larkspire::app_settings_e2e_test
