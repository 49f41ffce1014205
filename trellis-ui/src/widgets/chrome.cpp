// The pieces that frame every full screen: header, footer with key hints,
// caption-value rows, buttons, keycaps and one-line text fields.
#include <algorithm>
#include <cmath>

#include "base/saturate.h"
#include "canvas/canvas.h"

namespace trellis {

namespace {

// The footer band, draw_button and draw_keycap share this height, so a change here moves all
// three.
constexpr float kBandHeight = 44;
constexpr float kChipHeight = 22;
// A footer note of two lines: their height each.
constexpr std::size_t kFooterNoteLines = 2;
// Two lines of 17 take 34 of the band's 44, which leaves 5 above and 5 below.
constexpr float kFooterNotePitch = 17;
// The least room left on each side of a button's or keycap's label.
constexpr float kLabelInset = 12;

TextStyle footer_label_style(const Theme& t) { return {13, 0, t.ink, 1, false}; }
TextStyle chip_style(Rgb colour) { return {11, 0, colour, 6, false}; }

// Per channel 65 per cent of the way from paper to ink.
Rgb detail_colour(const Theme& t) {
  // The difference is taken in float because ink may be darker than paper: paper 255 and ink 0
  // give 255 - 165.75 = 89.25, stored as 89.
  auto mix = [](std::uint8_t p, std::uint8_t i) {
    const float v = static_cast<float>(p) + (static_cast<float>(i) - static_cast<float>(p)) * 0.65f;
    return base::saturate_cast<std::uint8_t>(std::round(v));
  };
  return {mix(t.paper.r, t.ink.r), mix(t.paper.g, t.ink.g), mix(t.paper.b, t.ink.b)};
}

// Six on each side of the text, but never narrower than the chip is high, so a one-letter key
// comes out square. Drawing and the footer's layout both call this, which keeps measured and drawn
// chips equal.
float chip_width(float text_width) { return std::round(std::max(text_width + 12, 22.0f)); }

}  // namespace

// Returns the width of the value alone, without value_column. The caption is not fitted to its
// column, so the caller must choose one wide enough.
float Canvas::draw_caption_value(float x, float y, float value_column, std::string_view caption, std::string_view value,
                                 bool monospaced, const Theme& theme) {
  draw_text_top(x, y + 2, caption, caption_style(theme.muted_ink));
  const TextStyle value_style =
      monospaced ? TextStyle{12.5f, 0, theme.ink, 4, false} : TextStyle{13.5f, 0, theme.ink, 3, false};
  return draw_text_top(x + value_column, y, value, value_style);
}

float Canvas::draw_button(float x, float y, float width, std::string_view label, std::optional<std::string_view> detail,
                          const Theme& theme) {
  fill_rect(x, y, width, kBandHeight, theme.ink);
  const TextStyle label_style{14, 0, theme.paper, 2, false};
  const TextStyle detail_style{12.5f, 0, detail_colour(theme), 4, false};
  // The gap of 10 before the detail is counted in here, so a button without a detail centres its
  // label alone.
  const float detail_w = detail ? fonts_.measure(detail_style, *detail) + 10 : 0.0f;
  // Only the label is shortened; the detail keeps its full width. At width 200 with a detail 50
  // wide, the label may take 200 - 24 - 60 = 116.
  const std::string fitted = fonts_.ellipsize_end(label_style, label, width - 2 * kLabelInset - detail_w);
  const float label_w = fonts_.measure(label_style, fitted);
  // Label and detail are centred as one group: with the label 80 wide and detail_w 60 in a width
  // of 200, the label starts 30 in and the detail ends 30 before the right edge.
  const float lx = x + (width - label_w - detail_w) / 2;
  const float baseline = fonts_.centred_baseline(label_style.font, label_style.size_px, y, kBandHeight);
  draw_text(lx, baseline, fitted, label_style);
  if (detail) draw_text(lx + label_w + 10, baseline, *detail, detail_style);
  return width;
}

float Canvas::draw_text_field(float x, float y, float width, std::string_view caption, std::string_view text,
                              std::string_view placeholder, bool focused) {
  const Theme& theme = kLightTheme;
  const float cw = draw_text_top(x, y + 3, caption, caption_style(theme.muted_ink));
  const float area_x = x + cw + 12;
  const float room = width - cw - 12;
  const bool empty = text.empty();
  const TextStyle style{14, 0, empty ? theme.muted_ink : theme.ink, 1, false};
  const std::string fitted = fonts_.ellipsize_middle(style, empty ? placeholder : text, room);
  const float fw = draw_text_top(area_x, y, fitted, style);
  // The caret stands just after the text as shown, shortened or not. An empty field has none, so
  // there only the darker underline tells that it has the focus.
  if (focused && !empty) fill_rect(area_x + fw + 1, y + 1, 1.5f, 16, theme.accent);
  fill_rect(area_x, y + 20, x + width - area_x, 1, focused ? theme.ink : theme.rule);
  return width;
}

float Canvas::draw_keycap(float x, float y, float width, std::string_view label, const Theme& theme) {
  fill_rect(x, y, width, kBandHeight, theme.ink);
  // The paper rectangle laid over the ink one leaves an outline 1.5 wide, so the order of the two
  // fills matters.
  fill_rect(x + 1.5f, y + 1.5f, width - 3, kBandHeight - 3, theme.paper);
  const TextStyle style{14, 0, theme.ink, 2, false};
  const std::string fitted = fonts_.ellipsize_end(style, label, width - 2 * kLabelInset);
  const float lw = fonts_.measure(style, fitted);
  draw_text(x + (width - lw) / 2, fonts_.centred_baseline(style.font, style.size_px, y, kBandHeight), fitted, style);
  return width;
}

float Canvas::draw_hint_key(float x, float y, std::string_view key, const Theme& theme, bool spot) {
  const Rgb colour = spot ? theme.accent : theme.ink;
  const TextStyle style = chip_style(colour);
  const float tw = fonts_.measure(style, key);
  const float w = chip_width(tw);
  fill_rounded_rect(x, y, w, kChipHeight, 3, 3, 3, 3, colour);
  // The inner face leaves 1.5 of colour at the top and sides but 22 - 1.5 - 17.5 = 3 at the
  // bottom. The key's text is centred on this face, not on the whole chip.
  fill_rounded_rect(x + 1.5f, y + 1.5f, w - 3, 17.5f, 2, 2, 2, 2, theme.paper);
  draw_text(x + (w - tw) / 2, fonts_.centred_baseline(style.font, style.size_px, y + 1.5f, 17.5f), key, style);
  return w;
}

// Returns the full width from x to the label's end. The spacing (4 between chips, 8 before the
// label) is repeated in draw_footer and draw_footer_band, which work out the room beforehand;
// change all of them together.
float Canvas::draw_footer_hint(float x, float y, std::span<const std::string> keys, std::string_view label,
                               const Theme& theme) {
  float label_x = x + 8;
  float cx = x;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) cx += 4;
    cx += draw_hint_key(cx, y, keys[i], theme, false);
    label_x = cx + 8;
  }
  const TextStyle style = footer_label_style(theme);
  const float lw = draw_text(label_x, fonts_.centred_baseline(style.font, style.size_px, y, kChipHeight), label, style);
  return label_x + lw - x;
}

