// Drawing the library screen: the header with its tabs and FIND field, the
// dark tray with the grid of cartridge cards on the left, the television
// with the selected game and its details on the right, and the footer.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "library/capture/art_thread.h"
#include "overlay/mod.h"
#include "pixels/display_palette.h"
#include "screens/library_screen.h"
#include "text/utf8.h"
#include "widgets/formats.h"
#include "window/app_window.h"

namespace larkspire {

namespace {

using trellis::Canvas;
using trellis::caption_style;
using trellis::LibraryEntry;
using trellis::Rgb;
using trellis::style;
using trellis::TextStyle;

constexpr trellis::Theme kTheme = trellis::kLightTheme;
constexpr Rgb hex(uint32_t v) { return Rgb::from_hex(v); }

constexpr float kCardW = 156;
constexpr float kCardH = 108;
// Row to row distance: the 108 px card and 46 px between cards.
constexpr float kRowPitch = 154;
constexpr float kTvW = 436;
constexpr float kTvH = 336;
constexpr float kViewTop = 94;  // top of the well, where the grid is clipped
constexpr float kFindWidth = 226;
constexpr float kMinFindWidth = 160;
constexpr float kMinContextWidth = 80;

// Measurements shared by the drawing steps, in window pixels. `Lw` and `Vh` are the tray's width
// and height, `P` the distance from one column to the next, `X0` the left edge of the first
// column, and `Tx` and `Ty` the corner of the television. The tray starts at (40, 82) and its well
// lies 12 px inside it, which gives the 52 and 94 used for clipping.
struct Layout {
  float W = 0, H = 0;
  float Lw = 0;
  uint32_t cols = 1;
  float P = kCardW;
  float X0 = 0;
  float Vh = 0;
  float inner_vh = 0;
  float Tx = 0, Ty = 0;
  bool compact = false;
  trellis::IRect clip;
  float clip_right() const { return 52 + std::max(Lw - 24, 0.0f); }
};

// Works out the layout from the window size and the number of grid cells. The cell count affects
// just the heights; the columns follow from the width alone, which `draw_library` relies on. At W
// = 1280 the tray is 1280 - 80 - 44 - 436 = 720 wide and `inner` is 656, which holds 4 columns
// with gaps of 10.67.
Layout lay_out(float W, float H, std::size_t slots) {
  Layout l;
  l.W = W;
  l.H = H;
  // The floor of 220 leaves `inner` at 156, exactly one card, so a narrow window still shows a
  // column.
  l.Lw = std::max(W - 80 - 44 - kTvW, 220.0f);
  const float inner = l.Lw - 64;
  // n cards with the smallest gap of 10 need 166n - 10 px, hence the added 10 before dividing.
  l.cols = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor((inner + 10) / 166)));
  float gap = 0;
  if (l.cols >= 2) {
    gap = std::clamp((inner - static_cast<float>(l.cols) * kCardW) / static_cast<float>(l.cols - 1), 10.0f, 24.0f);
    l.P = kCardW + gap;
  }
  const float grid_w = static_cast<float>(l.cols) * kCardW + static_cast<float>(l.cols - 1) * gap;
  l.X0 = (inner - grid_w) / 2 + 72;
  // Rounds up, so a last row that is partly filled counts: 9 cells in 4 columns make 3 rows, and
  // the content is 3 * 154 + 60 = 522 high.
  const std::size_t rows = (slots + l.cols - 1) / l.cols;
  const float content = static_cast<float>(rows) * kRowPitch + 60;
  // The tray is as high as its content until the window runs out, and scrolls beyond that. The
  // floor of 214 is one row: 154 + 60.
  l.Vh = std::min(content, std::max(H - 44 - 26 - 82, 214.0f));
  l.inner_vh = std::max(l.Vh - 24, 0.0f);
  l.compact = H < 720;
  // Normally set against the right margin of 40. When the tray is at its smallest width the
  // television keeps 16 px clear of it instead and `column_of` makes the column narrower: at W =
  // 700 it starts at 276 and is 384 wide.
  l.Tx = std::max(W - 40 - kTvW, 40 + l.Lw + 16);
  l.Ty = l.compact ? 68 : 82;
  l.clip = {52, 94, static_cast<int32_t>(std::ceil(std::max(l.Lw - 24, 0.0f))),
            static_cast<int32_t>(std::ceil(l.inner_vh))};
  return l;
}

// Has to stay the same sum as `content` in `lay_out`; the scroll range is the difference between
// this and the tray height taken from that sum.
float content_height(const Layout& l, std::size_t slots) {
  return static_cast<float>((slots + l.cols - 1) / l.cols) * kRowPitch + 60;
}

// Ten corners 36 degrees apart, alternating between radius 6 and 2.6, give five points. The 90
// degrees taken off put the first point straight up, since y grows downwards.
void fill_star(Canvas& c, float cx, float cy, Rgb colour) {
  trellis::PathBuilder b;
  for (int k = 0; k < 10; ++k) {
    const double angle = (k * 36.0 - 90.0) * std::numbers::pi / 180.0;
    const double r = k % 2 == 0 ? 6.0 : 2.6;
    const float x = cx + static_cast<float>(r * std::cos(angle));
    const float y = cy + static_cast<float>(r * std::sin(angle));
    if (k == 0) {
      b.move_to(x, y);
    } else {
      b.line_to(x, y);
    }
  }
  b.close();
  if (std::optional<trellis::Path> p = std::move(b).finish()) c.fill_path(*p, colour);
}

// The six grip ridges at the top of a cartridge drawn at scale k.
void grip_ridges(Canvas& c, float x, float y, float width, float k = 1) {
  for (int i = 0; i < 6; ++i)
    c.fill_rect(x, y + (4 + 2.0f * static_cast<float>(i)) * k, width, (i == 5 ? 1.0f : 2.0f) * k,
                i % 2 == 0 ? hex(0x9C9CA6) : hex(0xB4B4BD));
}

