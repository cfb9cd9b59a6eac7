// The main window's close: refused while the station works, confirmed by the operator, then the
// release of the system settings in their order.
#include "Mainform.h"

#include "FormUFDDut.h"

#include "Classes/Trace.h"
#include "parameters/counter/SerialCounter.h"
#include "parameters/SettingsFiles.h"
#include "platform/os/StationFolder.h"

#include <cstdio>

namespace gwf = gw::forms;

namespace {

// What a close that a signal started could not do: nobody is there to answer a box, so standard error
// and the debug log say it.
void SayAtSignalClose(const std::string& text)
{
    std::fprintf(stderr, "gangwright: %s\n", text.c_str());
    WriteDebugInfo(text.c_str());
}

const char* ExitQuestion(std::uint8_t language)
{
    switch (language) {
    case 1: return "是否離開程序 ?";
    case 2: return "是否离开程序 ?";
    default: return "Exit This Program ?";
    }
}

} // namespace

bool TvclMainForm::StationBusy() const
{
    if (g_Running || portScan.Scanning() || portScan.StartPending())
        return true;
    for (const TvclFormUFDDut* panel : DutPanel)
        if (panel && panel->b1Running.load(std::memory_order_acquire))
            return true;
    return false;
}

void TvclMainForm::FormClose(gwf::Component*, bool& canClose)
{
    canClose = false;
    if (closed_) {
        canClose = true;
        return;
    }
    // A worker still uses its panel and the windows: no close, and no question either. A start that
    // has not begun yet says why the close did nothing.
    if (StationBusy()) {
        if (portScan.StartPending())
            ShowStatus(StartHeld() ? "Not closed: a start is held until the scan ends, and then runs."
                                   : "Not closed: a start waits for its ports, and then runs.");
        return;
    }
    if (gwf::messageBox(ExitQuestion(g_Language), "Vevedor", gwf::mbOKCancel) != gwf::mrOk) {
        if (!closed_)
            g_Closing = 0;
        return;
    }
    // The links and timers kept working while the question was open: a run or scan that started
    // meanwhile refuses the close as it would have before the question.
    if (StationBusy()) {
        WriteDebugInfo("Close refused: a run or scan started while the exit question was open");
        return;
    }
    CloseConfirmed();
    canClose = true;
}

void TvclMainForm::CloseConfirmed()
{
    if (closed_)
        return;
    closed_ = true;
    g_Closing = 1;
    if (setup_->IsFilterDriverMode())
        setup_->InstallFilterDriver(0);
    if (vclAutoUnInstallDriver.checked() && vclInstallDriver.checked()) {
        vclBtnDrvUnInstClick(this);
        vclAutoUnInstallDriver.setChecked(true);
        vclInstallDriver.setChecked(true);
    }
    const std::string configuration = (gw::os::stationFolder() / "Configuration Files" / "Configuration.ini").string();
    int error = 0;
    // A close before the window read the file (a signal during the start-up) has nothing of the
    // operator's to keep, and the window's defaults must not replace the station's settings.
    if (configurationRead_ && !SaveConfiguration(configuration, &error)) {
        const std::string text = NotWrittenText(configuration, error);
        if (signalClose_) {
            SayAtSignalClose(text);
        } else {
            WriteDebugInfo(text.c_str());
            gwf::messageBox("Save Configuration.ini Fail\n" + text +
                                " The window's settings of this session were not kept.",
                            app_->title());
        }
    }
    // The operator's close pauses before the windows go; a signal's close waits for nothing.
    if (!signalClose_)
        sleeper_->sleepMs(2000);
    for (gwf::Form* window : std::initializer_list<gwf::Form*>{vclFormDirWindow.get(), vclFormParameter.get(),
                                                               vclFormUSBMapping.get(), vclFormSerialPort,
                                                               vclFormTCPIP})
        if (window)
            window->hide();
    setup_->SetSelectiveSuspend(0);
    app_->terminate(0);
    hide();
    DutPanel.fill(nullptr);
}

void TvclMainForm::KeepConfigurationForTheTimeLimit()
{
    if (!configurationRead_)
        return;
    ConfigurationSnapshot::Station().Keep(ConfigurationIniPath().string(), ConfigurationValues());
}

void TvclMainForm::CloseBySignal()
{
    if (!signalClose_) {
        WriteDebugInfo("Close requested by a signal");
        signalClose_ = true;
        if (lockWait_)
            lockWait_->EndWaits(SayAtSignalClose);
        // A port waiting for the counter file gives up too, so its stop does not wait for the lock.
        g_CurrentSN.EndWaits();
    }
    // Inside a wait for a lock, which now gives up: the close follows once the wait is over.
    if (lockWait_ && lockWait_->Busy()) {
        lockWait_->Defer([this] { CloseBySignal(); });
        return;
    }
    if (StationBusy()) {
        KeepConfigurationForTheTimeLimit();
        g_StopRequest.store(1);
        // A held start never runs: a robot's is answered "stopped" now, before the station ends.
        DropHeldStart();
        if (!SignalCloseTimer.enabled())
            signalAtMs_ = app_->clock().nowMs();
        SignalCloseTimer.setEnabled(true);
        return;
    }
    CloseConfirmed();
}
