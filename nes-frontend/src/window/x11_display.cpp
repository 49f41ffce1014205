#include "window/x11_display.h"

// Xlib's own header is only reached through SDL's: its macros (None, Bool)
// stay in this file.
#include <SDL.h>
#include <SDL_syswm.h>

#include "base/print.h"

namespace larkspire {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)

Display* x11_display_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

// For every display of the process, before its exit handler: says so, and
// never waits for a reader as Xlib's own line would.
int say_display_gone(Display* display) {
  const char* name = DisplayString(display);
  base::print(stderr, "warning: the display {} went away\n", name ? name : "");
  return 0;
}

// Errors of requests on a connection that is gone: the GL driver still
// makes them up for the call it was in (a buffer swap of a window it can
// no longer reach), and Xlib's own handler would end the process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The watched display's exit handler: returning leaves the connection dead
// and the process running.
void mark_lost(Display*, void* loss) {
  static_cast<DisplayLoss*>(loss)->lost = true;
  XSetErrorHandler(ignore_error);
}

#endif

}  // namespace

void say_x11_display_loss() {
#if defined(SDL_VIDEO_DRIVER_X11)
  XSetIOErrorHandler(say_display_gone);
#endif
}

void watch_x11_display([[maybe_unused]] SDL_Window* window, [[maybe_unused]] DisplayLoss& loss) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (Display* display = x11_display_of(window)) XSetIOErrorExitHandler(display, mark_lost, &loss);
#endif
}

void unwatch_x11_display([[maybe_unused]] SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // Xlib's own exit handler again.
  if (Display* display = x11_display_of(window)) XSetIOErrorExitHandler(display, nullptr, nullptr);
#endif
}

}  // namespace larkspire
