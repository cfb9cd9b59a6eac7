/*
 * Plays pointer and keyboard input through the XTest extension on a display connection that opens
 * only when QT_QPA_PLATFORM is xcb. A program's windows are found by walking the root window's
 * children and matching each window's _NET_WM_PID against the process id. Waits poll that search
 * every 20 ms for up to 30 s. Each step ends with XSync, so the server has handled its events
 * before the call returns.
 */
#include "XTestInput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// Casts the opaque pointer in display_ back to Display*, keeping X types out of the header.
Display* D(void* display) { return static_cast<Display*>(display); }

bool Until(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the deadline, so a condition already met returns true at
    // once. After 30 s the function returns false without a further check.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

KeySym Sym(XTestInput::Key key)
{
    switch (key) {
    case XTestInput::Key::Alt: return XK_Alt_L;
    case XTestInput::Key::Control: return XK_Control_L;
    case XTestInput::Key::Left: return XK_Left;
    case XTestInput::Key::Down: return XK_Down;
    case XTestInput::Key::Return: return XK_Return;
    case XTestInput::Key::I: return XK_i;
    case XTestInput::Key::S: return XK_s;
    case XTestInput::Key::Space: return XK_space;
    }
    return NoSymbol;
}

// A window that the tree query listed may be gone before it is asked about (a menu that closes): the
// error that brings means only that the window is no longer there, not that the test failed.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

XTestInput::XTestInput()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::strcmp(platform, "xcb") != 0)
        return;
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    // A display without the test extension is closed and left null, so operator bool reports
    // false.
    if (display && !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
    }
    display_ = display;
}

XTestInput::~XTestInput()
{
    if (display_)
        XCloseDisplay(D(display_));
}

void XTestInput::MoveTo(int x, int y)
{
    // Screen -1 means the current screen, and x and y are absolute coordinates on it.
    XTestFakeMotionEvent(D(display_), -1, x, y, CurrentTime);
    XSync(D(display_), False);
}

void XTestInput::Press()
{
    // Button 1 goes down here and comes up only in Release, so a test can move the pointer in
    // between to drag.
    XTestFakeButtonEvent(D(display_), 1, True, CurrentTime);
    XSync(D(display_), False);
}

void XTestInput::Release()
{
    XTestFakeButtonEvent(D(display_), 1, False, CurrentTime);
    XSync(D(display_), False);
}

unsigned long XTestInput::Focus(pid_t pid)
{
    Window window = 0;
    // The lambda stores each search result, so window keeps the last match once the search finds
    // one.
    if (!Until([&] { return (window = Find(pid, false)) != 0; }))
        return 0;
    XRaiseWindow(D(display_), window);
    XSetInputFocus(D(display_), window, RevertToParent, CurrentTime);
    return window;
}

bool XTestInput::PressKeys(pid_t pid, const std::vector<Key>& keys)
{
    if (!Focus(pid))
        return false;
    Display* display = D(display_);
    for (const Key key : keys) {
        const KeyCode code = XKeysymToKeycode(display, Sym(key));
        // Each key goes down and up before the next key, so no key is held while another is
        // pressed.
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

bool XTestInput::PressTogether(pid_t pid, const std::vector<Key>& keys)
{
    if (!Focus(pid))
        return false;
    Display* display = D(display_);
    // Keys go down in order and come up in reverse. For {Control, S}, the order is Control down, S
    // down, S up, Control up, so the modifier stays held around the last key.
    for (const Key key : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, Sym(key)), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, Sym(*key)), False, CurrentTime);
    XSync(display, False);
    return true;
}

bool XTestInput::WaitForPopup(pid_t pid, bool shown)
{
    // With shown false, this waits until the program has no popup left.
    return Until([&] { return (Find(pid, true) != 0) == shown; });
}

unsigned long XTestInput::Find(pid_t pid, bool popup)
{
    Display* display = D(display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are searched, so nested windows are never matched.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const XErrorHandler previous = XSetErrorHandler(IgnoreError);
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        // Skips windows that are not viewable, and windows whose override-redirect flag does not
        // match the kind asked for.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            (attributes.override_redirect != 0) != popup)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            // A format-32 property comes back from Xlib as an array of long, which is why the data
            // is read as unsigned long.
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    // The sync makes errors from these queries arrive while IgnoreError is still installed, before
    // the previous handler returns.
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}
