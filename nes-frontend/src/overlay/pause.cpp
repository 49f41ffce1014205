#include "overlay/pause.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "text/utf8.h"

namespace larkspire {
namespace {

constexpr uint16_t kInk = 1538;
constexpr uint16_t kRed = 1539;
constexpr uint16_t kGrey = 1540;
constexpr uint16_t kPale = 1541;

constexpr std::array<std::string_view, 8> kMenuItems = {
    "RESUME", "SAVE STATE", "LOAD STATE", "CHEATS", "RESET", "SETTINGS", "BENCH", "QUIT",
};

constexpr int32_t kHintY = 152;
constexpr int32_t kHintLeft = 23;
// The page panel's and the hint bar's texts end before this edge: seven dots
// in from the outer frame, as they begin on the left.
constexpr int32_t kPanelRight = 233;
constexpr int32_t kHintRight = kPanelRight;
constexpr int32_t kBackX = 198;  // "B BACK" right-aligned to the bar's edge
// Characters of a typed field: from four dots inside its 110-dot box to
// three dots short of its right side.
constexpr std::size_t kFieldChars = 17;

int32_t char_count(std::string_view s) {
  int32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The x at which a text ends with its last dot at edge - 1.
int32_t right_aligned(int32_t edge, std::string_view s) { return s.empty() ? edge : edge + 1 - 6 * char_count(s); }

// How many whole character cells (five dots and a gap) fit from x to edge.
int32_t cells_between(int32_t x, int32_t edge) { return std::max(0, (edge - x) / 6); }

// The text cut, where it is longer, to the characters that fit from x with
// the last dot before `edge`, its last one "…".
std::string fit_before(std::string_view text, int32_t x, int32_t edge) {
  return overlay_fit_text(text, static_cast<std::size_t>(cells_between(x, edge + 1)));
}

// A text that varies, drawn from x and kept before `edge`.
void text_before(std::span<uint16_t> layer, int32_t x, int32_t y, std::string_view text, uint16_t colour,
                 int32_t edge) {
  overlay_text(layer, x, y, fit_before(text, x, edge), colour, 1);
}

// A typed field keeps its end, where the cursor is: a text longer than
// `limit` characters loses its start to a leading "…".
std::string fit_end(std::string_view text, std::size_t limit) {
  const std::u32string chars = trellis::decode_utf8(overlay_fit_text(text, std::string::npos));
  if (chars.size() <= limit) return trellis::encode_utf8(chars);
  if (limit == 0) return {};
  std::string out = "\u2026";
  out += trellis::encode_utf8(std::u32string_view(chars).substr(chars.size() - (limit - 1)));
  return out;
}

// A "{}/{}" counter right-aligned to the panel's edge on a title's line,
// a space's width clear of the title.
void draw_counter(std::span<uint16_t> layer, int32_t x0, int32_t y0, std::string_view title,
                  const std::string& counter) {
  const std::string shown = fit_before(counter, x0 + 6 * (char_count(title) + 1), kPanelRight);
  overlay_text(layer, right_aligned(kPanelRight, shown), y0, shown, kGrey, 1);
}

// A two-part key legend right-aligned as one text: the action in red, then
// the rest in ink where it would stand in the whole text. Returns where it
// starts.
int32_t draw_legend(std::span<uint16_t> layer, std::string_view action, std::string_view rest) {
  const int32_t x = right_aligned(kHintRight, fmt::format("{}  {}", action, rest));
  overlay_text(layer, x, kHintY, action, kRed, 1);
  overlay_text(layer, x + 6 * (char_count(action) + 2), kHintY, rest, kInk, 1);
  return x;
}

void draw_main_menu(const PauseOverlay& o, std::span<uint16_t> layer) {
  overlay_panel(layer, 16, 16, 92, 120);
  const bool active = o.page == PausePage::MainMenu;
  for (std::size_t i = 0; i < kMenuItems.size(); ++i) {
    const int32_t y = 27 + 14 * static_cast<int32_t>(i);
    uint16_t colour = kGrey;
    if (active) colour = i == o.menu_cursor ? kRed : kInk;
    overlay_text(layer, 31, y, kMenuItems[i], colour, 1);
    if (active && i == o.menu_cursor) overlay_marker(layer, 23, y + 2);
  }
}

// A slot whose file is kept as it stands (a link, the ROM): the program
// neither loads it nor saves over it.
bool kept(const SlotPreview& p) { return p.problem && trellis::kept_beside_rom(*p.problem); }

// A slot no save goes over: a kept one, or one its owner made read-only
// (which loads as ever).
bool never_saved_over(const SlotPreview& p) { return kept(p) || p.read_only; }

// What a filled slot's card and hint say of it: what its file is when it is
// kept, "BROKEN" when it cannot be loaded, else its play time.
std::string slot_label(const SlotPreview& p) {
  if (kept(p)) return reason_words(*p.problem);
  return p.problem ? std::string("BROKEN") : slot_play_time(p.play_seconds);
}

void draw_preview(std::span<uint16_t> layer, const SlotPreview& p, int32_t cx, int32_t cy) {
  for (int32_t r = 0; r < 30; ++r) {
    const int32_t y = cy + r;
    if (y < 0 || y >= kLayerHeight) continue;
    for (int32_t c = 0; c < 32; ++c) {
      const int32_t x = cx + c;
      if (x < 0 || x >= kLayerWidth) continue;
      const auto i = static_cast<std::size_t>(y * kLayerWidth + x);
      if (i < layer.size()) layer[i] = p.grid[static_cast<std::size_t>(r * 32 + c)];
    }
  }
}

void draw_slot_page(const PauseOverlay& o, std::span<uint16_t> layer, const SlotPreviews& previews, int32_t x0,
                    int32_t y0) {
  overlay_text(layer, x0, y0, o.page == PausePage::SaveSlot ? "SAVE TO SLOT" : "LOAD SLOT", kInk, 1);
  // Right-aligned to the panel's inner edge: nearer in, it ran into the
  // twelve characters of "SAVE TO SLOT".
  overlay_text(layer, x0 + 81, y0, o.slot_bank == 0 ? "1-4 \u25B8" : "\u25C2 5-8", kGrey, 1);
  const uint64_t bank = o.slot_bank == 0 ? 0 : 1;
  for (int32_t k = 0; k < 4; ++k) {
    const auto s = static_cast<std::size_t>(bank * 4 + static_cast<uint64_t>(k) + 1);
    const auto& preview = previews[s - 1];
    const int32_t cx = x0 + 1 + 56 * (k % 2);
    const int32_t cy = y0 + 11 + 46 * (k / 2);
    const uint16_t colour = static_cast<uint64_t>(k) == o.slot_column ? kRed : kInk;
    if (!preview) {
      overlay_fill(layer, cx, cy, 32, 30, kPale);
      overlay_text(layer, cx + 5, cy + 13, "NONE", kGrey, 1);
    } else {
      draw_preview(layer, *preview, cx, cy);
      // The save page marks a slot no save goes over, as the save-states
      // screen's cards do; across the picture, as "NONE" on an empty card:
      // the row under two neighbouring cards has no room for it twice.
      if (o.page == PausePage::SaveSlot && preview->read_only && !kept(*preview)) {
        overlay_fill(layer, cx, cy + 7, 32, 16, kPale);
        overlay_text(layer, cx + 1, cy + 9, "READ-", colour, 1);
        overlay_text(layer, cx + 4, cy + 16, "ONLY", colour, 1);
      }
    }
    overlay_rect(layer, cx - 1, cy - 1, 34, 32, colour);
    const std::string number = fmt::format("{}", s);
    overlay_text(layer, cx, cy + 33, number, colour, 1);
    if (preview) {
      const std::string label = slot_label(*preview);
      // Beside the number only with a blank glyph's width between them:
      // closer, "1" and "1:00:00" read as 11:00:00. A longer label (every
      // time with hours) takes the line below, right-aligned alike.
      const int32_t beside = cx + 6 * char_count(number) + 4;
      if (char_count(label) <= cells_between(beside, cx + 49)) {
        overlay_text(layer, right_aligned(cx + 48, label), cy + 33, label, colour, 1);
      } else {
        const std::string below = fit_before(label, cx, cx + 48);
        overlay_text(layer, right_aligned(cx + 48, below), cy + 39, below, colour, 1);
      }
    }
  }
}

void draw_list_row(std::span<uint16_t> layer, const CheatLine& line, bool cursor, bool show_bad, int32_t x0,
                   int32_t y) {
  uint16_t colour = kInk;
  if (cursor) {
    colour = kRed;
    overlay_marker(layer, x0, y + 2);
  } else if (show_bad && line.bad) {
    colour = kGrey;
  }
  if (show_bad && line.bad) {
    overlay_text(layer, x0 + 8, y, "?", colour, 1);
  } else if (line.on) {
    overlay_fill(layer, x0 + 8, y, 5, 5, colour);
  } else {
    overlay_rect(layer, x0 + 8, y, 5, 5, colour);
  }
  overlay_text(layer, x0 + 17, y, overlay_fit_text(line.label, 15), colour, 1);
}

void draw_cheat_list(const PauseOverlay& o, std::span<uint16_t> layer, int32_t x0, int32_t y0) {
  overlay_text(layer, x0, y0, "CHEATS", kInk, 1);
  const std::size_t lead = o.leading_rows();
  const std::size_t rows = o.cheat_rows();
  if (rows > kPauseListRows) {
    const uint64_t pos = o.cheat_cursor < lead ? 0 : o.cheat_cursor + 1 - lead;
    draw_counter(layer, x0, y0, "CHEATS", fmt::format("{}/{}", pos, o.cheats.size()));
  }
  for (std::size_t j = 0; j < kPauseListRows; ++j) {
    const uint64_t row = o.cheat_scroll + j;
    if (row >= rows) break;
    const int32_t y = y0 + 12 + 10 * static_cast<int32_t>(j);
    const bool cursor = row == o.cheat_cursor;
    const uint16_t colour = cursor ? kRed : kInk;
    if (row < lead) {
      if (cursor) overlay_marker(layer, x0, y + 2);
      if (row == 0) {
        overlay_text(layer, x0 + 8, y, "+", colour, 1);
        overlay_text(layer, x0 + 17, y, "ADD CODE", colour, 1);
      } else {
        overlay_text(layer, x0 + 8, y, "*", colour, 1);
        text_before(layer, x0 + 17, y, fmt::format("CHEAT LIST ({})", o.known.size()), colour, kPanelRight);
      }
      continue;
    }
    draw_list_row(layer, o.cheats[row - lead], cursor, true, x0, y);
  }
}

void draw_add_code(const PauseOverlay& o, std::span<uint16_t> layer, int32_t x0, int32_t y0) {
  overlay_text(layer, x0, y0, "ADD CODE", kInk, 1);
  const bool on_code = o.form_field == 0;
  const uint16_t code_colour = on_code ? kRed : kInk;
  overlay_rect(layer, x0, y0 + 10, 110, 13, code_colour);
  overlay_text(layer, x0 + 4, y0 + 14, fit_end(on_code ? o.code_text + "_" : o.code_text, kFieldChars), code_colour, 1);
  if (on_code) {
    overlay_text(layer, x0, y0 + 32, "GAME GENIE CODE:", kGrey, 1);
    overlay_text(layer, x0, y0 + 41, "6 OR 8 LETTERS.", kGrey, 1);
    overlay_text(layer, x0, y0 + 50, "OR HEX AAAA:VV", kGrey, 1);
    overlay_text(layer, x0, y0 + 59, "OR AAAA?CC:VV", kGrey, 1);
  } else {
    overlay_text(layer, x0, y0 + 32, "NAME (OPTIONAL)", kInk, 1);
    overlay_rect(layer, x0, y0 + 42, 110, 13, kRed);
    overlay_text(layer, x0 + 4, y0 + 46, fit_end(o.name_text + "_", kFieldChars), kRed, 1);
  }
}

void draw_known(const PauseOverlay& o, std::span<uint16_t> layer, int32_t x0, int32_t y0) {
  overlay_text(layer, x0, y0, "CHEAT LIST", kInk, 1);
  if (!o.known.empty())
    draw_counter(layer, x0, y0, "CHEAT LIST", fmt::format("{}/{}", o.known_cursor + 1, o.known.size()));
  for (std::size_t j = 0; j < kPauseListRows; ++j) {
    const uint64_t row = o.known_scroll + j;
    if (row >= o.known.size()) break;
    const int32_t y = y0 + 12 + 10 * static_cast<int32_t>(j);
    draw_list_row(layer, o.known[row], row == o.known_cursor, false, x0, y);
  }
}

void draw_slot_hint(const PauseOverlay& o, std::span<uint16_t> layer, const SlotPreviews& previews) {
  const uint8_t s = o.chosen_slot();
  const auto& preview = previews[s - 1];
  const bool save_page = o.page == PausePage::SaveSlot;
  std::string state = "EMPTY";
  if (preview && save_page && preview->read_only) {
    state = reason_words(trellis::kReadOnlyKept);
  } else if (preview) {
    state = preview->problem && !kept(*preview) ? std::string("CAN'T LOAD") : slot_label(*preview);
  }
  // Only what works is offered: a kept or read-only file is never saved
  // over, and only a readable slot loads.
  std::string_view action;
  if (save_page) {
    if (!preview) {
      action = "A SAVE";
    } else if (!never_saved_over(*preview)) {
      action = "A OVERWRITE";
    }
  } else if (preview && !preview->problem) {
    action = "A LOAD";
  }
  // The slot's line stays whole, its time too: where it does not end a
  // space's width before the legend, "B BACK" gives way to it.
  const std::string left = fmt::format("SLOT {} \u00B7 {}", s, state);
  const auto fits_before = [&](int32_t x) { return char_count(left) <= cells_between(kHintLeft, x - 6); };
  int32_t legend_x = kBackX;
  if (action.empty()) {
    overlay_text(layer, kBackX, kHintY, "B BACK", kInk, 1);
  } else if (fits_before(right_aligned(kHintRight, fmt::format("{}  B BACK", action)))) {
    legend_x = draw_legend(layer, action, "B BACK");
  } else {
    legend_x = right_aligned(kHintRight, action);
    overlay_text(layer, legend_x, kHintY, action, kRed, 1);
  }
  const int32_t room = cells_between(kHintLeft, legend_x - 6);
  overlay_text(layer, kHintLeft, kHintY, overlay_fit_text(left, static_cast<std::size_t>(room)), kInk, 1);
}

void draw_cheat_hint(const PauseOverlay& o, std::span<uint16_t> layer) {
  const std::size_t lead = o.leading_rows();
  const bool on_cheat = o.cheat_cursor >= lead && o.cheat_cursor < o.cheat_rows();
  int32_t legend_x = 114;
  if (o.delete_armed) {
    overlay_text(layer, legend_x, kHintY, "SELECT AGAIN: DELETE", kRed, 1);
  } else if (on_cheat) {
    legend_x = draw_legend(layer, "A TOGGLE", "SEL DELETE");
  } else {
    legend_x = draw_legend(layer, o.cheat_cursor == 1 && lead == 2 ? "A OPEN" : "A ADD", "B BACK");
  }
  // A space's width clear of the legend.
  const int32_t room = cells_between(kHintLeft, legend_x - 6);
  std::string left;
  if (on_cheat) {
    // A code too long for the room is cut; its state stays whole.
    const CheatLine& line = o.cheats[o.cheat_cursor - lead];
    const std::string_view state = line.bad ? "BAD CODE" : line.on ? "ON" : "OFF";
    const int32_t code_room = room - 1 - char_count(state);
    left = code_room > 0 ? fmt::format("{} {}", overlay_fit_text(line.code, static_cast<std::size_t>(code_room)), state)
                         : std::string(state);
  } else if (o.cheat_cursor == 1 && lead == 2) {
    left = fmt::format("{} KNOWN CHEATS", o.known.size());
  } else {
    const auto on = std::count_if(o.cheats.begin(), o.cheats.end(), [](const CheatLine& l) { return l.on && !l.bad; });
    left = fmt::format("CHEATS \u00B7 {} ON", on);
  }
  overlay_text(layer, kHintLeft, kHintY, overlay_fit_text(left, static_cast<std::size_t>(room)), kInk, 1);
}

void draw_hint_bar(const PauseOverlay& o, std::span<uint16_t> layer, const SlotPreviews& previews,
                   std::chrono::steady_clock::time_point now) {
  overlay_panel(layer, 16, 144, 224, 24);
  if (o.message && overlay_message_shows(o.message->set_at, now)) {
    text_before(layer, kHintLeft, kHintY, o.message->text, kRed, kHintRight);
    return;
  }
  switch (o.page) {
    case PausePage::MainMenu:
      overlay_text(layer, kHintLeft, kHintY, "PAUSED", kInk, 1);
      overlay_text(layer, 126, kHintY, "A SELECT  B RESUME", kInk, 1);
      break;
    case PausePage::SaveSlot:
    case PausePage::LoadSlot: draw_slot_hint(o, layer, previews); break;
    case PausePage::CheatList: draw_cheat_hint(o, layer); break;
    case PausePage::AddCode:
      if (o.form_error) {
        text_before(layer, kHintLeft, kHintY, *o.form_error, kRed, kHintRight);
      } else {
        overlay_text(layer, 126, kHintY, "ENTER OK  ESC BACK", kInk, 1);
      }
      break;
    case PausePage::KnownCheats:
      if (o.known_cursor < o.known.size())
        overlay_text(layer, kHintLeft, kHintY, overlay_fit_text(o.known[o.known_cursor].label, 17), kInk, 1);
      overlay_text(layer, 138, kHintY, "A ON/OFF", kRed, 1);
      overlay_text(layer, kBackX, kHintY, "B BACK", kInk, 1);
      break;
  }
}

}  // namespace

PauseOverlay new_pause_overlay(std::uint8_t current_slot, std::vector<CheatLine> cheats, std::vector<CheatLine> known) {
  PauseOverlay o;
  if (current_slot >= 1 && current_slot <= 8) {
    o.slot_bank = static_cast<uint64_t>(current_slot - 1) / 4;
    o.slot_column = static_cast<uint64_t>(current_slot - 1) % 4;
  }
  o.cheats = std::move(cheats);
  o.known = std::move(known);
  return o;
}

bool overlay_message_shows(std::chrono::steady_clock::time_point set_at, std::chrono::steady_clock::time_point now) {
  if (set_at >= now) return true;
  return now - set_at < kOverlayMessageLife;
}

std::string slot_play_time(std::uint64_t seconds) {
  if (seconds > 3599) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

void draw_pause_overlay(const PauseOverlay& overlay, std::span<uint16_t> layer, const SlotPreviews& previews,
                        std::chrono::steady_clock::time_point now) {
  draw_main_menu(overlay, layer);
  if (overlay.page != PausePage::MainMenu) {
    const auto [x0, y0] = overlay_panel(layer, 116, 16, 124, 120);
    switch (overlay.page) {
      case PausePage::SaveSlot:
      case PausePage::LoadSlot: draw_slot_page(overlay, layer, previews, x0, y0); break;
      case PausePage::CheatList: draw_cheat_list(overlay, layer, x0, y0); break;
      case PausePage::AddCode: draw_add_code(overlay, layer, x0, y0); break;
      case PausePage::KnownCheats: draw_known(overlay, layer, x0, y0); break;
      case PausePage::MainMenu: break;
    }
  }
  draw_hint_bar(overlay, layer, previews, now);
}

}  // namespace larkspire
