/*
 * Turns the text of a TOML settings file into a Settings record. The text is parsed into a table;
 * from_table starts from the defaults and overwrites a field only when the small readers above it
 * return a value, so a missing key and an unusable one both leave the default. It then limits the
 * numbers, passes the bindings through their own types, and moves the table into the record so
 * that unknown keys survive a save. load_settings adds the handling of the file itself, and
 * sync_after_load turns its result into the starting point for later saves.
 */
#include "settings/settings_read.h"
#include "settings/settings_toml.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/path_names.h"
#include "prefs/files.h"
#include "prefs/toml_read.h"

namespace larkspire {
namespace {

// Both ends are allowed values. A null node, which is what a missing key gives, and a node of
// another type end the same way, so callers need no test of their own. The range is what makes the
// narrowing casts in from_table lossless.
std::optional<std::int64_t> integer_in(const toml::node* n, std::int64_t lo, std::int64_t hi) {
  if (!n || !n->is_integer()) return std::nullopt;
  auto v = n->as_integer()->get();
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<bool> boolean(const toml::node* n) {
  if (!n || !n->is_boolean()) return std::nullopt;
  return n->as_boolean()->get();
}

std::optional<std::string> string(const toml::node* n) {
  if (!n || !n->is_string()) return std::nullopt;
  return n->as_string()->get();
}

// All or nothing: one element that is not a string rejects the whole list, and the setting keeps
// its default. An empty array is a usable value and gives an empty list.
std::optional<std::vector<std::string>> string_list(const toml::node* n) {
  if (!n || !n->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *n->as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string()->get());
  }
  return out;
}

std::optional<std::vector<std::filesystem::path>> path_list(const toml::node* n) {
  auto list = string_list(n);
  if (!list) return std::nullopt;
  return std::vector<std::filesystem::path>(list->begin(), list->end());
}

// As with string_list, a single value that is not a string rejects the whole table rather than
// dropping that entry.
std::optional<std::map<std::string, std::string>> string_table(const toml::node* n) {
  if (!n || !n->is_table()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : *n->as_table()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace(k.str(), v.as_string()->get());
  }
  return out;
}

// A value text, or a one-entry table keyed by the text whose value is an
// empty table or an empty array.
template <class E, std::size_t N>
std::optional<E> enumeration(const toml::node* n, const std::array<std::string_view, N>& texts) {
  if (!n) return std::nullopt;
  std::string_view text;
  if (n->is_string()) {
    text = n->as_string()->get();
  } else if (n->is_table() && n->as_table()->size() == 1) {
    auto entry = n->as_table()->begin();
    const toml::node& v = entry->second;
    bool empty = (v.is_table() && v.as_table()->empty()) || (v.is_array() && v.as_array()->empty());
    // A table whose value holds something is not a plain choice, so it counts as unusable.
    if (!empty) return std::nullopt;
    text = entry->first.str();
  } else {
    return std::nullopt;
  }
  // The position in the texts becomes the enumerator's value, so each text array must stay in the
  // order of its enum, and the enum must count up from 0 without gaps. Reordering one without the
  // other would silently read a different choice.
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

template <class E, std::size_t N>
void read_enum(E& field, const toml::node* n, const std::array<std::string_view, N>& texts) {
  if (auto v = enumeration<E>(n, texts)) field = *v;
}

// The sizes are compared first because std::equal takes its length from the first text and would
// read past a shorter second one. Only A to Z are folded; other bytes must match exactly, whatever
// the locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A number outside 1 to 10 is refused, not pulled to the nearest end: 0 or 11 leaves the default,
// unlike volume, which is limited afterwards.
std::optional<PictureSize> picture(const toml::node* n) {
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  if (auto v = integer_in(n, 0, kU32Max)) {
    if (*v >= 1 && *v <= 10) return PictureSize::fixed(static_cast<std::uint32_t>(*v));
    return std::nullopt;
  }
  if (auto s = string(n); s && equals_ignoring_ascii_case(*s, "largest")) return PictureSize::largest();
  return std::nullopt;
}

std::optional<HotkeyBindings> hotkeys(const toml::node* n) {
  if (!n || !n->is_table()) return std::nullopt;
  const auto& t = *n->as_table();
  // Starting from the defaults lets a table that names only one of the two entries keep the
  // default for the other. An entry of the wrong type still rejects the whole table, including a
  // good one read before it.
  HotkeyBindings out = default_hotkeys();
  if (const auto* keys = t.get("keys")) {
    auto map = string_table(keys);
    if (!map) return std::nullopt;
    out.keys = std::move(*map);
  }
  if (const auto* ff = t.get("fast_forward")) {
    auto s = string(ff);
    if (!s) return std::nullopt;
    out.fast_forward = std::move(*s);
  }
  return out;
}

// Only an array of exactly two integers from 0 to the 32-bit maximum is taken; a negative or
// larger side refuses both. Sides within that range are then limited, so [0, 20000] becomes 1 by
// 16384.
std::optional<WindowSize> window(const toml::node* n) {
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  if (!n || !n->is_array() || n->as_array()->size() != 2) return std::nullopt;
  auto w = integer_in(n->as_array()->get(0), 0, kU32Max);
  auto h = integer_in(n->as_array()->get(1), 0, kU32Max);
  if (!w || !h) return std::nullopt;
  // A size no display can hold would only make the window, and the buffers
  // sized from it, fail or exhaust memory.
  auto side = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, kMaxWindowSide)); };
  return WindowSize{side(*w), side(*h)};
}

