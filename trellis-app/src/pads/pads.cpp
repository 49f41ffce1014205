/*
 * Turns the facility's events and states into one PadState per player. poll seats the pads
 * connected before draining, collects presses while draining, and reads held buttons and sticks
 * only after the queue is empty. A pad whose Connected event is still queued is therefore seated
 * from the next poll on, and one that disconnects meanwhile keeps its presses but adds no bits.
 */
#include "pads/pads.h"

#include <algorithm>
#include <set>

#include "prefs/binding_prefs.h"

namespace trellis {

namespace {

inline constexpr unsigned kPlayers = 4;

struct Seat {
  PadInfo pad;
  std::optional<unsigned> port;
};

// Seats each pad of the snapshot: first at the port its id is listed for,
// then at the lowest free port; pads left over sit out this poll.
void seat(std::vector<Seat>& seats, const std::vector<PadId>& port_ids, unsigned port_count) {
  std::set<unsigned> taken;
  const auto is_free = [&](unsigned port) { return port < port_count && !taken.contains(port); };
  if (!port_ids.empty()) {
    for (Seat& s : seats) {
      // With port_ids {A, B} and pads B and C, B takes port 1 here and C takes port 0 in the
      // second pass. A second pad with the same id finds the same index already taken and also
      // waits for the second pass.
      const auto it = std::find(port_ids.begin(), port_ids.end(), s.pad.id);
      if (it == port_ids.end()) continue;
      const auto k = static_cast<std::size_t>(it - port_ids.begin());
      if (k < port_count && is_free(static_cast<unsigned>(k))) {
        s.port = static_cast<unsigned>(k);
        taken.insert(*s.port);
      }
    }
  }
  for (Seat& s : seats) {
    if (s.port) continue;
    // The lowest free port is at most the number of ports taken.
    for (unsigned port = 0; port <= taken.size() && port < port_count; ++port) {
      if (is_free(port)) {
        s.port = port;
        taken.insert(port);
        break;
      }
    }
  }
}

// The limits are inclusive and the axes independent: x = 0.5 and y = -0.7 give nav_bits[3] |
// nav_bits[1].
std::uint16_t stick_bits(const ButtonList& list, float x, float y) {
  std::uint16_t bits = 0;
  if (x >= 0.5f)
    bits |= list.nav_bits[3];
  else if (x <= -0.5f)
    bits |= list.nav_bits[2];
  if (y >= 0.5f)
    bits |= list.nav_bits[0];
  else if (y <= -0.5f)
    bits |= list.nav_bits[1];
  return bits;
}

}  // namespace

std::array<PadState, 4> Pads::poll(const std::array<PadBindings, 4>& bindings) {
  std::array<PadState, 4> states;
  if (!facility) return states;
  GamepadFacility& f = *facility;
  f.pump();

  std::vector<Seat> seats;
  for (const PadInfo& pad : f.connected()) seats.push_back({pad, std::nullopt});
  seat(seats, port_ids, port_count);
  const auto player_of = [&](unsigned number) -> std::optional<unsigned> {
    for (const Seat& s : seats)
      if (s.pad.number == number) return s.port && *s.port < kPlayers ? s.port : std::nullopt;
    return std::nullopt;
  };

  while (const auto e = f.next_event()) {
    if (e->kind != PadEvent::Kind::Pressed || e->code == 0 || e->code >= kPadButtonCount) continue;
    const auto player = player_of(e->pad);
    if (!player) continue;
    auto& pressed = states[*player].pressed;
    // A button tapped twice in one poll is listed once, and stays listed even if it was released
    // before the poll ended.
    if (std::find(pressed.begin(), pressed.end(), e->code) == pressed.end()) pressed.push_back(e->code);
  }

  for (const Seat& s : seats) {
    // Asked again because draining may have removed the pad since the snapshot.
    if (!s.port || *s.port >= kPlayers || !f.is_connected(s.pad.number)) continue;
    const PadBindings& b = bindings[*s.port];
    std::uint16_t held = 0;
    // The two tables are paired by index, so the shorter one sets the limit.
    const std::size_t n = std::min(b.pad_codes.size(), b.list.bits.size());
    for (std::size_t i = 0; i < n; ++i)
      if (f.is_pressed(s.pad.number, b.pad_codes[i])) held |= b.list.bits[i];
    const float x = f.axis(s.pad.number, PadAxis::LeftX);
    const float y = f.axis(s.pad.number, PadAxis::LeftY);
    states[*s.port].bits |= held | stick_bits(b.list, x, y);
  }
  return states;
}

}  // namespace trellis
