/*
 * Turns button states and console resets into lines of text, kept in memory until they are written
 * out as one script. record_buttons compares the buttons it is given with the last ones and adds
 * lines only for changes, so a held button costs nothing. The armed flag says which recorder still
 * owes the final write; it moves along with the recording, and the destructor and move assignment
 * flush only while it is set.
 */
#include "session/input_recorder.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>

#include "base/print.h"
#include "prefs/write_atomic.h"

namespace larkspire {

namespace {

constexpr std::array<std::string_view, 8> kButtonNames = {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"};

std::string button_names(uint8_t bits) {
  std::string out;
  for (int b = 0; b < 8; ++b) {
    // Bit 0 is A and bit 7 is RIGHT, so 0x09 gives "A+START".
    if (!((bits >> b) & 1)) continue;
    if (!out.empty()) out += '+';
    out += kButtonNames[b];
  }
  return out;
}

void record_port(InputRecorder& r, uint64_t frame, uint8_t& last, uint8_t now, bool port2) {
  // Going from 0x03 to 0x06 releases 0x01 (A) and presses 0x04 (SELECT); B is held in both and
  // gives no line. Releases are logged before presses of the same frame.
  const uint8_t released = static_cast<uint8_t>(last & ~now);
  if (released) log_input_change(r, frame, "release", released, port2);
  const uint8_t pressed = static_cast<uint8_t>(now & ~last);
  if (pressed) log_input_change(r, frame, "press", pressed, port2);
  last = now;
}

}  // namespace

InputRecorder::~InputRecorder() {
  if (armed) flush_input_recording(*this);
}

InputRecorder::InputRecorder(InputRecorder&& other) noexcept
    : output(std::move(other.output)),
      steps(std::move(other.steps)),
      notes(std::move(other.notes)),
      last_port1(other.last_port1),
      last_port2(other.last_port2),
      armed(other.armed) {
  // Without this, the source's destructor would write a script from its moved-from members.
  other.armed = false;
}

InputRecorder& InputRecorder::operator=(InputRecorder&& other) noexcept {
  // Without this test, assigning a recorder to itself would write the script early and leave it
  // disarmed.
  if (this == &other) return *this;
  if (armed) flush_input_recording(*this);
  output = std::move(other.output);
  steps = std::move(other.steps);
  notes = std::move(other.notes);
  last_port1 = other.last_port1;
  last_port2 = other.last_port2;
  armed = other.armed;
  other.armed = false;
  return *this;
}

void log_input_change(InputRecorder& recorder, uint64_t frame, std::string_view kind, uint8_t bits, bool port2) {
  recorder.steps.push_back(
      fmt::format("  {{ frame = {}, {} = \"{}\"{} }},", frame, kind, button_names(bits), port2 ? ", port = 2" : ""));
}

void log_reset(InputRecorder& recorder, uint64_t frame) {
  recorder.steps.push_back(fmt::format("  {{ frame = {}, press = \"RESET\" }},", frame));
}

void log_replay_note(InputRecorder& recorder, uint64_t frame, std::string_view text) {
  // Past the limit nothing is printed either, so repeated state loads can't flood the script or
  // the terminal.
  if (recorder.notes.size() >= InputRecorder::kMaxNotes) return;
  base::print(stderr, "record-input: {} at frame {}; the replay will differ from here\n", text, frame);
  recorder.notes.push_back(fmt::format("# frame {}: {}, so the replay differs from the session after it", frame, text));
}

void record_buttons(InputRecorder& recorder, uint64_t frame, uint16_t applied_buttons) {
  // The cast keeps the low byte and the shift takes the high one: 0x0801 is A on port 1 and START
  // on port 2.
  record_port(recorder, frame, recorder.last_port1, static_cast<uint8_t>(applied_buttons), false);
  record_port(recorder, frame, recorder.last_port2, static_cast<uint8_t>(applied_buttons >> 8), true);
}

std::string input_script_text(const InputRecorder& recorder) {
  std::string text = "# Recorded by larkspire --record-input; replay with playcheck --input.\n";
  // Notes go in as # lines ahead of the steps, whatever frame they belong to.
  for (const auto& note : recorder.notes) text += note + "\n";
  text += "steps = [\n";
  for (const auto& step : recorder.steps) text += step + "\n";
  text += "]\n";
  return text;
}

bool flush_input_recording(InputRecorder& recorder) {
  // Cleared before the write is tried, so the destructor doesn't repeat one that failed.
  recorder.armed = false;
  const std::string text = input_script_text(recorder);
  // The user named the place: a link there is followed, a pipe written.
  if (base::Result<void> written = recorder.output.write(text); !written) {
    base::print(stderr, "record-input: writing {}: {}\n", recorder.output.path.string(), written.error().cause());
    return false;
  }
  base::print("input recorded: {} ({} steps)\n", recorder.output.path.string(), recorder.steps.size());
  return true;
}

}  // namespace larkspire