// Moves each channel the share `amount` of the way to `to`. The difference is taken in double
// because it may be negative: from 16 to 242 at 0.12 gives 43.
Rgb towards(Rgb from, Rgb to, double amount) {
  auto mix = [&](uint8_t a, uint8_t b) {
    const double v = std::round((static_cast<double>(b) - a) * amount + a);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
}

std::string lossy_file_name(const std::filesystem::path& p) {
  if (!p.has_filename()) return {};
  return trellis::path_text(p.filename());
}

// Records the click area of a card cut to the visible well, so a card scrolled partly under the
// edge answers just where it shows, and one wholly outside gets no area. With y = 60 the area
// starts at 94 and is 74 px high.
void push_hit(std::vector<CardHit>& hits, const Layout& l, float x, float y, const std::filesystem::path& path) {
  const float left = std::max(x, 52.0f);
  const float right = std::min(x + kCardW, l.clip_right());
  const float top = std::max(y, kViewTop);
  const float bottom = std::min(y + kCardH, kViewTop + l.inner_vh);
  if (top < bottom && left < right) hits.push_back({left, top, right - left, bottom - top, path});
}

// Draws one cartridge and records its click area. Everything on the cartridge hangs from `yy`, the
// raised position, while the shadow and the click area stay at `y`; the card therefore appears to
// rise, and the area does not move under the pointer.
void draw_card(Canvas& c, LibraryScreen& s, const Layout& l, const LibraryEntry& e, float x, float y, bool selected,
               std::vector<CardHit>& hits) {
  trellis::FontSet& fonts = c.fonts();
  const auto lift_at = s.lift.find(e.path);
  const float a = lift_at == s.lift.end() ? 0.0f : lift_at->second;
  // Eases out: a lift value of 0.5 already raises the card 3 px, and 1 raises it the full 4.
  const float L = (1 - (1 - a) * (1 - a)) * 4;
  const float yy = y - L;

  c.fill_rounded_rect(x, y + 3, kCardW, kCardH, 7, 7, 3, 3, hex(0x0D0C0B));
  c.fill_rounded_rect(x, yy, kCardW, kCardH, 7, 7, 3, 3, hex(0xA9A9B3));
  c.fill_rect(x + 6, yy, 144, 1.5f, hex(0xCFCFD6));
  c.fill_rect(x + 3, yy + 106, 150, 2, hex(0x8B8B95));
  grip_ridges(c, x + 22, yy, 112);
  if (selected) {
    if (std::optional<trellis::Path> ring = trellis::rounded_rect_path(x - 1, yy - 1, 158, 110, 8, 8, 4, 4))
      c.stroke_path(*ring, 2, kTheme.accent, false);
  }
  const LabelColours colours = label_colours(e);
  c.fill_rounded_rect(x + 9, yy + 21, 138, 78, 3, 3, 3, 3, colours.background);
  // Corner of the 138 x 78 label: the picture takes the left 52 px, and the text starts at 58 and
  // is at most 77 wide.
  const float lx = x + 9, ly = yy + 21;

  if (!e.unreadable) {
    const auto thumb = s.thumbs.find(e.path);
    if (thumb != s.thumbs.end()) {
      // The stored thumbnail must be exactly `kThumbWidth` x `kThumbHeight`, the size it is scaled
      // to in `draw_library`.
      c.blit_rgb(thumb->second.rgb, kThumbWidth, kThumbHeight, static_cast<int32_t>(lx), static_cast<int32_t>(ly));
    } else {
      c.fill_rounded_rect(lx, ly, 52, 78, 3, 0, 0, 3, towards(colours.background, colours.text, 0.12));
    }
    constexpr float kSizes[] = {13, 12, 11};
    const TextStyle title = style(13, 0.3f, colours.text, 0, true);
    // The size that comes back also sets the line step of 0.9 times the size, so at 13 px the
    // second line sits 11.7 px below the first.
    const trellis::FittedText fit = fonts.wrap_fitting(title, e.title, 77, 2, kSizes);
    TextStyle line_style = title;
    line_style.size_px = fit.size;
    const float asc = fonts.ascent_px(0, fit.size);
    for (std::size_t i = 0; i < fit.lines.size(); ++i)
      c.draw_text(lx + 58, ly + 5 + static_cast<float>(i) * 0.9f * fit.size + asc, fit.lines[i], line_style);
    // The subtitle hangs below the title block and so moves down with a second title line. The
    // code line further on is measured from the foot of the label and stays put.
    const float block_end = ly + 5 + static_cast<float>(fit.lines.size()) * 0.9f * fit.size;
    if (!e.subtitle.empty()) {
      const TextStyle sub = style(8.5f, 0, colours.text, 2, false);
      c.draw_text(lx + 58, block_end + 3 + fonts.ascent_px(2, 8.5f), fonts.ellipsize_end(sub, e.subtitle, 77), sub);
    }
    const TextStyle code = style(8.4f, 0, colours.text, 4, false);
    const std::string line = fmt::format("{} \u00B7 {}", e.code, e.save == "battery" ? "BATT" : "NONE");
    c.draw_text(lx + 58, ly + 78 - 14 + fonts.ascent_px(4, 8.4f), fonts.ellipsize_end(code, line, 77), code);
  } else {
    constexpr float kSizes[] = {12, 11, 10};
    const TextStyle name = style(12, 0.3f, hex(0xE8E8E8), 0, true);
    // An unreadable entry shows its file name in place of a title, over the full width of the
    // label because there is no picture.
    const trellis::FittedText fit = fonts.wrap_fitting(name, lossy_file_name(e.path), 126, 3, kSizes);
    TextStyle line_style = name;
    line_style.size_px = fit.size;
    const float asc = fonts.ascent_px(0, fit.size);
    for (std::size_t i = 0; i < fit.lines.size(); ++i)
      c.draw_text(lx + 6, ly + 6 + static_cast<float>(i) * 0.95f * fit.size + asc, fit.lines[i], line_style);
    c.draw_text(lx + 6, ly + 78 - 17 + fonts.ascent_px(4, 9.5f), "UNREADABLE", style(9.5f, 0, hex(0xE8E8E8), 4, false));
  }
  if (std::any_of(s.favourites.begin(), s.favourites.end(),
                  [&](const std::filesystem::path& f) { return trellis::same_path(f, e.path); }))
    fill_star(c, x + 143, yy + 10.5f, kTheme.accent);
  // Uses `y`, not `yy`, so the lift does not shift the click area.
  push_hit(hits, l, x, y, e.path);
}

// Draws grid cell 0 as a dashed frame rather than a cartridge, also for the game that is in the
// console. Without entries the second line is the fixed name; with entries but no console game it
// is left out. A click area is recorded just when there is a game to click.
void draw_console_slot(Canvas& c, const Layout& l, float x, float y, bool selected, bool has_entries,
                       const LibraryEntry* console, std::vector<CardHit>& hits) {
  trellis::FontSet& fonts = c.fonts();
  c.fill_rect(x + 7, y - 7, 142, 112, hex(0x161514));
  c.stroke_dashed_rect(x + 7, y - 7, 142, 112, selected ? kTheme.accent : hex(0x4A4640));
  const TextStyle head = caption_style(hex(0x9C958A));
  const std::string_view title = "IN THE CONSOLE";
  c.draw_text(x + 78 - fonts.measure(head, title) / 2, y + 35 + fonts.ascent_px(2, 10.5f), title, head);
  std::string second;
  if (has_entries && console) {
    second = console->code;
  } else if (!has_entries) {
    second = "LARKSPIRE";
  }
  if (!second.empty()) {
    const TextStyle mono = style(10.5f, 0, hex(0x6B665C), 4, false);
    c.draw_text(x + 78 - fonts.measure(mono, second) / 2, y + 53 + fonts.ascent_px(4, 10.5f), second, mono);
  }
  if (has_entries && console) push_hit(hits, l, x, y, console->path);
}

// Returns the tray's background, painted anew just when its rounded size changes. The result
// refers to the picture held in the screen state and is replaced by the next call with another
// size.
const trellis::Pixmap& tray_picture(LibraryScreen& s, float Lw, float Vh) {
  const auto w = static_cast<uint32_t>(std::lround(Lw));
  const auto h = static_cast<uint32_t>(std::lround(Vh));
  if (s.tray && s.tray_width == w && s.tray_height == h) return *s.tray;
  // The 26 px added on each side hold the shadow, so the caller draws the picture 26 px up and
  // left of the tray: at (14, 56) for a tray at (40, 82).
  trellis::Pixmap p = trellis::Pixmap::transparent(w + 52, h + 52);
  const Rgb paper = kTheme.paper;
  // Starts from opaque paper, so the shadow blends into the same colour the window is cleared to
  // and the picture shows no edge.
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = paper.r;
    p.pixels[i + 1] = paper.g;
    p.pixels[i + 2] = paper.b;
    p.pixels[i + 3] = 255;
  }
  // Twelve black shapes of very low opacity, each 1 px larger on every side than the next one in,
  // add up to a soft shadow that is darkest near the tray. They start at 36 rather than 26
  // vertically, so the shadow falls 10 px downwards.
  for (int i = 12; i >= 1; --i) {
    const float f = static_cast<float>(i);
    paint_rounded_rect(p, 26 - f, 36 - f, Lw + 2 * f, Vh + 2 * f, 26 + f, trellis::Paint{hex(0x000000), 3, true});
  }
  paint_rounded_rect(p, 26, 26, Lw, Vh, 26, trellis::Paint{hex(0x262420), 255, true});
  // The well is 12 px inside the tray; `Layout::clip` describes the same area in window
  // coordinates and must change with it.
  paint_rounded_rect(p, 38, 38, Lw - 24, Vh - 24, 16, trellis::Paint{hex(0x1C1B19), 255, true});
  const Rgb dot = hex(0x282622);
  // Dots of 2 x 2 px every 4 px, starting and ending 4 px inside the edge of the well.
  for (uint32_t y = 42; static_cast<float>(y) < Vh + 10; y += 4) {
    for (uint32_t x = 42; static_cast<float>(x) < Lw + 10; x += 4) {
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          if (x + dx >= p.width || y + dy >= p.height) continue;
          const std::size_t o = (std::size_t{y + dy} * p.width + x + dx) * 4;
          p.pixels[o] = dot.r;
          p.pixels[o + 1] = dot.g;
          p.pixels[o + 2] = dot.b;
          p.pixels[o + 3] = 255;
        }
      }
    }
  }
  s.tray = std::move(p);
  s.tray_width = w;
  s.tray_height = h;
  return *s.tray;
}