// Paints the band and the right hint, and returns the x at which anything on the left must end. It
// covers the full width, so it has to run before the left side is drawn.
float Canvas::draw_footer_band(const std::optional<RightHint>& right, const Theme& theme) {
  const float w = static_cast<float>(width_), h = static_cast<float>(height_);
  begin_panel("footer", 0, h - kBandHeight, w, kBandHeight, PanelKind::Cover);
  fill_rect(0, h - kBandHeight, w, kBandHeight, theme.paper);
  fill_rect(40, h - kBandHeight, w - 80, 1, theme.rule);
  if (!right) return w - 40;
  const float top = h - kBandHeight + 12;
  const float lw = fonts_.measure(footer_label_style(theme), right->label);
  const std::string keys[] = {right->key};
  // Laid out backwards from the right margin: at width 800 with a label of 60 and a chip of 22,
  // the hint starts at 670 and the left side must end at 648.
  const float rx = w - 40 - lw - 8 - chip_width(fonts_.measure(chip_style(theme.ink), right->key));
  draw_footer_hint(rx, top, keys, right->label, theme);
  return rx - 22;
}

void Canvas::draw_footer(std::span<const FooterHint> hints, const std::optional<RightHint>& right, const Theme& theme,
                         const std::optional<FooterNote>& note) {
  // A failure note takes the place of all the left hints, while any other note is drawn in front
  // of them.
  if (note && note->failure) return draw_footer_note(note->text, right, theme);
  const float top = static_cast<float>(height_) - kBandHeight + 12;
  const TextStyle label_style = footer_label_style(theme);
  auto chips_width = [&](std::span<const std::string> keys) {
    float cw = 0;
    for (const std::string& k : keys) cw += chip_width(fonts_.measure(chip_style(theme.ink), k)) + 4;
    // Takes off the gap counted after the last chip: two chips of 22 give 48. No keys give 0, not
    // -4.
    return keys.empty() ? 0.0f : cw - 4;
  };
  const float end = draw_footer_band(right, theme);  // where the left hints must stop
  float x = 40;
  if (note) {
    // Bold, so it does not read as one more key's label.
    TextStyle style = label_style;
    style.font = 2;
    const std::string shown = fonts_.ellipsize_end(style, note->text, end - x);
    const float w = fonts_.measure(style, shown);
    // When even the shortened note is too wide, the hints are left out along with it.
    if (w > end - x) return;
    draw_text(x, fonts_.centred_baseline(style.font, style.size_px, top, kChipHeight), shown, style);
    x += w + 22;
  }
  // The hints come most important first: those that no longer fit are left
  // out, and a first one too long for the window is shortened (not after a
  // note, which is the first thing then).
  for (std::size_t i = 0; i < hints.size(); ++i) {
    const FooterHint& hint = hints[i];
    const float before_label = chips_width(hint.key_labels) + 8;
    const float room = end - x - before_label;
    if (fonts_.measure(label_style, hint.label) <= room) {
      x += draw_footer_hint(x, top, hint.key_labels, hint.label, theme) + 22;
      continue;
    }
    if (i == 0 && !note) {
      const std::string label = fonts_.ellipsize_end(label_style, hint.label, room);
      if (fonts_.measure(label_style, label) <= room) draw_footer_hint(x, top, hint.key_labels, label, theme);
    }
    // Stops at the first hint that does not fit, so a shorter but less important one never takes
    // its place.
    break;
  }
}

