/*
 * Turns one frame's menu events, typed text and keys into changes of the pause overlay and at most
 * one PauseAction, which is returned for the caller to carry out. handle_pause_page runs the
 * handler of the page open at the call, so a page opened by this frame's input reads its first
 * input on the next call. Cursors, armed deletion and form text live in the PauseOverlay; the
 * handlers keep nothing themselves. On the list and menu pages the cursor moves before Accept is
 * looked at, so both in one frame act on the new row.
 */
#include "app/pause_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "text/utf8.h"

namespace larkspire {
namespace {

using trellis::append_utf8;

using Kind = PauseAction::Kind;

bool has(std::span<const MenuEvent> events, MenuEvent e) { return std::ranges::find(events, e) != events.end(); }
bool has_key(std::span<const std::uint8_t> keys, std::uint8_t k) { return std::ranges::find(keys, k) != keys.end(); }

// Covers 0 to 31 and 127 to 159, so what Enter or Backspace may deliver as text is not taken for
// typing.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Counts code points by skipping continuation bytes (10xxxxxx): a two-byte letter adds 1, not 2.
std::size_t utf8_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Drops bytes from the end up to and including the last lead byte, so a multi-byte character goes
// whole; an empty string stays empty.
void pop_utf8(std::string& s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

bool code_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == ':' || c == '?';
}

// A character counts as drawable unless its overlay glyph equals this box pattern.
bool has_glyph(char32_t c) {
  static constexpr Glyph kBox = {0x1F, 0x11, 0x11, 0x11, 0x1F};
  return overlay_glyph(c) != kBox;
}

PauseAction simple(Kind kind) { return PauseAction::of(kind); }

PauseAction main_menu(PauseOverlay& o, const PauseInput& in) {
  const auto ev = in.menu_events;
  // Adding 7 modulo 8 steps back without going below zero: 0 becomes 7, 3 becomes 2.
  if (has(ev, MenuEvent::Up)) o.menu_cursor = (o.menu_cursor % 8 + 7) % 8;
  if (has(ev, MenuEvent::Down)) o.menu_cursor = (o.menu_cursor + 1) % 8;
  if (has(ev, MenuEvent::Back)) return simple(Kind::Resume);
  // Start raises Confirm too and so chooses here; the other pages take only Accept, since Start
  // moves the selection on some of them.
  if (!has(ev, MenuEvent::Accept) && !has(ev, MenuEvent::Confirm)) return {};
  switch (o.menu_cursor) {
    case 0: return simple(Kind::Resume);
    case 1: o.page = PausePage::SaveSlot; return {};
    case 2: o.page = PausePage::LoadSlot; return {};
    case 3: {
      o.page = PausePage::CheatList;
      o.delete_armed.reset();
      // The cursor is kept from the last visit and clamped to the present list. The row count must
      // be at least 1, or rows - 1 wraps round.
      const uint64_t rows = o.cheat_rows();
      o.cheat_cursor = std::min<uint64_t>(o.cheat_cursor, rows - 1);
      o.cheat_scroll = scroll_to_show(o.cheat_cursor, o.cheat_scroll, rows);
      return {};
    }
    case 4: return simple(Kind::Reset);
    case 5: return simple(Kind::OpenSettings);
    case 6: return simple(Kind::OpenBench);
    default: return simple(Kind::Quit);
  }
}

PauseAction slot_page(PauseOverlay& o, const PauseInput& in, const SlotPreviews& previews) {
  const auto ev = in.menu_events;
  if (has(ev, MenuEvent::Back)) {
    o.page = PausePage::MainMenu;
    return {};
  }
  // The masks keep the bank at 0 or 1 and the column at 0 to 3 before they are toggled.
  o.slot_bank &= 1;
  o.slot_column &= 3;
  if (has(ev, MenuEvent::Select)) o.slot_bank ^= 1;
  if (has(ev, MenuEvent::Start)) o.slot_bank ^= 1;
  // The column is a 2 x 2 grid: bit 0 is left or right, bit 1 up or down. From 0, Right gives 1
  // and Down then gives 3; a move off an edge comes back on the other side.
  if (has(ev, MenuEvent::Left) || has(ev, MenuEvent::Right)) o.slot_column ^= 1;
  if (has(ev, MenuEvent::Up) || has(ev, MenuEvent::Down)) o.slot_column ^= 2;
  if (!has(ev, MenuEvent::Accept)) return {};
  const uint8_t s = o.chosen_slot();
  if (o.page == PausePage::SaveSlot) return PauseAction::with_slot(Kind::SaveSlot, s);
  // Slots count from 1, the previews from 0. Saving takes any slot, while loading needs a preview
  // without a problem; otherwise Accept does nothing.
  const auto& preview = previews[s - 1];
  if (preview && !preview->problem) return PauseAction::with_slot(Kind::LoadSlot, s);
  return {};
}

PauseAction cheat_list(PauseOverlay& o, const PauseInput& in) {
  const auto ev = in.menu_events;
  // Copied before the moves below can disarm it, and compared with the final cursor further down.
  const auto armed = o.delete_armed;
  if (has(ev, MenuEvent::Back)) {
    o.page = PausePage::MainMenu;
    o.delete_armed.reset();
    return {};
  }
  const uint64_t lead = o.leading_rows();
  const uint64_t rows = o.cheat_rows();
  // The list may have shrunk under the cursor since the last frame.
  uint64_t cursor = std::min<uint64_t>(o.cheat_cursor, rows - 1);
  if (has(ev, MenuEvent::Up)) cursor = (cursor + rows - 1) % rows;
  if (has(ev, MenuEvent::Down)) cursor = (cursor + 1) % rows;
  // Moving away leaves an armed deletion behind.
  if (cursor != o.cheat_cursor) o.delete_armed.reset();
  o.cheat_cursor = std::min<uint64_t>(cursor, rows - 1);
  o.cheat_scroll = scroll_to_show(o.cheat_cursor, o.cheat_scroll, rows);

  if (has(ev, MenuEvent::Accept)) {
    if (o.cheat_cursor == 0) {
      o.page = PausePage::AddCode;
      o.code_text.clear();
      o.name_text.clear();
      o.form_error.reset();
      o.form_field = 0;
      o.delete_armed.reset();
      return {};
    }
    // Row 1 is the known cheats only when there are two leading rows; with one, it is already the
    // first cheat.
    if (o.cheat_cursor == 1 && lead == 2) {
      o.page = PausePage::KnownCheats;
      const uint64_t k = std::max<uint64_t>(o.known.size(), 1);
      o.known_cursor = std::min<uint64_t>(o.known_cursor, k - 1);
      o.known_scroll = scroll_to_show(o.known_cursor, o.known_scroll, o.known.size());
      o.delete_armed.reset();
      return {};
    }
    // Leading rows are not cheats: with two of them, cursor 4 is cheat index 2.
    return PauseAction::with_index(Kind::ToggleCheat, static_cast<std::size_t>(o.cheat_cursor - lead));
  }
  // Deleting takes two presses on the same row: the first arms it, the second returns the action.
  // Leading rows can't be armed.
  if ((has(ev, MenuEvent::Select) || has_key(in.keys_pressed, kKeyDelete)) && o.cheat_cursor >= lead) {
    if (armed && *armed == o.cheat_cursor) {
      o.delete_armed.reset();
      return PauseAction::with_index(Kind::DeleteCheat, static_cast<std::size_t>(o.cheat_cursor - lead));
    }
    o.delete_armed = static_cast<std::size_t>(o.cheat_cursor);
  }
  return {};
}

PauseAction add_code(PauseOverlay& o, const PauseInput& in) {
  std::vector<char32_t> typed;
  for (char32_t c : in.typed)
    if (!is_control(c)) typed.push_back(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // Any printable character clears the error, even one the field then refuses.
  if (!typed.empty()) o.form_error.reset();
  for (char32_t c : typed) {
    if (o.form_field == 0) {
      // code_char admits only ASCII, so size() is the character count here; the name needs
      // utf8_count.
      if (o.code_text.size() < kCheatCodeLimit && code_char(c)) o.code_text += static_cast<char>(c);
    } else if (utf8_count(o.name_text) < kCheatNameLimit && has_glyph(c)) {
      append_utf8(o.name_text, c);
    }
  }
  if (has_key(in.keys_repeated, kKeyBackspace)) pop_utf8(o.form_field == 0 ? o.code_text : o.name_text);

  // Letter keys may also be bound to menu buttons, so in a frame with typed text the Back and
  // Accept events are ignored. Escape and Enter still work.
  const bool quiet = typed.empty();
  const bool back = has_key(in.keys_pressed, kKeyEscape) || (quiet && has(in.menu_events, MenuEvent::Back));
  const bool submit = has_key(in.keys_pressed, kKeyEnter) || has_key(in.keys_pressed, kKeyNumPadEnter) ||
                      (quiet && has(in.menu_events, MenuEvent::Accept));
  if (back) {
    if (o.form_field == 1) {
      o.form_field = 0;
    } else {
      o.page = PausePage::CheatList;
    }
    return {};
  }
  if (!submit) return {};
  // The code must parse before the name field opens, and typing there can't change it, so the code
  // handed to add_cheat has passed this check. Returning here also keeps one press from submitting
  // both fields.
  if (o.form_field == 0) {
    auto parsed = nes::parse_cheats(o.code_text);
    if (parsed) {
      o.form_field = 1;
    } else {
      o.form_error = cheat_error_text(parsed.error());
    }
    return {};
  }
  return PauseAction::add_cheat(o.code_text, o.name_text);
}

PauseAction known_cheats(PauseOverlay& o, const PauseInput& in) {
  const auto ev = in.menu_events;
  if (has(ev, MenuEvent::Back)) {
    o.page = PausePage::CheatList;
    return {};
  }
  const uint64_t k = o.known.size();
  // An empty list counts as one row, which keeps the arithmetic valid; the test against k below
  // stops Accept from choosing it.
  const uint64_t rows = std::max<uint64_t>(k, 1);
  uint64_t cursor = std::min<uint64_t>(o.known_cursor, rows - 1);
  if (has(ev, MenuEvent::Up)) cursor = (cursor + rows - 1) % rows;
  if (has(ev, MenuEvent::Down)) cursor = (cursor + 1) % rows;
  // Up and Down wrap, but jumps of ten stop at the ends: with 25 rows, Start at 18 gives 28,
  // clamped to 24, and Select at 6 gives 0.
  if (has(ev, MenuEvent::Select)) cursor = cursor >= 10 ? cursor - 10 : 0;
  if (has(ev, MenuEvent::Start)) cursor += 10;
  o.known_cursor = std::min<uint64_t>(cursor, rows - 1);
  o.known_scroll = scroll_to_show(o.known_cursor, o.known_scroll, k);
  if (has(ev, MenuEvent::Accept) && o.known_cursor < k)
    return PauseAction::with_index(Kind::ToggleKnown, static_cast<std::size_t>(o.known_cursor));
  return {};
}

}  // namespace

PauseHotkeys pause_hotkeys(PausePage page, std::span<const HotkeyAction> actions) {
  PauseHotkeys out;
  // While a code or name is typed, no hotkey is reported, so letters can't set one off.
  if (page == PausePage::AddCode) return out;
  for (HotkeyAction a : actions) {
    out.bench |= a == HotkeyAction::Bench;
    out.save_states |= a == HotkeyAction::SaveStates;
    out.frame_step |= a == HotkeyAction::FrameStep;
    out.pause |= a == HotkeyAction::Pause;
  }
  return out;
}

std::string cheat_error_text(const nes::CheatError& error) {
  switch (error.kind) {
    case nes::CheatError::Kind::BadChar: {
      std::string letter;
      append_utf8(letter, error.ch >= 'a' && error.ch <= 'z' ? error.ch - 'a' + 'A' : error.ch);
      return fmt::format("NO {} IN GAME GENIE CODES", letter);
    }
    case nes::CheatError::Kind::BadAddress: return fmt::format("{:04X} IS A REGISTER", error.address);
    case nes::CheatError::Kind::BadForm: break;
  }
  // Reached by BadForm, which breaks out of the switch.
  return "6 OR 8 LETTERS, OR AAAA:VV";
}

// Moves the scroll just far enough to show the cursor. If a page held 8 rows, cursor 9 with scroll
// 0 would give 2.
std::uint64_t scroll_to_show(std::uint64_t cursor, std::uint64_t scroll, std::uint64_t rows) {
  if (cursor < scroll) {
    scroll = cursor;
  } else if (cursor >= scroll + kPauseListRows) {
    scroll = cursor - (kPauseListRows - 1);
  }
  // Applied last, so a shrunken list leaves no blank rows at its end; a list that fits gets scroll
  // 0. A cursor below rows stays visible.
  const uint64_t last = rows > kPauseListRows ? rows - kPauseListRows : 0;
  return std::min(scroll, last);
}

PauseAction handle_pause_page(PauseOverlay& overlay, const PauseInput& input, const SlotPreviews& previews,
                              std::chrono::steady_clock::time_point now) {
  // An expired message is dropped before the page is handled, whichever page is open.
  if (overlay.message && !overlay_message_shows(overlay.message->set_at, now)) overlay.message.reset();
  switch (overlay.page) {
    case PausePage::MainMenu: return main_menu(overlay, input);
    case PausePage::SaveSlot:
    case PausePage::LoadSlot: return slot_page(overlay, input, previews);
    case PausePage::CheatList: return cheat_list(overlay, input);
    case PausePage::AddCode: return add_code(overlay, input);
    case PausePage::KnownCheats: return known_cheats(overlay, input);
  }
  return {};
}

}  // namespace larkspire
