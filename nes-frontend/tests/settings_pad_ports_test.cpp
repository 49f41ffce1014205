/*
 * Checks how gamepad ids written as text in the settings become the ids and port count that seat
 * pads. The first tests cover the parser alone, the next the conversion of a whole list, where
 * texts that do not parse are skipped. The last one joins the steps: it feeds made-up pad events
 * to a poll, applies the converted settings and reads from the button bits which pad sits at which
 * port.
 */
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pads/pads.h"
#include "settings/pad_ports.h"
#include "settings/settings.h"

namespace larkspire::settings_pad_ports_test {
namespace {

// Bytes stand in the order of the text, two hex digits each, so 5e04 becomes 0x5e, 0x04 with no
// swapping.
constexpr trellis::PadId kId = {0x03, 0x00, 0x00, 0x00, 0x5e, 0x04, 0x00, 0x00,
                                0x8e, 0x02, 0x00, 0x00, 0x10, 0x01, 0xab, 0xcd};

TEST(ParsePadGuid, Forms) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<trellis::PadId> want;
  };
  // Dashes may stand anywhere and are dropped; what remains must be exactly 32 hex digits, in
  // either case. A sign, a brace, a space or an embedded NUL refuses the whole text.
  const Case cases[] = {
      {"plain digits", "030000005e0400008e0200001001abcd", kId},
      {"grouped 8-4-4-4-12", "030000005e-0400-008e-0200-001001abcd", kId},
      {"grouped as a uuid", "03000000-5e04-0000-8e02-00001001abcd", kId},
      {"upper case", "030000005E0400008E0200001001ABCD", kId},
      {"dashes at both ends and doubled", "--03000000--5e0400008e0200001001abcd-", kId},
      {"31 digits", "030000005e0400008e0200001001abc", std::nullopt},
      {"33 digits", "030000005e0400008e0200001001abcd0", std::nullopt},
      {"empty", "", std::nullopt},
      {"dashes only", "--------", std::nullopt},
      {"letter past f", "030000005e0400008e0200001001abcg", std::nullopt},
      {"space inside", "030000005e0400008e0200001001ab d", std::nullopt},
      {"sign is not a digit", "+30000005e0400008e0200001001abcd", std::nullopt},
      {"braces", "{030000005e0400008e0200001001ab}", std::nullopt},
      {"embedded NUL", std::string("030000005e0400008e0200001001ab\0d", 32), std::nullopt},
      {"non-ASCII bytes",
       "030000005e0400008e020000100\xc3\xa9"
       "bcd",
       std::nullopt},
      {"very long", std::string(100000, 'a'), std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_pad_guid(tc.text), tc.want) << tc.what;
}

TEST(ParsePadGuid, EveryByteValueRoundTrips) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int v = 0; v < 256; ++v) {
    std::string text(32, '0');
    // The last two digits make byte 15: for v = 171 they are a and b, which must give 0xab.
    text[30] = kDigits[v >> 4];
    text[31] = kDigits[v & 15];
    const auto id = parse_pad_guid(text);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ((*id)[15], v);
    EXPECT_EQ((*id)[0], 0);
  }
}

}  // namespace
}  // namespace larkspire::settings_pad_ports_test

namespace larkspire::settings_pad_ports_test {
namespace {

trellis::PadId id_with(std::uint8_t first) {
  trellis::PadId id{};
  id[0] = first;
  return id;
}

TEST(PadIdsFromGuids, ParsedTextsInOrderAndPortCount) {
  const std::string a = "0a000000000000000000000000000000";
  const std::string b = "0B00-0000-0000-0000-0000-0000-0000-0000";
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    bool four_score;
    std::vector<trellis::PadId> want_ids;
    unsigned want_count;
  };
  // The port count follows four_score alone, 4 or 2, however many ids there are. A text that does
  // not parse takes no place, so later ids move up; repeated and surplus ids are kept.
  const Case cases[] = {
      {"empty, two ports", {}, false, {}, 2},
      {"empty, four ports", {}, true, {}, 4},
      {"in order", {a, b}, false, {id_with(0x0a), id_with(0x0b)}, 2},
      {"bad first text: good one is player 1", {"not a pad", b}, false, {id_with(0x0b)}, 2},
      {"bad texts anywhere are skipped", {"", a, "----", b + "0"}, true, {id_with(0x0a)}, 4},
      {"more than the ports are kept",
       {a, b, a, b, a},
       false,
       {id_with(0x0a), id_with(0x0b), id_with(0x0a), id_with(0x0b), id_with(0x0a)},
       2},
  };
  for (const auto& tc : cases) {
    Settings s = Settings::defaults();
    s.gamepad_ports = tc.ports;
    s.four_score = tc.four_score;
    const PadPortPrefs prefs = pad_ids_from_guids(s);
    EXPECT_EQ(prefs.port_ids, tc.want_ids) << tc.what;
    EXPECT_EQ(prefs.port_count, tc.want_count) << tc.what;
  }
}

// The settings feed the gamepad poll: ids seat pads, the adapter opens ports.
struct Feed final : trellis::PadSource {
  // Borrowed, not owned: the test pushes into this deque after handing the feed over, and declares
  // it before the Pads so that it outlives the feed.
  std::deque<trellis::PadEvent>* events;
  explicit Feed(std::deque<trellis::PadEvent>* e) : events(e) {}
  void pump(std::deque<trellis::PadEvent>& queue) override {
    queue.insert(queue.end(), events->begin(), events->end());
    // Clearing hands each event over once. Later polls get nothing new, so the buttons they report
    // come from the state the pads keep.
    events->clear();
  }
};

TEST(PadIdsFromGuids, SeatPadsInThePoll) {
  std::deque<trellis::PadEvent> events;
  trellis::Pads pads;
  pads.facility.emplace(std::make_unique<Feed>(&events));
  std::array<trellis::PadBindings, 4> bindings;
  bindings.fill(trellis::PadBindings::with_defaults(trellis::kButtonList));
  // Three pads, each holding a different button: South, East, Select.
  const std::uint16_t codes[] = {1, 2, 11};
  for (unsigned n = 0; n < 3; ++n) {
    events.push_back({.kind = trellis::PadEvent::Kind::Connected, .pad = n, .id = id_with(std::uint8_t(0x10 + n))});
    events.push_back({.kind = trellis::PadEvent::Kind::Pressed, .pad = n, .code = codes[n]});
  }
  pads.poll(bindings);

  Settings s = Settings::defaults();
  s.gamepad_ports = {"12000000000000000000000000000000", "bad", "10000000-0000-0000-0000-000000000000"};
  auto apply = [&] {
    const PadPortPrefs prefs = pad_ids_from_guids(s);
    pads.port_ids = prefs.port_ids;
    pads.port_count = prefs.port_count;
    const auto st = pads.poll(bindings);
    return std::array<std::uint16_t, 4>{st[0].bits, st[1].bits, st[2].bits, st[3].bits};
  };
  // The list parses to ids starting 0x12 and 0x10, so pad 2 with Select (0x04) takes the first
  // port and pad 0 with South (0x01) the second. Pad 1 is not listed and finds neither of the two
  // ports free.
  EXPECT_EQ(apply(), (std::array<std::uint16_t, 4>{0x04, 0x01, 0, 0}));
  s.four_score = true;
  // With four ports the unlisted pad 1 gets the next one, and its East shows as 0x02.
  EXPECT_EQ(apply(), (std::array<std::uint16_t, 4>{0x04, 0x01, 0x02, 0}));
}

}  // namespace
}  // namespace larkspire::settings_pad_ports_test
