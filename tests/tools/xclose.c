/*
 * xclose <window-id>
 *
 * Asks an X window to close itself, the way a window manager's close button
 * does: sends the window a ClientMessage of type WM_PROTOCOLS whose first
 * datum is the WM_DELETE_WINDOW atom.  The client decides what to do with it
 * (SDL turns it into SDL_WINDOWEVENT_CLOSE and, for the last window,
 * SDL_QUIT).  Nothing is destroyed or killed here.
 *
 * The window id may be decimal or hexadecimal with a 0x prefix, as printed by
 * xdotool or xwininfo.  The display comes from $DISPLAY.
 *
 * Exit status: 0 when the event was delivered to the server, 1 on a bad
 * argument, 2 when the display cannot be opened, 3 when the window does not
 * exist or the event cannot be sent.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>

static int x_error_seen = 0;
static char x_error_text[256];

static int on_x_error(Display* dpy, XErrorEvent* ev) {
    x_error_seen = 1;
    XGetErrorText(dpy, ev->error_code, x_error_text, (int)sizeof x_error_text);
    return 0;
}

static int parse_window_id(const char* text, Window* out) {
    char* end = NULL;
    unsigned long value;

    if (text == NULL || *text == '\0' || *text == '-' || *text == '+')
        return 0;
    errno = 0;
    /* Base 0 accepts "123" and "0x7b"; a leading 0 alone would mean octal,
     * which no tool prints for window ids, so reject it to avoid surprises. */
    if (text[0] == '0' && text[1] != '\0' && text[1] != 'x' && text[1] != 'X')
        return 0;
    value = strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value == 0)
        return 0;
    *out = (Window)value;
    return 1;
}

int main(int argc, char** argv) {
    Display* dpy;
    Window win;
    Atom wm_protocols, wm_delete;
    XWindowAttributes attrs;
    XEvent ev;
    Status sent;

    if (argc != 2 || !parse_window_id(argv[1], &win)) {
        fprintf(stderr, "usage: %s <window-id>   (decimal or 0x hex, non-zero)\n",
                argc > 0 ? argv[0] : "xclose");
        return 1;
    }

    dpy = XOpenDisplay(NULL);
    if (dpy == NULL) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "xclose: cannot open display '%s'\n", name ? name : "(unset)");
        return 2;
    }
    XSetErrorHandler(on_x_error);

    /* Check the window exists first so that a stale id gives a clear error
     * instead of a silently discarded event. */
    if (!XGetWindowAttributes(dpy, win, &attrs) || x_error_seen) {
        fprintf(stderr, "xclose: window 0x%lx does not exist%s%s\n", (unsigned long)win,
                x_error_seen ? ": " : "", x_error_seen ? x_error_text : "");
        XCloseDisplay(dpy);
        return 3;
    }

    wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    if (wm_protocols == None || wm_delete == None) {
        fprintf(stderr, "xclose: cannot intern WM_PROTOCOLS / WM_DELETE_WINDOW\n");
        XCloseDisplay(dpy);
        return 3;
    }

    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.display = dpy;
    ev.xclient.window = win;
    ev.xclient.message_type = wm_protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)wm_delete;
    ev.xclient.data.l[1] = CurrentTime;

    sent = XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
    XSync(dpy, False);
    if (!sent || x_error_seen) {
        fprintf(stderr, "xclose: sending WM_DELETE_WINDOW to 0x%lx failed%s%s\n",
                (unsigned long)win, x_error_seen ? ": " : "", x_error_seen ? x_error_text : "");
        XCloseDisplay(dpy);
        return 3;
    }

    XCloseDisplay(dpy);
    return 0;
}
