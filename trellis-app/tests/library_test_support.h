// Temporary folders, small file helpers and a large library's records for the
// library tests.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/test_files.h"
#include "library/entry.h"

namespace trellis::test {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

// `n` records as a large library's scan and plays leave them: paths in a
// home folder, tagged titles, play times.
inline std::vector<IndexEntry> many_records(std::size_t n, std::size_t subtitle_bytes = 11) {
  std::vector<IndexEntry> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    IndexEntry& r = out[i];
    r.path = fmt::format("/home/player/Games/NES/Game {:05} (USA) (Rev 1).nes", i);
    r.size = 262160 + i;
    r.mtime = 1700000000 + static_cast<int64_t>(i);
    r.title = fmt::format("Game {:05}", i);
    r.subtitle = std::string(subtitle_bytes, 'x');
    r.code = fmt::format("{:08X}", i * 2654435761u % 4294967296u);
    r.save = i % 3 ? "none" : "battery";
    r.rom_len = 262144;
    r.played_secs = i * 37 + 1;
    r.last_played = 1700000000 + static_cast<int64_t>(i);
  }
  return out;
}

}  // namespace trellis::test
