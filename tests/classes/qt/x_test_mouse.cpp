// Kept out of the unity unit: Xlib's macros (None, Bool, KeyPress...) clash with Qt's names.
#include "x_test_mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
// The header holds the connection as void* so Xlib stays out of it; this casts it back.
Display* dpy(void* d) { return static_cast<Display*>(d); }
} // namespace

XTestMouse::~XTestMouse()
{
    if (display_)
        XCloseDisplay(dpy(display_));
}

// The extension is checked before the connection is kept, so display_ stays null on failure and
// the destructor closes nothing.
bool XTestMouse::open()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return false;
    }
    display_ = d;
    return true;
}

void XTestMouse::moveTo(int x, int y)
{
    // Screen -1 means the current screen; XSync returns once the server has processed the request.
    XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
    XSync(dpy(display_), False);
}

void XTestMouse::press()
{
    // Button 1 is the left mouse button.
    XTestFakeButtonEvent(dpy(display_), 1, True, CurrentTime);
    XSync(dpy(display_), False);
}

void XTestMouse::release()
{
    XTestFakeButtonEvent(dpy(display_), 1, False, CurrentTime);
    XSync(dpy(display_), False);
}
