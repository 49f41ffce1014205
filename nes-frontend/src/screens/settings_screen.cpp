/*
 * Turns the settings pages into lists of rows and carries out what the keyboard or mouse does to a
 * row. The row list is not stored: settings_page_rows builds it anew from the page and the library
 * folders, and a page's cursor is an index into that list. For an option row, option_labels,
 * option_value_index and apply_option must agree on the order of positions, since step_option
 * reads a position from one and hands it to the other. A click finds its area in the hits left by
 * the drawing, moves the cursor there, then activates the row or applies the option. Settings are
 * edited in place, and the result tells the caller whether they changed.
 */
#include "screens/settings_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/path_names.h"
#include "library/paths.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

using Kind = SettingsRowKind;

// Page 0's buttons in the order their keycap pairs are listed.
constexpr std::array<std::uint16_t, 8> kPageZeroButtons{0x02, 0x01, 0x10, 0x20, 0x40, 0x80, 0x08, 0x04};
// Hotkey actions with a row, in row order (dump_io has none).
constexpr std::array<HotkeyAction, 10> kHotkeyRows{
    HotkeyAction::Pause,  HotkeyAction::FrameStep, HotkeyAction::Screenshot, HotkeyAction::SaveStates,
    HotkeyAction::Rewind, HotkeyAction::SaveState, HotkeyAction::LoadState,  HotkeyAction::SaveNow,
    HotkeyAction::Reset,  HotkeyAction::Bench,
};

template <typename T>
std::uint64_t index_of(T v) {
  // Uses the enumerator's number as the option's position, so such an enum has to stay numbered in
  // the order of its labels.
  return static_cast<std::uint64_t>(v);
}

// The option position p of a list of n values counted from the front,
// everything past the end taking the last value.
template <typename T>
T pick(std::uint64_t p, std::initializer_list<T> values) {
  // Position 7 in a list of three takes index 2. The list must not be empty, or size() - 1 would
  // wrap around.
  const std::size_t i = std::min<std::uint64_t>(p, values.size() - 1);
  return *(values.begin() + i);
}

}  // namespace

bool same_row(const SettingsRow& a, const SettingsRow& b) {
  if (a.kind != b.kind) return false;
  // Only folders and keycaps can fill several rows of a page; any other kind appears at most once,
  // so the kind alone settles it.
  if (a.kind == Kind::LibraryFolder) return a.folder == b.folder;
  if (a.kind == Kind::Binding) return same_keycap({a.column, a.action, a.bit}, {b.column, b.action, b.bit});
  return true;
}

bool same_keycap(const KeycapId& a, const KeycapId& b) {
  if (a.column != b.column) return false;
  switch (a.column) {
    case kColumnKey:
    case kColumnPad: return a.bit == b.bit;
    case kColumnHotkey: return a.action == b.action;
    // Fast-forward has a single keycap, so the column is enough. Two idle identities
    // (kNotCapturing) compare equal here too.
    default: return true;
  }
}

// The order here is the cursor's order, so moving a row changes what a cursor index means. A page
// above 1 gets the last list, in step with the cursors' clamp to entry 2.
std::vector<SettingsRow> settings_page_rows(std::uint64_t page, const std::vector<std::filesystem::path>& folders) {
  std::vector<SettingsRow> rows;
  if (page == 0) {
    rows.push_back(SettingsRow::of(Kind::Player));
    // Key and pad rows alternate: the first button takes indices 1 and 2, the eighth 15 and 16,
    // and fast-forward follows at 17.
    for (std::uint16_t bit : kPageZeroButtons) {
      rows.push_back(SettingsRow::binding(kColumnKey, 0, bit));
      rows.push_back(SettingsRow::binding(kColumnPad, 0, bit));
    }
    rows.push_back(SettingsRow::binding(kColumnFastForward, 0, 0));
    for (HotkeyAction a : kHotkeyRows)
      rows.push_back(SettingsRow::binding(kColumnHotkey, static_cast<std::uint8_t>(a), 0));
    for (Kind k : {Kind::PictureSize, Kind::Filter, Kind::Overscan, Kind::PixelShape, Kind::Volume})
      rows.push_back(SettingsRow::of(k));
  } else if (page == 1) {
    // Folders come first, so adding or removing one shifts the rows below it; commit_folder_entry
    // and remove_folder adjust the cursor for that.
    for (std::uint64_t i = 0; i < folders.size(); ++i) rows.push_back(SettingsRow::library_folder(i));
    for (Kind k :
         {Kind::AddFolder, Kind::AudioDevice, Kind::Audio, Kind::Pacing, Kind::FastForwardLimit, Kind::RunAhead})
      rows.push_back(SettingsRow::of(k));
  } else {
    for (Kind k :
         {Kind::ControllerPort2, Kind::FourScore, Kind::Autosave, Kind::OpenFolder, Kind::Rewind, Kind::Resume})
      rows.push_back(SettingsRow::of(k));
  }
  return rows;
}

