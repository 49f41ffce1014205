// What each column of the three settings pages shows.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <sstream>
#include <vector>

#include "library/paths.h"
#include "screens/settings_draw.h"
#include "screens/settings_paint.h"

namespace larkspire {

namespace {

using Kind = SettingsRowKind;
// One palette for the whole screen: the text, rules, keycaps and fills below take their colours
// from this reference, so no column picks a theme of its own.
const trellis::Theme& th = trellis::kLightTheme;

// A title too wide for a narrow card is set smaller, then cut short.
float section_title(SettingsPainter& p, float x, float top, float width, std::string_view text) {
  trellis::TextStyle st = style(40, 0.3f, th.ink, 0, true);
  // The sizes are tried from large to small and the first that fits wins. When none fits, the
  // style is left at 28 px and the ellipsis call below does the shortening; for a title that fits,
  // that call has nothing to cut.
  for (float size : {40.0f, 34.0f, 28.0f}) {
    st.size_px = size;
    if (p.cv.fonts().measure(st, text) <= width) break;
  }
  p.cv.draw_text_top(x, top, p.cv.fonts().ellipsize_end(st, text, width), st);
  // Returns the top it was given, not the bottom of the text. Callers add a fixed step such as 42
  // px themselves, so the rows below keep their place whichever size was chosen.
  return top;
}

// Splits on whitespace, so runs of spaces vanish and punctuation stays with its word. A full stop
// that stands alone, as in ". Save", comes out as a word of its own, which the note on game saves
// relies on.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A label centred in a 22 px box at `top`.
void box_label(SettingsPainter& p, float x, float top, std::string_view text, const trellis::TextStyle& st) {
  p.cv.draw_text(x, p.cv.fonts().centred_baseline(st.font, st.size_px, top, 22), text, st);
}

void dotted_leader(trellis::Canvas& cv, float from, float to, float y) {
  // A label that fills its room makes from overtake to by up to 8 px in key_line, and then there
  // is no gap to draw in.
  if (to <= from) return;
  trellis::PathBuilder b;
  b.move_to(from, y);
  b.line_to(to, y);
  static constexpr float kDashes[] = {1, 3};
  if (std::optional<trellis::Path> path = std::move(b).finish())
    cv.stroke_path(*path, 1.05f, th.muted_ink, false, trellis::Transform::identity(), kDashes);
}

// One option row of a column: its kind, number, label and help text.
struct OptionRowSpec {
  Kind kind;
  std::uint32_t number;
  // The label and help are views, not copies. A help text built at run time must live in a named
  // string that outlasts the call to option_rows.
  std::string_view label;
  std::string_view help;
};

// Draws the rows one under the other from y and returns the last bottom.
float option_rows(SettingsPainter& p, std::span<const OptionRowSpec> rows, float card_x, float card_w, float y,
                  std::uint64_t column) {
  // Each row's returned bottom becomes the next row's top, so a row whose help text wraps to more
  // lines pushes the later ones down. With no rows, y comes back unchanged.
  for (const OptionRowSpec& r : rows)
    y = p.option_row(SettingsRow::of(r.kind), r.number, r.label, r.help, card_x, card_w, y, column);
  return y;
}

// One bit per button. The bit is the third member of a KeycapId and so part of what tells one
// keycap from another; the same bit appears once in the key column and once in the pad column.
constexpr std::uint16_t kB = 0x02, kA = 0x01, kUp = 0x10, kDown = 0x20, kLeft = 0x40, kRight = 0x80, kStart = 0x08,
                        kSelect = 0x04;

// A hotkey is identified by its action in the second member, with the button bit left at zero.
// Controller keycaps do the reverse: second member zero, bit set.
KeycapId hotkey_cap(HotkeyAction a) { return {kColumnHotkey, static_cast<std::uint8_t>(a), 0}; }

// The four callouts of the controller's buttons.
struct Callout {
  std::uint16_t bit;
  std::string_view label;
  // Measured in the drawing's own units from its top, so it has to be multiplied by the scale
  // before use: 100 at scale 0.5 is 50 px.
  float art_top;
};
// Keep these ordered from top to bottom. controller_callouts places each row relative to the one
// before it and takes the last row's top as the lowest callout.
constexpr Callout kCallouts[] = {
    {kB, "B Button", 40}, {kA, "A Button", 100}, {kStart, "START", 184}, {kSelect, "SELECT", 222}};

// One line of a key list: the label at x, its keycaps right-aligned at
// x + w (the last one rightmost) and a dotted leader between them. A
// label with too little room is cut short rather than run under a keycap.
void key_line(SettingsPainter& p, float x, float w, float top, std::string_view text, const trellis::TextStyle& st,
              std::span<const KeycapId> caps) {
  float right = x + w;
  // Runs backwards because the keycaps are placed from the right edge inwards. The test comes
  // before the decrement, so the unsigned index ends cleanly at zero and an empty list draws
  // nothing.
  for (std::size_t i = caps.size(); i-- > 0;) right -= p.binding_keycap(caps[i], right, top, true) + 4;
  // Takes back the gap subtracted after the leftmost keycap. With a right edge of 300 and keycaps
  // 30 and 40 wide, right goes 300, 256, 222, and the leftmost keycap starts at 226.
  const float keys_x = right + 4;
  const std::string label = p.cv.fonts().ellipsize_end(st, text, keys_x - x - 8);
  const float lw = p.cv.fonts().measure(st, label);
  box_label(p, x, top, label, st);
  dotted_leader(p.cv, x + lw + 8, keys_x - 8, top + 15);
}

// The controller drawing at scale s with its callouts: the B, A, Start and
// Select keycaps to its right, the control pad's to its left. Returns where
// the keycaps end.
float controller_callouts(SettingsPainter& p, float x, float y_c, float s, const trellis::TextStyle& label_style) {
  // Below this scale a button's key and pad keycaps are stacked instead of side by side.
  // controls_column tests the same 0.75 to choose between drawing and list, so the two limits must
  // change together.
  const bool compact = s < 0.75f;
  const float y_d = y_c - (compact ? 10 : 30);
  p.cv.draw_drawing(p.sc.controller, x, y_d, s);

  // The drawing counts as 378 units wide, the same figure controls_column divides by to find the
  // scale. The callouts start at its right edge.
  const float x_r = x + 378 * s;
  // The least step between callout rows. A stacked pair is 26 + 22 = 48 px high and a single
  // keycap 22 px, so either step leaves 2 px free.
  const float g = compact ? 50 : 24;
  float row_top = 0;
  for (std::size_t i = 0; i < std::size(kCallouts); ++i) {
    const Callout& c = kCallouts[i];
    // A row sits level with its button unless that would crowd the row above; the first is only
    // kept from rising above y_c. At scale 0.5 with y_c 100, y_d is 90: B lands at 110, A would be
    // at 140 but moves to 160, START goes to 210 and SELECT to 260.
    row_top = i == 0 ? std::max(y_d + c.art_top * s, y_c) : std::max(y_d + c.art_top * s, row_top + g);
    const float k = p.binding_keycap({kColumnKey, 0, c.bit}, x_r, row_top, false);
    if (compact)
      p.binding_keycap({kColumnPad, 0, c.bit}, x_r, row_top + 26, false);
    else
      p.binding_keycap({kColumnPad, 0, c.bit}, x_r + k + 4, row_top, false);
    box_label(p, x_r + p.keycap_pair_width(c.bit, compact) + 8, row_top, c.label, label_style);
  }
  const float y_select = row_top;

  const float x_l = x + 126 * s;
  // The lower bound of 24 px below y_c keeps room for the "+Control Pad" label, which is drawn 24
  // px above the first row of keycaps.
  const float y_k = std::max(y_d + 146 * s, y_c + 24);
  std::vector<KeycapId> pad_caps;
  // All four keyboard keycaps come before the four pad ones. In rows of four that gives a keyboard
  // row and a pad row; in rows of two, each device takes two rows: Up and Down, then Left and
  // Right.
  for (std::uint8_t column : {kColumnKey, kColumnPad})
    for (std::uint16_t bit : {kUp, kDown, kLeft, kRight}) pad_caps.push_back({column, 0, bit});
  // Has to divide the eight keycaps evenly, because the inner loops below run to first + per_row
  // without checking the end of the vector.
  const std::size_t per_row = compact ? 2 : 4;
  float last_row_top = y_k;
  for (std::size_t first = 0; first < pad_caps.size(); first += per_row) {
    const float ry = y_k + 26 * static_cast<float>(first / per_row);
    // The row is measured before it is drawn, since its keycaps are placed from left to right but
    // must end at x_l. The gap of 4 px is counted between keycaps only, not after the last.
    float total = 0;
    for (std::size_t i = first; i < first + per_row; ++i)
      total += p.key_width(binding_name(p.sc, p.ctx, pad_caps[i])) + (i > first ? 4 : 0);
    float kx = x_l - total;
    for (std::size_t i = first; i < first + per_row; ++i) kx += p.binding_keycap(pad_caps[i], kx, ry, false) + 4;
    last_row_top = ry;
  }
  const float pad_label_w = p.cv.fonts().measure(label_style, "+Control Pad");
  box_label(p, x_l - pad_label_w, y_k - 24, "+Control Pad", label_style);
  // Whichever side reaches lower decides: the SELECT keycaps, 48 px high when stacked and 22
  // otherwise, or the last row of the control pad.
  return std::max(y_select + (compact ? 48 : 22), last_row_top + 22);
}

// The buttons as a list, a line each with the key and the pad keycap, for
// a card too narrow for the drawing. Returns where the list ends.
float button_list(SettingsPainter& p, float x, float w, float top, const trellis::TextStyle& label_style) {
  struct Line {
    std::uint16_t bit;
    std::string_view label;
  };
  static constexpr Line kLines[] = {{kUp, "Up"},      {kDown, "Down"},  {kLeft, "Left"},   {kRight, "Right"},
                                    {kB, "B Button"}, {kA, "A Button"}, {kStart, "START"}, {kSelect, "SELECT"}};
  float y = top + 4;
  for (const Line& l : kLines) {
    const KeycapId caps[] = {{kColumnKey, 0, l.bit}, {kColumnPad, 0, l.bit}};
    key_line(p, x, w, y, l.label, label_style, caps);
    y += 26;
  }
  // The loop leaves y one full step of 26 px below the last line, whose keycaps are 22 px high, so
  // 4 px come off to give their bottom edge. From a top of 100 the last line starts at 286 and the
  // result is 308.
  return y - 4;
}

float controls_column(SettingsPainter& p, float card_x, float card_w, float top) {
  const float x = card_x + 38, w = card_w - 66;
  section_title(p, x, top, w, "Controls");
  // The wrapped text's height comes back and sets where the player row starts, so a narrow card
  // with more lines pushes the rest of the column down. The cap of 440 px keeps lines short on a
  // wide card.
  const float intro = p.cv.draw_wrapped(
      x, top + 46, std::min(w, 440.0f),
      "Click a keycap, then press the new key or pad button. Each player has a keyboard; both players' pads share "
      "the second keycap.",
      style(13.5f, 0, th.muted_ink, 3), 1.45f, 0);
  const float y = top + 46 + intro + 4;
  const SettingsRow player = SettingsRow::of(Kind::Player);
  const float h = p.option_chips(player, x, y, w, 0);
  // This row paints its own accent bar and records its own focus rectangle, where the volume and
  // open-folder rows go through mark_focus.
  if (same_row(player, p.sc.cursor_row)) {
    p.cv.fill_rect(x - 14, y, 3, h, th.accent);
    p.sc.focus = SettingsFocus{0, {x, y, w, h}};
  }
  const float y_c = y + h + 4;

  const trellis::TextStyle label_style = style(13, 0, th.ink, 2);
  // Widest callout in each layout: label_w with the two keycaps side by side, stacked_w with one
  // above the other. Rebinding a key changes its keycap's width, so both are measured afresh on
  // each draw.
  float label_w = 0, stacked_w = 0;
  for (const Callout& c : kCallouts) {
    const float lw = p.cv.fonts().measure(label_style, c.label) + 8;
    label_w = std::max(label_w, p.keycap_pair_width(c.bit, false) + lw);
    stacked_w = std::max(stacked_w, p.keycap_pair_width(c.bit, true) + lw);
  }
  // The drawing gets what the side-by-side callouts leave, at most full size. With w 450 and
  // label_w 180, 270 / 378 is about 0.71, which is compact. With w 300 it would be 0.32 and is
  // held at 0.5, so the drawing may no longer fit; the test below then compares 189 + stacked_w
  // with w.
  const float s = std::clamp((w - label_w) / 378, 0.5f, 1.0f);
  const bool compact = s < 0.75f;
  // A card too narrow for the controller's callouts lists the buttons.
  const float keys_end = compact && 378 * s + stacked_w > w ? button_list(p, x, w, y_c, label_style)
                                                            : controller_callouts(p, x, y_c, s, label_style);

  const float t = keys_end + 18;
  p.cv.draw_text_top(x, t, "Emulator keys", caption_style(th.muted_ink));
  const float y_g = t + 24;
  struct Entry {
    KeycapId id;
    std::string_view label;
  };
  const Entry left[] = {
      {{kColumnFastForward, 0, 0}, "Fast-forward (hold)"},        {hotkey_cap(HotkeyAction::Pause), "Pause"},
      {hotkey_cap(HotkeyAction::FrameStep), "Advance one frame"}, {hotkey_cap(HotkeyAction::Screenshot), "Screenshot"},
      {hotkey_cap(HotkeyAction::SaveStates), "Save states"},      {hotkey_cap(HotkeyAction::Rewind), "Rewind (hold)"}};
  const Entry right[] = {{hotkey_cap(HotkeyAction::SaveState), "Save state"},
                         {hotkey_cap(HotkeyAction::LoadState), "Load state"},
                         {hotkey_cap(HotkeyAction::SaveNow), "Write .sav now"},
                         {hotkey_cap(HotkeyAction::Reset), "Reset"},
                         {hotkey_cap(HotkeyAction::Bench), "Bench"}};
  const trellis::TextStyle entry_style = style(13.5f, 0, th.ink, 3);
  // Two lists side by side, or one under the other where a label would
  // not fit beside its keycap at half the width.
  float half = std::floor((w - 32) / 2);
  // A single entry that does not fit is enough to stack both lists, so they share one width. The
  // two 8 px margins in the test are the gaps key_line leaves on either side of the dotted leader.
  bool side_by_side = true;
  for (const auto& entries : {std::span<const Entry>(left), std::span<const Entry>(right)})
    for (const Entry& e : entries)
      side_by_side =
          side_by_side &&
          p.cv.fonts().measure(entry_style, e.label) + 8 + p.key_width(binding_name(p.sc, p.ctx, e.id)) + 8 <= half;
  // Stacked lists use the full width. The lambda below reads half by reference, so the value has
  // to be settled before list is called.
  if (!side_by_side) half = w;
  auto list = [&](float lx, float top, std::span<const Entry> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      key_line(p, lx, half, top + 26 * static_cast<float>(i), entries[i].label, entry_style, {&entries[i].id, 1});
  };
  list(x, y_g, left);
  if (side_by_side) {
    list(x + half + 32, y_g, right);
    // Six lines of 26 px plus 10 px of space. This counts on the left list being the longer one;
    // if either list outgrows six entries, the figure must grow with it.
    return y_g + 166;
  }
  list(x, y_g + 26 * std::size(left), right);
  return y_g + 26 * (std::size(left) + std::size(right)) + 10;
}

float screen_sound_column(SettingsPainter& p, float card_x, float card_w, float top) {
  // Second columns are inset 28 px on the left, first columns 38 px. Both take 66 px off the
  // width, so the right inset is 38 px here and 28 px there.
  const float x = card_x + 28, w = card_w - 66;
  section_title(p, x, top, w, "Screen & sound");
  static constexpr OptionRowSpec kRows[] = {
      {Kind::PictureSize, 1, "Picture size", "The screen is 256 × 240 dots. Whole-number sizes keep every dot square."},
      {Kind::Filter, 2, "Picture filter",
       "Scanlines darken the gaps between lines; frame blend softens flicker; NTSC TV decodes the composite signal, "
       "colour bleed and all."},
      {Kind::Overscan, 3, "Overscan", "A TV hid 8 lines at the top and bottom, where games often leave clutter."},
      {Kind::PixelShape, 4, "Pixel shape", "NTSC TVs drew dots 8:7 wide. Columns repeat whole; nothing is smoothed."},
  };
  const float y = option_rows(p, kRows, card_x, card_w, top + 42, 1);

  // Volume slider.
  const float y_b = p.row_heading(x, y, w, 5, "Volume", std::nullopt).body;
  const float s_x = x + 34, s_w = std::min(w - 46, 360.0f);
  p.cv.fill_rect(s_x, y_b + 12, s_w, 1.5f, th.ink);
  const trellis::TextStyle tick_style = style(8.5f, 0, th.muted_ink, 4);
  for (int i = 0; i <= 10; ++i) {
    // The tick is rounded to a whole pixel so it stays sharp, while its label is centred on the
    // exact position. Both kinds of tick end at y_b + 12, where the scale line begins.
    const float exact = s_x + static_cast<float>(i) * s_w / 10;
    const float t_x = std::round(exact);
    if (i % 5 == 0) {
      p.cv.fill_rect(t_x, y_b + 4, 1, 8, th.ink);
      const std::string label = std::to_string(i);
      p.cv.draw_text_top(exact - p.cv.fonts().measure(tick_style, label) / 2, y_b + 16, label, tick_style);
    } else {
      p.cv.fill_rect(t_x, y_b + 7, 1, 5, th.ink);
    }
  }
  // A stored volume above 10 puts the knob at the end of the scale, not past it. At volume 7 on a
  // 360 px scale the tip stands 252 px from the left end.
  const float k_x = s_x + static_cast<float>(std::min<std::uint8_t>(p.ctx.settings.volume, 10)) * s_w / 10;
  trellis::PathBuilder knob;
  knob.move_to(k_x - 5, y_b + 1);
  knob.line_to(k_x + 5, y_b + 1);
  knob.line_to(k_x, y_b + 10);
  knob.close();
  if (std::optional<trellis::Path> path = std::move(knob).finish()) p.cv.fill_path(*path, th.accent);
  const SettingsRow volume = SettingsRow::of(Kind::Volume);
  // The rectangle reaches 6 px past both ends of the scale, enough to cover the knob, 5 px to
  // either side of its tip, at 0 and at 10. Its left edge is therefore not the zero of the scale.
  p.sc.hits.push_back({SettingsHitAction::VolumeBar, 0, volume, {s_x - 6, y_b, s_w + 12, 34}, 1});
  const float bottom = y_b + 42;
  p.mark_focus(volume, 1, x, y, w, bottom);
  p.cv.fill_rect(x, bottom, w, 1, th.rule);

  // The note on game saves, with the save-now key as an inline keycap.
  const float n = bottom + 14;
  const std::optional<std::uint8_t> save_now = hotkey_for(p.ctx.hotkeys, HotkeyAction::SaveNow);
  const std::string key = save_now ? trellis::key_name(*save_now) : std::string("F5");
  struct Token {
    std::string text;
    bool keycap = false;
    // Set for a token that follows the previous one without a space. Only the full stop after the
    // keycap uses it, so the key and the stop read as one.
    bool attached = false;
    float x = 0;
    std::size_t line = 0;
  };
  std::vector<Token> tokens;
  for (std::string& wd : words("Game saves (.sav) are written beside the game when you quit or press"))
    tokens.push_back({std::move(wd)});
  tokens.push_back({key, true});
  bool attach = true;
  for (std::string& wd : words(". Save states belong to this emulator only.")) {
    tokens.push_back({std::move(wd), false, attach});
    attach = false;
  }
  const trellis::TextStyle note_style = style(13.5f, 0, th.ink, 3);
  const float space = p.cv.fonts().measure(note_style, " ");
  // The text starts 74 px in, past the 60 px caption box and a 14 px margin, and another 14 px
  // stay free on the right.
  const float room = w - 88;
  float tx = 0;
  std::size_t line = 0;
  bool line_start = true;
  // Layout comes first and drawing later, because the frame's height depends on the number of
  // lines and the frame is painted under the text. Positions are stored relative to the start of
  // the text.
  for (Token& tk : tokens) {
    const float tw = tk.keycap ? p.key_width(tk.text) : p.cv.fonts().measure(note_style, tk.text);
    float gap = line_start || tk.attached ? 0 : space;
    // With a room of 300, a token 30 wide after tx 280 and a space of 4 would end at 314, so it
    // opens the next line at 0. The line_start test stops a very wide first token from leaving an
    // empty line above it.
    if (!line_start && tx + gap + tw > room) {
      ++line;
      tx = 0;
      gap = 0;
    }
    tk.x = tx + gap;
    tk.line = line;
    tx = tk.x + tw;
    line_start = false;
  }
  const float lines = static_cast<float>(line + 1);
  // A line is 13.5 px text at 1.45 spacing, 19.575 px, with 13 px of margin above and below. Two
  // lines give 65.15 px; one would give 45.575 and is raised to 58.
  const float nh = std::max(lines * 19.575f + 26, 58.0f);
  p.cv.fill_rect(x, n, 60, nh, th.ink);
  const trellis::TextStyle note_caption = caption_style(th.paper);
  p.cv.draw_text_top(x + (60 - p.cv.fonts().measure(note_caption, "Note")) / 2, n + (nh - 12.6f) / 2, "Note",
                     note_caption);
  p.cv.fill_rect(x + 60, n, w - 60, 1.5f, th.ink);
  p.cv.fill_rect(x + 60, n + nh - 1.5f, w - 60, 1.5f, th.ink);
  p.cv.fill_rect(x + w - 1.5f, n, 1.5f, nh, th.ink);
  for (const Token& tk : tokens) {
    const float lt = n + 13 + 19.575f * static_cast<float>(tk.line);
    // A keycap is 22 px high in a line of 19.575 px, so it is lifted by half the difference,
    // 1.2125 px, to sit centred on the text.
    if (tk.keycap)
      p.cv.draw_hint_key(x + 74 + tk.x, lt - 1.2125f, tk.text, th, false);
    else
      p.cv.draw_text_top(x + 74 + tk.x, lt, tk.text, note_style);
  }
  return n + nh + 12;
}

float library_column(SettingsPainter& p, float card_x, float card_w, float top) {
  const float x = card_x + 38, w = card_w - 66;
  section_title(p, x, top, w, "Library");
  const float y_b = p.row_heading(x, top + 42, w, 1, "Library folders",
                                  "Games in these folders appear in the library. The folder of a game opened from "
                                  "the command line is always included.")
                        .body;
  const float xi = x + 34, wi = w - 34;
  const auto& folders = p.ctx.settings.library_folders;
  float y = y_b;
  if (folders.empty()) {
    p.cv.draw_text_top(xi, y_b, "No folders added yet.", style(13.5f, 0, th.muted_ink, 3));
    y = y_b + 26;
  } else {
    const float k_d = p.key_width("Del");
    for (std::uint64_t i = 0; i < folders.size(); ++i, y += 30) {
      // The row is known by its index in the folder list, so the hits recorded here match the list
      // only as it stands in this draw.
      const SettingsRow row = SettingsRow::library_folder(i);
      const bool focused = same_row(row, p.sc.cursor_row);
      const trellis::TextStyle st = style(12.5f, 0, focused ? th.accent : th.ink, 4);
      // Cut in the middle so that both the start of the path and the folder's own name stay
      // readable.
      const std::string text = p.cv.fonts().ellipsize_middle(st, trellis::path_text(folders[i]), wi - k_d - 16);
      box_label(p, xi, y, text, st);
      p.cv.draw_hint_key(xi + wi - k_d, y, "Del", th, focused);
      // Ends 8 px before the Del keycap, so this area and the one that removes the folder never
      // overlap.
      p.sc.hits.push_back({SettingsHitAction::Activate, 0, row, {xi, y, wi - k_d - 8, 22}, 0});
      p.sc.hits.push_back({SettingsHitAction::RemoveFolder, 0, row, {xi + wi - k_d, y, k_d, 22}, 0});
      if (focused) p.sc.focus = SettingsFocus{0, {xi, y, wi, 22}};
      p.cv.fill_rect(xi, y + 25, wi, 1, th.rule);
    }
  }
  y += 6;
  const SettingsRow add = SettingsRow::of(Kind::AddFolder);
  // A typed path may belong to another row's edit, so the edited row is checked too. The field
  // also looks active when the cursor merely rests on it, but then it holds no text.
  const bool typing = p.sc.typed_path && p.sc.edited_row.kind == Kind::AddFolder;
  const bool on_add = same_row(add, p.sc.cursor_row);
  // A placeholder in this system's own path form.
  p.cv.draw_text_field(xi, y, wi, "Add folder", typing ? *p.sc.typed_path : std::string_view(), "/home/you/Games",
                       typing || on_add);
  p.sc.hits.push_back({SettingsHitAction::Activate, 0, add, {xi, y - 2, wi, 26}, 0});
  if (on_add) p.sc.focus = SettingsFocus{0, {xi, y - 2, wi, 26}};
  return y + 46;
}

float sound_timing_column(SettingsPainter& p, float card_x, float card_w, float top) {
  section_title(p, card_x + 28, top, card_w - 66, "Sound & timing");
  // Kept in a local string because the row below only views it; the array cannot be static for the
  // same reason. The key's name is looked up on each draw, so a rebinding shows at once.
  const std::string ff_help = fmt::format("Normally the sound sets the pace. Holding {} runs up to this speed.",
                                          trellis::key_name(p.ctx.hotkeys.fast_forward));
  const OptionRowSpec rows[] = {
      {Kind::AudioDevice, 2, "Audio device", "Where the sound goes. Default follows the system's choice."},
      {Kind::Audio, 3, "Audio", "On plays sound. Muted keeps the device open but plays silence. Off opens no device."},
      {Kind::Pacing, 4, "Pacing",
       "Audio-clocked keeps sound and picture in step; wall clock ignores the sound buffer."},
      {Kind::FastForwardLimit, 5, "Fast-forward limit", ff_help},
      {Kind::RunAhead, 6, "Run-ahead",
       "Shows the game a frame or two ahead, so it answers your buttons sooner. Costs CPU; VRC7 music may click."},
  };
  return option_rows(p, rows, card_x, card_w, top + 42, 1) + 12;
}

float saves_column(SettingsPainter& p, float card_x, float card_w, float top) {
  const float x = card_x + 38, w = card_w - 66;
  section_title(p, x, top, w, "Saves");
  const float y_b = p.row_heading(x, top + 42, w, 1, "Where things go",
                                  "Game saves (.sav), save states (.s1.state … .s8.state), the resume point "
                                  "(.s9.state) and cheats (.cheats.toml) are written beside the ROM.")
                        .body;
  std::string_view caption = "Library";
  std::string value = "Beside each game file";
  // The running game's folder takes precedence, then the first library folder. With neither, the
  // general wording set above stays.
  if (p.sc.game_folder) {
    caption = "This game";
    value = trellis::path_text(*p.sc.game_folder);
  } else if (!p.ctx.settings.library_folders.empty()) {
    value = trellis::path_text(p.ctx.settings.library_folders.front());
  }
  p.cv.draw_text_top(x + 34, y_b + 3, caption, caption_style(th.muted_ink));
  const trellis::TextStyle value_style = style(12.5f, 0, th.ink, 4);
  // A value too long to stand beside its caption goes under it.
  const bool under = p.cv.fonts().measure(value_style, value) > w - 134;
  const float value_x = under ? x + 34 : x + 134, value_y = under ? y_b + 20 : y_b;
  p.cv.draw_text_top(value_x, value_y, p.cv.fonts().ellipsize_middle(value_style, value, x + w - value_x), value_style);
  const float t = section_title(p, x, value_y + 36, w, "Accessories");
  static constexpr OptionRowSpec kRows[] = {
      {Kind::ControllerPort2, 2, "Controller port 2",
       "The Zapper light gun: aim with the mouse, click to fire. Right-click fires away from the screen."},
      {Kind::FourScore, 3, "Four Score",
       "Players 3 and 4 on the third and fourth gamepads, for the games that support the adapter."},
  };
  return option_rows(p, kRows, card_x, card_w, t + 42, 0) + 12;
}

float autosave_column(SettingsPainter& p, float card_x, float card_w, float top) {
  const float x = card_x + 28, w = card_w - 66;
  section_title(p, x, top, w, "Autosave");
  static constexpr OptionRowSpec kAutosave[] = {
      {Kind::Autosave, 2, "Autosave", "The .sav is written this often while it changes, and always on quit."}};
  float y = option_rows(p, kAutosave, card_x, card_w, top + 42, 1);
  const float y_b = p.row_heading(x, y, w, 3, "Look at the files",
                                  "Show the folder of the current game, or the first library folder.")
                        .body;
  // The button grows with its label, with 22 px of padding on each side, but is never narrower
  // than 140 px. The width is rounded to whole pixels before the minimum applies.
  const float bw = std::max(std::round(p.cv.fonts().measure(style(14, 0, th.ink, 2), "Open folder") + 44), 140.0f);
  p.cv.draw_keycap(x + 34, y_b + 2, bw, "Open folder", th);
  const SettingsRow open = SettingsRow::of(Kind::OpenFolder);
  p.sc.hits.push_back({SettingsHitAction::Activate, 0, open, {x + 34, y_b + 2, bw, 44}, 1});
  const float bottom = y_b + 44 + 14;
  p.mark_focus(open, 1, x, y, w, bottom);
  // The rows below continue from the bottom of this hand-drawn one, just as if option_rows had
  // returned it.
  y = bottom;
  const std::optional<std::uint8_t> rewind = hotkey_for(p.ctx.hotkeys, HotkeyAction::Rewind);
  // An action without a key gets neutral words, so the sentence still reads well. The string must
  // outlive the rows array, which only views it.
  const std::string rewind_help =
      fmt::format("Hold {} to play the last seconds backwards. Each second kept costs a little memory.",
                  rewind ? trellis::key_name(*rewind) : std::string("the rewind key"));
  const OptionRowSpec rows[] = {
      {Kind::Rewind, 4, "Rewind", rewind_help},
      {Kind::Resume, 5, "Resume",
       "Quitting mid-game keeps your place. Next time: ask whether to resume, resume straight away, or always start "
       "fresh."},
  };
  return option_rows(p, rows, card_x, card_w, y, 1) + 12;
}

}  // namespace

// Returns the y where the column's content ends, in the same coordinates as top. Subtracting top
// gives the content height.
float draw_settings_column(SettingsPainter& p, std::uint64_t page, std::uint64_t column, float card_x, float card_w,
                           float top) {
  switch (page) {
    case 0: return column == 0 ? controls_column(p, card_x, card_w, top) : screen_sound_column(p, card_x, card_w, top);
    case 1: return column == 0 ? library_column(p, card_x, card_w, top) : sound_timing_column(p, card_x, card_w, top);
    // Page numbers other than 0 and 1 show the last page, and a column other than 0 counts as the
    // second, so any input draws something.
    default: return column == 0 ? saves_column(p, card_x, card_w, top) : autosave_column(p, card_x, card_w, top);
  }
}

}  // namespace larkspire
