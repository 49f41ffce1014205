// The "library-art" thread: finds or captures a picture for every game (the
// newest save state's thumbnail, else a kept title capture, else a fresh
// capture) and sends it to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "library/channel.h"
#include "library/messages.h"
#include "library/system.h"

namespace trellis {

// The thread's body: runs until the job channel closes, a result can't be
// sent or `stop` is requested (a running capture then gives up at once).
void library_art_thread(Receiver<ArtJob> jobs, Sender<ArtResult> results, std::optional<std::filesystem::path> captures,
                        std::shared_ptr<const GameSystem> system, std::stop_token stop);

// "{code}-{hash}.png": the code with every character but ASCII letters and
// digits as "_" ("XXXX" when empty) and the FNV-1a hash of the path's
// bytes (the same as of its text when the path is UTF-8).
std::string capture_path(std::string_view code, const std::filesystem::path& game);

// Copies the capture to covers/{stem}.png beside the captures folder unless
// a cover of the same size is there; failures are printed, not returned.
void write_cover(const std::filesystem::path& captures, const std::filesystem::path& game,
                 const std::filesystem::path& source);

// The picture scaled to cover exactly `box_w` x `box_h` (nearest
// neighbour, the excess cut equally on both sides), 3 bytes a pixel.
std::vector<uint8_t> scale_thumbnail(const ArtImage& picture, uint32_t box_w, uint32_t box_h);

}  // namespace trellis
