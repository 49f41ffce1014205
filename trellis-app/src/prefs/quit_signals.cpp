/*
 * Blocks a fixed set of signals in the calling thread, then lets the program look for a waiting
 * one or consume those waiting, with no signal handler involved.
 */
#include "prefs/quit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <ctime>

namespace trellis {

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

sigset_t quit_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : kQuitSignals) ::sigaddset(&set, s);
  return set;
}

}  // namespace

void hold_quit_signals() {
  const sigset_t set = quit_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool quit_signal_pending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int s : kQuitSignals)
    if (::sigismember(&pending, s) == 1) return true;
  return false;
}

bool take_quit_signals() {
  const sigset_t set = quit_signals();
  // A zero timeout makes each sigtimedwait return at once, so the loop below never blocks.
  const timespec now{0, 0};
  bool taken = false;
  while (::sigtimedwait(&set, nullptr, &now) > 0) taken = true;
  return taken;
}

}  // namespace trellis
