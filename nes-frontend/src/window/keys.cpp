/*
 * Turns SDL scancodes into key codes through a table built at compile time, and records which keys
 * are down and what to report about them. The window's event handler feeds the result of
 * key_from_scancode to key_down and key_up, and its pump calls add_repeats after the queued events
 * are handled, with the same time value. Reports pile up in pressed and repeated until the window
 * swaps the lists out, while held reads the down flags directly.
 */
#include "window/keys.h"

#include <SDL_scancode.h>

#include <utility>

namespace larkspire {

namespace {

// Scancode and key code; every scancode not listed has no code.
constexpr std::pair<SDL_Scancode, uint8_t> kScancodes[] = {
    {SDL_SCANCODE_0, 0},
    {SDL_SCANCODE_1, 1},
    {SDL_SCANCODE_2, 2},
    {SDL_SCANCODE_3, 3},
    {SDL_SCANCODE_4, 4},
    {SDL_SCANCODE_5, 5},
    {SDL_SCANCODE_6, 6},
    {SDL_SCANCODE_7, 7},
    {SDL_SCANCODE_8, 8},
    {SDL_SCANCODE_9, 9},
    {SDL_SCANCODE_A, 10},
    {SDL_SCANCODE_B, 11},
    {SDL_SCANCODE_C, 12},
    {SDL_SCANCODE_D, 13},
    {SDL_SCANCODE_E, 14},
    {SDL_SCANCODE_F, 15},
    {SDL_SCANCODE_G, 16},
    {SDL_SCANCODE_H, 17},
    {SDL_SCANCODE_I, 18},
    {SDL_SCANCODE_J, 19},
    {SDL_SCANCODE_K, 20},
    {SDL_SCANCODE_L, 21},
    {SDL_SCANCODE_M, 22},
    {SDL_SCANCODE_N, 23},
    {SDL_SCANCODE_O, 24},
    {SDL_SCANCODE_P, 25},
    {SDL_SCANCODE_Q, 26},
    {SDL_SCANCODE_R, 27},
    {SDL_SCANCODE_S, 28},
    {SDL_SCANCODE_T, 29},
    {SDL_SCANCODE_U, 30},
    {SDL_SCANCODE_V, 31},
    {SDL_SCANCODE_W, 32},
    {SDL_SCANCODE_X, 33},
    {SDL_SCANCODE_Y, 34},
    {SDL_SCANCODE_Z, 35},
    {SDL_SCANCODE_F1, 36},
    {SDL_SCANCODE_F2, 37},
    {SDL_SCANCODE_F3, 38},
    {SDL_SCANCODE_F4, 39},
    {SDL_SCANCODE_F5, 40},
    {SDL_SCANCODE_F6, 41},
    {SDL_SCANCODE_F7, 42},
    {SDL_SCANCODE_F8, 43},
    {SDL_SCANCODE_F9, 44},
    {SDL_SCANCODE_F10, 45},
    {SDL_SCANCODE_F11, 46},
    {SDL_SCANCODE_F12, 47},
    {SDL_SCANCODE_F13, 48},
    {SDL_SCANCODE_F14, 49},
    {SDL_SCANCODE_F15, 50},
    {SDL_SCANCODE_DOWN, 51},
    {SDL_SCANCODE_LEFT, 52},
    {SDL_SCANCODE_RIGHT, 53},
    {SDL_SCANCODE_UP, 54},
    {SDL_SCANCODE_APOSTROPHE, 55},
    {SDL_SCANCODE_GRAVE, 56},
    {SDL_SCANCODE_BACKSLASH, 57},
    {SDL_SCANCODE_COMMA, 58},
    {SDL_SCANCODE_EQUALS, 59},
    {SDL_SCANCODE_LEFTBRACKET, 60},
    {SDL_SCANCODE_MINUS, 61},
    {SDL_SCANCODE_PERIOD, 62},
    {SDL_SCANCODE_RIGHTBRACKET, 63},
    {SDL_SCANCODE_SEMICOLON, 64},
    {SDL_SCANCODE_SLASH, 65},
    {SDL_SCANCODE_BACKSPACE, 66},
    {SDL_SCANCODE_DELETE, 67},
    {SDL_SCANCODE_END, 68},
    {SDL_SCANCODE_RETURN, 69},
    {SDL_SCANCODE_ESCAPE, 70},
    {SDL_SCANCODE_HOME, 71},
    {SDL_SCANCODE_INSERT, 72},
    {SDL_SCANCODE_APPLICATION, 73},
    {SDL_SCANCODE_MENU, 73},
    {SDL_SCANCODE_PAGEDOWN, 74},
    {SDL_SCANCODE_PAGEUP, 75},
    {SDL_SCANCODE_PAUSE, 76},
    {SDL_SCANCODE_SPACE, 77},
    {SDL_SCANCODE_TAB, 78},
    {SDL_SCANCODE_NUMLOCKCLEAR, 79},
    {SDL_SCANCODE_CAPSLOCK, 80},
    {SDL_SCANCODE_SCROLLLOCK, 81},
    {SDL_SCANCODE_LSHIFT, 82},
    {SDL_SCANCODE_RSHIFT, 83},
    {SDL_SCANCODE_LCTRL, 84},
    {SDL_SCANCODE_RCTRL, 85},
    {SDL_SCANCODE_KP_0, 86},
    {SDL_SCANCODE_KP_1, 87},
    {SDL_SCANCODE_KP_2, 88},
    {SDL_SCANCODE_KP_3, 89},
    {SDL_SCANCODE_KP_4, 90},
    {SDL_SCANCODE_KP_5, 91},
    {SDL_SCANCODE_KP_6, 92},
    {SDL_SCANCODE_KP_7, 93},
    {SDL_SCANCODE_KP_8, 94},
    {SDL_SCANCODE_KP_9, 95},
    {SDL_SCANCODE_KP_PERIOD, 96},
    {SDL_SCANCODE_KP_DIVIDE, 97},
    {SDL_SCANCODE_KP_MULTIPLY, 98},
    {SDL_SCANCODE_KP_MINUS, 99},
    {SDL_SCANCODE_KP_PLUS, 100},
    {SDL_SCANCODE_KP_ENTER, 101},
    {SDL_SCANCODE_LALT, 102},
    {SDL_SCANCODE_RALT, 103},
    {SDL_SCANCODE_LGUI, 104},
    {SDL_SCANCODE_RGUI, 105},
};

// The fill has to come before the listed pairs are written: a zeroed table would report each
// unlisted scancode as code 0, which is the 0 key. Two scancodes may share a code, as APPLICATION
// and MENU do with 73.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> build_table() {
  std::array<uint8_t, SDL_NUM_SCANCODES> table{};
  table.fill(kUnknownKey);
  for (const auto& [scancode, code] : kScancodes) table[scancode] = code;
  return table;
}

constexpr auto kTable = build_table();

}  // namespace

