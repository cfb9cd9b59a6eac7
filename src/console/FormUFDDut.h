// One production port's panel inside the main window's device panel: the port number, a state label
// and the port's progress bar.
#pragma once

#include "Classes/USBPortMapping.h"

#include "platform/forms/Forms.h"

#include <atomic>
#include <cstdint>
#include <string>

class TvclFormMPLogs;

class TvclFormUFDDut : public gw::forms::Form {
public:
    // An embedded panel of `parent` (the device panel), given the logs window and the port grid.
    TvclFormUFDDut(gw::forms::Component* parent, std::string name, TvclFormMPLogs* logs,
                   gw::forms::StringGrid* grid);

    void FormResize(gw::forms::Component* sender);
    void vclbtnUFDDutClick(gw::forms::Component* sender);
    void vclpnlUFDDutDblClick(gw::forms::Component* sender);

    gw::forms::GroupBox vclgbxUFDDut{this, "vclgbxUFDDut"};
    gw::forms::Button vclbtnUFDDut{&vclgbxUFDDut, "vclbtnUFDDut"};
    gw::forms::Label vclpnlUFDDut{&vclgbxUFDDut, "vclpnlUFDDut"};
    gw::forms::ProgressBar vclPgsBarUFDDut{&vclgbxUFDDut, "vclPgsBarUFDDut"};

    gw::forms::StringGrid* pSGDevInfo;
    TvclFormMPLogs* pFormMPLogs;
    std::string strResultCode;
    // Set while a worker runs on this port (production or card information). The GUI thread sets it
    // at the start; the worker clears it last, with release ordering; readers load with acquire.
    std::atomic<bool> b1Running{false};
    stUSBPortMapping stPortMapping;
    // The user size (MB) the Ready display took from this port's capacity for the upgrade size check.
    std::uint32_t u32UpgradeUserSize = 0;
};
