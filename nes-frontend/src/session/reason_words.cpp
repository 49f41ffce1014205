#include "session/reason_words.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "prefs/files.h"
#include "prefs/write_atomic.h"
#include "slots/beside_rom.h"
#include "slots/slots.h"
#include "state/state_error.h"

namespace larkspire {

namespace {

// The system's errors a player meets with a game's files, by their codes:
// their messages are the ones the file layers put in their errors.
struct SystemWords {
  int code;
  std::string_view words;
};

// clang-format off
constexpr SystemWords kSystemWords[] = {
    {ENOSPC,       "DISK FULL"},
    {EDQUOT,       "QUOTA FULL"},
    {EACCES,       "NO PERMISSION"},
    {EPERM,        "NO PERMISSION"},
    {EROFS,        "READ-ONLY DISK"},
    {EIO,          "DISK ERROR"},
    {ENAMETOOLONG, "NAME TOO LONG"},
    {ENOENT,       "FOLDER MISSING"},  // a write into a folder that is gone
};
// clang-format on

std::string state_refusal(nes::StateError::Kind kind, uint32_t version = 0) {
  return nes::StateError{kind, version, {}}.message();
}

// Causes the program words itself, and the fronts of those that carry a
// detail after them.
struct TextWords {
  std::string_view cause;
  std::string_view words;
  bool front = false;  // the cause only begins with this text
};

const TextWords* find_text(std::string_view cause) {
  static const std::string wrong_game = state_refusal(nes::StateError::Kind::WrongGame);
  static const std::string not_state = state_refusal(nes::StateError::Kind::NotSaveState);
  static const std::string damaged_state = state_refusal(nes::StateError::Kind::Corrupt);
  static const std::string empty_slot = trellis::SlotError::empty().display();
  static const std::string damaged_file = trellis::SlotError::corrupt("").display();
  static const TextWords table[] = {
      {trellis::kLinkNotFollowed, "A LINK"},
      {trellis::kLinkKept, "A LINK"},
      {trellis::kIsTheRom, "THE ROM"},
      {trellis::kReadOnlyKept, "READ-ONLY"},
      {wrong_game, "ANOTHER GAME"},
      {not_state, "NOT A SAVE STATE"},
      {damaged_state, "DAMAGED STATE", true},
      {trellis::kNoStateBody, "NO STATE IN FILE"},
      {empty_slot, "EMPTY"},
      {damaged_file, "DAMAGED FILE", true},
      {trellis::kNotAFile, "NOT A FILE"},
  };
  for (const TextWords& t : table)
    if (t.front ? cause.starts_with(t.cause) : cause == t.cause) return &t;
  return nullptr;
}

// "savestate version {}, this build reads {}": older or newer than ours.
std::optional<std::string_view> version_words(std::string_view cause) {
  static const std::string ours = state_refusal(nes::StateError::Kind::Version);
  const std::string_view front = std::string_view(ours).substr(0, ours.find('0'));
  if (!cause.starts_with(front)) return std::nullopt;
  cause.remove_prefix(front.size());
  uint64_t version = 0;
  if (std::from_chars(cause.data(), cause.data() + cause.size(), version).ec != std::errc{}) return std::nullopt;
  return version > nes::StateError::kCurrentVersion ? "NEWER VERSION" : "OLDER VERSION";
}

// "savestate is for PAL consoles, this game runs as NTSC": the state's
// console, in the words "PAL STATE".
std::optional<std::string> region_words(std::string_view cause) {
  constexpr nes::Region kRegions[] = {nes::Region::Ntsc, nes::Region::Pal, nes::Region::Dendy};
  for (const nes::Region state : kRegions)
    for (const nes::Region game : kRegions)
      if (state != game && cause == nes::StateError::other_region(state, game).message()) {
        std::string words = nes::StateError::region_text(state);
        for (char& c : words)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return words + " STATE";
      }
  return std::nullopt;
}

}  // namespace

std::string reason_words(std::string_view cause) {
  // A slot that could not be loaded says why after this.
  static const std::string cant_load = trellis::SlotError::cant_load("").display();
  if (cause.starts_with(cant_load)) cause.remove_prefix(cant_load.size());
  if (const TextWords* t = find_text(cause)) return std::string(t->words);
  if (const std::optional<std::string_view> v = version_words(cause)) return std::string(*v);
  if (std::optional<std::string> r = region_words(cause)) return std::move(*r);
  for (const SystemWords& s : kSystemWords)
    if (cause == std::generic_category().message(s.code)) return std::string(s.words);
  return std::string(cause);
}

std::string kept_file_line(std::string_view file, std::string_view reason, std::string_view outcome) {
  return fmt::format("{} IS {}: {}", file, reason_words(reason), outcome);
}

}  // namespace larkspire
