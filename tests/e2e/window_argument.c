/*
 * Checks the argument count before it opens the display, so a wrong call ends with 2 even where no
 * display is reachable.
 */
#include "window_argument.h"

#include <stdio.h>
#include <stdlib.h>

Display* open_window_argument(int argc, char** argv, Window* window) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        exit(2);
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        exit(1);
    }
    *window = (Window)strtoul(argv[1], NULL, 0);
    /* The caller closes the display. */
    return display;
}
