/*
 * Encodes the settings record as TOML and saves it to a file that other running instances may also
 * change. A save strips command-line overrides, compares the result with the baseline of the last
 * read or write, and stops if nothing differs. Otherwise it takes the folder lock, rereads the
 * file, merges this run's changes over it, encodes the result and replaces the file. The baseline
 * moves on only after a successful write, so a failed save is tried again on the next call.
 * Unknown keys travel beside the fields in file_table.
 */
#include "settings/settings.h"
#include "settings/settings_toml.h"

#include <fmt/core.h>

#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "base/print.h"
#include "library/paths.h"
#include "prefs/folders.h"
#include "prefs/shared_files.h"
#include "prefs/toml_writer.h"
#include "prefs/write_atomic.h"
#include "settings/settings_read.h"

namespace larkspire {
namespace {

// A code past the end of the table yields the first text, so a bad enum value never indexes out of
// bounds.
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
  // The caller has already erased the known keys from the table, so a value skipped here is absent
  // from the file. That is how an unset window or audio device and empty favourites or gamepad
  // ports are stored; library_folders is written even when empty.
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
  // TOML integers are signed 64-bit, so a larger count would turn negative in the cast below; the
  // whole encoding fails instead.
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

base::Result<void> make_folder(const std::filesystem::path& settings_path) {
  auto folder = settings_path.parent_path();
  // A bare file name has no parent part, so there is nothing to create.
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + folder.string()));
  return {};
}

// A settings.toml the user keeps in a dotfiles folder stays a link: its
// target is replaced, as every shared file's is.
base::Result<void> write_text(const std::filesystem::path& settings_path, std::string_view text) {
  return trellis::write_atomic(settings_path, text, trellis::kSharedFileWrite);
}

// Our additions and removals since `base` laid over the disk's list: an
// entry another instance added stays, as does its order.
void merge_paths(std::vector<std::filesystem::path>& disk, const std::vector<std::filesystem::path>& ours,
                 const std::vector<std::filesystem::path>& base) {
  // With no change on our side the disk's list is left exactly as it is. Otherwise, with base A,
  // B, ours B, C and disk A, B, D: A was removed by us and goes, D is unknown to us and stays, C
  // is new and is appended, giving B, D, C.
  if (ours == base) return;
  using Set = std::unordered_set<std::filesystem::path, trellis::PathHash, trellis::PathEqual>;
  const Set in_ours(ours.begin(), ours.end());
  const Set in_base(base.begin(), base.end());
  std::erase_if(disk, [&](const std::filesystem::path& p) { return in_base.contains(p) && !in_ours.contains(p); });
  // Built after the removals and extended with each addition, so a path the other instance also
  // added, or one listed twice in ours, is not appended again.
  Set listed(disk.begin(), disk.end());
  for (const auto& p : ours)
    if (!in_base.contains(p) && listed.insert(p).second) disk.push_back(p);
}

}  // namespace

std::string_view value_text(PictureFilter v) { return text_of(v, kPictureFilterTexts); }
std::string_view value_text(PixelAspect v) { return text_of(v, kPixelAspectTexts); }
std::string_view value_text(FfLimit v) { return text_of(v, kFfLimitTexts); }
std::string_view value_text(AudioMode v) { return text_of(v, kAudioModeTexts); }
std::string_view value_text(Pacing v) { return text_of(v, kPacingTexts); }
std::string_view value_text(ResumeMode v) { return text_of(v, kResumeModeTexts); }
std::string_view value_text(LibraryTab v) { return text_of(v, kLibraryTabTexts); }

// Only the binding maps need filling in; the other fields get their defaults from the member
// initialisers.
Settings Settings::defaults() {
  Settings s;
  s.keymap = trellis::key_bindings_to_prefs(trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1));
  s.keymap_p2 = trellis::key_bindings_to_prefs(trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2));
  s.hotkeys = default_hotkeys();
  s.gamepad = trellis::pad_bindings_to_prefs(trellis::PadBindings::with_defaults(trellis::kButtonList));
  return s;
}

