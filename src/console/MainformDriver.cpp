// Driver set-up from the Driver menu, start-up and close: the vendor driver through the system set-up.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"

namespace gwf = gw::forms;

void TvclMainForm::vclBtnDrvInstClick(gwf::Component*)
{
    if (setup_->IsFilterDriverMode()) {
        setup_->InstallFilterDriver(1);
    } else {
        setup_->InstallVendorDriver();
        g_UseVendorDriver = 1;
        vclDriverStatus.setVisible(true);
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
        setup_->UninstallVendorDriver();
        g_UseVendorDriver = 0;
        vclDriverStatus.setVisible(false);
    }
    vclUnInstallDriver.setChecked(true);
    vclInstallDriver.setChecked(false);
    vclAutoUnInstallDriver.setChecked(false);
}

// The dialog auto-clicker's look for system dialogs.
void TvclMainForm::EnumWindowTimerTimer(gwf::Component*) {}
