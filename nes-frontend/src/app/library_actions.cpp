/*
 * Turns one frame of input on the library screen into at most one action and carries it out.
 * update_library refreshes the library, lets library_input change the screen state (tab, FIND
 * text, selection, scroll, hover), then hands the returned action to run_library_action, which
 * starts games, opens other screens or saves settings. Resuming a state goes on from there to
 * resume_newest, once the game runs. The screen keeps its own copies of the tab, favourites and
 * recent games, which sync_library_screen and show_recent fill from the App.
 */
#include "app/library_actions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/std.h>

#include "app/start_game.h"
#include "base/print.h"
#include "library/paths.h"
#include "overlay/mod.h"
#include "session/commands.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"
#include "slots/slots.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

using Clock = std::chrono::steady_clock;
using trellis::LibraryEntry;
using trellis::same_path;

template <class T, class V>
bool has(const std::vector<T>& list, V value) {
  return std::find(list.begin(), list.end(), static_cast<T>(value)) != list.end();
}

// The right and bottom edges are outside, so two rectangles that touch don't both claim a point on
// their common edge.
bool inside(const HitRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool inside(const std::optional<HitRect>& r, float x, float y) { return r && inside(*r, x, y); }

bool same_optional_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  // Two missing paths count as the same, a missing and a present one as different.
  if (!a || !b) return !a && !b;
  return same_path(*a, *b);
}

// The selected game when it can be played.
std::optional<std::filesystem::path> playable(const LibraryScreen& s, const trellis::GameLibrary& library) {
  if (!s.selected) return std::nullopt;
  const LibraryEntry* e = trellis::find_entry_by_path(library.entries, *s.selected);
  if (!e || e->unreadable) return std::nullopt;
  return e->path;
}

// After the visible rows changed: a selection they no longer show moves to
// the console game, else to the first row.
void keep_selection_visible(LibraryScreen& s, const trellis::GameLibrary& library, Clock::time_point now) {
  // Slot 0 belongs to the console game even when there is none, and the rows start at slot 1. With
  // neither on show the selection stays as it was.
  const VisibleRows visible = s.filter_entries(library);
  if (s.selection_visible(visible, library.entries)) return;
  if (visible.console) {
    s.select_row(visible, library.entries, 0, now);
  } else if (!visible.rows.empty()) {
    s.select_row(visible, library.entries, 1, now);
  }
}

// Removes a whole UTF-8 character: continuation bytes have the form 10xxxxxx, so the loop steps
// back over them to the lead byte. An É, stored as C3 89, goes in one press.
void pop_last_char(std::string& text) {
  if (text.empty()) return;
  std::size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  text.erase(i);
}

}  // namespace

// Slots run from 0, the console game, to n, the last row, and fill the grid line by line. With n =
// 10 and 4 columns the last line holds slots 8 to 10: down from 5 gives 9, down from 7 gives 10,
// and down from 8 stays. Without columns the grid counts as one column wide.
std::size_t grid_step(std::size_t cur, std::size_t n, std::size_t columns, int dx, int dy, bool console_present) {
  const std::size_t c = std::max<std::size_t>(columns, 1);
  const std::size_t a = std::min(cur, n);
  std::size_t h = a;
  if (dx < 0) h = a > 0 ? a - 1 : 0;
  if (dx > 0) h = std::min(a + 1, n);
  std::size_t p = h;
  if (dy < 0) {
    p = a >= c ? a - c : h;
  } else if (dy > 0) {
    if (a + c <= n) {
      // No slot lies straight below, but a shorter last line does, so the move lands on its final
      // slot.
      p = a + c;
    } else if (a / c < n / c) {
      p = n;
    }
  }
  // Slot 0 can be entered only when a console game is there; otherwise the selection stays where
  // it was.
  const bool taken = p == 0 ? console_present : p - 1 < n;
  return taken ? p : cur;
}

