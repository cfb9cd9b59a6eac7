// One production port's panel inside the main window's device panel: its number, a state label and
// a progress bar.
#pragma once

#include "Classes/USBPortMapping.h"

#include "platform/forms/Forms.h"

#include <atomic>
#include <string>

class TvclFormMPLogs;

class TvclFormUFDDut : public gw::forms::Form {
public:
    TvclFormUFDDut(gw::forms::Component* parent, std::string name, TvclFormMPLogs* logs,
                   gw::forms::StringGrid* grid);

    gw::forms::GroupBox vclgbxUFDDut{this, "vclgbxUFDDut"};
    gw::forms::Button vclbtnUFDDut{&vclgbxUFDDut, "vclbtnUFDDut"};
    gw::forms::Label vclpnlUFDDut{&vclgbxUFDDut, "vclpnlUFDDut"};
    gw::forms::ProgressBar vclPgsBarUFDDut{&vclgbxUFDDut, "vclPgsBarUFDDut"};

    gw::forms::StringGrid* pSGDevInfo;
    TvclFormMPLogs* pFormMPLogs;
    std::string strResultCode;
    // Set while a worker runs on this port (production or card information); the worker clears it
    // last, with release ordering.
    std::atomic<bool> b1Running{false};
    stUSBPortMapping stPortMapping;
};
