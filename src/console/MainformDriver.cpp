// Driver set-up from the Driver menu, start-up and close: the vendor driver through the system set-up.
// The ticks of Install, Uninstall and Auto Uninstall are the operator's choice (they are saved); the
// driver mode and the "Driver" label follow what the set-up really did. A run's drives are reached as
// they were when it began: a change asked for during a run is kept (the last one asked wins) and
// carried out, ticks included, when the run has ended; a close meanwhile drops it.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"

#include <utility>


namespace gwf = gw::forms;

namespace {

// A text and one more sentence after it, the text ending as a sentence does.
std::string WithSentence(std::string text, const std::string& sentence)
{
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text + " " + sentence;
}

} // namespace

void TvclMainForm::ShowSetupOutcome(const SetupOutcome& outcome, const std::string& sentence)
{
    if (sentence.empty()) {
        ShowDriverText(outcome);
        return;
    }
    // The sentence follows the outcome; on the status bar it follows the outcome's head (what was
    // done, without the files it names), the whole text in its tool tip.
    const std::size_t detail = outcome.text.find(": ");
    ShowDriverText({outcome.done, WithSentence(outcome.text, sentence)},
                   WithSentence(outcome.text.substr(0, detail), sentence));
}

void TvclMainForm::ShowDriverText(const SetupOutcome& outcome, const std::string& brief)
{
    lastDriverOutcome_ = outcome;
    if (brief.empty())
        vclStateBar.setPanelText(0, outcome.text);
    else
        vclStateBar.setPanelText(0, brief, outcome.text);
    WriteDebugInfo(outcome.text.c_str());
}

void TvclMainForm::SetDriveAccess(bool vendor, const SetupOutcome& outcome)
{
    const std::uint8_t before = g_UseVendorDriver;
    g_UseVendorDriver = vendor ? 1 : 0;
    vclDriverStatus.setVisible(vendor);
    LayoutRightPanel();
    if (g_UseVendorDriver != before)
        DriveAccessChanged(outcome);
    else
        ShowSetupOutcome(outcome);
}

void TvclMainForm::DriveAccessChanged(const SetupOutcome& outcome)
{
    // A close that uninstalls the driver scans nothing any more. Otherwise what the station knows of
    // its ports was found the old way, whatever is identified at this moment (a robot's reply forgets
    // its ports' identification, not the paths and panels they were found with): the ports are scanned
    // again, also where an earlier change's rescan has not run yet (Inf Update's Add uninstalls, then
    // installs), and the status bar says so. No run is active here (a change asked for during one
    // waits for its end); a start that is held or waits for its ports has not begun: it goes on once
    // the rescan has identified the drives the new way.
    if (g_Closing) {
        ShowSetupOutcome(outcome);
        return;
    }
    ShowSetupOutcome(outcome, "The ports are scanned again.");
    // Nothing was found since the ports were last forgotten and their scan is due (the start-up's
    // install comes before its first scan): that scan takes the new way.
    if (portScan.DriveAccessChangeNeedsRescan())
        RescanAllPorts();
}

bool TvclMainForm::KeptForTheRunsEnd(DriveAccessAsk ask)
{
    if (!g_Running)
        return false;
    driveAccessAsked_ = ask;
    const char* what = ask == DriveAccessAsk::Install     ? "Install"
                       : ask == DriveAccessAsk::Uninstall ? "Uninstall"
                                                          : "Inf Update's reinstall";
    const std::string head = std::string(what) + " follows the run's end";
    ShowDriverText({false, head + ": a run's drives are reached as they were when it began, and the last "
                                  "driver change asked for during the run is carried out when it ends."},
                   head + ".");
    return true;
}

void TvclMainForm::ApplyDriveAccessAskedDuringRun()
{
    const DriveAccessAsk ask = std::exchange(driveAccessAsked_, DriveAccessAsk::None);
    // A close asked for during the run drops the change: the close's own uninstall rules hold.
    if (signalClose_ || closed_)
        return;
    switch (ask) {
    case DriveAccessAsk::None: break;
    case DriveAccessAsk::Install: vclBtnDrvInstClick(this); break;
    case DriveAccessAsk::Uninstall: vclBtnDrvUnInstClick(this); break;
    case DriveAccessAsk::Reinstall: ReinstallVendorDriver(); break;
    }
}

const SetupOutcome& TvclMainForm::ReinstallVendorDriver()
{
    if (!KeptForTheRunsEnd(DriveAccessAsk::Reinstall)) {
        vclBtnDrvUnInstClick(this);
        vclBtnDrvInstClick(this);
    }
    return lastDriverOutcome_;
}

void TvclMainForm::vclBtnDrvInstClick(gwf::Component*)
{
    if (KeptForTheRunsEnd(DriveAccessAsk::Install))
        return;
    if (setup_->IsFilterDriverMode()) {
        setup_->InstallFilterDriver(1);
    } else {
        const SetupOutcome outcome = setup_->InstallVendorDriver();
        SetDriveAccess(outcome.done, outcome);
    }
    vclInstallDriver.setChecked(true);
    vclUnInstallDriver.setChecked(false);
    vclAutoUnInstallDriver.setChecked(true);
}

void TvclMainForm::vclBtnDrvUnInstClick(gwf::Component*)
{
    if (KeptForTheRunsEnd(DriveAccessAsk::Uninstall))
        return;
    if (setup_->IsFilterDriverMode()) {
        setup_->InstallFilterDriver(0);
    } else {
        SetDriveAccess(false, setup_->UninstallVendorDriver());
    }
    vclUnInstallDriver.setChecked(true);
    vclInstallDriver.setChecked(false);
    vclAutoUnInstallDriver.setChecked(false);
}
