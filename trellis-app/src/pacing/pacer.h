// Frame pacing for a running game: a deadline per frame, reached by sleeping
// most of the way and spinning the rest, with the sleep's stopping margin
// learnt from how late the system's sleeps wake.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace trellis {

using PacerTime = std::chrono::steady_clock::time_point;

// The monotonic clock and the system's sleep.
struct SteadyPacerClock {
  PacerTime now() const { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) const { std::this_thread::sleep_for(d); }
  void spin_hint() const {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

struct FramePacer {
  static constexpr std::chrono::nanoseconds kMinMargin{800'000};
  static constexpr std::chrono::nanoseconds kMaxMargin{16'000'000};

  // Calls that found the deadline already passed.
  std::uint64_t late_frames = 0;
  // When the current frame is due to end.
  PacerTime deadline;
  // How long before the deadline sleeping stops and spinning starts.
  std::chrono::nanoseconds margin{1'500'000};

  // Due now.
  FramePacer() : deadline(std::chrono::steady_clock::now()) {}
  explicit FramePacer(PacerTime start) : deadline(start) {}

  // Returns when the frame's deadline has come, then moves it one period on.
  void pace(std::chrono::nanoseconds period) { pace(period, SteadyPacerClock{}); }
  // The same on a given clock: now(), sleep_for(duration), spin_hint().
  template <class Clock>
  void pace(std::chrono::nanoseconds period, const Clock& clock);

  // Makes the next frame due now, so a break in the game's time line is
  // neither counted late nor caught up.
  void restart() { deadline = std::chrono::steady_clock::now(); }
  void restart(PacerTime now) { deadline = now; }
};

// The frame period stretched or shrunk by up to 2 per cent to steer the
// audio ring's fill toward its target.
std::chrono::nanoseconds adjust_frame_period(std::uint32_t period_ns, std::uint64_t fill, std::uint64_t target);

template <class Clock>
void FramePacer::pace(std::chrono::nanoseconds period, const Clock& clock) {
  using std::chrono::nanoseconds;
  PacerTime now = clock.now();
  if (now > deadline) {
    ++late_frames;
    // A long stall gives up the lost time instead of racing to catch up.
    if (now - deadline > 4 * period) deadline = now;
  }

  now = clock.now();
  nanoseconds oversleep{0};
  if (deadline > now + margin) {
    const PacerTime wake = deadline - margin;
    clock.sleep_for(wake - now);
    const PacerTime after = clock.now();
    if (after > wake) oversleep = after - wake;
  }

  while (clock.now() < deadline) clock.spin_hint();

  const nanoseconds candidate = oversleep + nanoseconds(200'000);
  if (candidate > margin) {
    margin = candidate;
  } else {
    const double seconds = static_cast<double>(margin.count()) / 1e9 * 0.995;
    margin = nanoseconds(std::llround(seconds * 1e9));
  }
  margin = std::clamp(margin, kMinMargin, kMaxMargin);

  deadline += period;
}

}  // namespace trellis
