// The whole emulated console for one game: the bus with everything the CPU
// reaches, the CPU, the game's CRC-32 and the console timing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bus/bus.h"
#include "common/types.h"
#include "cpu/cpu.h"
#include "mappers/mapper.h"
#include "state/state_error.h"

namespace nes {

struct Nes {
  Bus bus;
  Cpu cpu;
  uint32_t crc = 0;
  Region region = Region::Ntsc;

  // Builds a powered-on machine around a board and runs the reset sequence.
  Nes(Region region, std::unique_ptr<Mapper> board, uint32_t crc);

  // Field by field, what a save state carries (each part's defaulted
  // comparison, the board's through Mapper::same_state): a machine loaded
  // from an image equals the machine that saved it.
  bool operator==(const Nes&) const = default;

  // Reads, parses and builds the machine for the image at `path`.
  static base::Result<Nes> from_path(std::string_view path);
  // Same, from image bytes already in memory.
  static base::Result<Nes> from_image(std::span<const uint8_t> image);

  // The console's reset button.
  void reset();
  // Runs until the picture processor starts the next VBlank.
  void step_frame();
  // The same frame loop, telling whether the CPU was found jammed before any
  // of its steps (a jammed CPU keeps the clocks running, so the frame ends).
  bool step_frame_noting_jam();
  // Moves the audio processor's output samples onto the end of `out` and
  // empties its list; a frame's sound is taken once the frame has run.
  void take_samples(std::vector<uint32_t>& out);
  // Drops the output samples, for runs that play no sound.
  void discard_samples() {
    bus.apu.flush_samples();  // the filters still see every sample
    bus.apu.samples.clear();
  }
  // Frames the picture processor has completed since power-on (saved with
  // the state).
  uint64_t frame_count() const { return bus.ppu.frame; }

  // Disassembly of the instruction at PC with registers, beam position and
  // cycle count, in the column layout of the common 6502 reference logs.
  std::string trace_line() const;
  // One-line summary of counters and flags.
  std::string status_line() const;

  // Save-state image of the whole machine, and loading one in place.
  std::vector<uint8_t> save_state() const;
  // The image as an older image version (one this build reads) lays it
  // out, without the items added since: what the tests of older images
  // load.
  std::vector<uint8_t> save_state_as(uint32_t version) const;
  std::expected<void, StateError> load_state(std::span<const uint8_t> image);
};

// Picture position projected to the master clock (the PPU runs lazily up to
// one CPU cycle behind it).
struct BeamPosition {
  uint32_t line;
  uint32_t dot;
};
BeamPosition projected_beam(const Bus& bus);

// The CRC of the game a save-state image of a version this build reads was
// made from, read from its first bytes; none when they are not such an
// image's.
std::optional<uint32_t> state_game_crc(std::span<const uint8_t> image);
// Whether an image's first bytes are a save state's of a version this build
// does not read: its load is refused whatever follows.
bool state_of_other_version(std::span<const uint8_t> image);

}  // namespace nes
