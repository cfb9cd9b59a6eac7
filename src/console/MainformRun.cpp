// Run control of the main window: Start, Stop, Reset, the run clock, the end of a run and the run
// request by port mask.
#include "Mainform.h"

#include "FormUFDDut.h"
#include "RunControl.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"

#include <filesystem>
#include <thread>
#include <utility>

namespace gwf = gw::forms;

void TvclMainForm::vclBtnStartClick(gwf::Component*)
{
    g_StopRequest.store(0);
    IdentifyWithSettingsInUse();
    // A Start during a scan runs once the scan has ended, on the drives it found (the scan's waits let
    // the click in; ports it has not reached yet would start as absent); so does a Start while a scan
    // is due (after a mapping change, Scan, a change of drive access): what the panels show is stale
    // until it has run. A stop asked for meanwhile (a signal's close, the robot's time-out) drops it.
    if (HoldStartUntilScanEnds({}, PortScanState::Origin::Operator, [this] { vclBtnStartClick(&vclBtnStart); }, {}))
        return;
    if (s32_DeviceCnt == 0) {
        ExplainNoDrive();
        return;
    }
    // Start is greyed from the click on: a second click during the wait below cannot start the run again.
    b1StartClicked = true;
    ShowStartAndSetupEnabled();
    struct StartHandled {
        TvclMainForm& form;
        ~StartHandled()
        {
            form.b1StartClicked = false;
            form.ShowStartAndSetupEnabled();
        }
    } handled{*this};
    app_->delayMs(1000);
    // The wait lets the loop run: a robot may have started a run meanwhile, or a scan or a mapping
    // change may have taken every drive off its panel. A Start without a ready port says why, and starts
    // no run.
    if (RunActive(*this))
        return;
    if (!AnyPortReady()) {
        ExplainNoDrive();
        return;
    }
    if (!vclFormParameter)
        return;
    TvclFormParameter& parameter = *vclFormParameter;
    parameter.GetParameterFromUI();
    parameter.CopyParameter();
    const char* refusal = nullptr;
    if (parameter.vclCbFormatType.text() == "NTFS" && vclInstallDriver.checked())
        refusal = "Format NTFS can't use Tethwind.";
    else if (parameter.u8ParameterStatus == 0)
        refusal = "Set prameter fail or no test mode selected.";
    if (refusal) {
        gwf::messageBox(refusal, app_->title());
        return;
    }
    // The run clock starts with the run (a refused start leaves it standing).
    RunMP(*this, {});
}

bool TvclMainForm::HoldStartUntilScanEnds(const std::string& portMask, PortScanState::Origin origin,
                                          std::function<void()> start, std::function<void()> dropped)
{
    const bool scanning = portScan.Scanning();
    switch (portScan.AskToStart(portMask, origin, std::move(start), std::move(dropped))) {
    case PortScanState::Gate::Run:
        return false;
    case PortScanState::Gate::Held:
        WriteDebugInfo(scanning ? "Start held until the scan ends" : "Start held until the scan that is due has ended");
        break;
    case PortScanState::Gate::HeldForNewScan:
        // A robot's reply forgot the identification of ports it names, and no scan has looked at them
        // since: they are scanned first.
        WriteDebugInfo("Start held: its ports are scanned first (the last reply forgot them)");
        FollowScanState();
        break;
    }
    ShowStartAndSetupEnabled();
    // The status bar says that the start is held and what it waits for.
    ExplainNoDrive();
    return true;
}

void TvclMainForm::RunStartHeldByScan()
{
    if (!StartHeld())
        return;
    PostToWindow([this] {
        // Another scan that began or became due meanwhile (a change of drive access rescans) holds it
        // on; its end posts it again.
        const std::function<void()> start = portScan.TakeStartToRun();
        if (!start)
            return;
        // What the status bar said of the held start is over.
        if (explainedScanComing_ && !explainedText_.empty() && vclStateBar.panelText(0) == explainedText_) {
            vclStateBar.setPanelText(0, {});
            explainedText_.clear();
        }
        start();
        ShowStartAndSetupEnabled();
    });
}

void TvclMainForm::DropHeldStart()
{
    const std::function<void()> dropped = portScan.DropHeldStart();
    if (!dropped)
        return;
    WriteDebugInfo("Held start dropped unrun: a stop was asked for before it ran");
    dropped();
    ShowStartAndSetupEnabled();
}

bool TvclMainForm::StartUnderWay() const { return b1StartClicked || RunActive(*this); }

void TvclMainForm::ShowStartAndSetupEnabled()
{
    vclBtnStart.setEnabled(startAllowed_ && !StartUnderWay());
    vclBtnSetup.setEnabled(setupAllowed_ && !StartUnderWay());
}

void TvclMainForm::vclBtnStopClick(gwf::Component*) { RequestRunStop(*this); }

void TvclMainForm::vclbtnResetClick(gwf::Component*)
{
    ClearErrorHistogram();
    g_PassCount.store(0);
    g_FailCount.store(0);
    UpdateYield(*this);
}

void TvclMainForm::vclStartRuningTimeTimer(gwf::Component*)
{
    ++g_RunSeconds;
    vclStartRuningLab.setCaption(RunClockText(g_RunSeconds));
}