// An empty list marks a row without options, which step_option takes as nothing to step.
std::vector<std::string> option_labels(SettingsRowKind kind, const SettingsContext& ctx) {
  switch (kind) {
    case Kind::Player: return {"Player 1", "Player 2"};
    case Kind::PictureSize: return {"1×", "2×", "3×", "4×", "Largest that fits"};
    case Kind::Filter: return {"None", "Scanlines", "Frame blend", "NTSC TV"};
    case Kind::Overscan: return {"All 240 lines", "Hide 8 top and bottom"};
    case Kind::PixelShape: return {"Square", "8:7 like a TV"};
    case Kind::FastForwardLimit: return {"2×", "4×", "No limit"};
    case Kind::AudioDevice: {
      std::vector<std::string> labels{"Default"};
      labels.insert(labels.end(), ctx.audio_devices.begin(), ctx.audio_devices.end());
      const auto& dev = ctx.settings.audio_device;
      // A configured device that is not connected still gets a label, so the current choice has a
      // position. With two devices the labels are Default, the two names, and the missing one at
      // position 3.
      if (dev && std::find(ctx.audio_devices.begin(), ctx.audio_devices.end(), *dev) == ctx.audio_devices.end())
        labels.push_back(fmt::format("{} (not found)", *dev));
      return labels;
    }
    case Kind::Audio: return {"On", "Muted", "Off"};
    case Kind::Pacing: return {"Audio-clocked", "Wall clock"};
    case Kind::Autosave: return {"Every second", "Every 5 s", "Every 10 s"};
    case Kind::Rewind: return {"Off", "5 s", "10 s", "30 s"};
    case Kind::ControllerPort2: return {"Controller", "Zapper (mouse)"};
    case Kind::FourScore: return {"Off", "On"};
    case Kind::RunAhead: return {"Off", "1 frame", "2 frames"};
    case Kind::Resume: return {"Ask", "Always", "Off"};
    default: return {};
  }
}

// No value means that the row has no options or that the setting matches none of them, such as a
// rewind of 20 seconds.
std::optional<std::uint64_t> option_value_index(SettingsRowKind kind, std::uint64_t player,
                                                const SettingsContext& ctx) {
  const Settings& s = ctx.settings;
  switch (kind) {
    case Kind::Player: return player;
    case Kind::PictureSize:
      if (s.picture.kind == PictureSize::Kind::Largest) return 4;
      if (s.picture.scale >= 1 && s.picture.scale <= 4) return s.picture.scale - 1;
      return std::nullopt;
    case Kind::Filter: return index_of(s.filter);
    case Kind::Overscan: return s.crop_overscan ? 1 : 0;
    case Kind::PixelShape: return index_of(s.pixel_aspect);
    case Kind::FastForwardLimit: return index_of(s.ff_limit);
    case Kind::AudioDevice: {
      if (!s.audio_device) return 0;
      const auto it = std::find(ctx.audio_devices.begin(), ctx.audio_devices.end(), *s.audio_device);
      // A configured device that is gone is the extra last label.
      return static_cast<std::uint64_t>(it - ctx.audio_devices.begin()) + 1;
    }
    case Kind::Audio: return index_of(s.audio);
    case Kind::Pacing: return index_of(s.pacing);
    case Kind::Autosave:
      switch (s.autosave_frames) {
        case 60: return 0;
        case 300: return 1;
        case 600: return 2;
        default: return std::nullopt;
      }
    case Kind::Rewind:
      switch (s.rewind_seconds) {
        case 0: return 0;
        case 5: return 1;
        case 10: return 2;
        case 30: return 3;
        default: return std::nullopt;
      }
    case Kind::ControllerPort2: return s.zapper ? 1 : 0;
    case Kind::FourScore: return s.four_score ? 1 : 0;
    // A larger stored value counts as the last option, "2 frames".
    case Kind::RunAhead: return std::min<std::uint64_t>(s.run_ahead, 2);
    case Kind::Resume: return index_of(s.resume);
    default: return std::nullopt;
  }
}