// Spacing of the right-hand column: normal, or tight on low windows.
struct Spacing {
  // `banner` is one 34 px title line (30.6) plus `after_title`: 38.6 or 34.6. The empty library's
  // rows therefore stand where those of a game with a one-line title do.
  float below_set, after_title, before_rows, pitch, before_buttons, banner;
};
Spacing spacing_for(const Layout& l) {
  // Compares the height between the top of the set and the footer. A window 660 high has 660 - 68
  // - 44 = 548 and still gets the normal spacing; one of 659 gets the tight one.
  if (l.H - l.Ty - 44 >= 548) return {20, 8, 33, 23, 38, 38.6f};
  return {12, 4, 24, 21, 27, 34.6f};
}

constexpr float kButtonW = 290;
// 436 - 290 - 12 = 134. The keycap keeps this width in a narrow column, and the button gives way
// instead.
constexpr float kKeycapW = kTvW - kButtonW - 12;
constexpr float kFooterGap = 8;  // kept free between the details and the footer
constexpr float kMinSetScale = 0.25f;

// The right-hand column: the television set, drawn smaller where the window
// has no room for it at full size, and its details under it at full size,
// as wide as the window allows.
struct Column {
  float x = 0, y = 0;
  float width = kTvW;  // of the details
  float k = 1;         // the set's scale
  Spacing sp;
  // Depends on the scale, so positions of details must be read after `fit_set` has settled `k`.
  float details_top() const { return y + kTvH * k + sp.below_set; }
  // In a column 384 wide the button shrinks to 384 - 134 - 12 = 238.
  float button_w() const { return width - kKeycapW - 12; }
  float keycap_x() const { return x + width - kKeycapW; }
};

// Starts at scale 1, which `fit_set` takes as its point of departure.
Column column_of(const Layout& l) { return {l.Tx, l.Ty, std::min(kTvW, l.W - 40 - l.Tx), 1, spacing_for(l)}; }

// The library's files that this run leaves as they are, and what that
// means to the player; none while both are written.
std::optional<std::string_view> kept_files_notice(const trellis::GameLibrary& library) {
  // Tested before the single cases, either of which would name just one of the two files.
  if (library.index_left && library.systems_left)
    return "index.toml and systems.toml are kept as they are: play times last until you quit";
  if (library.index_left) return "index.toml is kept as it is: play times last until you quit";
  if (library.systems_left) return "systems.toml is kept as it is: new games are looked at again next time";
  return std::nullopt;
}

constexpr TextStyle kNoticeStyle = style(13.5f, 0, kTheme.accent, 3, false);
constexpr float kNoticeLine = 19;
constexpr float kNoticeGap = 12;  // above it, below the details

// The notice's lines at the foot of the column, above the footer.
std::vector<std::string> notice_lines(trellis::FontSet& fonts, const trellis::GameLibrary& library, float width) {
  const std::optional<std::string_view> notice = kept_files_notice(library);
  if (!notice) return {};
  return fonts.wrap(kNoticeStyle, *notice, width, 2);
}

// Zero without a notice, gap included, so the set then gives up no room for it.
float notice_height(const std::vector<std::string>& lines) {
  return lines.empty() ? 0 : kNoticeGap + kNoticeLine * static_cast<float>(lines.size());
}

void draw_notice(Canvas& c, const Column& col, const Layout& l, const std::vector<std::string>& lines) {
  // Counted up from the footer and independent of the set's scale, so the notice can be drawn
  // before `fit_set` runs. In a window 720 high, two lines start at 720 - 44 - 8 - 38 = 630.
  const float top = l.H - 44 - kFooterGap - kNoticeLine * static_cast<float>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    c.draw_text(col.x, top + kNoticeLine * static_cast<float>(i) + c.fonts().ascent_px(3, 13.5f), lines[i],
                kNoticeStyle);
}

// Shrinks the set as far as the window's width and details `details_h`
// high above the footer ask.
void fit_set(Column& col, const Layout& l, float details_h) {
  // Must be called while `k` is still 1: `room` is what remains under a full-size set, and a
  // negative value is the height the set has to give up. In a window 600 high, details of 171.6
  // leave -39.6, which gives 1 - 39.6 / 336 = 0.88. The narrower of the width and height limits
  // wins. At 0.25 the set stops shrinking, even if the details then need more height than there
  // is.
  const float room = l.H - 44 - kFooterGap - col.details_top() - details_h;
  col.k = std::clamp(std::min(col.width / kTvW, 1 + room / kTvH), kMinSetScale, 1.0f);
}

