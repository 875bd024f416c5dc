/* Asks an X window to close the way a window manager's close button does: a WM_DELETE_WINDOW
 * client message. (Destroying the window instead would leave its program with an X error.)
 * Usage: close_window WINDOW-ID */
#include <X11/Xlib.h>

#include "window_argument.h"

int main(int argc, char** argv) {
    Window window;
    Display* display = open_window_argument(argc, argv, &window);
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