// Written by hand because the two unique_ptr members cannot be copied by default; both are cloned,
// and null stays null. Copying the pair calls this constructor again for the two records in it. A
// new field must be added here, or copies silently lose it, and likewise in operator==,
// insert_values and merge_settings.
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
  // Copies into a temporary and then moves it in, so an exception during the copy leaves the
  // target unchanged.
  if (this != &o) *this = Settings(o);
  return *this;
}

// These are defaulted here rather than in the header because unique_ptr needs the complete
// SettingsFileTable to destroy it, and the header only declares that type.
Settings::Settings() = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(Settings&&) noexcept = default;
Settings::~Settings() = default;

// Without a table this returns a shared empty one, so reading never allocates. The reference
// otherwise points into the record and lives no longer than its file_table.
const toml::table& file_table(const Settings& s) {
  static const toml::table kEmpty;
  return s.file_table ? s.file_table->table : kEmpty;
}

// Creates the table on first use, so merely asking for the mutable form makes file_table non-null.
toml::table& file_table(Settings& s) {
  if (!s.file_table) s.file_table = std::make_unique<SettingsFileTable>();
  return s.file_table->table;
}

// save_settings skips the write when this finds no difference from the baseline, so a change in a
// field missing here would not be saved on its own.
bool Settings::operator==(const Settings& o) const {
  return picture == o.picture && filter == o.filter && crop_overscan == o.crop_overscan &&
         pixel_aspect == o.pixel_aspect && ff_limit == o.ff_limit && volume == o.volume &&
         library_folders == o.library_folders && audio_device == o.audio_device && audio == o.audio &&
         pacing == o.pacing && autosave_frames == o.autosave_frames && keymap == o.keymap && keymap_p2 == o.keymap_p2 &&
         hotkeys == o.hotkeys && gamepad == o.gamepad && gamepad_ports == o.gamepad_ports && zapper == o.zapper &&
         four_score == o.four_score && rewind_seconds == o.rewind_seconds && run_ahead == o.run_ahead &&
         resume == o.resume && library_tab == o.library_tab && favourites == o.favourites && window == o.window;
}

Settings file_form(const Settings& settings) {
  Settings s = settings;
  // A field still equal to its overridden value counts as untouched. If the file had "largest" and
  // an option set scale 3, a record still at 3 goes back to "largest", while one changed to 2
  // keeps 2. Only these three fields are compared, so an option overriding another one would end
  // up in the file.
  if (const auto* pair = settings.loaded_and_overridden.get()) {
    const auto& [loaded, overridden] = *pair;
    if (s.picture == overridden.picture) s.picture = loaded.picture;
    if (s.audio == overridden.audio) s.audio = loaded.audio;
    if (s.library_folders == overridden.library_folders) s.library_folders = loaded.library_folders;
  }
  // Dropping the pair makes a second call change nothing, which matters because save_settings
  // passes an already converted record to encode_settings, and that converts again.
  s.loaded_and_overridden.reset();
  return s;
}

base::Result<std::string> encode_settings(const Settings& settings) {
  const Settings s = file_form(settings);
  toml::table work = file_table(s);
  // Clearing the known keys first keeps an old value from surviving when the record no longer has
  // one, such as a cleared audio_device. What remains are the unknown keys.
  for (auto key : kSettingsKeys) work.erase(key);
  // The lambda gathers the failures of both steps, so the same context is added to either in one
  // place.
  auto text = [&]() -> base::Result<std::string> {
    if (auto r = insert_values(work, s); !r) return std::unexpected(std::move(r.error()));
    return trellis::toml_text(work);
  }();
  if (!text) return std::unexpected(std::move(text.error()).context("encoding settings"));
  return "# Larkspire settings. Edited by the Settings screen; unknown keys are kept.\n" + *text;
}

