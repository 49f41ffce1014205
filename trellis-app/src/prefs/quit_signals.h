// The signals that end a run as closing its window does: SIGTERM, SIGINT and
// SIGHUP (the terminal was closed). They are held pending in every thread and
// looked for by the program itself, so that a run ends with everything a
// normal quit saves, and so that a wait for another instance's lock ends on
// one too.
#pragma once

namespace trellis {

// Holds the quit signals pending in the calling thread. Called before any
// thread starts: a thread keeps the signal mask it started with.
void hold_quit_signals();

// Whether a quit signal is waiting to be taken.
bool quit_signal_pending();

// Takes every quit signal waiting; true when there was one.
bool take_quit_signals();

}  // namespace trellis
