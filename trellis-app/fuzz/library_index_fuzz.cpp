// index.toml and systems.toml texts as a damaged or hand-edited file may
// hold them. A text that reads must write back to text that reads to the
// same records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "library/index_files.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto records = trellis::read_index(text)) {
    auto again = trellis::read_index(trellis::format_index(*records));
    check(again.has_value());
    check(*again == *records);
  }
  if (auto rows = trellis::read_systems(text)) {
    trellis::SystemsMap map;
    for (const auto& r : *rows) map.insert_or_assign(std::filesystem::path(r.path), r.system);
    auto again = trellis::read_systems(trellis::format_systems(map));
    check(again.has_value());
    check(again->size() == map.size());
  }
  return 0;
}