// How many tables and arrays deep a value reaches (a plain value: 0). The
// parse bound keeps this below the parse limit, so the recursion is short.
std::size_t nesting(const toml::node& n) {
  // An empty table or array adds no level and measures 0, like a plain value. For [[1]] the inner
  // array measures 1 and the outer one 2.
  std::size_t deepest = 0;
  if (const auto* t = n.as_table())
    for (auto&& [key, v] : *t) deepest = std::max(deepest, 1 + nesting(v));
  else if (const auto* a = n.as_array())
    for (const auto& v : *a) deepest = std::max(deepest, 1 + nesting(v));
  return deepest;
}

// Unknown keys are written back, but not always in the form they were read:
// an array of tables written inline measures deeper than the headers it came
// from. What nests deeper than half the parse limit is left out, so the file
// written always reads back (no setting of ours nests more than two levels).
void drop_deep_entries(toml::table& table) {
  // The added 1 stands for the top-level table around the entry. erase returns the entry after the
  // removed one, so either branch moves on by exactly one.
  for (auto it = table.begin(); it != table.end();)
    it = 1 + nesting(it->second) > trellis::kMaxTomlDepth / 2 ? table.erase(it) : std::next(it);
}

// Takes the table by value because it ends up inside the record. Everything is read through a
// const reference first; a read placed after the move at the end would find nothing.
Settings from_table(toml::table table) {
  Settings s = Settings::defaults();
  const auto& t = table;
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

  if (auto v = picture(t.get("picture"))) s.picture = *v;
  read_enum(s.filter, t.get("filter"), kPictureFilterTexts);
  if (auto v = boolean(t.get("crop_overscan"))) s.crop_overscan = *v;
  read_enum(s.pixel_aspect, t.get("pixel_aspect"), kPixelAspectTexts);
  read_enum(s.ff_limit, t.get("ff_limit"), kFfLimitTexts);
  // The range here is what fits the field, not what the setting allows. A volume of 200 is
  // accepted and limited to 10 further down, while 300 is refused and leaves the default.
  // rewind_seconds and run_ahead work the same way.
  if (auto v = integer_in(t.get("volume"), 0, 255)) s.volume = static_cast<std::uint8_t>(*v);
  if (auto v = path_list(t.get("library_folders"))) s.library_folders = std::move(*v);
  if (auto v = string(t.get("audio_device"))) s.audio_device = std::move(*v);
  read_enum(s.audio, t.get("audio"), kAudioModeTexts);
  read_enum(s.pacing, t.get("pacing"), kPacingTexts);
  if (auto v = integer_in(t.get("autosave_frames"), 0, std::numeric_limits<std::int64_t>::max()))
    s.autosave_frames = static_cast<std::uint64_t>(*v);
  if (auto v = string_table(t.get("keymap"))) s.keymap = std::move(*v);
  if (auto v = string_table(t.get("keymap_p2"))) s.keymap_p2 = std::move(*v);
  if (auto v = hotkeys(t.get("hotkeys"))) s.hotkeys = std::move(*v);
  if (auto v = string_table(t.get("gamepad"))) s.gamepad = std::move(*v);
  if (auto v = string_list(t.get("gamepad_ports"))) s.gamepad_ports = std::move(*v);
  if (auto v = boolean(t.get("zapper"))) s.zapper = *v;
  if (auto v = boolean(t.get("four_score"))) s.four_score = *v;
  if (auto v = integer_in(t.get("rewind_seconds"), 0, kU32Max)) s.rewind_seconds = static_cast<std::uint32_t>(*v);
  if (auto v = integer_in(t.get("run_ahead"), 0, 255)) s.run_ahead = static_cast<std::uint8_t>(*v);
  read_enum(s.resume, t.get("resume"), kResumeModeTexts);
  read_enum(s.library_tab, t.get("library_tab"), kLibraryTabTexts);
  if (auto v = path_list(t.get("favourites"))) s.favourites = std::move(*v);
  if (auto v = window(t.get("window"))) s.window = *v;

  s.volume = std::min<std::uint8_t>(s.volume, 10);
  // Zero would be no interval at all, so the smallest value kept is one frame.
  if (s.autosave_frames == 0) s.autosave_frames = 1;
  s.rewind_seconds = std::min<std::uint32_t>(s.rewind_seconds, 60);
  s.run_ahead = std::min<std::uint8_t>(s.run_ahead, 2);

  using trellis::kButtonList;
  // The bindings go into their own types and back, so the record holds the form these converters
  // write, not the file's spelling. Each player starts from a separate default list, and the two
  // must not be swapped.
  s.keymap = trellis::key_bindings_to_prefs(
      trellis::key_bindings_from_prefs(s.keymap, trellis::KeyBindings::from_pairs(kButtonList, kDefaultKeysP1)));
  s.keymap_p2 = trellis::key_bindings_to_prefs(
      trellis::key_bindings_from_prefs(s.keymap_p2, trellis::KeyBindings::from_pairs(kButtonList, kDefaultKeysP2)));
  s.hotkeys = hotkeys_to_settings(hotkeys_from_settings(s.hotkeys));
  s.gamepad = trellis::pad_bindings_to_prefs(
      trellis::pad_bindings_from_prefs(s.gamepad, trellis::PadBindings::with_defaults(kButtonList)));

  // This comes after all fields are read, so an entry dropped for its depth can no longer affect a
  // setting; it is only missing from what is written back.
  drop_deep_entries(table);
  // An empty table leaves file_table null, so code that needs the table should go through the
  // file_table functions.
  if (!table.empty()) s.file_table = std::make_unique<SettingsFileTable>(SettingsFileTable{std::move(table)});
  return s;
}

}  // namespace

