// An operator's pointer and keyboard at the X server of DISPLAY (the x11 test runs' Xvfb), through the
// server's test extension: the server turns each step into the events real input makes, so grabs,
// drags and menus run as they do at a desk. The X headers stay in XTestInput.cpp: their macros (None,
// Bool, KeyPress...) would clash with Qt's names in a unity unit.
#pragma once

#include <sys/types.h>

#include <vector>

class XTestInput {
public:
    enum class Key { Alt, Control, Left, Down, Return, I, S, Space };

    // Opens a connection of its own, only on the x11 runs' X server (Qt's xcb platform): with another
    // platform, or none, the input would go to a desktop.
    XTestInput();
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;
    // False without an X server with the test extension.
    explicit operator bool() const { return display_ != nullptr; }

    // Pointer steps; each returns once the server has made its events.
    void MoveTo(int x, int y);
    void Press();
    void Release();

    // Gives the program's main window the keyboard and presses and releases each key in turn; false
    // when the program shows no window within 30 s.
    bool PressKeys(pid_t pid, const std::vector<Key>& keys);
    // The same for a shortcut: presses the keys in turn, holding each, then releases them.
    bool PressTogether(pid_t pid, const std::vector<Key>& keys);
    // Waits (at most 30 s) until the program shows a popup window (an open menu), or shows none.
    bool WaitForPopup(pid_t pid, bool shown);

private:
    // Gives the program's main window the keyboard; 0 when it shows no window within 30 s.
    unsigned long Focus(pid_t pid);
    // A viewable window of the program: a popup (override-redirect) or a top-level window; 0 when none.
    unsigned long Find(pid_t pid, bool popup);

    void* display_ = nullptr;
};
