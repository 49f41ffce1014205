// The game's own files written off the frame loop: the battery save and the
// slot files with their pictures go to the session's writer (or, without
// one, are written at once), and what became of each write is told to the
// player where they asked for it.
#pragma once

#include "session/session.h"
#include "slots/companion_writer.h"

namespace larkspire {

// Hands a write of the game's files to the session's writer; without one
// it is made, and told, at once.
void hand_over_write(Session& session, trellis::CompanionWrite write);

// Tells the player what became of the writes the writer has finished:
// toasts, the pause menu's message line, standard output and error. True
// when there was any.
bool report_finished_writes(Session& session);

// Waits until every write handed over is made, and tells the player: before
// the game's files are read back or removed, and when the game ends.
void finish_writes(Session& session);

// Says how many more battery saves failed as the last one said on standard
// error ("save failed 49 more times: ..."), if any, and counts afresh: when
// a save fails otherwise or succeeds, and when the game ends.
void say_failures_counted(BatterySave& battery);

}  // namespace larkspire
