// Driver set-up from the Driver menu, start-up and close: the vendor driver through the system set-up.
// The ticks of Install, Uninstall and Auto Uninstall are the operator's choice (they are saved); the
// driver mode and the "Driver" label follow what the set-up really did.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"

#include <algorithm>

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

void TvclMainForm::ShowSetupOutcome(const SetupOutcome& outcome)
{
    lastDriverOutcome_ = outcome;
    vclStateBar.setPanelText(0, outcome.text);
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

void TvclMainForm::DriveAccessChanged(SetupOutcome outcome)
{
    // A close that uninstalls the driver scans nothing any more; without an identified port (start-up)
    // the next scan takes the new way anyway. A rescan that an earlier change asked for and that has
    // not run yet (Inf Update's Add uninstalls, then installs) is asked for again, and said.
    const bool identified = std::any_of(b1PortDetected.begin(), b1PortDetected.end(), [](bool b) { return b; });
    if (g_Closing || (!identified && !b1Scanning && !b1AccessRescanPending)) {
        ShowSetupOutcome(outcome);
        return;
    }
    // A start that is held or waits for its ports has not begun: it goes on once the rescan has
    // identified the drives the new way.
    if (g_Running) {
        outcome.text = WithSentence(outcome.text, "The ports are scanned again after the run.");
        ShowSetupOutcome(outcome);
        b1RescanAfterRun = true;
        return;
    }
    outcome.text = WithSentence(outcome.text, "The ports are scanned again.");
    ShowSetupOutcome(outcome);
    RescanAllPorts();
    b1AccessRescanPending = true;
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
