// write_atomic with the disk flushes made optional, so the benchmark can
// show what they cost. The program always flushes.
#pragma once

#include "prefs/write_atomic.h"

namespace trellis::detail {

enum class Flush { Yes, No };

base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const WriteOptions& options, Flush flush);

}  // namespace trellis::detail