base::Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path) {
  auto text = encode_settings(settings);
  if (!text) return std::unexpected(std::move(text.error()));
  // Checked before the folder is made or the file touched, so a refused text leaves the disk as it
  // was.
  if (auto why = trellis::unreadable_when_written(*text, kMaxSettingsBytes)) return base::fail(*why);
  if (auto made = make_folder(settings_path); !made) return made;
  return write_text(settings_path, *text);
}

// A three-way merge that edits `on_disk`, taken by value, and returns it. Its file_table is not
// touched, so unknown keys come from the disk and not from `ours`.
Settings merge_settings(const Settings& ours, const Settings& baseline, Settings on_disk) {
  Settings& m = on_disk;
  // With a baseline volume of 10 and 5 on disk, ours at 7 gives 7, but ours still at 10 gives 5,
  // because this run did not change it.
  auto take = [](auto& disk, const auto& our, const auto& base) {
    if (!(our == base)) disk = our;
  };
  take(m.picture, ours.picture, baseline.picture);
  take(m.filter, ours.filter, baseline.filter);
  take(m.crop_overscan, ours.crop_overscan, baseline.crop_overscan);
  take(m.pixel_aspect, ours.pixel_aspect, baseline.pixel_aspect);
  take(m.ff_limit, ours.ff_limit, baseline.ff_limit);
  take(m.volume, ours.volume, baseline.volume);
  // Folders, like favourites below, merge entry by entry, so additions from two instances both
  // survive.
  merge_paths(m.library_folders, ours.library_folders, baseline.library_folders);
  take(m.audio_device, ours.audio_device, baseline.audio_device);
  take(m.audio, ours.audio, baseline.audio);
  take(m.pacing, ours.pacing, baseline.pacing);
  take(m.autosave_frames, ours.autosave_frames, baseline.autosave_frames);
  // A binding table is one value: a rebind moves a key between buttons.
  take(m.keymap, ours.keymap, baseline.keymap);
  take(m.keymap_p2, ours.keymap_p2, baseline.keymap_p2);
  take(m.hotkeys, ours.hotkeys, baseline.hotkeys);
  take(m.gamepad, ours.gamepad, baseline.gamepad);
  // One id per port, in port order.
  take(m.gamepad_ports, ours.gamepad_ports, baseline.gamepad_ports);
  take(m.zapper, ours.zapper, baseline.zapper);
  take(m.four_score, ours.four_score, baseline.four_score);
  take(m.rewind_seconds, ours.rewind_seconds, baseline.rewind_seconds);
  take(m.run_ahead, ours.run_ahead, baseline.run_ahead);
  take(m.resume, ours.resume, baseline.resume);
  take(m.library_tab, ours.library_tab, baseline.library_tab);
  merge_paths(m.favourites, ours.favourites, baseline.favourites);
  take(m.window, ours.window, baseline.window);
  // The merged values are final; with a pair left in place, file_form could swap some of them for
  // start-up values.
  m.loaded_and_overridden.reset();
  return on_disk;
}

// A saved state breaks out of the switch and reaches the empty result at the end.
std::optional<std::string> unsaved_note(SettingsUnsaved unsaved) {
  switch (unsaved) {
    case SettingsUnsaved::None: break;
    case SettingsUnsaved::KeptAsIs: return "settings.toml is kept as it is: changes last until you quit";
    case SettingsUnsaved::Failed: return "settings.toml could not be saved: changes last until you quit";
    case SettingsUnsaved::TooLarge: return "settings.toml would be too large to read back: changes last until you quit";
  }
  return std::nullopt;
}

