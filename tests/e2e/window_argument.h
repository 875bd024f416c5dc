/* The start the window tools share: their one argument, an X window id, on the display the
 * environment names. */
#ifndef VELDRASK_E2E_WINDOW_ARGUMENT_H
#define VELDRASK_E2E_WINDOW_ARGUMENT_H

#include <X11/Xlib.h>

/* Reads the window id into *window and opens the display. Where either is missing it says why
 * on the standard error stream and ends the tool: 2 for a wrong command line, 1 for no display. */
Display* open_window_argument(int argc, char** argv, Window* window);

#endif