// Both columns place this body 77 px into the set, times the scale, and draw it before the
// television, so that the set covers its lower part.
void draw_cartridge_body(Canvas& c, float cx, float cy, float k) {
  c.fill_rounded_rect(cx, cy, 150 * k, 84 * k, 7 * k, 7 * k, 3 * k, 3 * k, hex(0xA9A9B3));
  c.fill_rect(cx + 6 * k, cy, 138 * k, 1.5f * k, hex(0xCFCFD6));
  grip_ridges(c, cx + 22 * k, cy, 106 * k, k);
}

// The picture area of the set at (x, y) at its scale.
struct PictureArea {
  float x, y, width, height;
};
// The offsets are measured in the television drawing at full size, where the picture is 256 x 240,
// the size of a console frame.
PictureArea picture_area(const Column& col) {
  return {col.x + 24 * col.k, col.y + 72 * col.k, 256 * col.k, 240 * col.k};
}

// A picture on the set's screen: copied when it is as large as the screen,
// else scaled to it.
void show_picture(Canvas& c, const trellis::ArtImage& art, const PictureArea& at) {
  // The size is rounded before the comparison and reused for scaling, so the pixel data and the
  // size given to `blit_rgb` agree. A frame on a full-size set is then copied pixel for pixel.
  const auto w = static_cast<uint32_t>(std::lround(at.width));
  const auto h = static_cast<uint32_t>(std::lround(at.height));
  const auto x = static_cast<int32_t>(at.x), y = static_cast<int32_t>(at.y);
  if (art.width == w && art.height == h) {
    c.blit_rgb(art.rgb, w, h, x, y);
  } else {
    c.blit_rgb(trellis::scale_thumbnail(art, w, h), w, h, x, y);
  }
}

void outline_picture(Canvas& c, const PictureArea& at) {
  // The rectangle lies half the line's width outside the picture, so a line centred on it ends at
  // the picture's edge instead of covering its outer pixels.
  c.stroke_rect(at.x - 0.75f, at.y - 0.75f, at.width + 1.5f, at.height + 1.5f, 1.5f, kTheme.ink);
}

// The Z and X chips beside the knobs, left out when the set is too small to
// hold them apart (the footer and the buttons name the same keys).
void draw_knob_hints(Canvas& c, const Column& col) {
  if (col.k < 0.5f) return;
  c.draw_hint_key(col.x + 362 * col.k, col.y + 112 * col.k - 11, "Z", kTheme, true);
  c.draw_hint_key(col.x + 362 * col.k, col.y + 166 * col.k - 11, "X", kTheme, false);
}

// Replaces each icon cell, a value from 0 to 4, by the palette index `map` gives it; a larger
// value is treated as 4. A negative index marks a cell that is not painted.
std::vector<int16_t> icon_indices(const std::array<int16_t, 5>& map) {
  const trellis::IconGrid& icon = init_icon_pixels();
  std::vector<int16_t> out(icon.size());
  for (std::size_t i = 0; i < icon.size(); ++i) out[i] = map[std::min<uint8_t>(icon[i], 4)];
  return out;
}

// The span stays valid after the return because both palettes are static tables. The choice
// between them is made anew at each call.
std::span<const uint32_t> palette_colours() { return active_palette().colours; }

// The window icon on the empty library's cartridge label, one cell a pixel
// at full size, cells of k pixels on a smaller set.
void draw_label_icon(Canvas& c, float x, float y, float k) {
  // The numbers are interface colours: cell value 1 is `kUiInk`, 2 `kUiPaper`, 3 `kUiRed` and 4
  // `kUiPaperShade`, while value 0 lets the label show through.
  const std::vector<int16_t> icon = icon_indices({-1, 1538, 1536, 1539, 1537});
  if (k == 1) {
    c.blit_indexed(icon, 16, 16, palette_colours(), static_cast<int32_t>(x), static_cast<int32_t>(y), 1);
    return;
  }
  // At other scales a cell is not a whole pixel, so each one is filled as a small rectangle at its
  // fractional place.
  for (std::size_t i = 0; i < icon.size(); ++i) {
    if (icon[i] < 0) continue;
    const Rgb colour = Rgb::from_hex(palette_colours()[static_cast<std::size_t>(icon[i])]);
    c.fill_rect(x + static_cast<float>(i % 16) * k, y + static_cast<float>(i / 16) * k, k, k, colour);
  }
}

// The game's title in up to two lines at the first size that holds it.
trellis::FittedText fit_title(trellis::FontSet& fonts, const LibraryEntry& game, float width) {
  constexpr float kTitleSizes[] = {34, 30, 26};
  return fonts.wrap_fitting(style(34, 0.3f, kTheme.ink, 0, true), game.title, width, 2, kTitleSizes);
}

// The same step of 0.9 times the size that `draw_selected_column` uses between title lines; the
// rows below the title are placed by this height.
float lines_height(const trellis::FittedText& fit) { return static_cast<float>(fit.lines.size()) * 0.9f * fit.size; }

constexpr std::string_view kNoCartridge = "No cartridge in the console. Choose one with the arrow keys.";
constexpr TextStyle kNoCartridgeStyle = style(15, 0, kTheme.muted_ink, 3, false);

// How far the details reach below the set's gap.
float details_height(trellis::FontSet& fonts, const LibraryEntry* game, const Spacing& sp, float width) {
  if (!game) return 1.45f * 15 * static_cast<float>(fonts.wrap(kNoCartridgeStyle, kNoCartridge, width, 3).size());
  const float rows = lines_height(fit_title(fonts, *game, width)) + sp.after_title + sp.before_rows;
  if (!game->unreadable) return rows + 2 * sp.pitch + sp.before_buttons + 44;
  const TextStyle body = style(13.5f, 0, kTheme.ink, 3, false);
  // The 108 taken off is the caption column. The line step of 19 and the limit of 3 lines are
  // those of the PROBLEM text.
  return rows + sp.pitch + 19 * static_cast<float>(fonts.wrap(body, *game->unreadable, width - 108, 3).size());
}

