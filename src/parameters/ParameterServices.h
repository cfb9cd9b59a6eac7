// What the parameter window asks of the operator console: the settings password and the
// Auto Machine menu. The console implements both; tests script them.
#pragma once

namespace gw::forms {
class Form;
}

// Asks the operator for the settings password in a modal dialog owned by `owner` and reports
// whether it was accepted (a refused password keeps the dialog open; Cancel gives false).
class SettingsPasswordService {
public:
    virtual ~SettingsPasswordService() = default;
    virtual bool AskSettingsPassword(gw::forms::Form& owner) = 0;
};

// The console's two Auto Machine menu items (Serial Port, TCP/IP) and their click handlers.
class AutoMachineMenu {
public:
    virtual ~AutoMachineMenu() = default;
    virtual void SetSerialPortChecked(bool checked) = 0;
    virtual void SetTCPIPChecked(bool checked) = 0;
    // The menu items' click handlers: toggle their item and apply the link mode.
    virtual void SerialPortClick() = 0;
    virtual void TCPIPClick() = 0;
};