SettingsScreen SettingsScreen::create() {
  SettingsScreen s;
  s.controller = trellis::parse_drawing(trellis::builtin_drawing_text(trellis::BuiltinDrawing::Controller));
  return s;
}

std::optional<SettingsRow> SettingsScreen::current_row(const std::vector<std::filesystem::path>& folders) const {
  const std::vector<SettingsRow> rows = settings_page_rows(page, folders);
  if (rows.empty()) return std::nullopt;
  // A cursor past the end reads as the last row, but the stored cursor is left as it is.
  return rows[std::min<std::uint64_t>(cursors[std::min<std::uint64_t>(page, 2)], rows.size() - 1)];
}

bool SettingsScreen::apply_option(SettingsRowKind kind, std::uint64_t p, SettingsContext& ctx) {
  Settings& s = ctx.settings;
  // The player is the screen's own state, not a setting, so no change is reported. A KeycapId does
  // not say whose key it is, so a flash left running would carry over to the other player's
  // keycap.
  if (kind == Kind::Player) {
    player = p == 0 ? 0 : 1;
    flashes.clear();
    return false;
  }
  // Copied before the edit so that choosing the option already in force reports no change.
  const Settings before = s.clone();
  switch (kind) {
    case Kind::PictureSize:
      // Positions 0 to 3 are scales 1 to 4, so position 2 gives 3×; position 4 is the largest that
      // fits.
      s.picture = p >= 4 ? PictureSize::largest() : PictureSize::fixed(static_cast<std::uint32_t>(p + 1));
      break;
    case Kind::Filter:
      s.filter =
          pick(p, {PictureFilter::None, PictureFilter::Scanlines, PictureFilter::FrameBlend, PictureFilter::Ntsc});
      break;
    case Kind::Overscan: s.crop_overscan = p >= 1; break;
    case Kind::PixelShape: s.pixel_aspect = p == 0 ? PixelAspect::Square : PixelAspect::EightBySeven; break;
    case Kind::FastForwardLimit: s.ff_limit = pick(p, {FfLimit::X2, FfLimit::X4, FfLimit::Unlimited}); break;
    case Kind::AudioDevice:
      if (p == 0)
        s.audio_device.reset();
      else if (p <= ctx.audio_devices.size())
        s.audio_device = ctx.audio_devices[p - 1];
      break;
    case Kind::Audio: s.audio = pick(p, {AudioMode::On, AudioMode::Muted, AudioMode::Off}); break;
    case Kind::Pacing: s.pacing = p == 0 ? Pacing::AudioClocked : Pacing::WallClock; break;
    case Kind::Autosave: s.autosave_frames = pick<std::uint64_t>(p, {60, 300, 600}); break;
    case Kind::Rewind: s.rewind_seconds = pick<std::uint32_t>(p, {0, 5, 10, 30}); break;
    case Kind::ControllerPort2: s.zapper = p >= 1; break;
    case Kind::FourScore: s.four_score = p >= 1; break;
    case Kind::RunAhead: s.run_ahead = static_cast<std::uint8_t>(std::min<std::uint64_t>(p, 2)); break;
    case Kind::Resume: s.resume = pick(p, {ResumeMode::Ask, ResumeMode::Always, ResumeMode::Off}); break;
    default: return false;
  }
  return !(s == before);
}

