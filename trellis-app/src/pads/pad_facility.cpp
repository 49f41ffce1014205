/*
 * Keeps pad states in step with the events handed out. pump only lengthens the queue; next_event
 * pops one event, applies it and then returns it. Queries therefore show the state as of the last
 * drained event, so a caller who wants current states drains until nothing comes back.
 */
#include "pads/pad_facility.h"

#include <algorithm>
#include <cmath>

namespace trellis {

namespace {

float clamp_axis(float v) {
  // std::clamp would hand a NaN straight back, since comparisons with it are false.
  if (std::isnan(v)) return 0;
  return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

void GamepadFacility::pump() {
  if (source_) source_->pump(queue_);
}

std::optional<PadEvent> GamepadFacility::next_event() {
  if (queue_.empty()) return std::nullopt;
  PadEvent e = queue_.front();
  queue_.pop_front();
  apply(e);
  return e;
}

void GamepadFacility::apply(const PadEvent& e) {
  using Kind = PadEvent::Kind;
  if (e.kind == Kind::Connected) {
    // A fresh record also replaces an old one under the same number, so held buttons and the stick
    // start from zero.
    pads_[e.pad] = PadRecord{.id = e.id, .pressed = {}};
    return;
  }
  const auto it = pads_.find(e.pad);
  // Only Connected creates a record; late events for a removed pad are dropped.
  if (it == pads_.end()) return;
  PadRecord& pad = it->second;
  switch (e.kind) {
    case Kind::Disconnected: pads_.erase(it); break;
    case Kind::Pressed:
    case Kind::Released:
      // The bitset's operator[] does not check its index, hence the test.
      if (e.code < pad.pressed.size()) pad.pressed[e.code] = e.kind == Kind::Pressed;
      break;
    case Kind::Axis: (e.axis == PadAxis::LeftX ? pad.x : pad.y) = clamp_axis(e.value); break;
    case Kind::Connected: break;
  }
}

std::vector<PadInfo> GamepadFacility::connected() const {
  std::vector<PadInfo> out;
  for (const auto& [number, pad] : pads_) out.push_back({number, pad.id});
  return out;
}

bool GamepadFacility::is_connected(unsigned pad) const { return pads_.contains(pad); }

bool GamepadFacility::is_pressed(unsigned pad, std::uint16_t code) const {
  const auto it = pads_.find(pad);
  // Code 0 never counts as held, so an unbound button stays up.
  return code != 0 && it != pads_.end() && code < it->second.pressed.size() && it->second.pressed[code];
}

float GamepadFacility::axis(unsigned pad, PadAxis axis) const {
  const auto it = pads_.find(pad);
  if (it == pads_.end()) return 0;
  return axis == PadAxis::LeftX ? it->second.x : it->second.y;
}

}  // namespace trellis
