// Driver set-up from the Driver menu, start-up and close: the vendor driver through the system set-up.
// The ticks of Install, Uninstall and Auto Uninstall are the operator's choice (they are saved); the
// driver mode and the "Driver" label follow what the set-up really did.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"

namespace gwf = gw::forms;

void TvclMainForm::ShowSetupOutcome(const SetupOutcome& outcome)
{
    lastDriverOutcome_ = outcome;
    vclStateBar.setPanelText(0, outcome.text);
    WriteDebugInfo(outcome.text.c_str());
}

void TvclMainForm::vclBtnDrvInstClick(gwf::Component*)
{
    if (setup_->IsFilterDriverMode()) {
        setup_->InstallFilterDriver(1);
    } else {
        const SetupOutcome outcome = setup_->InstallVendorDriver();
        g_UseVendorDriver = outcome.done ? 1 : 0;
        vclDriverStatus.setVisible(outcome.done);
        LayoutRightPanel();
        ShowSetupOutcome(outcome);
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
        ShowSetupOutcome(setup_->UninstallVendorDriver());
        g_UseVendorDriver = 0;
        vclDriverStatus.setVisible(false);
        LayoutRightPanel();
    }
    vclUnInstallDriver.setChecked(true);
    vclInstallDriver.setChecked(false);
    vclAutoUnInstallDriver.setChecked(false);
}
