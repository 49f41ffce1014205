// The frame of the settings screen and its row painters; the page contents
// are in settings_pages.cpp.
#include "screens/settings_draw.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "prefs/binding_prefs.h"
#include "screens/settings_paint.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;
constexpr float kTop = 74;

trellis::Rgb scaled(trellis::Rgb c, double f) {
  auto ch = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(v) * f), 0.0, 255.0));
  };
  return {ch(c.r), ch(c.g), ch(c.b)};
}

// Fills the rectangle (x, y, w, h) except where it meets (ix, iy, iw, ih):
// what filling all of it leaves visible once that part is painted over,
// without writing those pixels twice. Whole-pixel rectangles only.
void fill_frame(trellis::Canvas& cv, float x, float y, float w, float h, float ix, float iy, float iw, float ih,
                trellis::Rgb c) {
  const float l = std::max(ix, x), r = std::min(ix + iw, x + w);
  const float t = std::max(iy, y), bt = std::min(iy + ih, y + h);
  if (!(r > l) || !(bt > t)) {
    cv.fill_rect(x, y, w, h, c);
    return;
  }
  cv.fill_rect(x, y, w, t - y, c);
  cv.fill_rect(x, bt, w, y + h - bt, c);
  cv.fill_rect(x, t, l - x, bt - t, c);
  cv.fill_rect(r, t, x + w - r, bt - t, c);
}

const trellis::KeyBindings& player_keys(const SettingsScreen& sc, const SettingsContext& ctx) {
  return sc.player == 0 ? ctx.keys_p1 : ctx.keys_p2;
}

}  // namespace

std::optional<std::uint8_t> hotkey_for(const HotkeyList& hotkeys, HotkeyAction action) {
  std::optional<std::uint8_t> first;
  for (const HotkeyPair& p : hotkeys.pairs) {
    if (p.action != action) continue;
    if (p.key != kSettingsEscape) return p.key;
    if (!first) first = p.key;
  }
  return first;
}

std::string binding_name(const SettingsScreen& sc, const SettingsContext& ctx, const KeycapId& id) {
  if (sc.capturing() && same_keycap(sc.capture, id)) return "…";
  switch (id.column) {
    case kColumnKey: return trellis::key_name(player_keys(sc, ctx).key_for(id.bit));
    case kColumnPad: return std::string(trellis::pad_button_name(ctx.pads.code_for(id.bit)));
    case kColumnHotkey: {
      const auto key = hotkey_for(ctx.hotkeys, static_cast<HotkeyAction>(id.action));
      return key ? trellis::key_name(*key) : std::string("?");
    }
    default: return trellis::key_name(ctx.hotkeys.fast_forward);
  }
}

float SettingsPainter::key_width(std::string_view name) {
  return std::round(std::max(cv.fonts().measure(kKeycapLabel, name) + 12.0f, 22.0f));
}

RowHeading SettingsPainter::row_heading(float x, float y, float w, std::uint32_t number, std::string_view label,
                                        std::optional<std::string_view> help) {
  const trellis::Theme& th = trellis::kLightTheme;
  cv.fill_rect(x, y, w, 1, th.rule);
  cv.draw_text_top(x, y + 8, std::to_string(number % 10), style(15, 0, th.accent, 2));
  cv.draw_text_top(x + 34, y + 9, label, style(13, 0.4f, th.ink, 2, true));
  if (!help) return {y, y + 30};
  // The whole text, however many lines a narrow card needs: the card scrolls.
  const float used = cv.draw_wrapped(x + 34, y + 27, w - 34, *help, style(13.5f, 0, th.muted_ink, 3), 1.34f, 0);
  return {y, y + 27 + used + 5};
}

void SettingsPainter::mark_focus(const SettingsRow& row, std::uint64_t column, float x, float y, float w,
                                 float bottom) {
  if (!same_row(row, sc.cursor_row)) return;
  cv.fill_rect(x - 14, y + 10, 3, bottom - y - 16, trellis::kLightTheme.accent);
  sc.focus = SettingsFocus{column, {x, y, w, bottom - y}};
}

