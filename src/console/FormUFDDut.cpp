/*
 * Drives one production port's panel. The constructor styles the group box, the state label, the
 * hidden start button and the progress bar, and binds the resize, click and double-click handlers.
 * A click resets the panel and starts a production worker. A double-click opens the disk viewer in
 * QC mode, or else starts a card-information worker. Both runs end in StartWorker, which builds a
 * threadMPFlow from the main window's snapshot of this port, gives it strResultCode and b1Running
 * to write, and resumes it. hMainWnd must be set before any start, and tag() serves as the port
 * number throughout.
 */
#include "FormUFDDut.h"

#include "FormMPLogs.h"
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "flow/engine/threadMPFlow.h"
#include "parameters/FlowRecipes.h"
#include "parameters/SettingsFiles.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cmath>

namespace gwf = gw::forms;

namespace {

// Pixel height of the progress bar; FormResize gives the label whatever height is left above it.
constexpr int kProgressBarHeight = 12;

} // namespace

void TvclFormUFDDut::LabelTextColorer::changed(gwf::Component& component, gwf::Prop what)
{
    if (what == gwf::Prop::Color)
        component.setFontColor(gwf::ReadableTextOn(component.color()));
}

TvclFormUFDDut::TvclFormUFDDut(gwf::Component* parent, std::string name, TvclFormMPLogs* logs,
                               gwf::StringGrid* grid)
    : gwf::Form(parent, std::move(name)), pSGDevInfo(grid), pFormMPLogs(logs)
{
    // The observer sees every property change of the label, so each later setColor also recolours
    // its text.
    vclpnlUFDDut.addObserver(&labelTextColorer_);
    vclgbxUFDDut.setFontBold(true);
    vclgbxUFDDut.setFontSize(9);
    vclbtnUFDDut.setVisible(false);
    vclbtnUFDDut.setFlat(true);
    vclpnlUFDDut.setAlignment(gwf::Label::Align::Center);
    vclpnlUFDDut.setWordWrap(true);
    vclpnlUFDDut.setVerticalCenter(true);
    vclPgsBarUFDDut.setRange(0, 100);
    OnResize = [this](gwf::Component* s) { FormResize(s); };
    vclbtnUFDDut.OnClick = [this](gwf::Component* s) { vclbtnUFDDutClick(s); };
    vclpnlUFDDut.OnDblClick = [this](gwf::Component* s) { vclpnlUFDDutDblClick(s); };
}

TvclFormUFDDut::~TvclFormUFDDut() = default;

void TvclFormUFDDut::FormResize(gwf::Component*)
{
    // Example: a 200 by 100 form gives a 190 by 90 group box, w = 178 and h = 75. The label is
    // then 61 high at top 12, and the bar sits at top 74, 12 high. When h falls to 5, the label
    // gets 0 and the bar gets 4.
    vclgbxUFDDut.setBounds(0, 0, width() - 10, height() - 10);
    const int w = vclgbxUFDDut.width() - 12;
    const int h = vclgbxUFDDut.height() - 15;
    // The progress bar stays visible under the label, inside the panel.
    const int labelHeight = std::max(0, h - kProgressBarHeight - 2);
    vclbtnUFDDut.setBounds(4, 12, w, labelHeight);
    vclpnlUFDDut.setBounds(4, 12, w, labelHeight);
    vclPgsBarUFDDut.setBounds(4, 12 + labelHeight + 1, w, std::min(kProgressBarHeight, std::max(0, h - 1)));
}

// Run control starts the port through this hidden button.
void TvclFormUFDDut::vclbtnUFDDutClick(gwf::Component*)
{
    // A busy port's result code belongs to its worker.
    if (b1Running.load(std::memory_order_acquire))
        return;
    // Reset before the worker starts, since the worker is given a pointer to this string.
    strResultCode = "2F";
    vclPgsBarUFDDut.setPosition(0);
    vclpnlUFDDut.setColor(gwf::clBtnFace);
    vclpnlUFDDut.setCaption({});
    if (hMainWnd)
        hMainWnd->ClearGridRow(tag());
    // Yellow marks a started port; it comes after the face colour and the empty caption have
    // cleared the last run's display.
    vclpnlUFDDut.setColor(gwf::clYellow);
    StartPortThread();
}

// The USB Disk Info viewer (QC mode) or the card-information run.
void TvclFormUFDDut::vclpnlUFDDutDblClick(gwf::Component*)
{
    // Ignored while a worker runs, or before the main window and its parameter window exist.
    if (b1Running.load(std::memory_order_acquire) || !hMainWnd || !hMainWnd->vclFormParameter)
        return;
    if (hMainWnd->vclFormParameter->vclcbxQC.checked()) {
        hMainWnd->ShowUSBDiskInfo(*this);
        if (pFormMPLogs)
            pFormMPLogs->show();
        return;
    }
    StartCardInfoThread();
}

void TvclFormUFDDut::StartPortThread()
{
    if (!vclgbxUFDDut.enabled() || !hMainWnd)
        return;
    StartWorker(0);
}

void TvclFormUFDDut::StartCardInfoThread()
{
    if (!vclgbxUFDDut.enabled() || !hMainWnd)
        return;
    b1Running.store(true);
    if (vclpnlUFDDut.color() == gwf::clRed) {
        // The port shows an error: its drive is identified again first. The worker opens the drive
        // on its own, so the handle is closed before it starts.
        TvclMainForm& form = *hMainWnd;
        const int port = tag();
        stDriveHandles h;
        OpenDevice(form.PortMap[static_cast<std::size_t>(port)].VolumePath, h, false);
        form.SelectFlashPartOfDrive(h.hVolume, gw::io::kInvalidHandle, gw::io::kInvalidHandle,
                                    form.GridInfo[static_cast<std::size_t>(port)]);
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, false);
    }
    StartWorker(1);
}

void TvclFormUFDDut::StartWorker(std::uint8_t infoMode)
{
    TvclMainForm& form = *hMainWnd;
    const int port = tag();
    // The last run's worker has cleared the busy flag: it is ending, and joins at once.
    pWorker.reset();
    b1Running.store(true);
    // Port 3 gives Reference/Port3Log.txt for a production run and Reference/Port3Info.txt in info
    // mode.
    const std::string file = "Port" + std::to_string(port) + (infoMode ? "Info.txt" : "Log.txt");
    stRunSnapshot run = form.PortRunSnapshot(port);
    run.bResetPort = form.cbResetPort.checked();
    // A fresh topology source for each run, held here because the worker is given only its raw
    // pointer.
    workerTopology_ = gw::io::usbTopologySource();
    try {
        pWorker = std::make_unique<threadMPFlow>(true, run, (gw::os::stationFolder() / "Reference" / file).string(),
                                                 port, &strResultCode, &b1Running, infoMode,
                                                 infoMode ? nullptr : static_cast<gw::io::ProgressSink*>(&form),
                                                 form.WorkerLinks(workerTopology_.get()));
    } catch (...) {
        // A worker that could not be made leaves the port idle, so it can be started again; the
        // error goes on to the caller.
        b1Running.store(false);
        throw;
    }
    MPFlowAction74051& flow = pWorker->Flow();
    flow.strVolumePath2 = stPortMapping.DeviceInstanceID;
    flow.strVolumePath = stPortMapping.VolumePath;
    // Info mode replaces the copied action list with the card-information recipe before the worker
    // resumes.
    if (infoMode)
        tstGetCardInfoActionFlow().ApplyTo(flow.stParam.vecFlowAction);
    if (form.workerSetup.prepare)
        form.workerSetup.prepare(*pWorker);
    pWorker->Resume();
}
