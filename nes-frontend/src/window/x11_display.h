// A window's X display that goes away (an ssh -X link that drops, an X
// server restarted or killed). Xlib then calls its I/O error handler and
// the display's exit handler from inside whatever call of SDL's met the
// loss, on the main thread, in the middle of an iteration: the application
// can't save anything from there. Xlib's defaults print a line with stdio
// (which waits for a terminal nobody reads) and end the process with
// status 1, costing the game's end. Here the handler prints the line as
// the program prints (never waiting), and the exit handler only marks the
// loss and returns: Xlib then takes the connection for dead and answers
// every later call on it at once (errors made up for them are ignored),
// and the main loop, seeing the window closed, ends the run as a hang-up
// does, asking the display nothing more.
#pragma once

struct SDL_Window;

namespace larkspire {

// Whether the display went away; set by Xlib's exit handler.
struct DisplayLoss {
  bool lost = false;
};

// Has a lost X connection said as the program's lines are, never waiting;
// called before SDL opens a display. A display lost before its window is
// watched ends the process as Xlib does (status 1), no frame having run.
void say_x11_display_loss();

// Watches the X display of `window` (nothing for another video driver);
// `loss` is marked when it goes away, and must outlive the display or the
// watch's end.
void watch_x11_display(SDL_Window* window, DisplayLoss& loss);

// Ends the watch before the display is closed or `loss` goes.
void unwatch_x11_display(SDL_Window* window);

}  // namespace larkspire
