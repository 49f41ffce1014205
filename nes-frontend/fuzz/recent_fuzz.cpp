// recent.toml as a damaged or hand-edited file may hold it, read by the
// list's own reader as the TOML library reads it. A list that
// reads writes back to text that reads to the same list (less the paths
// TOML cannot hold), and writing that again gives the same text. From a
// file, the list keeps at most 30 games, newest first, each once, whether
// their files are there or not (a drive that is away).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/recent.h"
#include "fuzz_check.h"
#include "library/paths.h"
#include "prefs/toml_writer.h"
#include "scratch_file.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto list = recent_from_text(text);
  // The list's own reader and the TOML library read any text alike.
  const auto library = recent_from_toml(text);
  check(list.has_value() == library.has_value(), "the own reader and the TOML library disagree on taking it");
  if (list) check(*list == *library, "the own reader and the TOML library read different lists");
  if (!list) {
    check(list.error().full() == library.error().full(), "the own reader and the TOML library refuse it differently");
    return 0;
  }

  std::vector<Played> kept = *list;
  std::erase_if(kept, [](const Played& p) { return !trellis::is_valid_utf8(p.path.native()); });
  const std::string written = encode_recent(*list);
  const auto again = recent_from_text(written);
  check(again.has_value(), "the written list does not read back");
  check(*again == kept, "the written list reads to another list");
  check(encode_recent(*again) == written, "the second write differs");

  static const fuzz::ScratchFile file("recent.toml");
  if (!file.write(text)) return 0;
  const RecentFile read = load_recent(file.path());
  check(!read.left_in_place, "a list that reads left in place");
  check(read.list.size() <= kRecentLimit, "more than the limit");
  for (std::size_t i = 1; i < read.list.size(); ++i) check(read.list[i - 1].at >= read.list[i].at, "not newest first");
  for (std::size_t i = 0; i < read.list.size(); ++i)
    for (std::size_t j = i + 1; j < read.list.size(); ++j)
      check(!trellis::same_path(read.list[i].path, read.list[j].path), "one game listed twice");

  std::vector<Played> noted = read.list;
  note_recent(noted, "/tmp", 0);
  check(noted.size() <= kRecentLimit && noted.front() == Played{"/tmp", 0}, "a noted game not first");
  return 0;
}
