#include "settings/settings.h"
#include "settings/settings_toml.h"

#include <fmt/core.h>

#include <cstdio>
#include <limits>
#include <system_error>

#include "prefs/folders.h"
#include "prefs/toml_writer.h"
#include "prefs/write_atomic.h"

namespace larkspire {
namespace {

template <class E, std::size_t N>
std::string_view text_of(E v, const std::array<std::string_view, N>& texts) {
  auto i = static_cast<std::size_t>(v);
  return i < N ? texts[i] : texts[0];
}

// Paths TOML cannot hold (not UTF-8) are left out; save_settings names them.
toml::array path_array(const std::vector<std::filesystem::path>& paths) {
  toml::array out;
  for (const auto& p : paths)
    if (trellis::is_valid_utf8(p.native())) out.push_back(p.native());
  return out;
}

toml::table string_table(const std::map<std::string, std::string>& map) {
  toml::table out;
  for (const auto& [k, v] : map) out.insert_or_assign(k, v);
  return out;
}

toml::array string_array(const std::vector<std::string>& list) {
  toml::array out;
  for (const auto& s : list) out.push_back(s);
  return out;
}

// Puts the record's values into the working table, each in its file form.
base::Result<void> insert_values(toml::table& t, const Settings& s) {
  if (s.picture.kind == PictureSize::Kind::Largest)
    t.insert_or_assign("picture", "largest");
  else
    t.insert_or_assign("picture", static_cast<std::int64_t>(s.picture.scale));
  t.insert_or_assign("filter", value_text(s.filter));
  t.insert_or_assign("crop_overscan", s.crop_overscan);
  if (auto favourites = path_array(s.favourites); !favourites.empty())
    t.insert_or_assign("favourites", std::move(favourites));
  t.insert_or_assign("pixel_aspect", value_text(s.pixel_aspect));
  t.insert_or_assign("ff_limit", value_text(s.ff_limit));
  t.insert_or_assign("volume", static_cast<std::int64_t>(s.volume));
  if (s.window) {
    toml::array size;
    size.push_back(static_cast<std::int64_t>(s.window->width));
    size.push_back(static_cast<std::int64_t>(s.window->height));
    t.insert_or_assign("window", std::move(size));
  }
  t.insert_or_assign("library_folders", path_array(s.library_folders));
  t.insert_or_assign("audio", value_text(s.audio));
  if (s.audio_device) t.insert_or_assign("audio_device", *s.audio_device);
  t.insert_or_assign("pacing", value_text(s.pacing));
  if (s.autosave_frames > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return base::fail("u64 value was too large");
  t.insert_or_assign("autosave_frames", static_cast<std::int64_t>(s.autosave_frames));
  t.insert_or_assign("keymap", string_table(s.keymap));
  t.insert_or_assign("keymap_p2", string_table(s.keymap_p2));
  toml::table hotkeys;
  hotkeys.insert_or_assign("fast_forward", s.hotkeys.fast_forward);
  hotkeys.insert_or_assign("keys", string_table(s.hotkeys.keys));
  t.insert_or_assign("hotkeys", std::move(hotkeys));
  t.insert_or_assign("gamepad", string_table(s.gamepad));
  t.insert_or_assign("zapper", s.zapper);
  t.insert_or_assign("four_score", s.four_score);
  if (!s.gamepad_ports.empty()) t.insert_or_assign("gamepad_ports", string_array(s.gamepad_ports));
  t.insert_or_assign("rewind_seconds", static_cast<std::int64_t>(s.rewind_seconds));
  t.insert_or_assign("run_ahead", static_cast<std::int64_t>(s.run_ahead));
  t.insert_or_assign("resume", value_text(s.resume));
  t.insert_or_assign("library_tab", value_text(s.library_tab));
  return {};
}

}  // namespace

std::string_view value_text(PictureFilter v) { return text_of(v, kPictureFilterTexts); }
std::string_view value_text(PixelAspect v) { return text_of(v, kPixelAspectTexts); }
std::string_view value_text(FfLimit v) { return text_of(v, kFfLimitTexts); }
std::string_view value_text(AudioMode v) { return text_of(v, kAudioModeTexts); }
std::string_view value_text(Pacing v) { return text_of(v, kPacingTexts); }
std::string_view value_text(ResumeMode v) { return text_of(v, kResumeModeTexts); }
std::string_view value_text(LibraryTab v) { return text_of(v, kLibraryTabTexts); }

Settings Settings::defaults() {
  Settings s;
  s.keymap = trellis::key_bindings_to_prefs(trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1));
  s.keymap_p2 = trellis::key_bindings_to_prefs(trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2));
  s.hotkeys = default_hotkeys();
  s.gamepad = trellis::pad_bindings_to_prefs(trellis::PadBindings::with_defaults(trellis::kButtonList));
  return s;
}