// Draws the selected game on the television and its details below. The height of the details is
// measured first, since the scale of the set depends on it and the position of the details depends
// on the scale. Then come the cartridge, the set over it, the picture over the set and finally the
// text.
void draw_selected_column(LibraryScreen& s, Canvas& c, const trellis::GameLibrary& library, const Layout& l) {
  trellis::FontSet& fonts = c.fonts();
  // A selection whose path is no longer in the library counts as none, and the column shows the
  // "No cartridge" text.
  const LibraryEntry* found = s.selected ? trellis::find_entry_by_path(library.entries, *s.selected) : nullptr;
  std::optional<LibraryEntry> game;
  if (found) game = *found;
  const trellis::ArtImage* art = game ? library.art_for_path(game->path) : nullptr;
  const bool readable = game && !game->unreadable;
  Column col = column_of(l);
  const std::vector<std::string> notice = notice_lines(fonts, library, col.width);
  draw_notice(c, col, l, notice);
  fit_set(col, l, details_height(fonts, game ? &*game : nullptr, col.sp, col.width) + notice_height(notice));
  const float k = col.k;
  const Spacing& sp = col.sp;

  if (game) {
    const float cx = col.x + 77 * k, cy = col.y;
    draw_cartridge_body(c, cx, cy, k);
    const LabelColours colours = label_colours(*game);
    c.fill_rounded_rect(cx + 9 * k, cy + 21 * k, 132 * k, 40 * k, 3 * k, 3 * k, 3 * k, 3 * k, colours.background);
    // The candidate sizes shrink with the set, as the label on the cartridge does; the details
    // below keep their full sizes.
    const float kSizes[] = {16 * k, 14 * k, 12 * k, 11 * k};
    const std::string text = readable ? game->title : lossy_file_name(game->path);
    const TextStyle label = style(16, 0.3f, colours.text, 0, true);
    const trellis::FittedText fit = fonts.wrap_fitting(label, text, 120 * k, 1, kSizes);
    if (!fit.lines.empty()) {
      TextStyle st = label;
      st.size_px = fit.size;
      c.draw_text(cx + 75 * k - fonts.measure(st, fit.lines[0]) / 2, cy + 29 * k + fonts.ascent_px(0, fit.size),
                  fit.lines[0], st);
    }
  }
  // Drawn after the cartridge, which then looks as if it stood behind the set, and before the
  // picture, which has to lie on top.
  c.draw_drawing(s.tv, col.x, col.y, k);
  const PictureArea screen = picture_area(col);
  if (game) {
    // A readable game without a picture shows its code on a plain panel, and an unreadable one the
    // word UNREADABLE. With no game the screen stays as the television drawing has it.
    if (readable && art) {
      show_picture(c, *art, screen);
    } else {
      c.fill_rect(screen.x, screen.y, screen.width, screen.height, kTheme.panel);
      const TextStyle st = caption_style(kTheme.muted_ink);
      const std::string text = readable ? game->code : "UNREADABLE";
      c.draw_text(screen.x + screen.width / 2 - fonts.measure(st, text) / 2,
                  screen.y + screen.height / 2 - 7 + fonts.ascent_px(2, 10.5f), text, st);
    }
    outline_picture(c, screen);
  }
  draw_knob_hints(c, col);

  const float y0 = col.details_top();
  if (!game) {
    c.draw_wrapped(col.x, y0, col.width, kNoCartridge, kNoCartridgeStyle, 1.45f, 3);
    // Leaves the play and resume areas empty, as `draw_library` reset them for this frame.
    return;
  }
  const trellis::FittedText fit = fit_title(fonts, *game, col.width);
  const TextStyle tst = style(fit.size, 0.3f, kTheme.ink, 0, true);
  for (std::size_t i = 0; i < fit.lines.size(); ++i)
    c.draw_text(col.x, y0 + static_cast<float>(i) * 0.9f * fit.size + fonts.ascent_px(0, fit.size), fit.lines[i], tst);
  // The rows are placed from here by fixed steps, so a game without a subtitle leaves a gap and
  // the rows do not move up.
  const float y1 = y0 + lines_height(fit) + sp.after_title;
  if (!game->subtitle.empty()) {
    const TextStyle sub = style(15, 0, kTheme.muted_ink, 3, false);
    c.draw_text(col.x, y1 + fonts.ascent_px(3, 15), fonts.ellipsize_end(sub, game->subtitle, col.width), sub);
  }
  const float y2 = y1 + sp.before_rows, y3 = y2 + sp.pitch, y4 = y3 + sp.pitch;
  const TextStyle mono = style(12.5f, 0, kTheme.ink, 4, false);
  const float value_w = col.width - 108;
  auto row = [&](float y, std::string_view caption_text, const std::string& value) {
    c.draw_caption_value(col.x, y, 108, caption_text, fonts.ellipsize_end(mono, value, value_w), true, kTheme);
  };
  if (readable) {
    row(y2, "CARTRIDGE",
        fmt::format("{} \u00B7 {} \u00B7 {}", game->code, rom_size_text(game->rom_len),
                    game->save == "battery" ? "battery save" : "no save"));
    // The card may still be missing or belong to the game selected before. Until its path matches,
    // the row shows an ellipsis; "none" means that the slots were read and hold no usable state.
    const bool card_for_game = s.card && trellis::same_path(s.card->path, game->path);
    std::string last = "\u2026";
    if (card_for_game) {
      last = s.card->has_state
                 ? fmt::format("FR {} \u00B7 {} \u00B7 {}", trellis::format_thousands(s.card->frames),
                               trellis::format_duration(s.card->play_secs),
                               trellis::format_when(std::chrono::system_clock::time_point(s.card->saved_at)))
                 : "none";
    }
    row(y3, "LAST STATE", last);
    // Stays 0 when the index has no record of the game, which `played_text` shows as "not yet".
    uint64_t played = 0;
    for (const trellis::IndexEntry& r : library.index) {
      if (trellis::same_path(std::filesystem::path(r.path), game->path)) {
        played = r.played_secs;
        break;
      }
    }
    row(y4, "PLAYED", played_text(played));
    const float yb = y4 + sp.before_buttons;
    c.draw_button(col.x, yb, col.button_w(), "Play", "Z", kTheme);
    // The click area repeats the numbers of the button just drawn, with its height of 44; the two
    // must change together.
    s.play_rect = HitRect{col.x, yb, col.button_w(), 44};
    if (s.offers_resume(library)) {
      c.draw_keycap(col.keycap_x(), yb, kKeycapW, "Resume state", kTheme);
      s.resume_rect = HitRect{col.keycap_x(), yb, kKeycapW, 44};
    }
  } else {
    // Shortened in the middle, which keeps the file's extension in sight.
    c.draw_caption_value(col.x, y2, 108, "FILE", fonts.ellipsize_middle(mono, lossy_file_name(game->path), value_w),
                         true, kTheme);
    c.draw_text(col.x, y3 + 2 + fonts.ascent_px(2, 10.5f), "PROBLEM", caption_style(kTheme.muted_ink));
    const TextStyle body = style(13.5f, 0, kTheme.ink, 3, false);
    const std::vector<std::string> lines = fonts.wrap(body, game->unreadable.value_or(""), value_w, 3);
    for (std::size_t i = 0; i < lines.size(); ++i)
      c.draw_text(col.x + 108, y3 + 19 * static_cast<float>(i) + fonts.ascent_px(3, 13.5f), lines[i], body);
  }
}

