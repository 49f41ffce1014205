// Why a save-state image is refused.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"

namespace nes {

struct StateError {
  enum class Kind : uint8_t { NotSaveState, Version, WrongGame, Corrupt, OtherRegion };
  Kind kind = Kind::NotSaveState;
  uint32_t version = 0;  // Version: the version read
  std::string detail;    // Corrupt: the decoder's text
  // OtherRegion: the console timing the state was saved on, and the one
  // the game runs on here. The image is whole; the two machines differ.
  Region state_region = Region::Ntsc;
  Region game_region = Region::Ntsc;

  // The image version this build writes, and the oldest it reads. A
  // version after the first adds items to the console's records
  // (`later_items(version, ...)` in records.h); images of every version in
  // between keep loading.
  static constexpr uint32_t kCurrentVersion = 2;
  static constexpr uint32_t kOldestVersion = 2;
  // The loader refuses a machine whose master clock (or CPU cycles' master
  // ticks) reaches this, far below wrapping: one that wraps inside a frame
  // turns the counts taken from it into near-endless loops (the audio
  // resampler would emit samples until memory runs out). No console gets
  // near it: it is some 80,000 years of play.
  static constexpr uint64_t kClockLimit = uint64_t{1} << 62;

  static StateError other_region(Region state, Region game) { return {Kind::OtherRegion, 0, {}, state, game}; }

  // "NTSC", "PAL", "Dendy".
  static const char* region_text(Region r) {
    switch (r) {
      case Region::Ntsc: return "NTSC";
      case Region::Pal: return "PAL";
      case Region::Dendy: return "Dendy";
    }
    return "?";
  }

  std::string message() const {
    switch (kind) {
      case Kind::NotSaveState: return "not a Larkspire savestate";
      case Kind::Version:
        return "savestate version " + std::to_string(version) + ", this build reads " + std::to_string(kCurrentVersion);
      case Kind::WrongGame: return "savestate belongs to a different game";
      case Kind::Corrupt: return "savestate is corrupt: " + detail;
      case Kind::OtherRegion:
        return std::string("savestate is for ") + region_text(state_region) + " consoles, this game runs as " +
               region_text(game_region);
    }
    return {};
  }
};

}  // namespace nes
