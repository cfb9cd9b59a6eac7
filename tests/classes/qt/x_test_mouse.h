// The mouse of an operator at an X display, through the server's test extension: the server turns
// each step into the events a real pointer makes, so grabs and drags run as they do at a desk.
#pragma once

class XTestMouse {
public:
    XTestMouse() = default;
    ~XTestMouse();
    XTestMouse(const XTestMouse&) = delete;
    XTestMouse& operator=(const XTestMouse&) = delete;

    // Opens a connection of its own to the display the program runs on ($DISPLAY); false when there
    // is none or its server has no test extension.
    bool open();
    // Each step returns once the server has made its events.
    void moveTo(int x, int y);
    void press();
    void release();

private:
    void* display_ = nullptr;
};