uint8_t key_from_scancode(int scancode) {
  // Negative values are turned away before the cast to size_t, which would make them huge indexes.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return kUnknownKey;
  return kTable[static_cast<std::size_t>(scancode)];
}

void KeyState::key_down(uint8_t code, Instant now) {
  // The flag arrays have 108 entries, so code 106 would fit and be recorded without this test. A
  // second press with no release between changes nothing, so the repeat delay is not restarted.
  if (code >= kUnknownKey || down[code]) return;
  down[code] = true;
  down_since[code] = now;
  // The press counts as the first report and goes into both lists.
  last_report[code] = now;
  pressed.push_back(code);
  repeated.push_back(code);
}

// Only the flag is cleared. A key tapped between two takes is therefore still in pressed, though
// held no longer lists it.
void KeyState::key_up(uint8_t code) {
  if (code < kUnknownKey) down[code] = false;
}

void KeyState::release_all() { down.fill(false); }

void KeyState::add_repeats(Instant now) {
  for (uint8_t code = 0; code < kUnknownKey; ++code) {
    if (!down[code]) continue;
    // A key pressed at 0 ms gets nothing at 250 ms, its first repeat at 251 ms and the next from
    // 301 ms on.
    if (now - down_since[code] <= kKeyRepeatDelay || now - last_report[code] < kKeyRepeatInterval) continue;
    // Set to now rather than moved on by one interval, so a late call adds one repeat per key and
    // does not catch up on those missed.
    last_report[code] = now;
    repeated.push_back(code);
  }
}

std::vector<uint8_t> KeyState::held() const {
  std::vector<uint8_t> out;
  for (uint8_t code = 0; code < kUnknownKey; ++code)
    if (down[code]) out.push_back(code);
  return out;
}

}  // namespace larkspire
