// The library's display titles from any file name (an archive from an old
// system may carry any bytes): a title, when there is one, is never empty,
// and title, subtitle and lower-cased search text are valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "library/title.h"
#include "prefs/toml_writer.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (const auto clean = trellis::clean_title(name)) {
    check(!clean->title.empty(), "empty title");
    check(trellis::is_valid_utf8(clean->title) && trellis::is_valid_utf8(clean->subtitle), "title not UTF-8");
  }
  check(trellis::is_valid_utf8(trellis::unicode_lower(name)), "lower-cased text not UTF-8");
  return 0;
}
