#include "screens/states_screen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>

#include <fmt/format.h>

#include "pixels/display_palette.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"
#include "text/font_set.h"
#include "widgets/formats.h"

namespace larkspire {

namespace {

using trellis::Canvas;
using trellis::Rgb;
using trellis::style;
using trellis::TextStyle;
using trellis::Transform;

constexpr trellis::Theme kTheme = trellis::kLightTheme;
constexpr Rgb kFilm = Rgb::from_hex(0x161616);
constexpr Rgb kEmptyCard = Rgb::from_hex(0x222222);
constexpr Rgb kEmptyText = Rgb::from_hex(0x9C958A);
constexpr Rgb kLabel = Rgb::from_hex(0xCFC6B4);
constexpr Rgb kRimOuter = Rgb::from_hex(0x3A3A3A);
constexpr Rgb kRimInner = Rgb::from_hex(0x1C1C1C);
constexpr Rgb kBlack{0, 0, 0};
constexpr const char* kEnDash = "\u2013";

constexpr uint32_t kShadowWidth = 840;
constexpr uint32_t kShadowHeight = 322;
constexpr uint32_t kRingCanvasWidth = 324;
constexpr uint32_t kRingCanvasHeight = 358;
constexpr std::size_t kThumbEntries = trellis::kThumbnailEntries;
// A palette slot past the display palette, shown black: thumbnails read from
// disk may hold anything.
constexpr int16_t kInvalidColour = static_cast<int16_t>(kDisplayPaletteSize);

enum class Condition : uint8_t { Empty, Readable, Unreadable };

Condition condition_of(const std::optional<trellis::SlotInfo>& slot) {
  if (!slot) return Condition::Empty;
  return slot->problem ? Condition::Unreadable : Condition::Readable;
}

// A slot whose file is kept as it stands (a link, the ROM): never loaded,
// never saved over.
bool kept(const std::optional<trellis::SlotInfo>& slot) {
  return slot && slot->problem && trellis::kept_beside_rom(*slot->problem);
}

// A slot no save goes over: a kept one, or one its owner made read-only
// (which loads as ever).
bool never_saved_over(const std::optional<trellis::SlotInfo>& slot) { return kept(slot) || (slot && slot->read_only); }

// Game colours of an unreadable slot's picture become their grey forms.
uint16_t shown_index(uint16_t entry, bool grey) {
  const uint16_t i = entry & 0x7FFF;
  if (grey && i < kDimOffset) return static_cast<uint16_t>(i % kDimOffset + kGreyOffset);
  return i;
}

int64_t unix_seconds(std::chrono::sys_seconds t) { return t.time_since_epoch().count(); }

std::string play_time_text(uint64_t seconds) { return trellis::format_duration(seconds); }

// The transform that puts strip i on the canvas: scaled by s, tilted about
// its centre, its unrotated top-left corner at (40, y).
Transform strip_transform(int i, float s, float y) {
  const double a = (i == 1 ? 0.3 : -0.4) * std::numbers::pi / 180.0;
  const float c = static_cast<float>(std::cos(a)) * s;
  const float n = static_cast<float>(std::sin(a)) * s;
  Transform t{c, n, -n, c, 0, 0};
  const float cx = 40 + 408 * s;
  const float cy = y + 149 * s;
  t.tx = cx - (t.sx * 408 + t.kx * 149);
  t.ty = cy - (t.ky * 408 + t.sy * 149);
  return t;
}

trellis::Pixmap make_shadow() {
  trellis::Pixmap shadow = trellis::Pixmap::transparent(kShadowWidth, kShadowHeight);
  const trellis::Paint paint{kBlack, 6, true};
  for (int c = 10; c >= 0; c -= 2) {
    const float fc = static_cast<float>(c);
    if (std::optional<trellis::Path> p = trellis::PathBuilder::rect(12 - fc, 12 - fc, 828 + fc, 310 + fc))
      trellis::fill_path_rgba(shadow, *p, paint);
  }
  return shadow;
}

// The label row's marker, 7 high from `top`.
void fill_triangle(Canvas& canvas, float x, float top) {
  trellis::PathBuilder b;
  b.move_to(x + 1, top);
  b.line_to(x + 6, top + 3.5f);
  b.line_to(x + 1, top + 7);
  b.close();
  if (std::optional<trellis::Path> p = std::move(b).finish()) canvas.fill_path(*p, kLabel);
}

void draw_centred_top(Canvas& canvas, float centre, float top, std::string_view text, const TextStyle& st) {
  const float w = canvas.fonts().measure(st, text);
  canvas.draw_text_top(centre - w / 2, top, text, st);
}

void draw_right_top(Canvas& canvas, float right, float top, std::string_view text, const TextStyle& st) {
  const float w = canvas.fonts().measure(st, text);
  canvas.draw_text_top(right - w, top, text, st);
}

void draw_thumbnail(Canvas& canvas, const std::vector<uint16_t>& thumb, bool grey, std::vector<int16_t>& indices,
                    std::span<const uint32_t> table, int32_t x, int32_t y) {
  if (thumb.size() < kThumbEntries) return;
  indices.resize(kThumbEntries);
  for (std::size_t i = 0; i < kThumbEntries; ++i) {
    const uint16_t idx = shown_index(thumb[i], grey);
    indices[i] = idx < kDisplayPaletteSize ? static_cast<int16_t>(idx) : kInvalidColour;
  }
  canvas.blit_indexed(indices, trellis::kThumbnailWidth, trellis::kThumbnailHeight, table, x, y, 1);
}

// The label row under a card's picture: the middle label and the right one.
// Drawn on the window, an empty card's row names it (its picture is bare).
struct CardLabels {
  std::string middle;
  std::string right;
};

CardLabels card_labels(const std::optional<trellis::SlotInfo>& slot, bool on_window) {
  switch (condition_of(slot)) {
    case Condition::Readable:
      return {slot->read_only ? reason_words(trellis::kReadOnlyKept) : "FR " + trellis::format_thousands(slot->frames),
              play_time_text(slot->play_seconds)};
    case Condition::Unreadable:
      return {kept(slot) ? reason_words(*slot->problem) : std::string("CAN'T LOAD"),
              slot->play_seconds == 0 ? kEnDash : play_time_text(slot->play_seconds)};
    case Condition::Empty: return {on_window ? std::string("EMPTY") : std::string("FR ") + kEnDash, kEnDash};
  }
  return {};
}

const TextStyle kLabelStyle = style(10.5f, 0, kLabel, 4);
const TextStyle kSmallLabelStyle = style(9.5f, 0, kLabel, 4);

// A card on its strip: the picture, and with `texts` the empty card's words
// and the label row.
void draw_card(Canvas& canvas, float x, uint8_t slot_number, const std::optional<trellis::SlotInfo>& slot,
               std::vector<int16_t>& indices, std::span<const uint32_t> table, bool texts) {
  switch (condition_of(slot)) {
    case Condition::Readable:
    case Condition::Unreadable:
      canvas.fill_rect(x, 18, 256, 240, kBlack);
      draw_thumbnail(canvas, slot->thumbnail, slot->problem.has_value(), indices, table, static_cast<int32_t>(x), 18);
      break;
    case Condition::Empty:
      canvas.fill_rect(x, 18, 256, 240, kEmptyCard);
      if (!texts) break;
      draw_centred_top(canvas, x + 128, 116, "EMPTY", style(22, 0.3f, kEmptyText, 0, true));
      draw_centred_top(canvas, x + 128, 144, "F1 saves here", style(10.5f, 0, kEmptyText, 4));
      break;
  }
  if (!texts) return;
  const CardLabels labels = card_labels(slot, false);
  fill_triangle(canvas, x, 266.5f);
  const std::string number = std::to_string(slot_number);
  // The middle label centred under the picture where it clears the number
  // and the time, else moved between them, and cut only where even that is
  // too narrow.
  trellis::FontSet& fonts = canvas.fonts();
  constexpr float kGap = 16;  // two spaces and more: the numbers never read as one
  const float from = x + 11 + fonts.measure(kLabelStyle, number) + kGap;
  const float to = x + 256 - fonts.measure(kLabelStyle, labels.right) - kGap;
  std::string middle = labels.middle;
  if (fonts.measure(kLabelStyle, middle) > to - from) middle = fonts.ellipsize_end(kLabelStyle, middle, to - from);
  const float mw = fonts.measure(kLabelStyle, middle);
  canvas.draw_text_top(x + 11, 264, number, kLabelStyle);
  canvas.draw_text_top(std::max(from, std::min(x + 128 - mw / 2, to - mw)), 264, middle, kLabelStyle);
  draw_right_top(canvas, x + 256, 264, labels.right, kLabelStyle);
}

// The film with its sprocket holes; without the bottom row where the cards'
// label rows are drawn on the window over it.
trellis::Pixmap make_film(Canvas& sc, bool bottom_holes) {
  std::fill(sc.pixels().begin(), sc.pixels().end(), uint8_t{0});
  sc.fill_rounded_rect(0, 0, kStripWidth, kStripHeight, 2, 2, 2, 2, kFilm);
  for (float hx = 9; hx + 12 <= 810; hx += 30) {
    sc.fill_rounded_rect(hx, 5, 12, 8, 1.5f, 1.5f, 1.5f, 1.5f, kTheme.paper);
    if (bottom_holes) sc.fill_rounded_rect(hx, 285, 12, 8, 1.5f, 1.5f, 1.5f, 1.5f, kTheme.paper);
  }
  return trellis::Pixmap{std::vector<uint8_t>(sc.pixels().begin(), sc.pixels().end()), kStripWidth, kStripHeight};
}

// Renders the strips that hold a changed card (all of them on the first
// call), with the cards' texts or bare.
void render_strips(StatesScreen& screen, const trellis::SlotList& slots, const std::array<bool, 8>& changed,
                   bool texts) {
  if (!screen.strip_canvas) screen.strip_canvas.emplace(kStripWidth, kStripHeight, trellis::FontSet::load_bundled());
  Canvas& sc = *screen.strip_canvas;
  if (!screen.film || screen.strip_texts != texts) screen.film = make_film(sc, texts);
  // The palette plus one black entry for indices past it.
  const DisplayPalette& palette = active_palette();
  std::vector<uint32_t> table(palette.colours.begin(), palette.colours.end());
  table.push_back(0);
  std::vector<int16_t> indices;
  const bool all = screen.strips.size() != 3;
  screen.strips.resize(3);
  for (int i = 0; i < 3; ++i) {
    const auto first = static_cast<std::size_t>(3 * i);
    if (!all && !std::any_of(changed.begin() + first, changed.begin() + std::min<std::size_t>(first + 3, 8),
                             [](bool c) { return c; }))
      continue;
    std::copy(screen.film->pixels.begin(), screen.film->pixels.end(), sc.pixels().begin());
    sc.begin_panel("strip", 0, 0, kStripWidth, kStripHeight);
    for (int j = 0; j < 3; ++j) {
      const int k = 3 * i + j + 1;
      if (k > 8) break;
      draw_card(sc, static_cast<float>(12 + 268 * j), static_cast<uint8_t>(k), slots[static_cast<std::size_t>(k - 1)],
                indices, table, texts);
    }
    trellis::Pixmap& strip = screen.strips[static_cast<std::size_t>(i)];
    strip.pixels.assign(sc.pixels().begin(), sc.pixels().end());
    strip.width = kStripWidth;
    strip.height = kStripHeight;
  }
  ++screen.strip_renders;
}

// Where strip i lies in the cards picture (row r shows canvas row
// 56 + r - scroll) and how it is drawn there.
Transform picture_strip_transform(int i, float s) {
  return strip_transform(i, s, 84 + 324 * s * static_cast<float>(i) - kStatesHeader);
}

// The rows of the cards picture that strip i's own picture can touch.
std::pair<int64_t, int64_t> strip_rows(int i, float s, int64_t height) {
  const Transform t = picture_strip_transform(i, s);
  float top = 0, bottom = 0;
  bool first = true;
  for (const trellis::Point corner :
       {trellis::Point{0, 0}, trellis::Point{static_cast<float>(kStripWidth), 0},
        trellis::Point{0, static_cast<float>(kStripHeight)},
        trellis::Point{static_cast<float>(kStripWidth), static_cast<float>(kStripHeight)}}) {
    const trellis::Point p = t.apply(corner);
    top = first ? p.y : std::min(top, p.y);
    bottom = first ? p.y : std::max(bottom, p.y);
    first = false;
  }
  // A margin for the edge's anti-aliasing and the filter's reach.
  return {std::clamp<int64_t>(static_cast<int64_t>(std::floor(top)) - 2, 0, height),
          std::clamp<int64_t>(static_cast<int64_t>(std::ceil(bottom)) + 2, 0, height)};
}

// The cards picture is paper, then each strip's shadow and the strip, in
// strip order. A strip never reaches the shadow of the next one (the rows
// are 26 px apart, a shadow sticks out 4 px above its strip) and the
// strips never meet, so the same pixels come from the three shadows first
// (kept as a picture of their own) and then the strips; a changed strip is
// then drawn again over its own rows of the shadows' picture alone. Every
// draw is a whole one on the same canvas, as cairo rounds a clipped part of
// a tilted picture differently.
void compose_cards(StatesScreen& screen, const std::array<bool, 3>& redraw) {
  Canvas& cc = *screen.cards_canvas;
  const float s = screen.cards_for_scale;
  const std::size_t row_bytes = static_cast<std::size_t>(cc.width()) * 4;
  for (int i = 0; i < 3; ++i) {
    if (!redraw[static_cast<std::size_t>(i)]) continue;
    const auto [top, bottom] = strip_rows(i, s, cc.height());
    std::copy(screen.shadows_picture->pixels.begin() + static_cast<std::ptrdiff_t>(top * row_bytes),
              screen.shadows_picture->pixels.begin() + static_cast<std::ptrdiff_t>(bottom * row_bytes),
              cc.pixels().begin() + static_cast<std::ptrdiff_t>(top * row_bytes));
    cc.draw_pixmap(screen.strips[static_cast<std::size_t>(i)].view(), 0, 0, picture_strip_transform(i, s));
  }
}

// Brings the cards picture up to date with the strips and the scale.
void update_cards(StatesScreen& screen, const StatesLayout& lay, const std::array<bool, 8>& changed) {
  const float s = lay.scale;
  // Wide enough for a tilted strip with its shadow, tall enough for the
  // whole scroll range.
  const auto width = static_cast<uint32_t>(std::ceil(40 + 840 * s + 8));
  const auto height = static_cast<uint32_t>(std::ceil(lay.max_scroll) + std::ceil(lay.available) + 2);
  std::array<bool, 3> redraw{};
  for (std::size_t k = 0; k < changed.size(); ++k) redraw[k / 3] = redraw[k / 3] || changed[k];
  if (!screen.cards_canvas || screen.cards_for_scale != s || screen.cards_canvas->width() != width ||
      screen.cards_canvas->height() != height) {
    if (!screen.cards_canvas) screen.cards_canvas.emplace(width, height, trellis::FontSet::load_bundled());
    Canvas& cc = *screen.cards_canvas;
    cc.resize(width, height);
    screen.cards_for_scale = s;
    cc.clear(kTheme.paper);
    for (int i = 0; i < 3; ++i)
      cc.draw_pixmap(screen.shadow->view(), 0, 0,
                     picture_strip_transform(i, s).then_after(Transform::translate(-9, -6)));
    screen.shadows_picture =
        trellis::Pixmap{std::vector<uint8_t>(cc.pixels().begin(), cc.pixels().end()), width, height};
    redraw = {true, true, true};
  }
  compose_cards(screen, redraw);
}

// Copies the visible rows of the cards picture into the card viewport.
void show_cards(const StatesScreen& screen, Canvas& canvas, const StatesLayout& lay, int64_t whole_scroll) {
  const Canvas& pic = *screen.cards_canvas;
  const std::size_t cols = std::min<std::size_t>(pic.width(), canvas.width());
  const auto top = static_cast<int64_t>(kStatesHeader);
  const int64_t bottom = std::min<int64_t>(canvas.height(), top + static_cast<int64_t>(std::ceil(lay.available)));
  std::span<uint8_t> px = canvas.pixels();
  for (int64_t y = top; y < bottom; ++y) {
    const int64_t r = y - top + whole_scroll;
    if (r < 0 || r >= static_cast<int64_t>(pic.height())) continue;
    std::memcpy(px.data() + static_cast<std::size_t>(y) * canvas.width() * 4,
                pic.pixels().data() + static_cast<std::size_t>(r) * pic.width() * 4, cols * 4);
  }
}

// Below this card scale the label rows drawn on the strips would be too
// small to read: the strips are drawn bare, and each card's label row is
// drawn on the window at its own size.
constexpr float kStripTextScale = 9.0f / 10.5f;

// The label rows on the window, on the film under each card (bare strips
// have no holes there): laid out as on the strips where every card's row
// fits so, else each as one line, a size smaller, of the slot number and
// the label that says most.
void draw_window_labels(Canvas& canvas, const trellis::SlotList& slots, float s, int64_t whole_scroll) {
  trellis::FontSet& fonts = canvas.fonts();
  constexpr float kGap = 8;
  const float card = 256 * s;
  std::array<CardLabels, 8> labels;
  bool rows_fit = true;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    labels[k] = card_labels(slots[k], true);
    const float mw = fonts.measure(kLabelStyle, labels[k].middle);
    const float number_end = 11 + fonts.measure(kLabelStyle, std::to_string(k + 1));
    rows_fit = rows_fit && number_end + kGap <= (card - mw) / 2 &&
               (card + mw) / 2 + kGap <= card - fonts.measure(kLabelStyle, labels[k].right);
  }
  for (int i = 0; i < 3; ++i) {
    const Transform t = strip_transform(i, s, 84 + 324 * s * static_cast<float>(i) - static_cast<float>(whole_scroll));
    for (int j = 0; j < 3; ++j) {
      const auto k = static_cast<std::size_t>(3 * i + j);
      if (k >= labels.size()) break;
      const trellis::Point origin = t.apply({12.0f + 268.0f * static_cast<float>(j), 258});
      const float left = origin.x;
      const float baseline = fonts.centred_baseline(kLabelStyle.font, kLabelStyle.size_px, origin.y, 40 * s);
      const std::string number = std::to_string(k + 1);
      if (rows_fit) {
        // Where the strips put it: 2.5 px under the text's top.
        fill_triangle(canvas, left, baseline - fonts.ascent_px(kLabelStyle.font, kLabelStyle.size_px) + 2.5f);
        canvas.draw_text(left + 11, baseline, number, kLabelStyle);
        const float mw = fonts.measure(kLabelStyle, labels[k].middle);
        canvas.draw_text(left + (card - mw) / 2, baseline, labels[k].middle, kLabelStyle);
        const float rw = fonts.measure(kLabelStyle, labels[k].right);
        canvas.draw_text(left + card - rw, baseline, labels[k].right, kLabelStyle);
        continue;
      }
      // A readable card's time; what any other card is (a read-only one too).
      const bool time_says_most = condition_of(slots[k]) == Condition::Readable && !slots[k]->read_only;
      const std::string& says = time_says_most ? labels[k].right : labels[k].middle;
      canvas.draw_text(left, baseline, fonts.ellipsize_end(kSmallLabelStyle, number + " " + says, card - kGap),
                       kSmallLabelStyle);
    }
  }
}

void draw_ring(StatesScreen& screen, Canvas& canvas, float s, float cx, float cy) {
  if (std::abs(s - 1) < 0.001f) {
    canvas.draw_drawing(screen.ring, cx - 160, cy - 177);
    return;
  }
  // The drawing never changes, so its natural-size picture is kept.
  if (!screen.ring_picture) {
    Canvas rc(kRingCanvasWidth, kRingCanvasHeight, trellis::FontSet::load_bundled());
    rc.draw_drawing(screen.ring, 0, 0);
    screen.ring_picture = trellis::Pixmap{std::vector<uint8_t>(rc.pixels().begin(), rc.pixels().end()),
                                          kRingCanvasWidth, kRingCanvasHeight};
  }
  Transform t = Transform::scale(s, s);
  t.tx = cx - 160 * s;
  t.ty = cy - 177 * s;
  canvas.draw_pixmap(screen.ring_picture->view(), 0, 0, t);
}

void draw_magnifier(Canvas& canvas, const StatesScreen& screen, const StatesLayout& lay,
                    const std::optional<trellis::SlotInfo>& slot, float d) {
  const float r = d / 2;
  const float cx = lay.pane_x + lay.pane_width / 2;
  const float cy = 71 + r;
  canvas.fill_circle(cx, cy, r, kRimOuter);
  canvas.fill_circle(cx, cy, r - 2, kRimInner);
  canvas.fill_circle(cx, cy, r - 13, kTheme.panel);
  if (!slot || slot->thumbnail.size() < kThumbEntries) return;
  const bool grey = slot->problem.has_value();
  const float big_r = r - 13;

  float fx = 128;
  float fy = 120;
  const HitRect& area = screen.card_areas[static_cast<std::size_t>(screen.selected - 1)];
  const float mx = screen.mouse_x;
  const float my = screen.mouse_y;
  const bool inside = area.width > 0 && mx >= area.x && mx < area.x + area.width && my >= area.y &&
                      my < area.y + area.height && mx >= 0 && mx < static_cast<float>(canvas.width()) &&
                      my >= kStatesHeader && my < kStatesHeader + lay.available;
  if (inside) {
    fx = (mx - area.x) * 256 / area.width;
    fy = (my - area.y) * 256 / area.width;
  }
  const float h = big_r / 3;
  fx = std::clamp(fx, std::min(h, 128.0f), std::max(256 - h, 128.0f));
  fy = std::clamp(fy, std::min(h, 120.0f), std::max(240 - h, 120.0f));
  const int64_t ox = std::llround(cx - 3 * fx);
  const int64_t oy = std::llround(cy - 3 * fy);

  int64_t left = 0, top = 0, right = canvas.width(), bottom = canvas.height();
  if (const std::optional<trellis::IRect>& clip = canvas.clip()) {
    left = std::max<int64_t>(left, clip->x);
    top = std::max<int64_t>(top, clip->y);
    right = std::min<int64_t>(right, int64_t{clip->x} + clip->width);
    bottom = std::min<int64_t>(bottom, int64_t{clip->y} + clip->height);
  }
  const int64_t x0 = std::max<int64_t>(left, static_cast<int64_t>(std::floor(cx - big_r)));
  const int64_t x1 = std::min<int64_t>(right, static_cast<int64_t>(std::ceil(cx + big_r)));
  const int64_t y0 = std::max<int64_t>(top, static_cast<int64_t>(std::floor(cy - big_r)));
  const int64_t y1 = std::min<int64_t>(bottom, static_cast<int64_t>(std::ceil(cy + big_r)));
  const DisplayPalette& palette = active_palette();
  std::span<uint8_t> px = canvas.pixels();
  const int64_t stride = canvas.width();
  for (int64_t py = y0; py < y1; ++py) {
    const int64_t row = py - oy >= 0 ? (py - oy) / 3 : -1;
    if (row < 0 || row >= static_cast<int64_t>(trellis::kThumbnailHeight)) continue;
    const float dy = static_cast<float>(py) + 0.5f - cy;
    for (int64_t pxx = x0; pxx < x1; ++pxx) {
      const float dx = static_cast<float>(pxx) + 0.5f - cx;
      const float dist = std::sqrt(dx * dx + dy * dy);
      if (dist > big_r) continue;
      const int64_t col = pxx - ox >= 0 ? (pxx - ox) / 3 : -1;
      if (col < 0 || col >= static_cast<int64_t>(trellis::kThumbnailWidth)) continue;
      const uint16_t entry = slot->thumbnail[static_cast<std::size_t>(row * 256 + col)];
      const uint32_t colour = palette.lookup(shown_index(entry, grey));
      const auto a = static_cast<uint32_t>(std::clamp(big_r - dist, 0.0f, 1.0f) * 255.0f);
      if (a == 0) continue;
      uint8_t* d = px.data() + static_cast<std::size_t>(py * stride + pxx) * 4;
      const uint32_t src[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
      for (int c = 0; c < 3; ++c)
        d[c] = a == 255 ? static_cast<uint8_t>(src[c]) : static_cast<uint8_t>((src[c] * a + d[c] * (255 - a)) / 255);
      d[3] = 255;
    }
  }
}

bool any_slot_filled(const trellis::SlotList& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
}

// The least magnifier worth showing; a lower window shows none.
constexpr float kMinMagnifier = 80;
// Kept free between the pane's last line and the footer.
constexpr float kPaneGap = 8;

void draw_pane(StatesScreen& screen, Canvas& canvas, const StatesLayout& lay, const StatesInput& input) {
  const std::optional<trellis::SlotInfo>& slot = input.slots[static_cast<std::size_t>(screen.selected - 1)];
  const Condition cond = condition_of(slot);
  const float X = lay.pane_x;
  const float P = lay.pane_width;
  canvas.begin_panel("pane", X, kStatesHeader, P, lay.available);
  const TextStyle note_style = style(13.5f, 0, kTheme.muted_ink, 3);
  const TextStyle problem_style = style(13.5f, 0, kTheme.accent, 3);
  std::string_view note;
  if (!any_slot_filled(input.slots)) {
    note = "No saved states for this game yet. Press F1 while you play to keep a moment here.";
  } else if (input.game_running) {
    note = "Nothing saved in this slot. Press F1 to save the game as it is now.";
  } else {
    note = "Nothing saved in this slot. Start the game, then press F1 to save here.";
  }
  auto wrapped_height = [&](const TextStyle& st, std::string_view text, std::uint32_t lines) {
    return 1.45f * st.size_px * static_cast<float>(canvas.fonts().wrap(st, text, P, lines).size());
  };
  // Only what works is offered: a kept slot has no buttons, only the
  // delete link (which removes the link or the name, never what it names).
  const bool buttons = !kept(slot);
  // What goes under the magnifier: the caption and rule, the note or the
  // facts, the buttons and, for a slot with a file, the delete link.
  float below = 53 + (buttons ? 44 : 0);
  if (cond == Condition::Empty) {
    below += std::max(72.0f, wrapped_height(note_style, note, 4)) + 6 + 16;
  } else {
    below += 96 + 16 + (buttons ? 36 : 20);
    if (cond == Condition::Unreadable) below += wrapped_height(problem_style, *slot->problem, 3) + 6;
  }
  // On a low window the magnifier gives way to the text under it, down to
  // none at all.
  const float r0 = cond == Condition::Unreadable ? 322.0f : 268.0f;
  const float room = kStatesHeader + lay.available - kPaneGap - 71 - 22 - below;
  const float d = std::min(std::clamp(lay.available - 15 - r0, 180.0f, 276.0f), room);
  const bool magnifier = d >= kMinMagnifier;
  if (magnifier) draw_magnifier(canvas, screen, lay, slot, d);

  const float yc = magnifier ? 71 + d + 22 : 71;
  canvas.draw_text_top(X, yc, fmt::format("SLOT {}", screen.selected), style(34, 0.3f, kTheme.ink, 0, true));
  if (slot && unix_seconds(slot->saved_at) > 0)
    draw_right_top(canvas, X + P, yc + 18, trellis::format_when(slot->saved_at), style(10.5f, 0, kTheme.muted_ink, 4));
  canvas.fill_rect(X, yc + 41, P, 1.5f, kTheme.ink);
  float y = yc + 53;

  if (cond == Condition::Empty) {
    const float used = canvas.draw_wrapped(X, y + 2, P, note, note_style, 1.45f, 4);
    y += std::max(72.0f, used) + 6 + 16;
  } else {
    const bool unreadable = cond == Condition::Unreadable;
    const std::string frame =
        unreadable && slot->frames == 0 ? std::string(kEnDash) : trellis::format_thousands(slot->frames);
    const std::string play =
        unreadable && slot->play_seconds == 0 ? std::string(kEnDash) : play_time_text(slot->play_seconds);
    const std::string name = slot->path.has_filename() ? slot->path.filename().string() : std::string();
    const std::string file = canvas.fonts().ellipsize_middle(style(12.5f, 0, kTheme.ink, 4), name, P - 104);
    canvas.draw_caption_value(X, y, 104, "FRAME", frame, true, kTheme);
    canvas.draw_caption_value(X, y + 24, 104, "PLAY TIME", play, true, kTheme);
    // A kept slot's file is a link or the ROM: nothing of the slot's own to measure.
    const std::string size = kept(slot) ? std::string(kEnDash) : format_slot_size(slot->file_len);
    canvas.draw_caption_value(X, y + 48, 104, "SIZE", size, true, kTheme);
    canvas.draw_caption_value(X, y + 72, 104, "FILE", file, true, kTheme);
    y += 96;
    if (unreadable) {
      const float used = canvas.draw_wrapped(X, y + 2, P, *slot->problem, problem_style, 1.45f, 3);
      y += used + 6;
    }
    y += 16;
  }

  float load_width = P;
  screen.save_over_area.reset();
  if (input.game_running && !never_saved_over(slot)) {
    load_width = std::round((P - 10) * 0.69f);
    const float sx = X + load_width + 10;
    const float sw = P - load_width - 10;
    canvas.draw_keycap(sx, y, sw, "Save over", kTheme);
    screen.save_over_area = HitRect{sx, y, sw, 44};
  }
  screen.load_area.reset();
  if (buttons) {
    trellis::Theme button_theme = kTheme;
    if (cond != Condition::Readable) button_theme.ink = kTheme.muted_ink;
    canvas.draw_button(X, y, load_width, "Load", std::string_view("F3"), button_theme);
    screen.load_area = HitRect{X, y, load_width, 44};
  }

  screen.delete_area.reset();
  if (cond != Condition::Empty) {
    const float top = buttons ? y + 60 : y;
    const TextStyle st = style(13, 0, kTheme.accent, 2);
    const float w = canvas.draw_text_top(X, top, "Delete this state", st);
    const float baseline = top + canvas.fonts().ascent_px(st.font, st.size_px);
    canvas.fill_rect(X, baseline + 2, w, 1, kTheme.accent);
    screen.delete_area = HitRect{X, top - 4, w, 24};
  }
}

void draw_dialog(StatesScreen& screen, Canvas& canvas) {
  const float W = static_cast<float>(canvas.width());
  const float H = static_cast<float>(canvas.height());
  fill_rect_rgb(canvas, 0, 0, W, H, kTheme.paper, 140);
  const float x0 = std::round((W - 440) / 2);
  const float y0 = std::round((H - 172) / 2);
  canvas.begin_panel("dialog", x0, y0, 440, 172, trellis::PanelKind::Cover);
  for (int k = 0; k <= 5; ++k) {
    const float fk = static_cast<float>(k);
    fill_rect_rgb(canvas, x0 + 3 - 2 * fk, y0 + 6 - 2 * fk, 440 + 4 * fk, 172 + 4 * fk, kBlack, 9);
  }
  canvas.fill_rect(x0, y0, 440, 172, kTheme.ink);
  canvas.fill_rect(x0 + 1.5f, y0 + 1.5f, 437, 169, kTheme.paper);
  canvas.draw_wrapped(x0 + 28, y0 + 28, 384,
                      fmt::format("Delete slot {}? This cannot be undone.", screen.confirm->second),
                      style(15, 0, kTheme.ink, 3), 1.45f, 2);
  canvas.fill_rect(x0 + 28, y0 + 100, 128, 44, kTheme.accent);
  draw_centred_top(canvas, x0 + 28 + 64, y0 + 113.6f, "Delete", style(14, 0, kTheme.paper, 2));
  canvas.draw_keycap(x0 + 170, y0 + 100, 128, "Keep", kTheme);
  const float focus_x = screen.confirm->first == 0 ? x0 + 28 : x0 + 170;
  canvas.stroke_rect(focus_x - 4, y0 + 96, 136, 52, 1.5f, kTheme.ink);
  screen.confirm_buttons = {HitRect{x0 + 28, y0 + 100, 128, 44}, HitRect{x0 + 170, y0 + 100, 128, 44}};
}

}  // namespace

bool operator==(const SlotView& a, const SlotView& b) {
  const bool ae = a.state == SlotView::State::Empty;
  const bool be = b.state == SlotView::State::Empty;
  if (ae || be) return ae && be;
  return a.frame_count == b.frame_count && a.play_seconds == b.play_seconds && a.stamp == b.stamp &&
         a.thumb_hash == b.thumb_hash && a.state == b.state && a.read_only == b.read_only;
}

SlotView slot_view_of(const std::optional<trellis::SlotInfo>& slot) {
  SlotView v;
  if (!slot) return v;
  v.state = slot->problem ? SlotView::State::Unreadable : SlotView::State::Readable;
  v.frame_count = slot->frames;
  v.play_seconds = slot->play_seconds;
  v.read_only = slot->read_only;
  const uint64_t secs = static_cast<uint64_t>(std::max<int64_t>(0, unix_seconds(slot->saved_at)));
  v.stamp = (secs << 17) ^ slot->file_len;
  const std::vector<uint16_t>& t = slot->thumbnail;
  if (!t.empty()) {
    uint64_t h = t[0];
    for (std::size_t i = 97; i < t.size(); i += 97) h = h * 31 + t[i];
    v.thumb_hash = h;
  }
  return v;
}

StatesScreen StatesScreen::open(uint8_t current_slot) {
  StatesScreen s;
  s.ring = trellis::parse_drawing(trellis::builtin_drawing_text(trellis::BuiltinDrawing::SelectionRing));
  s.selected = std::clamp<uint8_t>(current_slot, 1, 8);
  return s;
}

StatesLayout states_layout(float width, float height) {
  StatesLayout l;
  l.available = std::max(1.0f, height - kStatesHeader - kStatesFooter);
  l.pane_width = width - 124 - 360 < static_cast<float>(kStripWidth) ? 300.0f : 360.0f;
  l.pane_x = width - 40 - l.pane_width;
  l.scale = std::clamp((width - 124 - l.pane_width) / static_cast<float>(kStripWidth), 0.3f, 1.0f);
  l.max_scroll = std::max(0.0f, 946 * l.scale + kStatesHeader - l.available);
  return l;
}

float states_scroll(const StatesLayout& l, float scroll, bool follow, uint8_t selected) {
  if (follow) {
    const int row = (std::clamp<int>(selected, 1, 8) - 1) / 3;
    const float top = 324 * l.scale * static_cast<float>(row) + 28;
    const float lowest = top + 298 * l.scale + 24 - l.available;
    const float highest = row == 0 ? 0.0f : top - 24;
    scroll = lowest <= highest ? std::min(highest, std::max(lowest, scroll)) : highest;
  }
  return std::clamp(scroll, 0.0f, l.max_scroll);
}

std::string format_slot_size(uint64_t bytes) {
  constexpr uint64_t kMiB = 1'048'576;
  // What is there: a file of a few bytes is not one of a kilobyte.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{} KB", (bytes + 1023) / 1024);
  if (bytes % kMiB == 0) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

void fill_rect_rgb(Canvas& canvas, float x, float y, float width, float height, Rgb colour, uint8_t opacity) {
  if (!(width >= 0) || !(height >= 0)) return;
  std::optional<trellis::Path> p = trellis::PathBuilder::rect(x, y, x + width, y + height);
  if (!p) return;
  trellis::fill_path_rgba(canvas.pixels(), canvas.width(), canvas.height(), *p, trellis::Paint{colour, opacity, true});
}

void draw_save_states(StatesScreen& screen, Canvas& canvas, const StatesInput& input) {
  screen.selected = std::clamp<uint8_t>(screen.selected, 1, 8);
  const float W = static_cast<float>(canvas.width());
  const float H = static_cast<float>(canvas.height());
  canvas.set_clip(std::nullopt);
  canvas.clear(kTheme.paper);
  const StatesLayout lay = states_layout(W, H);
  const float s = lay.scale;
  screen.scroll = states_scroll(lay, screen.scroll, screen.follow, screen.selected);

  std::vector<SlotView> current;
  current.reserve(8);
  for (const auto& slot : input.slots) current.push_back(slot_view_of(slot));
  const bool strip_texts = s >= kStripTextScale;
  std::array<bool, 8> changed{};
  if (screen.strip_texts != strip_texts) changed.fill(true);
  bool any = screen.strips.empty() || screen.views.size() != current.size() || screen.strip_texts != strip_texts;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    if (k < screen.views.size() && screen.views[k] == current[k]) continue;
    changed[k] = true;
    any = true;
  }
  if (any) {
    render_strips(screen, input.slots, changed, strip_texts);
    screen.views = std::move(current);
    screen.strip_texts = strip_texts;
  }
  if (!screen.shadow) screen.shadow = make_shadow();

  // Left of the pane: a click on the pane's buttons is theirs, not the cards'.
  screen.cards_area = HitRect{0, kStatesHeader, lay.pane_x, lay.available};
  // The cards are shown at the nearest whole-pixel scroll, so that smooth
  // (fractional) wheel scrolling never has to compose them again.
  update_cards(screen, lay, changed);
  const auto whole_scroll = static_cast<int64_t>(std::round(screen.scroll));
  show_cards(screen, canvas, lay, whole_scroll);
  if (!strip_texts) {
    canvas.begin_panel("cards", 0, kStatesHeader, W, lay.available, trellis::PanelKind::Scrolling);
    canvas.set_clip(trellis::IRect{0, static_cast<int32_t>(kStatesHeader), static_cast<int32_t>(W),
                                   static_cast<int32_t>(std::ceil(lay.available))});
    draw_window_labels(canvas, input.slots, s, whole_scroll);
    canvas.set_clip(std::nullopt);
  }
  for (int i = 0; i < 3; ++i) {
    const Transform t = strip_transform(i, s, 84 + 324 * s * static_cast<float>(i) - screen.scroll);
    for (int j = 0; j < 3; ++j) {
      const int k = 3 * i + j;
      if (k >= 8) break;
      const trellis::Point c = t.apply({140.0f + 268.0f * static_cast<float>(j), 138});
      screen.card_areas[static_cast<std::size_t>(k)] = HitRect{c.x - 128 * s, c.y - 120 * s, 256 * s, 240 * s};
    }
  }
  // The ring is drawn unclipped: the header and footer bands, painted next,
  // cover everything outside the card viewport.
  const HitRect& sel = screen.card_areas[static_cast<std::size_t>(screen.selected - 1)];
  draw_ring(screen, canvas, s, sel.x + sel.width / 2, sel.y + sel.height / 2);

  int filled = 0;
  uint64_t total = 0;
  for (const auto& slot : input.slots) {
    if (!slot) continue;
    ++filled;
    total += slot->file_len;
  }
  // No size where no slot has a file.
  const std::string status = filled == 0 ? std::string("0 of 8 slots")
                                         : fmt::format("{} of 8 slots \u00B7 {}", filled, format_slot_size(total));
  canvas.draw_header("03", "Save states", input.title, trellis::HeaderStatus{status, true}, kTheme);
  const std::optional<trellis::SlotInfo>& selected = input.slots[static_cast<std::size_t>(screen.selected - 1)];
  // A failure the player must see goes in place of the key hints; any
  // other note before them.
  std::vector<trellis::FooterHint> hints;
  hints.push_back({{"\u2190", "\u2192"}, "Choose"});
  if (!kept(selected)) hints.push_back({{"F3"}, "Load"});
  if (input.game_running && !never_saved_over(selected)) hints.push_back({{"F1"}, "Save over"});
  hints.push_back({{"Del"}, "Delete"});
  canvas.draw_footer(hints, trellis::RightHint{"X", "Back"}, kTheme, input.message);

  draw_pane(screen, canvas, lay, input);
  if (screen.confirm) {
    draw_dialog(screen, canvas);
  } else {
    screen.confirm_buttons = {};
  }
}

base::Result<void> delete_slot_files(const std::filesystem::path& rom_path, uint8_t slot) {
  const std::filesystem::path state = trellis::slot_path(rom_path.string(), slot);
  for (const std::filesystem::path& p : {state, slot_picture_path(state)}) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    // The system's text as the cause, so the screen can say it in words.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(base::Error(ec.message()).context(fmt::format("deleting {}", p.string())));
  }
  return {};
}

}  // namespace larkspire
