// The pause overlay's state, held by the game session while the overlay is
// open. The session writes only the message line; the overlay's pages keep
// the rest of their state here too.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace larkspire {

// A line shown for half a second in place of the overlay's hints.
struct OverlayMessage {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
};

struct PauseOverlay {
  std::optional<OverlayMessage> message;
};

}  // namespace larkspire
