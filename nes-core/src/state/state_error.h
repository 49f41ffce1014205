// Why a save-state image is refused.
#pragma once

#include <cstdint>
#include <string>

namespace nes {

struct StateError {
  enum class Kind : uint8_t { NotSaveState, Version, WrongGame, Corrupt };
  Kind kind = Kind::NotSaveState;
  uint32_t version = 0;  // Version: the version read
  std::string detail;    // Corrupt: the decoder's text

  static constexpr uint32_t kCurrentVersion = 2;

  std::string message() const {
    switch (kind) {
      case Kind::NotSaveState: return "not a Larkspire savestate";
      case Kind::Version:
        return "savestate version " + std::to_string(version) + ", this build reads " + std::to_string(kCurrentVersion);
      case Kind::WrongGame: return "savestate belongs to a different game";
      case Kind::Corrupt: return "savestate is corrupt: " + detail;
    }
    return {};
  }
};

}  // namespace nes
