// The row painters the settings pages are drawn with, shared by the frame
// and the page contents. Internal to the settings screen's drawing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "canvas/canvas.h"
#include "screens/settings_screen.h"

namespace larkspire {

inline constexpr std::uint8_t kSettingsEscape = 70;

using trellis::caption_style;
using trellis::style;

inline const trellis::TextStyle kKeycapLabel{11, 0, trellis::kLightTheme.ink, 6, false};

struct RowHeading {
  float top = 0;
  float body = 0;  // where the row's body starts
};

struct SettingsPainter {
  SettingsScreen& sc;
  trellis::Canvas& cv;
  const SettingsContext& ctx;
  std::chrono::steady_clock::time_point now;

  // A key chip's width for a label: round(max(label + 12, 22)).
  float key_width(std::string_view name);
  RowHeading row_heading(float x, float y, float w, std::uint32_t number, std::string_view label,
                         std::optional<std::string_view> help);
  // The accent bar and the focus for the cursor row, from y to bottom.
  void mark_focus(const SettingsRow& row, std::uint64_t column, float x, float y, float w, float bottom);
  float option_row(const SettingsRow& row, std::uint32_t number, std::string_view label, std::string_view help,
                   float cx, float cw, float y, std::uint64_t column);
  float option_chips(const SettingsRow& row, float x, float y, float w, std::uint64_t column);
  float keycap_pair_width(std::uint16_t bit, bool stacked);
  float binding_keycap(const KeycapId& id, float x, float y, bool right_aligned);
};

// Draws one column of a page from its section title's top and returns where
// the column's content ends.
float draw_settings_column(SettingsPainter& p, std::uint64_t page, std::uint64_t column, float card_x, float card_w,
                           float top);

}  // namespace larkspire