void Canvas::draw_footer_note(std::string_view note, const std::optional<RightHint>& right, const Theme& theme) {
  const float end = draw_footer_band(right, theme);
  TextStyle style = footer_label_style(theme);
  style.colour = theme.accent;
  const float room = end - 40;
  // The note's own lines; one too wide for the band goes on two, and more
  // than two share the second.
  std::vector<std::string> lines;
  // An empty note still yields one empty line, so lines is never empty and lines[0] below is
  // valid.
  for (std::size_t at = 0;;) {
    const std::size_t next = note.find('\n', at);
    lines.emplace_back(note.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  if (lines.size() == 1 && fonts_.measure(style, lines[0]) > room) {
    std::vector<std::string> wrapped = fonts_.wrap(style, lines[0], room, kFooterNoteLines);
    if (!wrapped.empty()) lines = std::move(wrapped);
  }
  // Joins the surplus before the resize drops it: "a", "b", "c" become "a" and "b · c". The joined
  // line is shortened later if it is too wide.
  for (std::size_t i = kFooterNoteLines; i < lines.size(); ++i) lines[kFooterNoteLines - 1] += " \u00B7 " + lines[i];
  // The minimum keeps a single line single; a plain resize to two would add an empty one and shift
  // the layout.
  lines.resize(std::min(lines.size(), kFooterNoteLines));
  // One line where the key hints stand; two share the band.
  const float band_top = static_cast<float>(height_) - kBandHeight;
  const float pitch = lines.size() == 1 ? kChipHeight : kFooterNotePitch;
  float top = lines.size() == 1 ? band_top + 12 : band_top + (kBandHeight - pitch * 2) / 2;
  for (const std::string& line : lines) {
    const std::string shown = fonts_.ellipsize_end(style, line, room);
    if (fonts_.measure(style, shown) <= room)
      draw_text(40, fonts_.centred_baseline(style.font, style.size_px, top, pitch), shown, style);
    top += pitch;
  }
}

// Returns the x where further header content may start: 18 after the title, or 14 after the
// context if there is one.
float Canvas::draw_header(std::string_view page_number, std::string_view title, std::optional<std::string_view> context,
                          const std::optional<HeaderStatus>& status, const Theme& theme) {
  const float w = static_cast<float>(width_);
  begin_panel("header", 0, 0, w, 56);
  fill_rect(0, 0, w, 56, theme.paper);
  fill_rect(40, 54.5f, w - 80, 1.5f, theme.ink);
  // Number and title differ in size but share this baseline, set from the middle of the 54.5 above
  // the rule.
  const float baseline = 27.25f + 0.36f * fonts_.ascent_px(0, 30);
  const TextStyle number_style{30, 0.3f, theme.accent, 0, true};
  const TextStyle title_style{22, 0.3f, theme.ink, 0, true};
  const float nw = draw_text(40, baseline, page_number, number_style);
  const float title_x = 40 + nw + 14;
  const float tw = draw_text(title_x, baseline, title, title_style);
  float next = title_x + tw + 18;
  // Filled only when there is a status, so the dereference further down relies on both status
  // tests staying the same.
  std::optional<TextStyle> status_style;
  float status_x = w - 40;
  if (status) {
    status_style = status->monospaced ? TextStyle{11, 0, theme.muted_ink, 4, false} : caption_style(theme.muted_ink);
    status_x -= fonts_.measure(*status_style, status->text);
  }
  if (context) {
    const TextStyle style = caption_style(theme.muted_ink);
    // A wide status (and its mark) keeps the context clear of it too.
    float room = w - next - 260;
    // The tighter limit wins. With w 1000, next 300, a status 300 wide and a mark of 20, the first
    // limit is 440 and this one 660 - 20 - 14 - 300 = 326.
    if (status) room = std::min(room, status_x - status->mark - 14 - next);
    // The context gets at least 80 even when the computed room is smaller or negative.
    const std::string fitted = fonts_.ellipsize_middle(style, *context, std::max(room, 80.0f));
    next += draw_text(next, baseline - 1, fitted, style) + 14;
  }
  if (status) {
    const float line_height = 1.2f * status_style->size_px;
    draw_text_top(status_x, (54.5f - line_height) / 2 + 1, status->text, *status_style);
  }
  return next;
}

}  // namespace trellis
