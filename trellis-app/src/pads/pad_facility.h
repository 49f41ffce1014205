// The gamepad facility as the poll sees it: pads with a number, an id, their
// pressed buttons and left stick, and a queue of events that updates those
// states as it is drained. Where the events come from (SDL, or a test's own
// script) sits behind the small PadSource interface.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace trellis {

// The 16-byte identifier a pad reports (its SDL GUID), compared byte for byte.
using PadId = std::array<std::uint8_t, 16>;

enum class PadAxis : std::uint8_t { LeftX, LeftY };

struct PadEvent {
  enum class Kind : std::uint8_t { Connected, Disconnected, Pressed, Released, Axis };
  Kind kind = Kind::Pressed;
  unsigned pad = 0;        // the facility's number of the pad
  std::uint16_t code = 0;  // Pressed, Released: pad button code
  PadAxis axis = PadAxis::LeftX;
  float value = 0;  // Axis: -1..1, x to the right, y upward
  PadId id{};       // Connected
};

// Where pad events come from.
struct PadSource {
  virtual ~PadSource() = default;
  // Appends what the system reported since the last call, oldest first.
  virtual void pump(std::deque<PadEvent>& queue) = 0;
};

struct PadInfo {
  unsigned number = 0;
  PadId id{};
};

class GamepadFacility {
 public:
  explicit GamepadFacility(std::unique_ptr<PadSource> source) : source_(std::move(source)) {}

  // Takes in the source's new events; the pad states change only as they
  // are drained.
  void pump();
  // The next event, applied to the pad states; nothing when none is left.
  std::optional<PadEvent> next_event();

  // Connected pads, by number ascending.
  std::vector<PadInfo> connected() const;
  bool is_connected(unsigned pad) const;
  bool is_pressed(unsigned pad, std::uint16_t code) const;
  // 0 for a pad the facility doesn't know.
  float axis(unsigned pad, PadAxis axis) const;

 private:
  struct PadRecord {
    PadId id{};
    std::bitset<32> pressed;
    float x = 0;
    float y = 0;
  };

  void apply(const PadEvent& e);

  std::unique_ptr<PadSource> source_;
  std::deque<PadEvent> queue_;
  std::map<unsigned, PadRecord> pads_;
};

}  // namespace trellis
