// Driver set-up from the Driver menu, start-up and close: the vendor driver through the system set-up.
// The ticks of Install, Uninstall and Auto Uninstall are the operator's choice (they are saved); the
// driver mode and the "Driver" label follow what the set-up really did.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"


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
    lastDriverOutcome_ = outcome;
    if (sentence.empty()) {
        vclStateBar.setPanelText(0, outcome.text);
    } else {
        // The sentence follows the outcome; on the status bar it follows the outcome's head (what was
        // done, without the files it names), the whole text in its tool tip.
        lastDriverOutcome_.text = WithSentence(outcome.text, sentence);
        const std::size_t detail = outcome.text.find(": ");
        vclStateBar.setPanelText(0, WithSentence(outcome.text.substr(0, detail), sentence), lastDriverOutcome_.text);
    }
    WriteDebugInfo(lastDriverOutcome_.text.c_str());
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
    // installs), and the status bar says so.
    if (g_Closing) {
        ShowSetupOutcome(outcome);
        return;
    }
    // A start that is held or waits for its ports has not begun: it goes on once the rescan has
    // identified the drives the new way.
    if (g_Running) {
        ShowSetupOutcome(outcome, "The ports are scanned again after the run.");
        b1RescanAfterRun = true;
        return;
    }
    ShowSetupOutcome(outcome, "The ports are scanned again.");
    // Nothing was found since the ports were last forgotten and their scan is due (the start-up's
    // install comes before its first scan): that scan takes the new way.
    if (portScan.DriveAccessChangeNeedsRescan())
        RescanAllPorts();
}

void TvclMainForm::vclBtnDrvInstClick(gwf::Component*)
{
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
    if (setup_->IsFilterDriverMode()) {
        setup_->InstallFilterDriver(0);
    } else {
        SetDriveAccess(false, setup_->UninstallVendorDriver());
    }
    vclUnInstallDriver.setChecked(true);
    vclInstallDriver.setChecked(false);
    vclAutoUnInstallDriver.setChecked(false);
}