float SettingsPainter::option_row(const SettingsRow& row, std::uint32_t number, std::string_view label,
                                  std::string_view help, float cx, float cw, float y, std::uint64_t column) {
  const float x = column == 0 ? cx + 38 : cx + 28;
  const float w = cw - 66;
  const float yb = row_heading(x, y, w, number, label, help).body;
  const float hb = option_chips(row, x + 34, yb, w - 34, column);
  const float bottom = yb + hb + 8;
  mark_focus(row, column, x, y, w, bottom);
  return bottom;
}

float SettingsPainter::option_chips(const SettingsRow& row, float x, float y, float w, std::uint64_t column) {
  const trellis::Theme& th = trellis::kLightTheme;
  const std::vector<std::string> labels = option_labels(row.kind, ctx);
  const std::optional<std::uint64_t> current = option_value_index(row.kind, sc.player, ctx);
  const bool cursor = same_row(row, sc.cursor_row);
  float px = x, py = y;
  for (std::uint64_t i = 0; i < labels.size(); ++i) {
    const bool chosen = current && *current == i;
    const trellis::TextStyle st = style(13, 0, chosen && cursor ? th.accent : th.ink, 1);
    // An option wider than the row (a long device name) is cut short.
    const std::string label = cv.fonts().ellipsize_end(st, labels[i], w - 22);
    const float lw = cv.fonts().measure(st, label);
    if (px != x && px + lw + 22 > x + w) {
      py += 22;
      px = x;
    }
    cv.fill_rect(px, py + 1, 14, 14, th.ink);
    cv.fill_rect(px + 1.5f, py + 2.5f, 11, 11, th.paper);
    if (chosen) cv.fill_rect(px + 3.5f, py + 4.5f, 7, 7, th.ink);
    cv.draw_text(px + 22, cv.fonts().centred_baseline(1, 13, py + 1, 14), label, st);
    sc.hits.push_back({SettingsHitAction::ChooseOption, i, row, {px, py, lw + 22, 18}, column});
    px += lw + 44;
  }
  return labels.empty() ? 18 : py + 18 - y;
}

float SettingsPainter::keycap_pair_width(std::uint16_t bit, bool stacked) {
  const float k_key = key_width(binding_name(sc, ctx, {kColumnKey, 0, bit}));
  const float k_pad = key_width(binding_name(sc, ctx, {kColumnPad, 0, bit}));
  return stacked ? std::max(k_key, k_pad) : k_key + 4 + k_pad;
}

float SettingsPainter::binding_keycap(const KeycapId& id, float x, float y, bool right_aligned) {
  const bool capturing = sc.capturing() && same_keycap(sc.capture, id);
  const std::string name = binding_name(sc, ctx, id);
  const float k = key_width(name);
  if (right_aligned) x -= k;
  for (const KeycapFlash& f : sc.flashes) {
    if (!same_keycap(f.id, id)) continue;
    if (f.time > now || now - f.time < kFlashLength) {
      cv.fill_rounded_rect(x - 3, y - 3, k + 6, 28, 6, 6, 6, 6, trellis::Rgb::from_hex(0xE09A90));
      break;
    }
  }
  const SettingsRow row = SettingsRow::binding(id.column, id.action, id.bit);
  const bool cursor = same_row(row, sc.cursor_row);
  cv.draw_hint_key(x, y, name, trellis::kLightTheme, capturing || cursor);
  sc.hits.push_back({SettingsHitAction::Activate, 0, row, {x, y, k, 22}, 0});
  if (cursor) sc.focus = SettingsFocus{0, {x, y, k, 22}};
  return k;
}