Settings::Settings(const Settings& o)
    : picture(o.picture),
      filter(o.filter),
      crop_overscan(o.crop_overscan),
      pixel_aspect(o.pixel_aspect),
      ff_limit(o.ff_limit),
      volume(o.volume),
      library_folders(o.library_folders),
      audio_device(o.audio_device),
      audio(o.audio),
      pacing(o.pacing),
      autosave_frames(o.autosave_frames),
      keymap(o.keymap),
      keymap_p2(o.keymap_p2),
      hotkeys(o.hotkeys),
      gamepad(o.gamepad),
      gamepad_ports(o.gamepad_ports),
      zapper(o.zapper),
      four_score(o.four_score),
      rewind_seconds(o.rewind_seconds),
      run_ahead(o.run_ahead),
      resume(o.resume),
      library_tab(o.library_tab),
      favourites(o.favourites),
      window(o.window),
      file_table(o.file_table ? std::make_unique<SettingsFileTable>(*o.file_table) : nullptr),
      loaded_and_overridden(o.loaded_and_overridden
                                ? std::make_unique<std::pair<Settings, Settings>>(*o.loaded_and_overridden)
                                : nullptr) {}

Settings& Settings::operator=(const Settings& o) {
  if (this != &o) *this = Settings(o);
  return *this;
}

Settings::Settings() = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(Settings&&) noexcept = default;
Settings::~Settings() = default;

const toml::table& file_table(const Settings& s) {
  static const toml::table kEmpty;
  return s.file_table ? s.file_table->table : kEmpty;
}

toml::table& file_table(Settings& s) {
  if (!s.file_table) s.file_table = std::make_unique<SettingsFileTable>();
  return s.file_table->table;
}

bool Settings::operator==(const Settings& o) const {
  return picture == o.picture && filter == o.filter && crop_overscan == o.crop_overscan &&
         pixel_aspect == o.pixel_aspect && ff_limit == o.ff_limit && volume == o.volume &&
         library_folders == o.library_folders && audio_device == o.audio_device && audio == o.audio &&
         pacing == o.pacing && autosave_frames == o.autosave_frames && keymap == o.keymap && keymap_p2 == o.keymap_p2 &&
         hotkeys == o.hotkeys && gamepad == o.gamepad && gamepad_ports == o.gamepad_ports && zapper == o.zapper &&
         four_score == o.four_score && rewind_seconds == o.rewind_seconds && run_ahead == o.run_ahead &&
         resume == o.resume && library_tab == o.library_tab && favourites == o.favourites && window == o.window;
}

base::Result<std::string> encode_settings(const Settings& settings) {
  // What goes into the file: command-line overrides the user has not
  // changed since start-up are written as the file had them.
  const Settings* s = &settings;
  Settings undone;
  if (const auto* pair = settings.loaded_and_overridden.get()) {
    const auto& [loaded, overridden] = *pair;
    undone = settings;
    undone.loaded_and_overridden.reset();
    if (undone.picture == overridden.picture) undone.picture = loaded.picture;
    if (undone.audio == overridden.audio) undone.audio = loaded.audio;
    if (undone.library_folders == overridden.library_folders) undone.library_folders = loaded.library_folders;
    s = &undone;
  }

  toml::table work = file_table(*s);
  for (auto key : kSettingsKeys) work.erase(key);
  auto text = [&]() -> base::Result<std::string> {
    if (auto r = insert_values(work, *s); !r) return std::unexpected(std::move(r.error()));
    return trellis::toml_text(work);
  }();
  if (!text) return std::unexpected(std::move(text.error()).context("encoding settings"));
  return "# Larkspire settings. Edited by the Settings screen; unknown keys are kept.\n" + *text;
}

base::Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path) {
  auto text = encode_settings(settings);
  if (!text) return std::unexpected(std::move(text.error()));
  auto folder = settings_path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + folder.string()));
  }
  // A settings.toml the user keeps in a dotfiles folder stays a link: its
  // target is replaced.
  return trellis::write_atomic(settings_path, *text, {.links = trellis::LinkAtTarget::Follow, .mode = std::nullopt});
}

void save_settings(const Settings& settings, const std::optional<std::filesystem::path>& settings_path,
                   trellis::UnstorablePaths& unstorable) {
  if (!settings_path) return;
  for (const auto* list : {&settings.library_folders, &settings.favourites})
    for (const auto& p : *list) unstorable.storable(p, *settings_path);
  if (auto r = write_settings(settings, *settings_path); !r)
    fmt::print(stderr, "warning: settings not saved: {}\n", r.error().full());
}

std::optional<std::filesystem::path> settings_file_path() {
  auto folder = trellis::config_folder("larkspire");
  if (!folder) return std::nullopt;
  return *folder / "settings.toml";
}

}  // namespace larkspire