bool SettingsScreen::step_option(SettingsRowKind kind, std::int32_t delta, bool wrap, SettingsContext& ctx) {
  const std::uint64_t n = option_labels(kind, ctx).size();
  if (n == 0) return false;
  const std::optional<std::uint64_t> cur = option_value_index(kind, player, ctx);
  std::uint64_t p = 0;
  if (!cur) {
    // From a value outside the options, a step left starts at the last one and any other step at
    // the first.
    p = delta < 0 ? n - 1 : 0;
  } else if (wrap) {
    // Wrapping goes one option forward whatever delta is; from the last of four, (3 + 1) % 4 gives
    // 0.
    p = (*cur + 1) % n;
  } else {
    // Signed arithmetic lets a step left from position 0 become -1 and clamp back to 0 instead of
    // turning into a huge index.
    const std::int64_t moved = static_cast<std::int64_t>(*cur) + delta;
    p = static_cast<std::uint64_t>(std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(n - 1)));
  }
  return apply_option(kind, p, ctx);
}

SettingsOutcome SettingsScreen::activate_row(const SettingsRow& row, SettingsContext& ctx) {
  switch (row.kind) {
    // Only marks the keycap as waiting for input, which makes capturing() true; the bindings are
    // not touched here.
    case Kind::Binding: capture = {row.column, row.action, row.bit}; return SettingsOutcome::unchanged();
    case Kind::Volume:
    case Kind::LibraryFolder: return SettingsOutcome::unchanged();
    case Kind::AddFolder:
      // An empty string, unlike no value, means that path entry is open. The row is kept because
      // commit_folder_entry accepts a path only for AddFolder.
      typed_path = std::string();
      edited_row = row;
      return SettingsOutcome::unchanged();
    case Kind::OpenFolder:
      // The game's folder comes first, then the first library folder; with neither, nothing
      // happens.
      if (game_folder) return {SettingsOutcome::Kind::OpenFolder, *game_folder};
      if (!ctx.settings.library_folders.empty())
        return {SettingsOutcome::Kind::OpenFolder, ctx.settings.library_folders.front()};
      return SettingsOutcome::unchanged();
    default: return SettingsOutcome::changed(step_option(row.kind, 1, true, ctx));
  }
}

void SettingsScreen::select_row(const std::vector<std::filesystem::path>& folders, const SettingsRow& row) {
  const std::vector<SettingsRow> rows = settings_page_rows(page, folders);
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const SettingsRow& r) { return same_row(r, row); });
  if (it == rows.end()) return;
  const std::uint64_t i = static_cast<std::uint64_t>(it - rows.begin());
  std::uint64_t& cursor = cursors[std::min<std::uint64_t>(page, 2)];
  // cursor_moved is raised only by a real move, so selecting the current row again leaves it
  // alone. A row not on this page has already returned above.
  if (i != cursor) {
    cursor = i;
    cursor_moved = true;
  }
}

void SettingsScreen::turn_to(std::uint64_t new_page) {
  page = new_page;
  capture = {};
  typed_path.reset();
  scroll = {0, 0};
  // These areas belong to the old page's rows; a click arriving before the next drawing must not
  // act on them.
  hits.clear();
}

bool step_volume(Settings& settings, std::int32_t delta) {
  // Clamped as a signed value before narrowing to a byte, so 0 less 1 stays 0 rather than becoming
  // 255.
  const std::uint8_t v = static_cast<std::uint8_t>(std::clamp<std::int32_t>(settings.volume + delta, 0, 10));
  if (v == settings.volume) return false;
  settings.volume = v;
  return true;
}