void draw_settings(SettingsScreen& sc, trellis::Canvas& cv, const SettingsContext& ctx, Clock::time_point now) {
  const trellis::Theme& th = trellis::kLightTheme;
  const float W = static_cast<float>(cv.width()), H = static_cast<float>(cv.height());
  cv.set_clip(std::nullopt);
  sc.hits.clear();
  sc.focus.reset();
  sc.cursor_row = sc.current_row(ctx.settings.library_folders).value_or(SettingsRow::of(SettingsRowKind::None));

  const float b = H - 100;
  const float cw = std::max(std::floor((W - 140) / 2), 200.0f);
  const float ch = b - 98 >= 560 ? std::min(b - 98, 720.0f) : std::max(b - 34, 200.0f);
  const float card_x[2] = {60, cw + 80};
  // Paper above and below the body and panel in it, as clearing to paper
  // and filling the body leave them, but not under the card shadows, which
  // cover all of their bounds.
  if (b > 0) {
    cv.fill_rect(0, 0, W, 56, th.paper);
    cv.fill_rect(0, 56 + b, W, H - 56 - b, th.paper);
    fill_frame(cv, 0, 56, W, b, card_x[0] - 14, 79 - 14, card_x[1] + cw + 14 - (card_x[0] - 14), ch + 28, th.panel);
  } else {
    cv.clear(th.paper);
  }
  // Card shadows: layers from the widest and lightest to the narrowest and
  // darkest. A layer shows only outside the next one, and the card covers
  // the middle of the last, so only those frames are painted.
  for (float x : card_x)
    for (int i = 14; i >= 1; --i) {
      const double t = 0.11 * std::pow(1.0 - i / 15.0, 2);
      const float fi = static_cast<float>(i);
      const trellis::Rgb c = scaled(th.panel, 1 - t);
      if (i > 1)
        fill_frame(cv, x - fi, 79 - fi, cw + 2 * fi, ch + 2 * fi, x - fi + 1, 80 - fi, cw + 2 * fi - 2, ch + 2 * fi - 2,
                   c);
      else
        fill_frame(cv, x - 1, 78, cw + 2, ch + 2, x, kTop, cw, ch, c);
    }
  cv.fill_rect(60 + cw, kTop, 20, ch, trellis::Rgb::from_hex(0xD7D0C1));
  for (float x : card_x) cv.fill_rect(x, kTop, cw, ch, th.paper);
  for (int i = 0; i < 18; ++i) {
    const double t = 0.1 * std::pow(1.0 - i / 18.0, 2);
    const trellis::Rgb c = scaled(th.paper, 1 - t);
    const float fi = static_cast<float>(i);
    cv.fill_rect(60 + cw - 1 - fi, kTop, 1, ch, c);
    cv.fill_rect(cw + 80 + fi, kTop, 1, ch, c);
  }

  SettingsPainter p{sc, cv, ctx, now};
  const float visible = ch - 30;
  for (std::uint64_t column = 0; column < 2; ++column) {
    const float x = card_x[column];
    sc.column_rects[column] = {x, kTop, cw, ch};
    cv.begin_panel(column == 0 ? "left card" : "right card", x, kTop, cw, ch, trellis::PanelKind::Scrolling);
    cv.set_clip(trellis::IRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(kTop),
                               static_cast<std::int32_t>(cw), static_cast<std::int32_t>(visible)});
    const float top = kTop + 24 - sc.scroll[column];
    const float y_end = draw_settings_column(p, sc.page, column, x, cw, top);
    cv.set_clip(std::nullopt);
    float& scroll = sc.scroll[column];
    sc.content_height[column] = y_end + scroll - kTop;
    const float max = std::max(0.0f, sc.content_height[column] - visible);
    scroll = std::clamp(scroll, 0.0f, max);
    if (max > 0) {
      const float th_h = std::max(24.0f, visible * visible / sc.content_height[column]);
      cv.fill_rect(x + cw - 8, kTop + 6 + (visible - 12 - th_h) * scroll / max, 3, th_h, th.rule);
    }
    const std::string folio = fmt::format("— {} —", 4 + 2 * std::min<std::uint64_t>(sc.page, 2) + column);
    const trellis::TextStyle fs = style(11, 0, th.muted_ink, 4);
    cv.draw_text_top(x + (cw - cv.fonts().measure(fs, folio)) / 2, kTop + ch - 28, folio, fs);
  }

  if (sc.cursor_moved && sc.focus && sc.focus->column < 2) {
    float& scroll = sc.scroll[sc.focus->column];
    const float max = std::max(0.0f, sc.content_height[sc.focus->column] - visible);
    const HitRect& r = sc.focus->rect;
    if (r.y < kTop + 8)
      scroll = std::clamp(scroll - (kTop + 8 - r.y), 0.0f, max);
    else if (r.y + r.height > kTop + ch - 40)
      scroll = std::clamp(scroll + (r.y + r.height - (kTop + ch - 40)), 0.0f, max);
  }
  sc.cursor_moved = false;

  cv.draw_header("04", "Settings", std::nullopt, std::nullopt, th);
  static constexpr std::string_view kTabs[3] = {"Controls · Screen & sound", "System", "Saves · Accessories"};
  float widths[3];
  float total = 0;
  for (int k = 0; k < 3; ++k) total += widths[k] = cv.fonts().measure(style(13, 0, th.ink, 2), kTabs[k]);
  float tx = W - 40 - (total + 48);
  const float baseline = 20.45f + cv.fonts().ascent_px(2, 13);
  for (std::uint64_t k = 0; k < 3; ++k) {
    const bool current = k == sc.page;
    cv.draw_text(tx, baseline, kTabs[k], style(13, 0, current ? th.ink : th.muted_ink, 2));
    if (current) cv.fill_rect(tx, 54.5f, widths[k], 2.5f, th.accent);
    sc.tab_rects[k] = {tx - 6, 0, widths[k] + 12, 56};
    tx += widths[k] + 24;
  }

  if (!sc.capturing() && !sc.typed_path) {
    const trellis::KeyBindings& k = ctx.keys_p1;
    auto name = [&](std::uint16_t bit) { return trellis::key_name(k.key_for(bit)); };
    const trellis::FooterHint hints[] = {
        {{name(0x10), name(0x20)}, "Choose"},
        {{name(0x01)}, "Change"},
        {{name(0x04), name(0x08)}, "Turn the page"},
    };
    const trellis::RightHint back{name(0x02), "Back"};
    if (!sc.unsaved_note) {
      cv.draw_footer(hints, back, th);
    } else {
      // Changes that will not be kept matter more than the key hints.
      cv.draw_footer({}, back, th);
      // Two lines in a narrow window, in the band left of "Back".
      const trellis::TextStyle st = style(13, 0, th.accent, 1);
      const float back_w = cv.fonts().measure(style(13, 0, th.ink, 1), back.label) + p.key_width(back.key) + 8;
      const float room = std::max(W - 80 - back_w - 22, 0.0f);
      if (cv.fonts().measure(st, *sc.unsaved_note) <= room)
        cv.draw_text_top(40, H - 44 + 15.2f, *sc.unsaved_note, st);
      else
        cv.draw_wrapped(40, H - 44 + 5.5f, room, *sc.unsaved_note, st, 1.3f, 2);
    }
  } else {
    cv.draw_footer({}, std::nullopt, th);
    const std::string_view prompt = sc.capturing() && sc.capture.column == kColumnPad
                                        ? "Press a pad button · Esc cancels"
                                    : sc.capturing() ? "Press the new key · Esc cancels"
                                                     : "Type the path · Enter confirms · Esc cancels";
    cv.draw_text_top(40, H - 44 + 15.2f, prompt, style(13, 0, th.ink, 1));
  }
}

void draw_settings(SettingsScreen& screen, trellis::Canvas& canvas, const SettingsContext& ctx) {
  draw_settings(screen, canvas, ctx, Clock::now());
}

}  // namespace larkspire
