// Small file helpers of the session: whole-file writes in place and bounded
// whole-file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace larkspire {

// Writes the bytes over the file (created or truncated), in place.
std::error_code write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
inline std::error_code write_whole_file(const std::filesystem::path& path, std::string_view text) {
  return write_whole_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Reads at most `limit` bytes from the start of the file; a longer file is
// not read further. `out` holds what was read.
std::error_code read_file_prefix(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out);

}  // namespace larkspire
