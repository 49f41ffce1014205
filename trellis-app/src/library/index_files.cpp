/*
 * Reads, writes and merges the two TOML files of the data folder, index.toml and systems.toml.
 * Reading turns the text into records, and one bad record fails the whole file, which is then set
 * aside. Writing formats the records by hand and checks the text before an atomic write. The merge
 * functions take three states, `base`, `mine` and `disk`, and carry just the differences between
 * the first two over to the third, so changes made to the file by another process survive.
 * Reading, merging and writing back belong under one lock from lock_data_folder, or a write made
 * in between is lost.
 */
#include "library/index_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/path_names.h"
#include "prefs/files.h"
#include "prefs/toml_read.h"
#include "prefs/toml_writer.h"
#include "prefs/write_atomic.h"
#include "text/utf8.h"

namespace trellis {

namespace {

// A round trip through code points: valid text comes back unchanged, and other bytes come back as
// valid UTF-8.
std::string valid_utf8(std::string_view s) { return encode_utf8(decode_utf8(s)); }

// How a value found in the file is named in an error.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
  }
}

// An integer 5 where text belongs reads "invalid type: integer `5`, expected a string".
base::Error invalid_type(const toml::node& node, std::string_view expected) {
  return base::Error(fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

// Reads the fields of one record table; `Fields` maps each key to a setter.
struct FieldReader {
  const toml::table& table;

  // The getters need the key to be present: get() returns null for a missing one and the result is
  // used unchecked. Callers test contains() first.
  base::Result<std::string> string(std::string_view key) const {
    const toml::node* n = table.get(key);
    if (!n->is_string()) return std::unexpected(invalid_type(*n, "a string"));
    return n->as_string()->get();
  }
  base::Result<bool> boolean(std::string_view key) const {
    const toml::node* n = table.get(key);
    if (!n->is_boolean()) return std::unexpected(invalid_type(*n, "a boolean"));
    return n->as_boolean()->get();
  }
  template <class Int>
  base::Result<Int> integer(std::string_view key) const {
    const toml::node* n = table.get(key);
    if (!n->is_integer()) return std::unexpected(invalid_type(*n, integer_name<Int>()));
    const int64_t v = n->as_integer()->get();
    // TOML integers are signed, so a negative value is refused here before the cast could turn it
    // into a huge unsigned one.
    if (v < 0 && !std::is_signed_v<Int>) return out_of_range<Int>(v);
    // A 64-bit field can hold any value left at this point; narrower ones need the upper bound. A
    // version of 300 fails with "invalid value: integer `300`, expected u8".
    if constexpr (sizeof(Int) < sizeof(int64_t)) {
      if (v > static_cast<int64_t>(std::numeric_limits<Int>::max())) return out_of_range<Int>(v);
    }
    return static_cast<Int>(v);
  }
  template <class Int>
  static const char* integer_name() {
    if constexpr (std::is_same_v<Int, uint8_t>) return "u8";
    if constexpr (std::is_same_v<Int, uint64_t>) return "u64";
    return "i64";
  }
  template <class Int>
  static base::Result<Int> out_of_range(int64_t v) {
    return base::fail(fmt::format("invalid value: integer `{}`, expected {}", v, integer_name<Int>()));
  }
};

base::Error missing(std::string_view key) { return base::Error(fmt::format("missing field `{}`", key)); }

// The array under `key` of the document (absent: empty).
base::Result<const toml::array*> top_array(const toml::table& doc, std::string_view key) {
  // Callers must test the pointer as well as the result: null means the key is absent, while a key
  // of another type is an error.
  const toml::node* n = doc.get(key);
  if (!n) return nullptr;
  if (!n->is_array()) return std::unexpected(invalid_type(*n, "a sequence"));
  return n->as_array();
}

base::Result<IndexEntry> read_record(const toml::node& node) {
  if (!node.is_table()) return std::unexpected(invalid_type(node, "struct IndexEntry"));
  const toml::table& t = *node.as_table();
  FieldReader f{t};
  IndexEntry e;
  // These four are required. The other keys may be absent and then keep the defaults of
  // IndexEntry, such as "none" for `save`.
  for (const char* key : {"path", "size", "mtime", "title"})
    if (!t.contains(key)) return std::unexpected(missing(key));
// The field's name doubles as its TOML key, so renaming a field changes the file format. A key
// that is present with the wrong type makes read_record return an error, even if the key is
// optional.
#define READ(field, expr)                      \
  if (t.contains(#field)) {                    \
    auto v = expr;                             \
    if (!v) return std::unexpected(v.error()); \
    e.field = *v;                              \
  }
  READ(path, f.string("path"));
  READ(size, f.integer<uint64_t>("size"));
  READ(mtime, f.integer<int64_t>("mtime"));
  READ(title, f.string("title"));
  READ(subtitle, f.string("subtitle"));
  READ(code, f.string("code"));
  READ(version, f.integer<uint8_t>("version"));
  READ(save, f.string("save"));
  READ(rom_len, f.integer<uint64_t>("rom_len"));
  READ(unreadable, f.string("unreadable"));
  READ(played_secs, f.integer<uint64_t>("played_secs"));
  READ(last_played, f.integer<int64_t>("last_played"));
  READ(unlisted, f.boolean("unlisted"));
#undef READ
  return e;
}

// Only `path` is required; a row without `system` is returned with an empty one.
base::Result<Row> read_row(const toml::node& node) {
  if (!node.is_table()) return std::unexpected(invalid_type(node, "struct Row"));
  const toml::table& t = *node.as_table();
  FieldReader f{t};
  if (!t.contains("path")) return std::unexpected(missing("path"));
  Row r;
  auto path = f.string("path");
  if (!path) return std::unexpected(path.error());
  r.path = *path;
  if (t.contains("system")) {
    auto system = f.string("system");
    if (!system) return std::unexpected(system.error());
    r.system = *system;
  }
  return r;
}

// A TOML basic string.
void put_string(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = \"";
  for (unsigned char c : valid_utf8(value)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out += "\"\n";
}

void put_integer(std::string& out, std::string_view key, int64_t value) { out += fmt::format("{} = {}\n", key, value); }

// Capped before the cast, because a larger value would turn negative and the next read would
// refuse it for an unsigned field, losing the whole file's content to one number.
int64_t toml_int(uint64_t v) { return static_cast<int64_t>(std::min(v, kMaxTomlInteger)); }

}  // namespace

base::Result<void> write_data_file(const std::filesystem::path& data_dir, std::string_view name,
                                   std::string_view text) {
  // A file the next start would refuse is not written: the one there stays.
  if (auto fits = check_toml_shape(text, kMaxIndexFileBytes); !fits)
    return std::unexpected(std::move(fits.error()).context(fmt::format("not writing {}", name)));
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + path_text(data_dir)));
  return write_atomic(data_dir / name, text, kSharedFileWrite);
}

// Play statistics and `unlisted` are not carried over, so an entry alone cannot rebuild its
// record. A negative mtime wraps to a large unsigned value, and assign_from turns it back: -1
// survives the round trip.
LibraryEntry LibraryEntry::from_index(const IndexEntry& r) {
  return LibraryEntry{
      .path = std::filesystem::path(r.path),
      .title = r.title,
      .subtitle = r.subtitle,
      .code = r.code,
      .save = r.save,
      .unreadable = r.unreadable,
      .size = r.size,
      .mtime = static_cast<uint64_t>(r.mtime),
      .rom_len = r.rom_len,
      .version = r.version,
  };
}

void IndexEntry::assign_from(const LibraryEntry& e) {
  // The path's own bytes are kept, even where they are not UTF-8; format_index leaves such records
  // out of the file.
  path = e.path.native();
  size = e.size;
  mtime = static_cast<int64_t>(e.mtime);
  title = e.title;
  subtitle = e.subtitle;
  code = e.code;
  version = e.version;
  save = e.save;
  rom_len = e.rom_len;
  unreadable = e.unreadable;
  unlisted = false;
}

base::Result<std::vector<IndexEntry>> read_index(std::string_view text) {
  auto doc = parse_toml(text, kMaxIndexFileBytes);
  if (!doc) return std::unexpected(doc.error());
  auto arr = top_array(*doc, "entry");
  if (!arr) return std::unexpected(arr.error());
  std::vector<IndexEntry> out;
  // No `entry` key means an empty index, not an error.
  if (!*arr) return out;
  for (const toml::node& n : **arr) {
    auto rec = read_record(n);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
  return out;
}

std::string format_index(const std::vector<IndexEntry>& records) {
  std::string out;
  for (const auto& r : records) {
    // put_string would change the bytes of such a path, and the record would then name a different
    // file, so it is left out.
    if (!is_valid_utf8(r.path)) continue;
    if (!out.empty()) out += '\n';
    out += "[[entry]]\n";
    put_string(out, "path", r.path);
    put_integer(out, "size", toml_int(r.size));
    put_integer(out, "mtime", r.mtime);
    put_string(out, "title", r.title);
    put_string(out, "subtitle", r.subtitle);
    put_string(out, "code", r.code);
    put_integer(out, "version", r.version);
    put_string(out, "save", r.save);
    put_integer(out, "rom_len", toml_int(r.rom_len));
    // Left out when unset, so that reading gives back an empty optional and not an empty reason.
    if (r.unreadable) put_string(out, "unreadable", *r.unreadable);
    put_integer(out, "played_secs", toml_int(r.played_secs));
    put_integer(out, "last_played", r.last_played);
    if (r.unlisted) out += "unlisted = true\n";
  }
  // An index without records still writes its key, as an empty array that read_index accepts.
  return out.empty() ? "entry = []\n" : out;
}

base::Result<void> write_index(const std::vector<IndexEntry>& records, const std::filesystem::path& data_dir) {
  return write_data_file(data_dir, "index.toml", format_index(records));
}

// Rows keep the file's order and duplicates stay in; read_systems_map settles those.
base::Result<std::vector<Row>> read_systems(std::string_view text) {
  auto doc = parse_toml(text, kMaxIndexFileBytes);
  if (!doc) return std::unexpected(doc.error());
  auto arr = top_array(*doc, "rom");
  if (!arr) return std::unexpected(arr.error());
  std::vector<Row> out;
  if (!*arr) return out;
  for (const toml::node& n : **arr) {
    auto row = read_row(n);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

namespace {

// As load_shared_file, keeping the mark of the bytes read.
template <class T, class Parse>
DataFile<T> read_data_file(const std::filesystem::path& file, Parse parse) {
  DataFile<T> out;
  auto bytes = read_file(file, kMaxIndexFileBytes);
  if (!bytes) {
    // A missing file is the normal state before the first write: the result is an empty value and
    // nothing is set aside.
    if (!bytes.error().missing()) out.left = set_aside(file, bytes.error().reason, nullptr);
    return out;
  }
  // Taken before parsing, so content that turns out to be unusable has its mark recorded too.
  out.stamp = content_mark(*bytes);
  if (auto parsed = parse(std::string_view(*bytes))) {
    out.value = std::move(*parsed);
  } else {
    // The bytes are passed along here; after a failed read, above, there are none to pass.
    out.left = set_aside(file, parsed.error().full(), &*bytes);
  }
  return out;
}

// Paths written relative by older versions named games under the folder
// that run started in, as this run's folders do: each read takes them so.
std::filesystem::path path_for_run(const std::filesystem::path& path) {
  return path.is_relative() ? base::absolute_path(path) : path;
}

// Paths are made absolute before they become keys, so a relative and an absolute row for the same
// game fall together.
base::Result<SystemsMap> read_systems_map(std::string_view text) {
  auto rows = read_systems(text);
  if (!rows) return std::unexpected(std::move(rows.error()));
  SystemsMap out;
  // The later of two rows for one path wins.
  for (auto& row : *rows) out.insert_or_assign(path_for_run(row.path), std::move(row.system));
  return out;
}

// Duplicate paths stay in the list, unlike in read_systems_map; merge_index works with the first
// record of each.
base::Result<std::vector<IndexEntry>> read_index_for_run(std::string_view text) {
  auto records = read_index(text);
  if (records)
    for (IndexEntry& r : *records) r.path = path_for_run(r.path).native();
  return records;
}

}  // namespace

// Unusable content is kept as ".bad" at each write that meets it: a copy
// holding the same bytes already keeps them.
std::optional<std::vector<IndexEntry>> current_index(const std::filesystem::path& data_dir,
                                                     const std::vector<IndexEntry>& base,
                                                     const std::optional<ContentMark>& seen, bool& left) {
  std::optional<ContentMark> kept;
  // Parsed the same way as in read_index_file, so that paths have the same form on both sides. The
  // merge matches by path, and a relative spelling would look like another game.
  return file_to_merge_over(data_dir / "index.toml", kMaxIndexFileBytes, read_index_for_run, base, kept, left, seen);
}

std::optional<SystemsMap> current_systems(const std::filesystem::path& data_dir, const SystemsMap& base,
                                          const std::optional<ContentMark>& seen, bool& left) {
  std::optional<ContentMark> kept;
  return file_to_merge_over(data_dir / "systems.toml", kMaxIndexFileBytes, read_systems_map, base, kept, left, seen);
}

DataFile<std::vector<IndexEntry>> read_index_file(const std::filesystem::path& data_dir) {
  return read_data_file<std::vector<IndexEntry>>(data_dir / "index.toml", read_index_for_run);
}

DataFile<SystemsMap> read_systems_file(const std::filesystem::path& data_dir) {
  return read_data_file<SystemsMap>(data_dir / "systems.toml", read_systems_map);
}

// For callers that do not need the content mark: the stamp of the file just read is dropped here.
std::vector<IndexEntry> load_index(const std::filesystem::path& data_dir, bool& left_in_place) {
  auto file = read_index_file(data_dir);
  left_in_place = file.left;
  // The explicit move is needed: a member of a local is not moved from automatically on return,
  // and the whole list would be copied.
  return std::move(file.value);
}

SystemsMap load_systems(const std::filesystem::path& data_dir, bool& left_in_place) {
  auto file = read_systems_file(data_dir);
  left_in_place = file.left;
  return std::move(file.value);
}

namespace {

using RecordAt = std::unordered_map<std::filesystem::path, std::size_t, PathHash, PathEqual>;

// The first record of each path.
RecordAt first_records(const std::vector<IndexEntry>& records) {
  RecordAt out;
  out.reserve(records.size());
  // try_emplace leaves an existing key alone, which is what makes the first position win.
  for (std::size_t i = 0; i < records.size(); ++i) out.try_emplace(std::filesystem::path(records[i].path), i);
  return out;
}

// Compares everything but the path and the play statistics. It must cover the same fields as
// take_description: a field missing here means a change to it goes unnoticed, and one missing
// there means the change is not carried over.
bool same_description(const IndexEntry& a, const IndexEntry& b) {
  return a.size == b.size && a.mtime == b.mtime && a.title == b.title && a.subtitle == b.subtitle && a.code == b.code &&
         a.version == b.version && a.save == b.save && a.rom_len == b.rom_len && a.unreadable == b.unreadable &&
         a.unlisted == b.unlisted;
}

void take_description(IndexEntry& to, const IndexEntry& from) {
  to.size = from.size;
  to.mtime = from.mtime;
  to.title = from.title;
  to.subtitle = from.subtitle;
  to.code = from.code;
  to.version = from.version;
  to.save = from.save;
  to.rom_len = from.rom_len;
  to.unreadable = from.unreadable;
  to.unlisted = from.unlisted;
}

// Adds without passing kMaxTomlInteger. `a` is capped first so that the subtraction cannot wrap;
// with `a` 5 below the limit and `b` 9, just 5 is added.
uint64_t add_played(uint64_t a, uint64_t b) {
  a = std::min(a, kMaxTomlInteger);
  return a + std::min(b, kMaxTomlInteger - a);
}

}  // namespace

// `base` is the state both sides started from, `mine` is this run's state and `disk` is what the
// file holds now. Removals are marked first, then this run's additions and changes are applied,
// and the result is built last.
std::vector<IndexEntry> merge_index(const std::vector<IndexEntry>& base, const std::vector<IndexEntry>& mine,
                                    std::vector<IndexEntry> disk) {
  // These maps hold positions, so `disk` must not grow or shrink before the output loop; hence the
  // `removed` flags and the separate `added` list.
  const RecordAt base_at = first_records(base), mine_at = first_records(mine), disk_at = first_records(disk);
  std::vector<bool> removed(disk.size(), false);
  for (std::size_t i = 0; i < base.size(); ++i) {
    const std::filesystem::path path(base[i].path);
    // Skips later duplicates in `base` and paths this run still has; what is left was removed by
    // this run.
    if (base_at.at(path) != i || mine_at.contains(path)) continue;
    // The removal holds only if the disk's record still equals the base in full, play time
    // included. A record that has changed there since then stays.
    if (const auto d = disk_at.find(path); d != disk_at.end() && disk[d->second] == base[i]) removed[d->second] = true;
  }
  std::vector<IndexEntry> added;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const IndexEntry& m = mine[i];
    const std::filesystem::path path(m.path);
    // Later duplicates in `mine` are ignored, or their play time would be added a second time.
    if (mine_at.at(path) != i) continue;
    const auto b = base_at.find(path);
    const IndexEntry* was = b == base_at.end() ? nullptr : &base[b->second];
    const auto d = disk_at.find(path);
    // This run did not touch the record, so the disk decides: a change made there stays, and so
    // does a removal.
    if (was && *was == m) {
      // A name the file cannot hold is never on disk; the run keeps it.
      if (d == disk_at.end() && !is_valid_utf8(m.path)) added.push_back(m);
      continue;
    }
    // A record that is new or changed in this run is added even if it was removed from the disk in
    // the meantime.
    if (d == disk_at.end()) {
      added.push_back(m);
      continue;
    }
    IndexEntry& r = disk[d->second];
    // The description is taken as a whole, not field by field. If this run changed just the play
    // statistics, the disk's description stays.
    if (!was || !same_description(*was, m)) take_description(r, m);
    const uint64_t before = was ? was->played_secs : 0;
    // The difference is added, not the total, so that play time from two processes sums up: base
    // 100, mine 130 and disk 150 give 180. A total below the base's adds nothing.
    if (m.played_secs > before) r.played_secs = add_played(r.played_secs, m.played_secs - before);
    // The later time wins, so merging cannot move the last play back.
    if (!was || m.last_played != was->last_played) r.last_played = std::max(r.last_played, m.last_played);
  }
  std::vector<IndexEntry> out;
  out.reserve(disk.size() + added.size());
  // Disk records keep their order and the added ones follow in the order of `mine`, so an
  // unchanged index is not reshuffled by a merge.
  for (std::size_t i = 0; i < disk.size(); ++i)
    if (!removed[i]) out.push_back(std::move(disk[i]));
  for (auto& r : added) out.push_back(std::move(r));
  return out;
}

SystemsMap merge_systems(const SystemsMap& base, const SystemsMap& mine, SystemsMap disk) {
  for (const auto& [path, system] : base) {
    if (mine.contains(path)) continue;
    // Erased only if the disk still has the system this run started from; a row reassigned there
    // outlives the removal here.
    if (const auto d = disk.find(path); d != disk.end() && d->second == system) disk.erase(d);
  }
  for (const auto& [path, system] : mine) {
    const auto b = base.find(path);
    if (b != base.end() && b->second == system) {
      // format_systems cannot write such a path, so its absence from the disk does not mean it was
      // removed. It is put back without replacing a row that is there.
      if (!is_valid_utf8(path.native())) disk.try_emplace(path, system);
      continue;
    }
    // A choice new or changed in this run replaces the disk's, even if that one changed as well.
    disk.insert_or_assign(path, system);
  }
  return disk;
}

base::Result<FolderLock> lock_data_folder(const std::filesystem::path& data_dir, std::string_view file) {
  std::error_code ec;
  // The folder is created first because the lock is taken inside it, which on a first start may
  // come before any write.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(base::Error(ec.message()).context("creating " + path_text(data_dir)));
  return FolderLock::take(data_dir, file);
}

std::string format_systems(const SystemsMap& systems) {
  std::string out;
  for (const auto& [path, system] : systems) {
    // Skipped for the same reason as in format_index: the text form would name another file.
    if (!is_valid_utf8(path.native())) continue;
    if (!out.empty()) out += '\n';
    out += "[[rom]]\n";
    put_string(out, "path", path_text(path));
    put_string(out, "system", system);
  }
  return out.empty() ? "rom = []\n" : out;
}

base::Result<void> write_systems(const SystemsMap& systems, const std::filesystem::path& data_dir) {
  return write_data_file(data_dir, "systems.toml", format_systems(systems));
}

// Tests the direct parent alone: with the folder /g, the game /g/x is in and /g/a/x is not. An
// empty folder list matches nothing.
bool in_folders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  const auto parent = parent_folder(path);
  if (!parent) return false;
  for (const auto& f : folders)
    if (same_path(*parent, f)) return true;
  return false;
}

std::vector<LibraryEntry> entries_in_folders(const std::vector<IndexEntry>& records,
                                             const std::vector<std::filesystem::path>& folders) {
  std::vector<LibraryEntry> out;
  for (const auto& r : records) {
    // The record stays in the index for its play time; it is just not shown.
    if (r.unlisted) continue;
    LibraryEntry e = LibraryEntry::from_index(r);
    if (in_folders(e.path, folders)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace trellis
