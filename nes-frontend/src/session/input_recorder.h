// Records the buttons of ports 1 and 2 and the console resets of a game as
// an input script that an outside harness replays from a fresh boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/write_atomic.h"

namespace larkspire {

struct InputRecorder {
  // Where the script goes: the path typed on the command line.
  trellis::TypedOutput output;
  std::vector<std::string> steps;
  std::vector<std::string> notes;  // at most kMaxNotes
  uint8_t last_port1 = 0;
  uint8_t last_port2 = 0;

  static constexpr size_t kMaxNotes = 8;

  explicit InputRecorder(trellis::TypedOutput script) : output(std::move(script)) {}
  // A path not checked before: whether it can be written is found at the end.
  explicit InputRecorder(std::filesystem::path script_path) : output(std::move(script_path)) {}
  // Releasing the recorder writes the script once.
  ~InputRecorder();
  InputRecorder(InputRecorder&& other) noexcept;
  // Writes this recorder's script before taking the other's recording.
  InputRecorder& operator=(InputRecorder&& other) noexcept;
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  bool armed = true;  // cleared once written, and in a moved-from recorder
};

// One press or release line; `bits` are `Button` bits.
void log_input_change(InputRecorder& recorder, uint64_t frame, std::string_view kind, uint8_t bits, bool port2);
// The reset line.
void log_reset(InputRecorder& recorder, uint64_t frame);
// A note that the replay departs from the session here (the first eight only).
void log_replay_note(InputRecorder& recorder, uint64_t frame, std::string_view text);
// The press and release lines for this frame's buttons of ports 1 (low byte)
// and 2 (high byte), compared with those last recorded.
void record_buttons(InputRecorder& recorder, uint64_t frame, uint16_t applied_buttons);
// The whole script text.
std::string input_script_text(const InputRecorder& recorder);
// Writes the script (atomically, like every file of the program) and
// reports it; afterwards the recorder writes nothing more. False when the
// script could not be written.
bool flush_input_recording(InputRecorder& recorder);

}  // namespace larkspire
