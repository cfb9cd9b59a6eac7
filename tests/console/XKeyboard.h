// Real key presses into a program's window on the X server of DISPLAY (the x11 test run's Xvfb),
// through the XTEST extension, and the program's popup windows (open menus) as the server sees them.
// The X headers stay in XKeyboard.cpp: their macros would clash with other tests of a unity unit.
#pragma once

#include <sys/types.h>

#include <initializer_list>

class XKeyboard {
public:
    enum class Key { Alt, Left, Down, Return };

    // Only on the x11 run's X server (Qt's xcb platform): with another platform (or none) the keys
    // would go to a desktop.
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // Gives the program's main window the keyboard and presses and releases each key in turn; false
    // when the program shows no window within 30 s.
    bool Press(pid_t pid, std::initializer_list<Key> keys);
    // Waits (at most 30 s) until the program shows a popup window (an open menu), or shows none.
    bool WaitForPopup(pid_t pid, bool shown);

private:
    // A viewable window of the program: a popup (override-redirect) or a top-level window; 0 when none.
    unsigned long Find(pid_t pid, bool popup);

    void* display_ = nullptr;
};
