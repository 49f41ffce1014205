// When the window gets a new picture while no game runs (the library, the
// settings and save-states screens, a paused game or bench): the screen is
// drawn again only after something may have changed it, at most once a
// display refresh, and the main loop sleeps in between.
#pragma once

#include <chrono>
#include <optional>

namespace larkspire {

struct RedrawGate {
  using Clock = std::chrono::steady_clock;

  // Longest sleep at rest: news from the library's threads (a finished
  // scan or title capture) is taken in at least this often.
  static constexpr std::chrono::milliseconds kPoll{100};
  // Texts that follow the wall clock ("today", "yesterday") are drawn again
  // at least this often.
  static constexpr std::chrono::seconds kWallClock{60};

  // Something may have changed the picture: input, an event of the window,
  // news of the library, changed settings, another screen.
  bool pending = true;
  // The last look presented a new picture: it may be moving, so the next
  // refresh looks again, until a look finds the picture unchanged.
  bool moving = false;
  // When the picture next changes by itself (a toast or message running
  // out, a delayed detail appearing).
  std::optional<Clock::time_point> due;
  std::optional<Clock::time_point> last_look;

  // Whether to draw (and present when it changed) now: something is
  // pending and a display refresh has passed since the last look.
  bool look_now(Clock::time_point now, Clock::duration refresh);
  // After a look, with whether it presented a new picture.
  void looked(bool presented, Clock::time_point now);
  // When the loop must look at things again; `held` keeps it polling at the
  // refresh rate while keys, pad buttons or the mouse are held (they repeat
  // and combine with time).
  Clock::time_point wake_at(Clock::time_point now, Clock::duration refresh, bool held) const;
};

}  // namespace larkspire