// Fails only when the text as a whole can't be parsed or is over the size limit. A single bad
// value is not an error here.
base::Result<Settings> settings_from_text(std::string_view text) {
  auto table = trellis::parse_toml(text, kMaxSettingsBytes);
  if (!table) return std::unexpected(std::move(table.error()));
  return from_table(std::move(*table));
}

// Changes only the two path lists of the record. The file table keeps the paths as the file spells
// them.
void make_settings_paths_absolute(Settings& settings) {
  for (auto* list : {&settings.library_folders, &settings.favourites})
    for (std::filesystem::path& p : *list)
      if (p.is_relative()) p = base::absolute_path(p);
}

base::Result<Settings> settings_for_run(std::string_view text) {
  base::Result<Settings> settings = settings_from_text(text);
  if (settings) make_settings_paths_absolute(*settings);
  return settings;
}

SettingsFile load_settings(const std::filesystem::path& path) {
  // The result starts out as the answer for a missing file: defaults, nothing kept aside, nothing
  // left in place. The loader is given the last two to fill in, and the settings are replaced only
  // when it returns a record.
  SettingsFile out{Settings::defaults(), false, std::nullopt};
  // The user's file is never lost to the defaults: kept as ".bad" when it
  // could be read, else left as it is and not written over this run.
  if (auto settings =
          trellis::load_shared_file<Settings>(path, kMaxSettingsBytes, settings_for_run, out.kept, out.left_in_place))
    out.settings = std::move(*settings);
  return out;
}

// unsaved is set only when the file was left in place. For a missing file or one kept as ".bad" it
// stays as SettingsSync starts it.
SettingsSync sync_after_load(const SettingsFile& file) {
  SettingsSync sync;
  sync.baseline = file.settings;
  sync.kept = file.kept;
  if (file.left_in_place) sync.unsaved = SettingsUnsaved::KeptAsIs;
  return sync;
}

// Drops the word on whether the file may be written over, so a caller that means to save later
// needs load_settings instead.
Settings parse_settings(const std::filesystem::path& path) { return load_settings(path).settings; }

}  // namespace larkspire