void save_settings(Settings& settings, const std::optional<std::filesystem::path>& settings_path, SettingsSync& sync,
                   trellis::UnstorablePaths& unstorable) {
  // KeptAsIs is final for this `sync`: once set, each later call returns here and the file is not
  // touched again.
  if (!settings_path || sync.unsaved == SettingsUnsaved::KeptAsIs) return;
  const std::filesystem::path& path = *settings_path;
  // Done before the comparison below, so paths that cannot be stored are reported even when there
  // is nothing to write.
  for (const auto* list : {&settings.library_folders, &settings.favourites})
    for (const auto& p : *list) unstorable.storable(p, path);
  // Overrides are taken out before comparing, so a command-line option alone does not count as a
  // change.
  const Settings ours = file_form(settings);
  // Also clears an earlier failure: if the user has since undone the change, nothing is left
  // unsaved.
  if (sync.baseline && ours == *sync.baseline) {
    sync.unsaved = SettingsUnsaved::None;
    return;
  }
  auto fail = [&](SettingsUnsaved why, const std::string& text) {
    base::print(stderr, "warning: settings not saved: {}\n", text);
    sync.unsaved = why;
  };
  // The folder has to exist before the lock, which is taken in it.
  if (auto made = make_folder(path); !made) return fail(SettingsUnsaved::Failed, made.error().full());

  // Another instance's save waits for ours, and ours for it; a folder that
  // cannot be locked (a file system without locks) is saved to all the same.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Held until the function returns, so the reread, merge and write form one step towards other
  // instances that take the same lock. Releasing it earlier would let another save land in between
  // and be overwritten.
  const base::Result<trellis::FolderLock> lock = trellis::FolderLock::take(folder, path.filename().string());
  // Only an error that means the program is quitting stops the save; after another lock error it
  // goes on unlocked.
  if (!lock && trellis::FolderLock::quitting(lock.error())) return fail(SettingsUnsaved::Failed, lock.error().full());
  bool left_in_place = false;
  std::optional<Settings> on_disk = trellis::file_to_merge_over(
      path, kMaxSettingsBytes, settings_for_run, sync.baseline ? *sync.baseline : ours, sync.kept, left_in_place);
  // Must come before `on_disk` is dereferenced below, since a file left in place ends the save
  // here.
  if (left_in_place) {
    sync.unsaved = SettingsUnsaved::KeptAsIs;
    return;
  }
  Settings merged;
  // Without a baseline there is no telling which values this run changed, so ours are written
  // whole and only the disk's table, with its unknown keys, is taken over.
  if (sync.baseline) {
    merged = merge_settings(ours, *sync.baseline, std::move(*on_disk));
  } else {
    merged = ours;
    merged.file_table = std::move(on_disk->file_table);
  }
  auto text = encode_settings(merged);
  if (!text) return fail(SettingsUnsaved::Failed, text.error().full());
  // A file too large to read back would be unusable at the next start, so the old one is kept and
  // the state says why.
  if (auto why = trellis::unreadable_when_written(*text, kMaxSettingsBytes))
    return fail(SettingsUnsaved::TooLarge, path.string() + ": " + *why);
  if (auto written = write_text(path, *text); !written) return fail(SettingsUnsaved::Failed, written.error().full());

  // Stars saved by another instance show here too; the other keys it saved
  // stay its own, so our baseline keeps our values for them.
  settings.favourites = merged.favourites;
  // Stores our values, not the merged ones. If another instance saved volume 5 while ours and the
  // baseline are 10, the file keeps 5 and the baseline 10. A baseline of 5 would make our 10 look
  // like a change and overwrite the 5 at the next save.
  sync.baseline = ours;
  sync.baseline->favourites = merged.favourites;
  // The table does come from the merge, so the baseline carries the unknown keys as just written;
  // a later save needs them if the file has gone by then.
  sync.baseline->file_table = std::move(merged.file_table);
  sync.unsaved = SettingsUnsaved::None;
}

// An empty result makes save_settings return at once, without a warning.
std::optional<std::filesystem::path> settings_file_path() {
  auto folder = trellis::config_folder("larkspire");
  if (!folder) return std::nullopt;
  return *folder / "settings.toml";
}

}  // namespace larkspire
