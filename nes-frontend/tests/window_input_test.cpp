/*
 * Checks how raw window input becomes what the program uses: scancodes to key codes and names, key
 * presses to timed repeats, typed code points to a filtered list, pad bits to press and repeat
 * bits, and mouse positions to light-gun aim, with the built-in logo's pixels at the end. No clock
 * is read and no window is opened by the tests: times are offsets from a zero Instant and
 * AppWindow fields are set by hand. KeyState and PadRepeat carry state from one call to the next,
 * so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <cmath>
#include <limits>
#include <set>

#include "input/bindings.h"
#include "window/app_window.h"
#include "window/keys.h"
#include "window/window_icon.h"

namespace larkspire::window_input_test {
namespace {

using std::chrono::milliseconds;

TEST(WindowKeys, ScancodesMapOntoTheToolkitKeyNames) {
  struct Case {
    SDL_Scancode scancode;
    const char* name;
  };
  const Case cases[] = {
      {SDL_SCANCODE_0, "0"},
      {SDL_SCANCODE_9, "9"},
      {SDL_SCANCODE_A, "A"},
      {SDL_SCANCODE_Z, "Z"},
      {SDL_SCANCODE_F1, "F1"},
      {SDL_SCANCODE_F15, "F15"},
      {SDL_SCANCODE_DOWN, "\u2193"},
      {SDL_SCANCODE_UP, "\u2191"},
      {SDL_SCANCODE_LEFT, "\u2190"},
      {SDL_SCANCODE_RIGHT, "\u2192"},
      {SDL_SCANCODE_GRAVE, "Backquote"},
      {SDL_SCANCODE_SLASH, "Slash"},
      {SDL_SCANCODE_BACKSPACE, "Bksp"},
      {SDL_SCANCODE_DELETE, "Del"},
      {SDL_SCANCODE_RETURN, "Enter"},
      {SDL_SCANCODE_ESCAPE, "Esc"},
      {SDL_SCANCODE_APPLICATION, "Menu"},
      {SDL_SCANCODE_SPACE, "Space"},
      {SDL_SCANCODE_TAB, "Tab"},
      {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
      {SDL_SCANCODE_LSHIFT, "L Shift"},
      {SDL_SCANCODE_RCTRL, "R Ctrl"},
      {SDL_SCANCODE_KP_0, "NumPad0"},
      {SDL_SCANCODE_KP_9, "NumPad9"},
      {SDL_SCANCODE_KP_PERIOD, "NumPadDot"},
      {SDL_SCANCODE_KP_ENTER, "NumPadEnter"},
      {SDL_SCANCODE_LALT, "L Alt"},
      {SDL_SCANCODE_RGUI, "RightSuper"},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis::key_name(key_from_scancode(c.scancode)), c.name) << c.scancode;

  // The fixed codes the screens rely on.
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_F1), 36);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_BACKSPACE), 66);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_RETURN), 69);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_ESCAPE), 70);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_TAB), 78);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_RSHIFT), 83);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_KP_ENTER), 101);

  // Every named key is reachable; everything else has no code.
  std::set<uint8_t> codes;
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) codes.insert(key_from_scancode(sc));
  // 106 distinct key codes and the one shared kUnknownKey. Dropping a mapping lowers the count,
  // and a code above kUnknownKey breaks the next check.
  EXPECT_EQ(codes.size(), 107u);
  EXPECT_EQ(*codes.rbegin(), kUnknownKey);
  for (int sc : {int{SDL_SCANCODE_UNKNOWN}, int{SDL_SCANCODE_MUTE}, -1, int{SDL_NUM_SCANCODES}, 100000})
    EXPECT_EQ(key_from_scancode(sc), kUnknownKey) << sc;
}

TEST(WindowKeys, PressRepeatAndRelease) {
  KeyState k;
  const Instant t0{};
  k.key_down(10, t0);
  // Nor does it restart the delay: the repeat at 251 ms is past 250 ms only when counted from t0.
  k.key_down(10, t0 + milliseconds(5));  // still down: not new
  EXPECT_EQ(k.pressed, (std::vector<uint8_t>{10}));
  EXPECT_EQ(k.repeated, (std::vector<uint8_t>{10}));
  k.add_repeats(t0 + milliseconds(250));
  EXPECT_EQ(k.repeated.size(), 1u);  // not yet longer than the delay
  k.add_repeats(t0 + milliseconds(251));
  EXPECT_EQ(k.repeated.size(), 2u);
  // The next repeat comes 50 ms after the one at 251, so 290 adds nothing and 301 does.
  k.add_repeats(t0 + milliseconds(290));
  EXPECT_EQ(k.repeated.size(), 2u);
  k.add_repeats(t0 + milliseconds(301));
  EXPECT_EQ(k.repeated, (std::vector<uint8_t>{10, 10, 10}));
  EXPECT_EQ(k.pressed, (std::vector<uint8_t>{10}));

  k.key_down(3, t0 + milliseconds(310));
  EXPECT_EQ(k.held(), (std::vector<uint8_t>{3, 10}));
  k.key_up(10);
  k.add_repeats(t0 + milliseconds(400));
  // This entry is key 3's own press at 310 ms; 90 ms later its delay is still running, so the four
  // entries are three for key 10 and one for key 3.
  EXPECT_EQ(k.repeated.back(), 3);  // only the key still held repeats... once its own delay passed
  EXPECT_EQ(k.repeated.size(), 4u);
  k.release_all();
  EXPECT_TRUE(k.held().empty());
  k.add_repeats(t0 + milliseconds(2000));
  EXPECT_EQ(k.repeated.size(), 4u);
}

TEST(WindowKeys, UnknownKeysPressNothing) {
  // 106 is also what an unbound button holds; an unknown key must not
  // reach it.
  KeyState k;
  k.key_down(kUnknownKey, Instant{});
  k.key_down(107, Instant{});
  k.key_down(255, Instant{});
  EXPECT_TRUE(k.pressed.empty());
  EXPECT_TRUE(k.held().empty());
  k.key_up(255);
}

TEST(WindowChars, OnlyPrintableScalarValuesAreKept) {
  TypedChars list;
  // Dropped are control codes (9, 0x1F, 0x7F, 0x85), surrogate halves, which are not joined into a
  // character, and 0x110000, one past the last code point. 0xA0 and 0x10FFFF sit right at the
  // edges of what is kept.
  for (uint32_t c : {uint32_t{'a'}, 9u, 0x7Fu, 0x85u, 0xE9u, 0xD83Du, 0xDE00u, 0x110000u, 0x1Fu, 0xA0u, 0x10FFFFu})
    on_char_input(list, c);
  EXPECT_EQ(take_typed_chars(list), (std::vector<char32_t>{U'a', U'\u00E9', U'\u00A0', U'\U0010FFFF'}));
  EXPECT_TRUE(take_typed_chars(list).empty());
}

TEST(WindowPadRepeat, HeldDirectionAtSixtyFrames) {
  PadRepeat r;
  const Instant t0{};
  const auto frame = std::chrono::nanoseconds(16'639'264);
  std::vector<int> fired;
  for (int i = 0; i < 40; ++i) {
    // Both bits stay held, so `pressed` is set on the first step only. Frame 21 comes at 349.4 ms,
    // just short of the 350 ms delay.
    const auto bits = pad_repeat_step(r, 0x10 | 0x01, t0 + i * frame);
    if ((bits.pressed | bits.repeats) & 0x10) fired.push_back(i);
    if (i > 0) {
      EXPECT_EQ(bits.pressed, 0) << i;
    }
  }
  // The press, the first iteration 350 ms on (frame 22 at 366 ms), then
  // every fourth iteration.
  EXPECT_EQ(fired, (std::vector<int>{0, 22, 26, 30, 34, 38}));
  // Released and pressed again: a fresh press.
  EXPECT_EQ(pad_repeat_step(r, 0x01, t0 + 40 * frame).pressed, 0);
  EXPECT_EQ(pad_repeat_step(r, 0x11, t0 + 41 * frame).pressed, 0x10);
  EXPECT_EQ(pad_repeat_step(r, 0x11, t0 + 42 * frame).repeats & 0x10, 0);
}

TEST(WindowZapper, AimFromTheMouse) {
  AppWindow w;
  // No picture gives no aim at all, while a point off a placed picture gives -1, -1 and still
  // carries the trigger.
  EXPECT_EQ(aim_at(w, 10, 10, true, false), std::nullopt);  // no picture placed

  w.picture_placed = true;
  w.picture_x = 256;
  w.picture_y = 40;
  w.picture_width = 768;
  w.picture_height = 720;
  w.line_scale = 3;
  struct Case {
    float x, y;
    bool left, right;
    ZapperAim want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Positions scale by 256 dots over the width and one line per line_scale pixels, rounding down:
  // x 600 gives (600 - 256) * 256 / 768 = 114.67, so 114, and y 759 gives 719 / 3 = 239.67, so
  // 239. NaN and 1e20 must be turned away before conversion, as casting them to int is undefined.
  const Case cases[] = {
      {256, 40, false, false, {0, 0, false}},
      {256.9f, 42.9f, true, false, {0, 0, true}},
      {1023, 759, false, false, {255, 239, false}},
      {1024, 400, false, false, {-1, -1, false}},  // the right edge is outside
      {255.5f, 400, true, false, {-1, -1, true}},
      {600, 759, false, false, {114, 239, false}},
      {5, 5, false, true, {-1, -1, true}},  // right button anywhere
      {nan, nan, false, false, {-1, -1, false}},
      {1e20f, -1e20f, false, false, {-1, -1, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(aim_at(w, c.x, c.y, c.left, c.right), c.want) << c.x << "," << c.y;

  // 8:7 pixels at scale 4, 8 lines hidden: x still runs 0..255, y 8..231.
  w.picture_x = 0;
  w.picture_y = 0;
  // 896 / 4 = 224 lines are shown, and 8 is added for the hidden ones above, so y 895 gives 223 +
  // 8 = 231. Dots are wider than 4 pixels here, so x goes by the width: 1169 * 256 / 1170 rounds
  // down to 255, where 1169 / 4 would give 292.
  w.picture_width = 1170;
  w.picture_height = 896;
  w.line_scale = 4;
  w.crop_overscan = true;
  EXPECT_EQ(aim_at(w, 0, 0, false, false), (ZapperAim{0, 8, false}));
  EXPECT_EQ(aim_at(w, 1169, 895, false, false), (ZapperAim{255, 231, false}));
  EXPECT_EQ(aim_at(w, 5, 3, false, false), (ZapperAim{1, 8, false}));
  w.line_scale = 0;  // treated as 1
  EXPECT_EQ(aim_at(w, 0, 100, false, false)->y, 108);
}

TEST(WindowIcon, LogoPixels) {
  const auto& grid = init_icon_pixels();
  EXPECT_EQ(&grid, &init_icon_pixels());
  // Outline, light, shade and red dots of the built-in logo.
  EXPECT_EQ(grid[0 * 16 + 9], 1);
  EXPECT_EQ(grid[5 * 16 + 2], 2);
  EXPECT_EQ(grid[7 * 16 + 13], 4);
  EXPECT_EQ(grid[6 * 16 + 7], 3);
  EXPECT_EQ(grid[0], 0);

  // At 32 pixels each of the 16 dots across covers 2 by 2, so (18, 0) and (19, 1) are both dot (9,
  // 0), and (15, 13) is dot (7, 6), the red one checked above.
  const auto rgba = icon_rgba(32);
  ASSERT_EQ(rgba.size(), 32u * 32 * 4);
  const auto px = [&](int x, int y) {
    const uint8_t* p = &rgba[(y * 32 + x) * 4];
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  EXPECT_EQ(px(0, 0), 0u);
  EXPECT_EQ(px(18, 0), 0x181818FFu);
  EXPECT_EQ(px(19, 1), 0x181818FFu);
  EXPECT_EQ(px(15, 13), 0xD03828FFu);
  EXPECT_EQ(px(4, 10), 0xF0E8D8FFu);
}

}  // namespace
}  // namespace larkspire::window_input_test