bool SettingsScreen::click_volume(float x, const HitRect& bar, Settings& settings) {
  // A bar at x 100 and 200 wide, clicked at 170, gives 3.5, which rounds to 4.
  const double f = 10.0 * (static_cast<double>(x) - bar.x) / bar.width;
  // A bar of no width clicked at its own x divides zero by zero. Clamping would let that NaN
  // through, and converting it to an integer is undefined, so it counts as 0.
  const double r = std::isnan(f) ? 0.0 : std::clamp(std::round(f), 0.0, 10.0);
  const std::uint8_t v = static_cast<std::uint8_t>(r);
  if (v == settings.volume) return false;
  settings.volume = v;
  return true;
}

SettingsOutcome SettingsScreen::click(float x, float y, SettingsContext& ctx) {
  for (std::uint64_t k = 0; k < tab_rects.size(); ++k) {
    if (!within_rect(tab_rects[k], x, y)) continue;
    // A click on the open page's tab keeps its scroll position and any capture.
    if (k != page) turn_to(k);
    return SettingsOutcome::unchanged();
  }
  // Searched from the back, so where areas overlap the one added last wins.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    // The column is checked before it indexes the two column rectangles. The point must also lie
    // inside the column, so a part of a row scrolled out of it takes no click.
    if (!within_rect(it->rect, x, y) || it->column > 1 || !within_rect(column_rects[it->column], x, y)) continue;
    const SettingsHit hit = *it;  // the operations below may rebuild `hits`
    // Done before the action, while the row's folder index still matches the list.
    select_row(ctx.settings.library_folders, hit.row);
    switch (hit.action) {
      case SettingsHitAction::Activate: return activate_row(hit.row, ctx);
      case SettingsHitAction::ChooseOption:
        return SettingsOutcome::changed(apply_option(hit.row.kind, hit.position, ctx));
      case SettingsHitAction::VolumeBar: return SettingsOutcome::changed(click_volume(x, hit.rect, ctx.settings));
      case SettingsHitAction::RemoveFolder:
        // The kind is tested first because other rows carry folder index 0, which would remove the
        // first folder.
        return SettingsOutcome::changed(hit.row.kind == Kind::LibraryFolder &&
                                        remove_folder(hit.row.folder, ctx.settings));
    }
  }
  return SettingsOutcome::unchanged();
}

bool SettingsScreen::remove_folder(std::uint64_t index, Settings& settings) {
  auto& folders = settings.library_folders;
  if (index >= folders.size()) return false;
  folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(index));
  const std::uint64_t n = settings_page_rows(page, folders).size();
  std::uint64_t& cursor = cursors[std::min<std::uint64_t>(page, 2)];
  // With three folders the page has nine rows; a cursor on the last, 8, becomes 7 once one is
  // removed.
  cursor = n == 0 ? 0 : std::min(cursor, n - 1);
  return true;
}

bool SettingsScreen::commit_folder_entry(std::vector<std::filesystem::path>& folders) {
  if (!typed_path) return false;
  const std::string typed = std::move(*typed_path);
  // The entry closes even when the path is then rejected.
  typed_path.reset();
  // A path pasted in quotes is taken without them.
  std::string_view text = trellis::trim_white(typed);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // Trimmed again because spaces inside the quotes only reach the ends once the quotes are gone.
  text = trellis::trim_white(text);
  if (text.empty() || edited_row.kind != Kind::AddFolder) return false;
  // Kept absolute: a relative folder would name another place whenever the
  // program is started from elsewhere.
  const std::filesystem::path path = base::absolute_path(std::string(text));
  // Compared in absolute form, so a relative spelling of a listed folder can be recognised as a
  // duplicate.
  if (std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return trellis::same_path(f, path); }))
    return false;
  folders.push_back(path);
  const std::vector<SettingsRow> rows = settings_page_rows(page, folders);
  const auto it =
      std::find_if(rows.begin(), rows.end(), [](const SettingsRow& r) { return r.kind == Kind::AddFolder; });
  // The new folder pushed the AddFolder row down, from index 2 to 3 with two folders before, so
  // the cursor follows it.
  if (it != rows.end()) cursors[std::min<std::uint64_t>(page, 2)] = static_cast<std::uint64_t>(it - rows.begin());
  return true;
}

}  // namespace larkspire
