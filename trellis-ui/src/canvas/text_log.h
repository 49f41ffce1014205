// Where a canvas drew its texts, kept only while a layout check asks for it:
// each text's ink box, the clip it was drawn under and the panel the screen
// drew it in. The check finds texts that run into each other or out of
// their panel, the faults a small window shows first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/colour.h"

namespace trellis {

struct IRect;

enum class PanelKind : std::uint8_t {
  Fixed,      // its texts stay wholly inside it
  Scrolling,  // its texts may run past its top and bottom, cut by the clip
  Cover,      // painted over what was drawn before it (a footer band, a dialog)
};

struct TextPanel {
  std::string name;
  float x = 0, y = 0, width = 0, height = 0;
  PanelKind kind = PanelKind::Fixed;
  std::size_t first_text = 0;  // the texts drawn before it began
};

struct DrawnText {
  std::string text;
  // The glyphs' pixels before clipping: [left, right) x [top, bottom).
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  // What the clip let through when it was drawn (the canvas without a clip).
  std::int64_t clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
  std::optional<std::size_t> panel;
  Rgb colour;  // the style's, so a check can tell a warning from a plain line
};

struct TextLog {
  std::vector<TextPanel> panels;
  std::vector<DrawnText> texts;
  std::uint32_t width = 0, height = 0;  // the canvas's size

  void clear();
  // One line per fault: a text outside the canvas, outside its panel or cut
  // sideways by a clip, a text drawn in no panel, two visible texts whose
  // pixels' boxes meet. Empty when the layout is sound.
  std::vector<std::string> faults() const;
};

}  // namespace trellis