// The order of the steps decides which input wins when several come in one frame, since the first
// action found returns at once: a tab change, then the star, Escape, play, resume, save states and
// last the mouse buttons and cards. The steps after a return don't run that frame.
LibraryAction library_input(LibraryScreen& s, const trellis::GameLibrary& library, const FrameInput& input,
                            Clock::time_point now) {
  const std::span<const LibraryEntry> entries = library.entries;
  // A message goes when the player acts, once it has been up long enough
  // to be read: not on the key that raised it, nor on one held since.
  const bool acted = !input.keys_pressed.empty() || !input.menu_events.empty() || !input.pad_pressed.empty() ||
                     !input.typed.empty() || input.mouse_clicked || input.wheel != 0;
  if (s.message && acted && now - s.message->shown_at >= kLibraryMessageLife) s.message.reset();
  // One display frame at most: the loop sleeps while nothing moves, and the
  // time before a wheel turn or a hover is no animation time.
  const double dt =
      std::min(s.last_frame > now ? 0.0 : std::chrono::duration<double>(now - s.last_frame).count(), 1.0 / 60);
  s.last_frame = now;

  // An ejection holds while the last played game is the one it was made for, and lapses when
  // another takes its place.
  if (s.ejected && !same_optional_path(*s.ejected, library.last_played_path)) s.ejected.reset();
  if (!same_optional_path(library.last_played_path, s.console_seen)) {
    s.console_seen = library.last_played_path;
    // Dropping the card makes LAST STATE be looked up again, even for the same selection.
    s.card.reset();
  }
  // Happens once, on the first frame with entries. Later frames leave an empty selection alone, so
  // Back can clear it for good.
  if (!s.auto_selected && !entries.empty()) {
    s.auto_selected = true;
    s.select_path(library.last_played_path ? *library.last_played_path : entries.front().path, now);
  }

  // Tabs.
  int d = 0;
  if (has(input.keys_pressed, kLibraryKeyF4))
    d = has(input.keys_held, kLibraryKeyLeftShift) || has(input.keys_held, kLibraryKeyRightShift) ? -1 : 1;
  if (has(input.pad_pressed, kPadLeftShoulder)) d = -1;
  if (has(input.pad_pressed, kPadRightShoulder)) d = 1;
  std::optional<LibraryTab> new_tab;
  if (input.mouse_clicked) {
    // A clicked tab takes precedence over F4 and the shoulder buttons, which are looked at only
    // when no tab was hit.
    for (const TabHit& t : s.tab_hits) {
      if (inside(HitRect{t.x, t.y, t.width, t.height}, input.mouse_x, input.mouse_y)) {
        new_tab = t.tab;
        break;
      }
    }
  }
  // Adding 3 keeps the remainder from going negative: one step back from tab 0 is (0 - 1 + 3) % 3
  // = 2.
  if (!new_tab && d != 0) new_tab = static_cast<LibraryTab>((static_cast<int>(s.tab) + d + 3) % 3);
  if (new_tab && *new_tab != s.tab) {
    s.tab = *new_tab;
    s.scroll = 0;
    s.scroll_target = 0;
    s.selection_changed = true;
    keep_selection_visible(s, library, now);
    // The screen has already switched; the action is there so that run_library_action stores the
    // tab in the settings.
    LibraryAction a;
    a.kind = LibraryActionKind::SetTab;
    a.tab = *new_tab;
    return a;
  }

  // Star.
  if ((has(input.keys_pressed, kLibraryKeyF5) || has(input.pad_pressed, kPadNorth)) && s.selected &&
      trellis::find_entry_by_path(entries, *s.selected))
    return LibraryAction::with_path(LibraryActionKind::ToggleFavourite, *s.selected);

  // FIND text.
  const std::string before = s.find;
  std::string typed;
  push_text_chars(typed, input.typed);
  // Outside FIND, a character that arrives together with one of these menu events is taken as the
  // button and not as text.
  const bool menu_button = input.has(MenuEvent::Accept) || input.has(MenuEvent::Back) || input.has(MenuEvent::Select) ||
                           input.has(MenuEvent::Start);
  // The focus changes before the text is handled, so characters from the same frame go by the new
  // focus.
  if (has(input.keys_pressed, kLibraryKeyTab)) s.find_focused = !s.find_focused;
  if (s.find_focused) {
    s.find += typed;
  } else if (!typed.empty() && !menu_button) {
    // Typing opens FIND by itself. A lone slash opens it without becoming part of the text.
    s.find_focused = true;
    if (typed != "/") s.find += typed;
  }
  if (s.find_focused && has(input.keys_repeated, kLibraryKeyBackspace)) pop_last_char(s.find);
  if (has(input.keys_pressed, kLibraryKeyEscape)) {
    // The first Escape clears the text and leaves FIND; with the text already empty it quits.
    if (s.find.empty()) return LibraryAction{LibraryActionKind::Quit, {}, {}};
    s.find.clear();
    s.find_focused = false;
  }
  if (s.find != before) {
    // Only the target moves, so the list glides to the top, whereas a tab change sets both values
    // and jumps.
    s.scroll_target = 0;
    keep_selection_visible(s, library, now);
  }

  // Moving the selection; the frame's last direction decides.
  int dx = 0, dy = 0;
  std::size_t steps = 0;
  for (MenuEvent e : input.menu_events) {
    switch (e) {
      case MenuEvent::Up: dx = 0, dy = -1, steps = 1; break;
      case MenuEvent::Down: dx = 0, dy = 1, steps = 1; break;
      case MenuEvent::Left: dx = -1, dy = 0, steps = 1; break;
      case MenuEvent::Right: dx = 1, dy = 0, steps = 1; break;
      case MenuEvent::Select:
        // Moves up a page as single steps through grid_step, which stay put once the top line is
        // reached. A page of 0 rows still moves one.
        if (!s.find_focused) dx = 0, dy = -1, steps = static_cast<std::size_t>(std::max<uint64_t>(s.rows_per_page, 1));
        break;
      default: break;
    }
  }
  if (steps > 0) {
    const VisibleRows visible = s.filter_entries(library);
    const std::optional<std::size_t> slot = s.selected_slot(visible, entries);
    // With nothing visible selected, the first direction only picks a starting place: the console
    // game, or the first row when there is none.
    if (!slot) {
      s.select_row(visible, entries, !visible.console && !visible.rows.empty() ? 1 : 0, now);
    } else {
      std::size_t cur = *slot;
      for (std::size_t i = 0; i < steps; ++i)
        cur = grid_step(cur, visible.rows.size(), static_cast<std::size_t>(s.columns), dx, dy,
                        visible.console.has_value());
      s.select_row(visible, entries, cur, now);
    }
  }

  // Wheel and scroll animation.
  if (input.wheel != 0)
    s.scroll_target = std::clamp(s.scroll_target - 60 * std::clamp(input.wheel, -3.0f, 3.0f), 0.0f, s.max_scroll);
  // The easing below covers a share of what is left and would approach the target without end, so
  // the last half unit is jumped.
  if (std::abs(s.scroll_target - s.scroll) < 0.5f) {
    s.scroll = s.scroll_target;
  } else {
    // A frame of 1/60 s covers 0.0167 / 0.09, about 18.5 percent, of the remaining way.
    s.scroll += (s.scroll_target - s.scroll) * static_cast<float>(std::min(dt / 0.09, 1.0));
  }

  // Hover lift.
  const CardHit* hovered = nullptr;
  for (const CardHit& h : s.hits) {
    if (inside(HitRect{h.x, h.y, h.width, h.height}, input.mouse_x, input.mouse_y)) {
      hovered = &h;
      break;
    }
  }
  // A card that is still sinking keeps its present height and rises again from there.
  if (hovered) s.lift.try_emplace(hovered->path, 0.0f);
  // A full lift takes 0.12 s, so a frame of 1/60 s adds about 0.14 and the card is up after 8 such
  // frames.
  const float step = static_cast<float>(dt / 0.12);
  for (auto it = s.lift.begin(); it != s.lift.end();) {
    const bool hot = hovered && same_path(it->first, hovered->path);
    it->second = hot ? std::min(it->second + step, 1.0f) : std::max(it->second - step, 0.0f);
    // Cards back at rest leave the map, so it holds just the hovered card and those still sinking.
    if (!hot && it->second == 0) {
      it = s.lift.erase(it);
    } else {
      ++it;
    }
  }

  // LAST STATE, once the selection has rested.
  if (s.selected && (!s.card || !same_path(s.card->path, *s.selected)) && now - s.selected_at >= s.card_delay)
    if (const LibraryEntry* e = trellis::find_entry_by_path(entries, *s.selected))
      s.refresh_last_state(*s.selected, entry_crc(*e));

  // Looked up after the selection has moved, so a direction and Accept in one frame play the newly
  // selected game.
  const std::optional<std::filesystem::path> p = playable(s, library);
  // Accept is ignored while FIND has the focus; Confirm and Enter start the game even then.
  if ((input.has(MenuEvent::Accept) && !s.find_focused) || input.has(MenuEvent::Confirm) ||
      has(input.keys_pressed, kLibraryKeyEnter)) {
    if (p) return LibraryAction::with_path(LibraryActionKind::Play, *p);
    // In an empty library the same keys lead to filling it: the settings when there is no folder
    // yet, else the first folder.
    if (entries.empty()) {
      if (library.folders.empty()) return LibraryAction{LibraryActionKind::OpenSettings, {}, {}};
      return LibraryAction::with_path(LibraryActionKind::OpenFolder, library.folders.front());
    }
  }

  if (input.has(MenuEvent::Back) && !s.find_focused) {
    s.selected.reset();
    s.card.reset();
    s.ejected = library.last_played_path;
  }

  if (has(input.keys_pressed, kLibraryKeyF3) && p) {
    // F3 doesn't wait for the selection to rest, but reads the state now if the card is another
    // game's. The entry is found again because p came from the same list.
    if (!s.card || !same_path(s.card->path, *p))
      s.refresh_last_state(*p, entry_crc(*trellis::find_entry_by_path(entries, *p)));
    if (s.card && same_path(s.card->path, *p) && s.card->has_state)
      return LibraryAction::with_path(LibraryActionKind::ResumeState, *p);
  }

  // Uses the selection itself and not p, so the save states of an unreadable game can be opened
  // too.
  if (has(input.keys_pressed, kLibraryKeyF2) && s.selected)
    return LibraryAction::with_path(LibraryActionKind::SaveStates, *s.selected);

  if (input.mouse_clicked) {
    const float x = input.mouse_x, y = input.mouse_y;
    // The rectangles are tried in turn and the first one hit takes the click, buttons before
    // cards.
    if (inside(s.find_rect, x, y)) {
      s.find_focused = true;
    } else if (inside(s.play_rect, x, y)) {
      if (p) return LibraryAction::with_path(LibraryActionKind::Play, *p);
    } else if (inside(s.resume_rect, x, y)) {
      if (p) return LibraryAction::with_path(LibraryActionKind::ResumeState, *p);
    } else if (inside(s.open_rect, x, y)) {
      if (!library.folders.empty())
        return LibraryAction::with_path(LibraryActionKind::OpenFolder, library.folders.front());
    } else if (inside(s.settings_rect, x, y)) {
      return LibraryAction{LibraryActionKind::OpenSettings, {}, {}};
    } else if (hovered) {
      // The first click on a card selects it, and a click on the card already selected plays it if
      // its file is readable.
      if (!s.selected || !same_path(*s.selected, hovered->path)) {
        s.select_path(hovered->path, now);
      } else if (const LibraryEntry* e = trellis::find_entry_by_path(entries, hovered->path); e && !e->unreadable) {
        return LibraryAction::with_path(LibraryActionKind::Play, e->path);
      }
    }
  }
  return {};
}