void TvclMainForm::vclTimerTestingStatusTimer(gwf::Component*)
{
    if (!g_Running)
        return;
    UpdateYield(*this);
    for (const TvclFormUFDDut* panel : DutPanel) {
        if (panel && panel->b1Running.load(std::memory_order_acquire)) {
            g_AutoScanDevice = 1;
            return;
        }
    }
    g_Running = 0;
    // The serial-number file of the run keeps the next number, forward only: a later value of another
    // station on the same file, or of the ports' draws, stays. A file chosen in a Setup left open
    // counts from the next apply, and Begin Serial keeps showing that file's.
    std::string why;
    const bool kept = g_CurrentSerialNumber.EndRun(&why);
    const SerialCounterState counter = g_CurrentSerialNumber.State();
    const std::string& next = counter.current;
    if (vclFormParameter)
        vclFormParameter->ShowCounterValue(counter.filePath, next);
    if (!kept) {
        const std::string text = "Serial number " + next + " not written: " + why;
        vclStateBar.setPanelText(0, text);
        WriteDebugInfo(text.c_str());
    }
    vclStartRuningTime.setEnabled(false);
    SendRunReply();
    b1RunReplySent = false;
    SetUIState(uiScanFinished);
    if (vclAutoScanDevOn.checked())
        g_AutoScanDevice = 1;
    else if (vclAutoScanDevOFF.checked())
        g_AutoScanDevice = 0;
    vclTimerTestingStatus.setEnabled(false);
    // The scan that came due during the run follows its end, at the next device-change tick; a driver
    // change asked for during the run is carried out now, and the ports are scanned again the new way.
    portScan.RunEnds();
    FollowScanState();
    ApplyDriveAccessAskedDuringRun();
}

bool TvclMainForm::SendRunReply(RunReplyDone done)
{
    const std::uint8_t link = u8RunReplyLink != kNoLink ? u8RunReplyLink : g_AutoMachineMode;
    u8RunReplyLink = kNoLink;
    if (b1RunReplySent || (link != kSerialLink && link != kTCPIPLink))
        return false;
    b1RunReplySent = true;
    std::array<std::string, 16> codes;
    for (std::size_t port = 0; port < 16; ++port) {
        const TvclFormUFDDut* panel = DutPanel[port];
        // A running worker writes its code at its end: until then the port counts as stopped.
        if (panel && panel->b1Running.load(std::memory_order_acquire))
            codes[port] = "FC";
        else
            codes[port] = panel ? panel->strResultCode : std::string();
    }
    const std::size_t listed = link == kSerialLink ? 16 : std::min<std::size_t>(g_TestDut, 16);
    for (std::size_t port = 0; port < listed; ++port)
        b1PortDetected[port] = false;
    portScan.PortsForgottenByReply(static_cast<int>(listed));
    return SendReplyOnLink(link, strPortMask, codes, std::move(done));
}

void TvclMainForm::SendUnrunReply(const std::string& portMask, std::uint8_t replyLink)
{
    const std::uint8_t link = replyLink != kNoLink ? replyLink : g_AutoMachineMode;
    if (link != kSerialLink && link != kTCPIPLink)
        return;
    // A port the last scan went through and left without a drive could not have been started: "2F",
    // as a run gives it. Every other port is stopped ("FC", test again), also those a scan due or
    // under way had not reached.
    std::array<std::string, 16> codes;
    for (std::size_t port = 0; port < 16; ++port)
        codes[port] = portScan.PortFoundEmpty(static_cast<int>(port)) ? "2F" : "FC";
    SendReplyOnLink(link, portMask.empty() ? std::string() : PadPortMask(portMask), codes, {});
}

bool TvclMainForm::SendReplyOnLink(std::uint8_t link, const std::string& portMask,
                                   const std::array<std::string, 16>& codes, RunReplyDone done)
{
    const std::string reply = ComposeRunReply(link, portMask, codes, g_TestDut);
    if (!runReplySenders_[link]) {
        WriteDebugInfo(("End-of-run reply without a link to send it: " + reply).c_str());
        return false;
    }
    runReplySenders_[link](reply, [done = std::move(done)](const std::string& error) {
        if (!error.empty())
            WriteDebugInfo(("Run reply not sent: " + error).c_str());
        if (done)
            done(error);
    });
    return true;
}

void TvclMainForm::SetRunReplySender(std::uint8_t link, RunReplySender sender)
{
    if (link == kSerialLink || link == kTCPIPLink)
        runReplySenders_[link] = std::move(sender);
}

void TvclMainForm::RunRequest(const std::string& portMask)
{
    if (RunActive(*this))
        return;
    if (HoldStartUntilScanEnds(portMask, PortScanState::Origin::Robot, [this, portMask] { RunRequest(portMask); }, {}))
        return;
    app_->delayMs(2000);
    if (!portScan.Scanning()) {
        app_->delayMs(500);
        portScan.ScanDueAtTick();
        FollowScanState();
    }
    app_->processMessages();
    app_->delayMs(3000);
    RunMP(*this, portMask);
}

PortWorkerLinks TvclMainForm::WorkerLinks(gw::io::UsbTopologySource* topology)
{
    PortWorkerLinks links;
    links.env.sleeper = workerSetup.sleeper ? workerSetup.sleeper : sleeper_;
    links.console = &portConsole;
    links.portMap = &g_PortMapStore;
    links.topology = topology;
    links.app = app_;
    links.clock = &app_->clock();
    return links;
}

void TvclMainForm::StopPortWorkers()
{
    auto anyBusy = [this] {
        for (const TvclFormUFDDut* panel : DutPanel)
            if (panel && panel->b1Running.load(std::memory_order_acquire))
                return true;
        return false;
    };
    if (anyBusy())
        g_StopRequest.store(1);
    // The workers' synchronised calls need this thread's loop until they end.
    while (anyBusy()) {
        app_->processMessages();
        std::this_thread::yield();
    }
    for (TvclFormUFDDut* panel : DutPanel)
        if (panel)
            panel->pWorker.reset();
}
