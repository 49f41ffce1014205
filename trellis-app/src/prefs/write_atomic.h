// Replacing a file so that no reader, and no later start after a crash or a
// kill, ever sees it half-written: the content goes to a fresh temporary file
// beside the target, is flushed to disk, and is renamed over the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"

namespace trellis {

// Writes `bytes` as the whole new content of `target`. Errors carry
// "writing {temporary}" or "renaming {temporary} -> {target}" with the
// system's message as the cause; the target is then untouched. The folder
// must exist: none is created.
base::Result<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
base::Result<void> write_atomic(const std::filesystem::path& target, std::string_view text);

// Whether `name` is the file name of a temporary that write_atomic makes for
// a target called `target_name` (the target's name, ".tmp.", six letters or
// digits).
bool is_atomic_temporary_name(std::string_view name, std::string_view target_name);

}  // namespace trellis