// The text is printed before it is moved into the message, which leaves it unusable here.
void tell_library(App& app, std::string text, Clock::time_point now) {
  base::print("{}\n", text);
  app.library_screen.message = LibraryMessage{std::move(text), now};
}

std::string resume_failure(uint8_t slot, const trellis::SlotError& error) {
  const std::string reason = error.display();
  if (trellis::kept_beside_rom(reason)) return kept_file_line(fmt::format("SLOT {}", slot), reason, "STARTED FRESH");
  std::string line = fmt::format("SLOT {} {}: STARTED FRESH", slot, reason_words(reason));
  // Whole on the picture, or the slot named without its reason.
  if (shorten_text(line) != line) line = fmt::format("SLOT {} NOT LOADED: STARTED FRESH", slot);
  return line;
}

// Needs a running session, which the caller checks. `shown` is the slot the library displayed; it
// matters only when the game has no state of its own to load, to name the slot that let the player
// down.
void resume_newest(App& app, std::optional<uint8_t> shown) {
  Session& session = *app.session;
  // Another game's state in a slot is never this game's newest.
  if (const trellis::SlotInfo* newest = newest_own_slot(session.slot_list, session.nes.crc)) {
    const uint8_t slot = newest->slot;
    // Set before the load, so the slot stays the current one even if loading fails.
    app.current_slot = slot;
    if (auto loaded = apply_loaded_state(session, slot); loaded) {
      base::print("resumed slot {}\n", slot);
      set_toast(session, fmt::format("RESUMED SLOT {}", slot));
    } else {
      // The game runs from power-on: the picture says so, and why.
      report_load_failure(session, slot, loaded.error());
      set_toast(session, resume_failure(slot, loaded.error()), ToastKind::Failure);
    }
    return;
  }
  // Slots count from 1 and index the list at slot - 1, so 0 or a number past the end must stop
  // here.
  if (!shown || *shown < 1 || *shown > session.slot_list.size()) {
    set_toast_str(session, "NO SAVE STATE: STARTED FRESH", ToastKind::Failure);
    return;
  }
  // The state shown has gone, or is no longer one this game can load.
  const uint8_t slot = *shown;
  app.current_slot = slot;
  const std::optional<trellis::SlotInfo>& now_there = session.slot_list[slot - 1];
  // Stays "empty" when the slot holds nothing. A recorded problem is reported as it stands,
  // without trying to load.
  trellis::SlotError why = trellis::SlotError::empty();
  if (now_there && now_there->problem) {
    why = trellis::SlotError::io(*now_there->problem);
  } else if (now_there) {
    // Another game's or another version's: the load says which.
    if (auto loaded = apply_loaded_state(session, slot); !loaded) {
      why = std::move(loaded.error());
    } else {
      base::print("resumed slot {}\n", slot);
      set_toast(session, fmt::format("RESUMED SLOT {}", slot));
      return;
    }
  }
  report_load_failure(session, slot, why);
  set_toast(session, resume_failure(slot, why), ToastKind::Failure);
}

