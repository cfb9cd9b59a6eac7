// What a port's flow and worker change on the station's console (the main window's port panels).
// Calls arrive on the GUI thread only: the flow posts them, the worker synchronises them.
#pragma once

#include <cstdint>
#include <string>

class PortConsole {
public:
    virtual ~PortConsole() = default;
    // The caption of the port's status panel (vclpnlUFDDut).
    virtual void SetPanelCaption(uint8_t port, const std::string& caption) = 0;
    // The volume path in the panel's own copy of its port-map entry (the drive came back there).
    virtual void SetPanelVolumePath(uint8_t port, const std::string& path) = 0;
};