// The column for a library without entries: a cartridge and a title card carrying the program's
// own name, then facts on folders, formats and saves in place of a game's details. Measuring,
// scaling and drawing order follow `draw_selected_column`.
void draw_empty_column(LibraryScreen& s, Canvas& c, const trellis::GameLibrary& library, const Layout& l) {
  trellis::FontSet& fonts = c.fonts();
  const std::string label = folders_label(library.folders);
  Column col = column_of(l);
  const std::vector<std::string> notice = notice_lines(fonts, library, col.width);
  draw_notice(c, col, l, notice);
  // The same steps as the text below takes, 199.6 in all with normal spacing; a row added there
  // has to be added here too.
  fit_set(col, l,
          col.sp.banner + col.sp.before_rows + 2 * col.sp.pitch + col.sp.before_buttons + 44 + notice_height(notice));
  const float k = col.k;
  const Spacing& sp = col.sp;

  const float cx = col.x + 77 * k;
  draw_cartridge_body(c, cx, col.y, k);
  c.fill_rounded_rect(cx + 9 * k, col.y + 21 * k, 132 * k, 40 * k, 3 * k, 3 * k, 3 * k, 3 * k, hex(0xCFCFD6));
  const TextStyle name = style(14 * k, 0.3f, kTheme.ink, 0, true);
  const float w = fonts.measure(name, "LARKSPIRE");
  // Centres icon and name as one block on the 132 px label, which starts 77 + 9 = 86 px in. The 22
  // is the icon's 16 px and a gap of 6.
  const float gx = col.x + 86 * k + (132 * k - (w + 22 * k)) / 2;
  draw_label_icon(c, std::round(gx), col.y + 33 * k, k);
  c.draw_text(gx + 22 * k, col.y + 32 * k + fonts.ascent_px(0, name.size_px), "LARKSPIRE", name);

  c.draw_drawing(s.tv, col.x, col.y, k);

  // The title card is composed as a 256 x 240 layer of palette indices that starts out filled with
  // 1538, the ink colour.
  OverlayLayer layer(kLayerSize, 1538);
  const trellis::IconGrid& grid = init_icon_pixels();
  for (int iy = 0; iy < 16; ++iy) {
    for (int ix = 0; ix < 16; ++ix) {
      const uint8_t v = grid[static_cast<std::size_t>(iy * 16 + ix)];
      // Cell values 1 and 3 are the ones painted. Value 1, ink on the cartridge label, becomes
      // paper here because the background is ink.
      if (v != 1 && v != 3) continue;
      // Cells of 3 px make the icon 48 px wide, from 104 to 152, and so centred on 128.
      overlay_fill(layer, 104 + ix * 3, 56 + iy * 3, 3, 3, v == 1 ? 1536 : 1539);
    }
  }
  overlay_text(layer, 76, 128, "LARKSPIRE", 1536, 2);
  const std::string status = library.folders.empty() ? "ADD A FOLDER IN SETTINGS"
                             : library.scanning      ? "LOOKING FOR GAMES\u2026"
                                                     : "NO GAMES YET";
  // Counts characters, not bytes, because the ellipsis takes three bytes in UTF-8. A character is
  // 6 px wide including 1 px of space, which the last one does not need: the 12 of "NO GAMES YET"
  // measure 71 px and start at 128 - 35 = 93.
  const auto n = static_cast<int32_t>(trellis::decode_utf8(status).size());
  overlay_text(layer, 128 - (6 * n - 1) / 2, 156, status, 1540, 1);
  const PictureArea screen = picture_area(col);
  if (k == 1) {
    // The blit takes signed indices; the largest one in use is 1541, so the conversion loses
    // nothing.
    std::vector<int16_t> indices(layer.begin(), layer.end());
    c.blit_indexed(indices, 256, 240, palette_colours(), static_cast<int32_t>(screen.x), static_cast<int32_t>(screen.y),
                   1);
  } else {
    // A smaller set needs real colours to scale between, since averaging palette indices would
    // give unrelated colours. The layer is therefore turned into RGB before `show_picture` resizes
    // it.
    trellis::ArtImage card;
    card.width = 256;
    card.height = 240;
    card.rgb.reserve(layer.size() * 3);
    for (uint16_t index : layer) {
      const uint32_t rgb = palette_colours()[index];
      card.rgb.insert(card.rgb.end(),
                      {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
    }
    show_picture(c, card, screen);
  }
  outline_picture(c, screen);
  draw_knob_hints(c, col);

  const float y0 = col.details_top();
  c.draw_text(col.x, y0 + fonts.ascent_px(0, 34), "LARKSPIRE", style(34, 0.3f, kTheme.ink, 0, true));
  c.draw_text(col.x, y0 + sp.banner + fonts.ascent_px(3, 15), "Trellis \u00B7 No. 7",
              style(15, 0, kTheme.muted_ink, 3, false));
  const float yg = y0 + sp.banner + sp.before_rows;
  const std::string games = library.folders.empty() ? "no folder yet"
                            : library.scanning      ? fmt::format("{} \u00B7 scanning\u2026", label)
                                                    : fmt::format("{} \u00B7 empty", label);
  const float value_w = col.width - 150;
  const TextStyle mono = style(12.5f, 0, kTheme.ink, 4, false), serif = style(13.5f, 0, kTheme.ink, 3, false);
  // The folder's name gives way in its middle, so that the state after it
  // still shows.
  c.draw_caption_value(col.x, yg, 150, "GAMES", fonts.ellipsize_middle(mono, games, value_w), true, kTheme);
  c.draw_caption_value(col.x, yg + sp.pitch, 150, "CARTRIDGES",
                       fonts.ellipsize_end(serif, "iNES and NES 2.0, as .nes or .zip.", value_w), false, kTheme);
  c.draw_caption_value(col.x, yg + 2 * sp.pitch, 150, "SAVES",
                       fonts.ellipsize_end(serif, "Written beside each game as .sav.", value_w), false, kTheme);
  const float yb = yg + 2 * sp.pitch + sp.before_buttons;
  // With a folder the main button opens it and the keycap leads to the settings. Without one the
  // main button itself becomes Settings, and `open_rect` stays empty.
  if (!library.folders.empty()) {
    c.draw_button(col.x, yb, col.button_w(), fmt::format("Open {}", label), "Z", kTheme);
    s.open_rect = HitRect{col.x, yb, col.button_w(), 44};
    c.draw_keycap(col.keycap_x(), yb, kKeycapW, "Settings", kTheme);
    s.settings_rect = HitRect{col.keycap_x(), yb, kKeycapW, 44};
  } else {
    c.draw_button(col.x, yb, col.button_w(), "Settings", "Z", kTheme);
    s.settings_rect = HitRect{col.x, yb, col.button_w(), 44};
  }
}

void draw_footer(LibraryScreen& s, Canvas& c, const trellis::GameLibrary& library) {
  const trellis::RightHint right{"Esc", s.find.empty() ? "Quit" : "Clear find"};
  // A message takes the place of the key hints for as long as it is set; the Esc hint remains
  // beside it.
  if (s.message) {
    c.draw_footer_note(s.message->text, right, kTheme);
    return;
  }
  std::vector<trellis::FooterHint> hints;
  if (!library.entries.empty()) {
    hints = {{{"\u2191", "\u2193", "\u2190", "\u2192"}, "Choose"}, {{"Z"}, "Play"}, {{"X"}, "Eject"}};
    // Only where F3 would start the game from a state.
    if (s.offers_resume(library)) hints.push_back({{"F3"}, "Resume"});
    // Added after the optional F3 hint, so that the order on screen stays the same whether or not
    // that hint is there.
    hints.insert(hints.end(), {{{"F2"}, "States"}, {{"F4"}, "Tab"}, {{"F5"}, "Star"}});
  } else if (!library.folders.empty()) {
    hints = {{{"Z"}, fmt::format("Open {}", folders_label(library.folders))}};
  } else {
    hints = {{{"Z"}, "Settings"}};
  }
  c.draw_footer(hints, right, kTheme);
}

}  // namespace

void draw_empty_card(Canvas& c, float x, float y, float width, float height, std::optional<std::string_view> text) {
  // Insets the frame by 7 px at the sides and raises it by 7, which for a 156 x 108 card gives the
  // same 142 x 112 frame as the console cell.
  c.stroke_dashed_rect(x + 7, y - 7, width - 14, height + 4, hex(0x4A4640));
  if (!text) return;
  trellis::FontSet& fonts = c.fonts();
  const TextStyle st = caption_style(hex(0x9C958A));
  const float asc = fonts.ascent_px(2, 10.5f);
  const float cx = x + 7 + (width - 14) / 2;
  // A third line, when the text needs one, lifts the block half a line.
  const std::vector<std::string> lines = fonts.wrap(st, *text, width - 14 - 24, 3);
  // The 7.5 is half the 15 px line step used below.
  const float cy = y - 7 + (height + 4) / 2 - (lines.size() > 2 ? 7.5f : 0.0f);
  c.draw_text(cx - fonts.measure(st, "EMPTY") / 2, cy - 24 + asc, "EMPTY", st);
  for (std::size_t i = 0; i < lines.size(); ++i)
    c.draw_text(cx - fonts.measure(st, lines[i]) / 2, cy - 4 + 15 * static_cast<float>(i) + asc, lines[i], st);
}

// Rebuilds the whole picture and the click areas that go with it. The order matters: the filter
// gives the number of cells, that number the layout, and the layout the scroll limits, which must
// be settled before cell positions are computed. `scroll_target` may be moved here for a new
// selection; bringing `scroll` closer to it is left to others.
void draw_library(LibraryScreen& s, Canvas& c, const trellis::GameLibrary& library) {
  trellis::FontSet& fonts = c.fonts();
  const std::span<const LibraryEntry> entries = library.entries;
  const bool has_entries = !entries.empty();
  const VisibleRows visible = s.filter_entries(library);
  const float W = static_cast<float>(c.width()), H = static_cast<float>(c.height());

  // Step 1: layout from the slot count.
  const uint32_t cols_guess = lay_out(W, H, 1).cols;
  std::size_t slots = 0;
  // Calls for an explanatory card on an empty Recent or Favourites tab. With a FIND text the tab
  // may be empty just because nothing matches, so the card is left out then.
  const bool empty_tab_message = has_entries && s.tab != LibraryTab::All && visible.rows.empty() && s.find.empty();
  if (!has_entries) {
    // An empty library shows three rows of placeholders. Otherwise the console cell always counts
    // as one, with or without a game, and the message card of an empty tab as another.
    slots = 3 * std::size_t{cols_guess};
  } else if (empty_tab_message) {
    slots = 2;
  } else {
    slots = visible.rows.size() + 1;
  }
  const Layout l = lay_out(W, H, slots);
  const float content = content_height(l, slots);
  // With 13 cells in 4 columns the content is 676 high; in a window 720 high the tray gets 568,
  // which leaves 108 to scroll.
  s.max_scroll = std::max(content - l.Vh, 0.0f);
  s.rows_per_page = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(l.inner_vh / kRowPitch)));
  s.columns = l.cols;
  // std::clamp would hand a NaN back unchanged, and it would then spread to each cell position, so
  // it is replaced by 0.
  auto clamp_scroll = [&](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, s.max_scroll); };
  // The list may have become shorter since the last frame, so both old values are brought back
  // into range.
  s.scroll = clamp_scroll(s.scroll);
  s.scroll_target = clamp_scroll(s.scroll_target);

  // Step 2: bring a new selection into view.
  // SIZE_MAX: no selected cell.
  const std::size_t selected_cell = has_entries ? s.selected_slot(visible, entries).value_or(SIZE_MAX) : SIZE_MAX;
  if (s.selection_changed) {
    // Cleared even if the selection is not in the grid, so a later change of tab or FIND text does
    // not make the list jump to it.
    s.selection_changed = false;
    if (selected_cell != SIZE_MAX) {
      // Positions within the tray: the first row starts 53 px down, at 135 in the window. `lo` is
      // the least scroll that shows the card's foot with 28 px to spare, and `hi` the most that
      // keeps 22 px above it. For the fourth row in a tray 568 high these are 83 and 493, so a
      // target of 0 moves to 83 and one of 200 stays.
      const float top = static_cast<float>(selected_cell / l.cols) * kRowPitch + 53;
      const float lo = std::max(top + kCardH + 28 - l.Vh, 0.0f);
      const float hi = std::max(top - 22, lo);
      s.scroll_target = clamp_scroll(std::min(hi, std::max(lo, s.scroll_target)));
    }
  }

  // Step 3: background and header.
  c.set_clip(std::nullopt);
  c.clear(kTheme.paper);
  // Each button sets its area again when it is drawn, so one that is missing from this frame
  // cannot be clicked through an old area.
  s.play_rect.reset();
  s.resume_rect.reset();
  s.open_rect.reset();
  s.settings_rect.reset();
  const std::string label = folders_label(library.folders);
  std::string context = fmt::format("{} cartridge{}", entries.size(), entries.size() == 1 ? "" : "s");
  if (!label.empty()) context += " \u00B7 " + label;
  if (library.scanning) context += " \u00B7 scanning";
  const float after_title = c.draw_header("01", "Library", std::nullopt, std::nullopt, kTheme);

  // Step 4: tabs (measured first: the context text ends where they start).
  constexpr std::array<std::string_view, 3> kTabs{"All", "Recent", "Favourites"};
  const TextStyle tab_style = style(13, 0, kTheme.ink, 2, false);
  std::array<float, 3> widths{};
  float sum = 0;
  for (std::size_t i = 0; i < 3; ++i) sum += widths[i] = fonts.measure(tab_style, kTabs[i]);
  // A narrow window narrows the FIND field before the tabs reach the title.
  const float find_w = std::clamp(W - 40 - 32 - sum - 48 - (after_title + 6), kMinFindWidth, kFindWidth);
  // Counted from the right edge: the FIND field, a gap of 32, then the three tabs with two gaps of
  // 24, the 48.
  const float tabs_x = (W - 40 - find_w) - 32 - sum - 48;
  const TextStyle ctx_style = caption_style(kTheme.muted_ink);
  // Cut to fit, but left out where too little of it would be left to read.
  const float ctx_room = tabs_x - 24 - after_title;
  if (fonts.measure(ctx_style, context) <= ctx_room || ctx_room >= kMinContextWidth)
    c.draw_text(after_title, 27.25f + 0.36f * fonts.ascent_px(0, 30) - 1,
                fonts.ellipsize_middle(ctx_style, context, ctx_room), ctx_style);
  s.tab_hits.clear();
  float tx = tabs_x;
  const float tab_baseline = 20.45f + fonts.ascent_px(2, 13);
  for (std::size_t i = 0; i < 3; ++i) {
    // The position in `kTabs` is used as the value of `LibraryTab`, both here and for the click
    // areas below, so the names must keep the order of the enumeration.
    const bool current = static_cast<std::size_t>(s.tab) == i;
    TextStyle st = tab_style;
    st.colour = current ? kTheme.ink : kTheme.muted_ink;
    c.draw_text(tx, tab_baseline, kTabs[i], st);
    if (current) c.fill_rect(tx, 54.5f, widths[i], 2.5f, kTheme.accent);
    // Reaches 6 px beyond the word on both sides and over the full 56 px of the header, which
    // makes the tab easier to hit.
    s.tab_hits.push_back({tx - 6, 0, widths[i] + 12, 56, static_cast<LibraryTab>(i)});
    tx += widths[i] + 24;
  }

  // Step 5: FIND field.
  c.draw_text_field(W - 40 - find_w, 20, find_w, "FIND", s.find, "Title or code", s.find_focused);
  s.find_rect = HitRect{W - 40 - find_w, 10, find_w, 36};
  s.list_rect = HitRect{40, 82, l.Lw, l.Vh};

  // Step 6: the tray, rendered only when the list size changes.
  const trellis::Pixmap& tray = tray_picture(s, l.Lw, l.Vh);
  c.draw_pixmap(tray.view(), 14, 56);

  // Which grid cells are on screen.
  auto slot_x = [&](std::size_t slot) { return static_cast<float>(slot % l.cols) * l.P + l.X0; };
  auto slot_y = [&](std::size_t slot) { return static_cast<float>(slot / l.cols) * kRowPitch + 135 - s.scroll; };
  // The 8 px of slack cover what is drawn outside a cell's 156 x 108: the console frame starts 7
  // px above it, and a lifted card with its ring about 6.
  auto on_screen = [&](std::size_t slot) {
    const float y = slot_y(slot);
    return y + kCardH + 8 >= kViewTop && y - 8 <= kViewTop + l.inner_vh;
  };
  // Gives nothing for an empty console cell, for the placeholders of an empty library and for the
  // message card of an empty tab.
  auto slot_entry = [&](std::size_t slot) -> const LibraryEntry* {
    if (!has_entries) return nullptr;
    if (slot == 0) return visible.console ? &entries[*visible.console] : nullptr;
    return slot - 1 < visible.rows.size() ? &entries[visible.rows[slot - 1]] : nullptr;
  };

  // Step 7: card thumbnails, scaled once per picture.
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (!on_screen(slot)) continue;
    const LibraryEntry* e = slot_entry(slot);
    if (!e) continue;
    const trellis::ArtImage* art = library.art_for_path(e->path);
    if (!art) continue;
    const auto at = s.thumbs.find(e->path);
    // The picture id tells a thumbnail that is still right from one whose picture has since been
    // replaced; the latter is scaled again.
    if (at != s.thumbs.end() && at->second.id == art->id) continue;
    s.thumbs[e->path] = CardThumb{art->id, trellis::scale_thumbnail(*art, kThumbWidth, kThumbHeight)};
  }

  // Step 9: the grid, clipped to the well. A card wholly inside the well
  // needs no clip and is drawn without one: clipped shapes are laid on
  // through a scratch group, which rounds their soft edges a little
  // differently.
  std::vector<CardHit> hits;
  c.begin_panel("list", static_cast<float>(l.clip.x), static_cast<float>(l.clip.y), static_cast<float>(l.clip.width),
                static_cast<float>(l.clip.height), trellis::PanelKind::Scrolling);
  auto clip_for = [&](float x, float y) {
    const trellis::IRect& w = l.clip;
    // The margins take in the ring, the lift, the shadow and the console frame. A first row at y =
    // 135 reaches up to 123, below the well's top at 94, and so needs no clip there until it is
    // scrolled.
    const auto left = static_cast<int32_t>(std::floor(x - 2)), top = static_cast<int32_t>(std::floor(y - 12));
    const auto right = static_cast<int32_t>(std::ceil(x + kCardW + 2));
    const auto bottom = static_cast<int32_t>(std::ceil(y + kCardH + 6));
    const bool inside = left >= w.x && top >= w.y && right <= w.x + w.width && bottom <= w.y + w.height;
    c.set_clip(inside ? std::nullopt : std::optional<trellis::IRect>(w));
  };
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (!on_screen(slot)) continue;
    const float x = slot_x(slot), y = slot_y(slot);
    clip_for(x, y);
    const bool selected = selected_cell == slot;
    if (slot == 0) {
      draw_console_slot(c, l, x, y, selected, has_entries, slot_entry(0), hits);
    } else if (const LibraryEntry* e = slot_entry(slot)) {
      draw_card(c, s, l, *e, x, y, selected, hits);
    } else if (!has_entries) {
      std::optional<std::string> text;
      // Just the first placeholder explains what to do; the others are bare frames.
      if (slot == 1) {
        text = library.folders.empty() ? std::string("ADD A FOLDER IN SETTINGS")
               : library.scanning      ? std::string("LOOKING FOR GAMES\u2026")
                                       : fmt::format("PUT .NES FILES IN {}", label);
      }
      draw_empty_card(c, x, y, kCardW, kCardH, text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
  }
  if (empty_tab_message) {
    // Takes the cell after the console one. In a single column that is the row below, at 135 + 154
    // = 289.
    const float x = l.cols == 1 ? l.X0 : l.P + l.X0;
    const float y = (l.cols == 1 ? 289.0f : 135.0f) - s.scroll;
    clip_for(x, y);
    draw_empty_card(c, x, y, kCardW, kCardH,
                    s.tab == LibraryTab::Recent ? "Games you play appear here." : "Press F5 to star a game.");
  }
  // Without this the scroll bar and the right-hand column would be cut off at the edge of the
  // well.
  c.set_clip(std::nullopt);
  s.hits = std::move(hits);

  // Step 10: scroll bar.
  if (s.max_scroll > 0) {
    const float v = l.inner_vh;
    // The bar's track is the well's height less 8 px at each end, and the thumb takes the share of
    // it that the view has of the content, but at least 24 px. A well 544 high with 108 to scroll
    // gives 544 * 528 / 652 = 440.5. The test above also keeps the next line from dividing by
    // zero.
    const float thumb_h = std::max(v * (v - 16) / (v + s.max_scroll), 24.0f);
    const float thumb_y = s.scroll / s.max_scroll * (v - 16 - thumb_h) + 102;
    c.fill_rounded_rect(52 + std::max(l.Lw - 24, 0.0f) - 7, thumb_y, 3, thumb_h, 1.5f, 1.5f, 1.5f, 1.5f, hex(0x4D4D4F));
  }

  // Step 11: the right-hand column; step 12: the footer.
  c.begin_panel("television", l.Tx, 56, W - 40 - l.Tx, H - 100);
  // Decided by the library itself, not by the filter: a tab or FIND text without matches still
  // shows the selected game.
  if (has_entries) {
    draw_selected_column(s, c, library, l);
  } else {
    draw_empty_column(s, c, library, l);
  }
  draw_footer(s, c, library);
}

}  // namespace larkspire
