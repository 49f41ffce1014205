/*
 * The three methods form a cycle over shared state: look_now turns a passed deadline or recent
 * motion into a pending look, looked clears it, and wake_at bounds the sleep between.
 */
#include "app/redraw.h"

#include <algorithm>

namespace larkspire {

bool RedrawGate::look_now(Clock::time_point now, Clock::duration refresh) {
  if ((due && now >= *due) || moving || (last_look && now - *last_look >= kWallClock)) pending = true;
  return pending && (!last_look || now - *last_look >= refresh);
}

void RedrawGate::looked(bool presented, Clock::time_point now) {
  pending = false;
  moving = presented;
  last_look = now;
}

RedrawGate::Clock::time_point RedrawGate::wake_at(Clock::time_point now, Clock::duration refresh, bool held) const {
  Clock::time_point at = now + kPoll;
  // Before the first look there is no refresh to wait out, so the loop wakes at once.
  if (pending || moving) at = std::min(at, last_look ? std::max(*last_look + refresh, now) : now);
  if (due) at = std::min(at, std::max(*due, now));
  if (held) at = std::min(at, now + refresh);
  if (last_look) at = std::min(at, std::max(*last_look + kWallClock, now));
  return at;
}

}  // namespace larkspire
