/*
 * Feeds scripted pad events through the polling code and checks what each of four players
 * receives: the buttons held, as bits, and the codes newly pressed. A test queues events in a feed
 * shared with the source, and the next poll drains them. Seats are settled from the pads known
 * before a poll takes in its events, so a pad that connects or leaves changes the seating one poll
 * later. Many tests therefore poll once to seat the pads before they check anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "pads/pads.h"

namespace trellis::pads_poll_test {
namespace {

using Kind = PadEvent::Kind;

// Ids differ only in their first byte, so equal numbers give equal ids; the case with the same id
// twice relies on this.
PadId id_of(std::uint8_t n) {
  PadId id{};
  id[0] = n;
  id[15] = 0xa5;
  return id;
}

// Events the test scripts; each poll takes whatever is queued at that moment.
struct ScriptSource final : PadSource {
  // Shared because the source itself is moved into the facility; the rig keeps a second pointer
  // and can go on queueing events.
  std::shared_ptr<std::deque<PadEvent>> feed = std::make_shared<std::deque<PadEvent>>();
  void pump(std::deque<PadEvent>& queue) override {
    queue.insert(queue.end(), feed->begin(), feed->end());
    // Without this, each later poll would deliver the same events again.
    feed->clear();
  }
};

struct PadRig {
  Pads pads;
  std::shared_ptr<std::deque<PadEvent>> feed;
  std::array<PadBindings, 4> bindings;

  PadRig() {
    auto source = std::make_unique<ScriptSource>();
    // Has to be copied before the next line moves the source away.
    feed = source->feed;
    pads.facility.emplace(std::move(source));
    bindings.fill(PadBindings::with_defaults(kButtonList));
  }

  void connect(unsigned pad, std::uint8_t id) {
    feed->push_back({.kind = Kind::Connected, .pad = pad, .id = id_of(id)});
  }
  void disconnect(unsigned pad) { feed->push_back({.kind = Kind::Disconnected, .pad = pad}); }
  void press(unsigned pad, std::uint16_t code) { feed->push_back({.kind = Kind::Pressed, .pad = pad, .code = code}); }
  void release(unsigned pad, std::uint16_t code) {
    feed->push_back({.kind = Kind::Released, .pad = pad, .code = code});
  }
  // A position is two events, one for each axis, queued together so that a single poll sees both.
  void stick(unsigned pad, float x, float y) {
    feed->push_back({.kind = Kind::Axis, .pad = pad, .axis = PadAxis::LeftX, .value = x});
    feed->push_back({.kind = Kind::Axis, .pad = pad, .axis = PadAxis::LeftY, .value = y});
  }
  std::array<PadState, 4> poll() { return pads.poll(bindings); }
};

struct PadsFixture : ::testing::Test, PadRig {};

std::array<std::uint16_t, 4> bits_of(const std::array<PadState, 4>& s) {
  return {s[0].bits, s[1].bits, s[2].bits, s[3].bits};
}

// The rig has a facility but no pads, and the second object has no facility at all; both must give
// four usable states.
TEST_F(PadsFixture, NoFacilityOrNoPadsGiveFourEmptyStates) {
  for (const auto& s : poll()) {
    EXPECT_TRUE(s.pressed.empty());
    EXPECT_EQ(s.bits, 0);
  }
  Pads none;
  for (const auto& s : none.poll(bindings)) {
    EXPECT_TRUE(s.pressed.empty());
    EXPECT_EQ(s.bits, 0);
  }
}

// Each pad holds a different default-bound button (pad k: the button of bit
// 1 << k), so the bits each player gets show which pad sits at the port.
TEST(PadsSeating, PadsTakeTheirPorts) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, std::uint8_t>> pads;  // number, id byte
    // The position in this list is the port: in {99, 10}, id 10 asks for port 1, and port 0 is
    // open to others as no pad has id 99.
    std::vector<std::uint8_t> port_ids;
    // May exceed the four players. With eight ports, id 11 listed at index 5 sits at port 5, where
    // no player sees it, so only the first pad shows up.
    unsigned port_count;
    std::array<std::uint16_t, 4> want;  // bits per player
  };
  // Pad k presses the code bound to bit 1 << k: South, East, Select, Start, D-up.
  const std::uint16_t codes[] = {1, 2, 11, 12, 16};
  // In "listed beyond the ports", {1, 10, 3, 11} with two ports seats id 10 at port 1; id 11 is at
  // index 3, past the last port, so it takes the lowest free one, port 0. Player 0 thus gets pad
  // 1's 0x02 and player 1 gets pad 0's 0x01. Unlisted pads fill the free ports by pad number,
  // after the listed ones.
  const Case cases[] = {
      {"two pads in number order", {{0, 10}, {1, 11}}, {}, 2, {0x01, 0x02, 0, 0}},
      {"third pad waits for a port", {{0, 10}, {1, 11}, {2, 12}}, {}, 2, {0x01, 0x02, 0, 0}},
      {"four ports", {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}}, {}, 4, {0x01, 0x02, 0x04, 0x08}},
      {"numbers not ids decide order", {{7, 10}, {3, 11}}, {}, 2, {0x02, 0x01, 0, 0}},
      {"listed ids reverse the order", {{0, 10}, {1, 11}}, {11, 10}, 2, {0x02, 0x01, 0, 0}},
      {"listed beyond the ports: lowest free", {{0, 10}, {1, 11}}, {1, 10, 3, 11}, 2, {0x02, 0x01, 0, 0}},
      {"listed at port 1 only", {{0, 10}, {1, 11}}, {99, 10}, 2, {0x02, 0x01, 0, 0}},
      {"same id twice: lower number gets the listed port", {{0, 10}, {1, 10}}, {99, 10}, 2, {0x02, 0x01, 0, 0}},
      {"listed id at port 3 with four ports", {{0, 10}, {1, 11}}, {1, 2, 3, 10}, 4, {0x02, 0, 0, 0x01}},
      {"listed pad seated before unlisted ones", {{0, 10}, {1, 11}, {2, 12}}, {12}, 2, {0x04, 0x01, 0, 0}},
      {"no ports", {{0, 10}}, {}, 0, {0, 0, 0, 0}},
      {"more ports than players", {{0, 10}, {1, 11}}, {1, 2, 3, 4, 5, 11}, 8, {0x01, 0, 0, 0}},
  };
  for (const auto& tc : cases) {
    // A new rig for each case, so no pad or held button carries over.
    PadRig f;
    f.pads.port_count = tc.port_count;
    for (std::uint8_t b : tc.port_ids) f.pads.port_ids.push_back(id_of(b));
    for (std::size_t k = 0; k < tc.pads.size(); ++k) {
      f.connect(tc.pads[k].first, tc.pads[k].second);
      f.press(tc.pads[k].first, codes[k]);
    }
    // Takes in the connections and presses; the pads get their seats only in the poll after it.
    f.poll();
    EXPECT_EQ(bits_of(f.poll()), tc.want) << tc.what;
  }
}

TEST_F(PadsFixture, PlayersFollowTheConnectedPads) {
  connect(0, 1);
  connect(1, 2);
  connect(2, 3);
  press(0, 1);
  press(1, 2);
  // This pad has no port yet, but its held button is still tracked, which is why 0x04 appears once
  // a seat comes free.
  press(2, 11);
  poll();
  EXPECT_EQ(bits_of(poll()), (std::array<std::uint16_t, 4>{0x01, 0x02, 0, 0}));
  disconnect(0);
  // The pad left in this poll holds nothing any more; seats change next poll.
  EXPECT_EQ(bits_of(poll()), (std::array<std::uint16_t, 4>{0, 0x02, 0, 0}));
  // Pads 1 and 2 have moved up to ports 0 and 1, still holding the buttons they pressed before.
  EXPECT_EQ(bits_of(poll()), (std::array<std::uint16_t, 4>{0x02, 0x04, 0, 0}));
}

TEST_F(PadsFixture, PressesAreReportedOnceInArrivalOrder) {
  connect(0, 1);
  connect(1, 2);
  poll();
  press(0, 12);
  press(0, 1);
  release(0, 1);
  press(0, 1);
  press(1, 16);
  press(0, 0);  // no button
  auto s = poll();
  // Code 1 was pressed, released and pressed again within one poll and is listed once, at the
  // place of its first press; code 0 is not listed.
  EXPECT_EQ(s[0].pressed, (std::vector<std::uint16_t>{12, 1}));
  EXPECT_EQ(s[1].pressed, (std::vector<std::uint16_t>{16}));
  EXPECT_EQ(s[0].bits, 0x01 | 0x08);
  EXPECT_EQ(s[1].bits, 0x10);
  // Held, not pressed again: bits stay, nothing new in the list.
  s = poll();
  EXPECT_TRUE(s[0].pressed.empty());
  EXPECT_EQ(s[0].bits, 0x09);
}

TEST_F(PadsFixture, PadConnectingDuringAPollJoinsNextPoll) {
  connect(0, 1);
  press(0, 1);
  auto s = poll();
  // The press came before the pad had a seat, so it is never reported as new; only the held bit
  // appears in the next poll.
  EXPECT_TRUE(s[0].pressed.empty());
  EXPECT_EQ(s[0].bits, 0);
  s = poll();
  EXPECT_EQ(s[0].bits, 0x01);
}

TEST_F(PadsFixture, PadDisconnectingDuringAPollKeepsItsPresses) {
  connect(0, 1);
  poll();
  press(0, 2);
  disconnect(0);
  const auto s = poll();
  // The press survives because the pad keeps its seat until the poll ends, while its held buttons
  // are cleared at once.
  EXPECT_EQ(s[0].pressed, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(s[0].bits, 0);
}

TEST_F(PadsFixture, PressesFromUnseatedOrUnknownPadsAndBadCodesAreDropped) {
  connect(0, 1);
  connect(1, 2);
  // The rig leaves the port count at its default, which seats two pads, so this one has no player.
  connect(2, 3);
  poll();
  press(2, 1);   // third pad, no port
  press(9, 1);   // never connected
  press(0, 20);  // past the pad button codes
  press(0, 999);
  const auto s = poll();
  for (const auto& st : s) EXPECT_TRUE(st.pressed.empty());
  EXPECT_EQ(s[0].bits, 0);
}

TEST_F(PadsFixture, LeftStickGivesDirections) {
  struct Case {
    float x, y;
    std::uint16_t want;
  };
  // Each axis counts from 0.5 inclusive and is judged by itself, so a diagonal sets two bits.
  // Positive x is 0x80 and positive y is 0x10, the up bit. NaN gives no direction, and values
  // beyond 1 still count.
  const Case cases[] = {
      {0.5f, 0.0f, 0x80},          {0.49f, 0.0f, 0},    {0.7f, 0.7f, 0x80 | 0x10},
      {0.0f, -0.6f, 0x20},         {-0.5f, 0.0f, 0x40}, {-0.49f, 0.49f, 0},
      {-1.0f, -1.0f, 0x40 | 0x20}, {0.0f, 0.5f, 0x10},  {std::nanf(""), std::nanf(""), 0},
      {5.0f, -5.0f, 0x80 | 0x20},
  };
  connect(0, 1);
  poll();
  // All positions go to the same pad, so each row also shows that the previous direction was
  // dropped.
  for (const auto& tc : cases) {
    stick(0, tc.x, tc.y);
    EXPECT_EQ(poll()[0].bits, tc.want) << tc.x << "," << tc.y;
  }
}

TEST_F(PadsFixture, EachPlayerUsesItsOwnTable) {
  connect(0, 1);
  connect(1, 2);
  press(0, 5);
  press(1, 5);
  poll();
  // The button is already down when the table changes: bits are worked out from the bindings
  // passed to each poll, not fixed at the time of the press.
  bindings[1].rebind(0x01, 5);  // West is A for player 2 only
  const auto s = poll();
  EXPECT_EQ(s[0].bits, 0);
  EXPECT_EQ(s[1].bits, 0x01);
}

TEST_F(PadsFixture, UnboundButtonIsNeverHeld) {
  // Code 0 means no button, so a table filled with it matches nothing, whatever is held.
  bindings[0].pad_codes.fill(0);
  connect(0, 1);
  press(0, 1);
  poll();
  EXPECT_EQ(poll()[0].bits, 0);
}

}  // namespace
}  // namespace trellis::pads_poll_test
