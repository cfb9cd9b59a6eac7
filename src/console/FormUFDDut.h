// One production port's panel inside the main window's device panel: the port number, a state label
// and the port's progress bar.
#pragma once

#include "Classes/USBPortMapping.h"

#include "platform/forms/Forms.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TvclFormMPLogs;
class TvclMainForm;
class threadMPFlow;
namespace gw::io { class UsbTopologySource; }

class TvclFormUFDDut : public gw::forms::Form {
    // The label's colour is its background; this keeps its text black or white, whichever reads
    // better on it. Declared first, so that it outlives the label it watches.
    struct LabelTextColorer final : gw::forms::Observer {
        void changed(gw::forms::Component& component, gw::forms::Prop what) override;
    } labelTextColorer_;

public:
    // An embedded panel of `parent` (the device panel), given the logs window and the port grid.
    TvclFormUFDDut(gw::forms::Component* parent, std::string name, TvclFormMPLogs* logs,
                   gw::forms::StringGrid* grid);
    // Waits for the port's last worker to end.
    ~TvclFormUFDDut() override;

    void FormResize(gw::forms::Component* sender);
    void vclbtnUFDDutClick(gw::forms::Component* sender);
    void vclpnlUFDDutDblClick(gw::forms::Component* sender);
    // The port's worker for a production run ("Reference/Port<p>Log.txt"); only a ready panel starts.
    void StartPortThread();
    // The card-information run of an idle ready panel ("Reference/Port<p>Info.txt"): a port that shows
    // an error is identified again first; the logs window gets the card information at its end.
    void StartCardInfoThread();

    gw::forms::GroupBox vclgbxUFDDut{this, "vclgbxUFDDut"};
    gw::forms::Button vclbtnUFDDut{&vclgbxUFDDut, "vclbtnUFDDut"};
    gw::forms::Label vclpnlUFDDut{&vclgbxUFDDut, "vclpnlUFDDut"};
    gw::forms::ProgressBar vclPgsBarUFDDut{&vclgbxUFDDut, "vclPgsBarUFDDut"};

    gw::forms::StringGrid* pSGDevInfo;
    // The main window (set when it creates the panel).
    TvclMainForm* hMainWnd = nullptr;
    TvclFormMPLogs* pFormMPLogs;
    std::string strResultCode;
    // Set while a worker runs on this port (production or card information). The GUI thread sets it
    // at the start; the worker clears it last, with release ordering; readers load with acquire.
    std::atomic<bool> b1Running{false};
    stUSBPortMapping stPortMapping;
    // The user size (MB) the Ready display took from this port's capacity for the upgrade size check.
    std::uint32_t u32UpgradeUserSize = 0;
    // The worker of the port's last run; replaced at the next start (once busy is clear).
    std::unique_ptr<threadMPFlow> pWorker;

private:
    // Creates the worker on this panel's copy of the applied run (info mode 0 or 1) and resumes it.
    void StartWorker(std::uint8_t infoMode);
    // The topology the worker reads, kept while it runs.
    std::shared_ptr<gw::io::UsbTopologySource> workerTopology_;
};
