// What a port's flow changes on the station's console (the main window's port panels). The flow
// never calls it from its worker thread: it posts the call to the GUI thread.
#pragma once

#include <cstdint>
#include <string>

class PortConsole {
public:
    virtual ~PortConsole() = default;
    // The caption of the port's status panel (vclpnlUFDDut).
    virtual void SetPanelCaption(uint8_t port, const std::string& caption) = 0;
};
