// Why a game's file could not be saved, loaded or used, in the few words a
// toast, the pause overlay's message line and a slot's card have room for.
// One table serves every such text, so a save and a load that fail for the
// same reason say it alike; a cause the table does not know is shown as it
// stands.
#pragma once

#include <string>
#include <string_view>

namespace larkspire {

// The words for a failure's cause: the system's message ("No space left on
// device" reads "DISK FULL"), a file kept as it is ("A LINK", "THE ROM"), a
// slot error's text ("empty slot", "corrupt state: {}", "can't load: {}")
// or a save state's refusal ("ANOTHER GAME", "PAL STATE").
std::string reason_words(std::string_view cause);

// "{file} IS {what it is}: {outcome}" for a game's file that is kept as it
// stands at its name (".SAV IS A LINK: AUTOSAVE OFF").
std::string kept_file_line(std::string_view file, std::string_view reason, std::string_view outcome);

}  // namespace larkspire
