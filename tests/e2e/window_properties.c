/* Prints what a window tells the window manager about its size and icon, one fact a line:
 *   size-limits MINW MINH MAXW MAXH     (from WM_NORMAL_HINTS; 0 0 0 0 when it sets none)
 *   icon W H                            (the first image of _NET_WM_ICON, when it has one)
 * Usage: window_properties WINDOW-ID */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

#include "window_argument.h"

int main(int argc, char** argv) {
    Window window;
    Display* display = open_window_argument(argc, argv, &window);

    XSizeHints hints = {0};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize))
        printf("size-limits %d %d %d %d\n", hints.min_width, hints.min_height, hints.max_width, hints.max_height);
    else
        printf("size-limits 0 0 0 0\n");

    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 2) {
        const long* size = (const long*)data;
        printf("icon %ld %ld\n", size[0], size[1]);
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return 0;
}