void run_library_action(App& app, const LibraryAction& action, Clock::time_point now) {
  // What the player does next replaces what the last action came to.
  if (action.kind != LibraryActionKind::None) app.library_screen.message.reset();
  // A game that can't be started says why here, where it was asked for.
  const auto start = [&](bool resume) {
    // The full error goes to stderr and a short form to the library. The old message was cleared
    // above, so this one remains.
    base::Result<void> started = start_game(app, action.path, resume);
    if (started) return true;
    base::print(stderr, "cannot start {}: {}\n", action.path.string(), started.error().full());
    tell_library(app, start_failure(started.error()), now);
    return false;
  };
  switch (action.kind) {
    case LibraryActionKind::None: break;
    case LibraryActionKind::Play: start(true); break;
    case LibraryActionKind::ResumeState: {
      // The state LAST STATE showed, which may have changed since.
      std::optional<uint8_t> shown;
      // The slot is copied before the game starts, and only from a card that belongs to this very
      // game, since the card may show another selection.
      if (const std::optional<LibraryCard>& card = app.library_screen.card;
          card && card->has_state && same_path(card->path, action.path))
        shown = card->slot;
      // Starts without resuming, because resume_newest picks and loads the state itself.
      if (!start(false) || !app.session) break;
      resume_newest(app, shown);
      break;
    }
    case LibraryActionKind::SaveStates: open_save_states(app, Screen::Library, action.path); break;
    case LibraryActionKind::OpenFolder: open_folder(action.path); break;
    case LibraryActionKind::OpenSettings:
      open_settings(app, Screen::Library);
      // The library's folders are added on the System page.
      if (app.settings_screen.page != 1) app.settings_screen.turn_to(1);
      break;
    case LibraryActionKind::ToggleFavourite: {
      std::vector<std::filesystem::path>& favs = app.settings.favourites;
      // Compares with same_path, as the selection does, so a favourite is found under an
      // equivalent path. A new one goes to the end of the list.
      const auto at = std::find_if(favs.begin(), favs.end(),
                                   [&](const std::filesystem::path& f) { return same_path(f, action.path); });
      if (at != favs.end()) {
        favs.erase(at);
      } else {
        favs.push_back(action.path);
      }
      save_app_settings(app);
      break;
    }
    case LibraryActionKind::SetTab:
      app.settings.library_tab = action.tab;
      save_app_settings(app);
      break;
    case LibraryActionKind::Quit: app.quit = true; break;
  }
}

// The library is brought up to date first, so the input is judged against the current entries.
void update_library(App& app, const FrameInput& input, Clock::time_point now) {
  app.library.update();
  const LibraryAction action = library_input(app.library_screen, app.library, input, now);
  run_library_action(app, action, now);
}

void sync_library_screen(App& app) {
  LibraryScreen& s = app.library_screen;
  // The scroll goes back to the top only if the tab differs, so returning to the same tab keeps
  // its place.
  if (s.tab != app.settings.library_tab) {
    s.tab = app.settings.library_tab;
    s.scroll = 0;
    s.scroll_target = 0;
    s.selection_changed = true;
  }
  s.favourites = app.settings.favourites;
  show_recent(s, app.recent);
}

void show_recent(LibraryScreen& screen, const std::vector<Played>& recent) {
  screen.recent = played_paths(recent);
  // Cleared before refilling so that the ids stay in step with the paths: the entry at an index
  // belongs to the path at the same index.
  screen.recent_files.clear();
  for (const std::filesystem::path& p : screen.recent) screen.recent_files.push_back(trellis::file_id(p));
}

}  // namespace larkspire
