/* Prints what a window tells the window manager about its size and icon, one fact a line:
 *   size-limits MINW MINH MAXW MAXH     (from WM_NORMAL_HINTS; 0 0 0 0 when it sets none)
 *   icon W H                            (the first image of _NET_WM_ICON, when it has one)
 * Usage: window_properties WINDOW-ID */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Window window = (Window)strtoul(argv[1], NULL, 0);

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
