// The per-frame update: one iteration's input turned into actions on the
// current screen, and the emulation of the game and bench screens.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "window/app_window.h"

namespace larkspire {

enum class MenuEvent : uint8_t {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  Accept = 4,
  Back = 5,
  Select = 6,
  Start = 7,
  Confirm = 8,
};

struct FrameInput {
  std::vector<uint8_t> keys_pressed;
  std::vector<uint8_t> keys_repeated;
  std::vector<uint8_t> keys_held;
  std::vector<char32_t> typed;
  std::vector<MenuEvent> menu_events;
  std::vector<uint16_t> pad_pressed;
  float mouse_x = 0;
  float mouse_y = 0;
  float wheel = 0;
  uint16_t pad_bits = 0;
  bool mouse_down = false;
  bool mouse_clicked = false;

  bool has(MenuEvent e) const;
};

// Pad code of the gamepad's Mode (guide) button.
inline constexpr uint16_t kPadMode = 13;

// The frame's hotkey actions in the order the list binds them, each once.
std::vector<HotkeyAction> collect_hotkey_actions(const HotkeyList& hotkeys, const std::vector<uint8_t>& keys_pressed);

// Runs the current screen for one iteration. `now` is the iteration's
// clock. It cannot fail: what the player asked for that failed is said on
// the screens.
void update_frame(App& app, const FrameInput& input, AppWindow& window, std::chrono::steady_clock::time_point now);
void update_frame(App& app, const FrameInput& input, AppWindow& window);

}  // namespace larkspire
