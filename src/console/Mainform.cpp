// The main window: process-wide values, construction (design, operating system, driver mode, system
// set-up) and the binding of every handler.
#include "Mainform.h"

#include "FormUFDDut.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Helpers.h"
#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "platform/ini/IniFile.h"

#include <cstring>

namespace gwf = gw::forms;

// The live main window; each construction sets it, and the destructor restores the one it
// replaced.
TvclMainForm* vclMainForm = nullptr;
std::string g_SettingsPassword = kDefaultSettingsPassword;
std::uint8_t g_Closing = 0;
std::uint8_t g_Running = 0;
std::uint8_t g_AutoScanDevice = 1;
std::uint16_t g_DelayTime = 0;
std::int32_t s32_DeviceCnt = 0;

// A null setup is replaced by MakeSystemSetup's; the previous vclMainForm is remembered for the
// destructor.
TvclMainForm::TvclMainForm(std::unique_ptr<SystemSetup> setup, std::unique_ptr<SingleInstance> instance)
    : gwf::Form("vclMainForm", kMainWindowCaption),
      setup_(setup ? std::move(setup) : MakeSystemSetup()),
      instance_(std::move(instance)),
      app_(&gwf::app()),
      sleeper_(&gw::io::systemSleeper()),
      previousMainForm_(vclMainForm)
{
    vclMainForm = this;
    // A settings file or the serial record that could not be written (a full disk, a read-only file) is
    // never silent.
    gw::ini::setWriteFailureReporter([this](const std::filesystem::path& file, int error) {
        const std::string text = NotWrittenText(file.string(), error);
        SendTrace(text);
        ShowWriteFailure(text);
    });
    // The design comes before the handlers, and both come before the set-up calls below that hide
    // or check menu items.
    BuildDesign();
    BindHandlers();

    // No report path until a report is written under a LogPath folder.
    g_ReportPath.clear();
    // Runs at every construction, before the operating-system and driver checks.
    setup_->RemoveStaleOemInf();
    const std::string os = GetOSName();
    // Only the substring is matched, so any Windows 7 edition counts.
    g_IsWindows7 = os.find("Microsoft Windows 7") != std::string::npos;
    setup_->SetNoDriveTypeAutoRun();
    // This system reaches drives through the vendor way too (bulk pipes), so the Driver menu stays;
    // with a filter driver the INF update and the automatic uninstall have no purpose.
    if (setup_->IsFilterDriverMode()) {
        vclInfUpdate.setVisible(false);
        vclAutoUnInstallDriver.setVisible(false);
    }
    PortMappingMode = 16;
    g_Closing = 0;
    SPDetectFlag = 1;
    // Example: with the vendor driver installed, Install is checked, Uninstall is unchecked and
    // the red driver-status strip is shown. Without it, the checks are reversed and the strip is
    // hidden.
    const bool vendor = setup_->IsVendorDriverInstalled();
    g_UseVendorDriver = vendor ? 1 : 0;
    vclUnInstallDriver.setChecked(!vendor);
    vclInstallDriver.setChecked(vendor);
    vclDriverStatus.setVisible(vendor);
    // The search policy, selective suspend and the UsbFlags from the INF are applied only after
    // the driver state is known.
    setup_->SetDriverSearchingPolicy();
    setup_->SetSelectiveSuspend(1);
    setup_->ApplyUsbFlagsFromInf();
    DutLayout = 0;
    // Reset to the default at every construction, whatever an earlier window set.
    g_SettingsPassword = kDefaultSettingsPassword;

    // FormCreate runs through runHandler, as posted calls do, after every control is laid out and
    // bound.
    gwf::runHandler([this] { FormCreate(this); });
}

TvclMainForm::~TvclMainForm()
{
    // Cleared first: a settings write during the teardown no longer reaches this window.
    gw::ini::setWriteFailureReporter({});
    if (lockWait_)
        lockWait_->Uninstall(g_CurrentSerialNumber);
    // The port workers stop before the device-change subscription and the grid observer go.
    StopPortWorkers();
    if (changeSource_ && changeSubscription_)
        changeSource_->unsubscribe(changeSubscription_);
    // Only an observer that was made is removed from the grid.
    if (statusColorer_)
        vclSGDevInfo.removeObserver(statusColorer_.get());
    if (instance_)
        instance_->SetRaiseHandler(nullptr);
    instance_.reset();
    // Dropping alive_ makes every weak copy taken by PostToWindow fail to lock, so calls still
    // queued are discarded.
    alive_.reset();
    // The companion windows name this one; they go first.
    vclFormDirWindow.reset();
    // The parameter window is told there is no auto-machine menu before it is destroyed.
    if (vclFormParameter)
        vclFormParameter->SetAutoMachineMenu(nullptr);
    vclFormParameter.reset();
    vclFormUSBMapping.reset();
    vclFormMPLogs.reset();
    vclFormDebugTool.reset();
    // Restored only when no later window has taken the pointer.
    if (vclMainForm == this)
        vclMainForm = previousMainForm_;
}

void TvclMainForm::BuildDesign()
{
    setBounds(0, 0, 1000, 700);
    setKeyPreview(true);
    setMenu(&vclMainMenu);
    vclMainMenu.setVisible(true);

    vclMenuItemCombinecode.setVisible(false);
    vclMenuItemCombineSep.setEnabled(false);
    // Each set below forms one radio group by its group index: 1 for the mapping modes, 4 for the
    // languages, 2 for the layouts and 3 for auto scan.
    for (gwf::MenuItem* item : {&vclMItemSequenceMapping, &vclMItemDetectDevice, &vclMItemEEPROMMapping,
                                &vclMItemAutoDetectMapping, &vclMItemSPDetect}) {
        item->setRadioItem(true);
        item->setGroupIndex(1);
    }
    // SP Detect stays checked as group 1's choice while it is hidden and disabled.
    vclMItemSPDetect.setVisible(false);
    vclMItemSPDetect.setEnabled(false);
    vclMItemSPDetect.setChecked(true);
    for (gwf::MenuItem* item : {&vclLanguageENG, &vclLanguageCT, &vclLanguageCS}) {
        item->setRadioItem(true);
        item->setGroupIndex(4);
    }
    vclLanguageENG.setChecked(true);
    for (gwf::MenuItem* item : {&vclDutLayoutType1, &vclDutLayoutType2, &vclDutLayoutType3}) {
        item->setRadioItem(true);
        item->setGroupIndex(2);
    }
    for (gwf::MenuItem* item : {&vclAutoScanDevOn, &vclAutoScanDevOFF}) {
        item->setRadioItem(true);
        item->setGroupIndex(3);
    }
    vclAutoScanDevOn.setChecked(true);
    // Inf Update waits for the program to give the driver-INF window (SetDriverInfWindowFactory).
    vclInfUpdate.setEnabled(false);

    vclPanelBG.setBounds(5, 5, 990, 650);
    vclPanelBG.setBevel(gwf::Panel::Bevel::None);
    vclTopPanel.setBounds(5, 5, 790, 170);
    // The top panel keeps its height of 170 when the screen scaling enlarges its children by 1.12.
    vclGbMPInfo.setBounds(5, 5, 230, 140);
    const std::pair<gwf::Label*, gwf::Label*> counters[] = {{&vclLblYield, &vclLbMPInfoYield},
                                                             {&vclLblPass, &vclLbMPInfoPass},
                                                             {&vclLblFail, &vclLbMPInfoFail},
                                                             {&vclLblTotalCnts, &vclLbMPInfoTotalCnts}};
    // Example: the four counter rows sit at tops 20, 44, 68 and 92, with titles at left 10 and
    // values at left 85.
    int y = 20;
    for (const auto& [title, value] : counters) {
        title->setBounds(10, y, 70, 20);
        value->setBounds(85, y, 70, 20);
        y += 24;
    }
    vclbtnReset.setBounds(160, 106, 60, 26);
    vclGbSettingInfo.setBounds(240, 5, 545, 122);
    y = 20;
    int x = 4;
    // The summary's values are long: its labels keep a smaller font than the window's.
    for (gwf::Label* l : {&vclLblModeSettingInfo, &vclLblFlashSettingInfo, &vclLblDiskSizeSettingInfo,
                          &vclLblEraseModeSettingInfo, &vclLblFormatSettingInfo, &vclLblRWSettingInfo,
                          &vclLblVIDPIDSettingInfo, &vclLblVenProdSettingInfo}) {
        l->setBounds(x, y, 226, 20);
        l->setFontSize(9);
        y += 24;
        // Example: after the fourth label the next top would be 116, so the rows restart at 20 in
        // a second column at left 234, which gives four labels per column.
        if (y > 100) {
            y = 20;
            x = 234;
        }
    }
    vcllblShowINI.setBounds(245, 130, 455, 16);

    vclSGDevInfo.setColCount(7);
    vclSGDevInfo.setRowCount(17);
    vclSGDevInfo.setFixedCols(2);
    // Height 0 keeps the grid out of sight; the device panel below takes the space.
    vclSGDevInfo.setBounds(5, 180, 790, 0);
    vclDevicePanel.setBounds(5, 185, 790, 440);
    vclDevicePanel.setBevel(gwf::Panel::Bevel::Lowered);
    vcllblPortHint.setWordWrap(true);
    vcllblPortHint.setFontSize(12);
    vcllblPortHint.setVisible(false);

    vclRightPanel.setBounds(805, 5, 180, 620);
    // Start, Scan and Setup stack 50 pixels apart from top 10.
    vclBtnStart.setBounds(10, 10, 160, 44);
    vclBtnScan.setBounds(10, 60, 160, 44);
    vclBtnScan.setHint("Crtl + S");
    vclBtnSetup.setBounds(10, 110, 160, 44);
    vclBtnSetup.setHint("Crtl + A");
    // Stop takes Start's place while a run is active (Start cannot start anything then).
    vclBtnStop.setBounds(10, 10, 160, 44);
    vclBtnStop.setVisible(false);
    vclBtnDrvInst.setBounds(10, 160, 160, 30);
    vclBtnDrvInst.setVisible(false);
    for (gwf::Button* b : {&vclBtnStart, &vclBtnScan, &vclBtnSetup, &vclBtnStop})
        b->setFontBold(true);
    // From top 200 down to the run clock the auto-machine link panels take the panel.
    // The run clock leaves the right of its row to the Delay countdown when the Delay edit is hidden.
    vclStartRuningLab.setBounds(10, 365, 120, 24);
    vclStartRuningLab.setFontSize(14);
    vclStartRuningLab.setFontBold(true);
    vcllblDelayTime.setBounds(10, 394, 55, 20);
    vcledtDelayTime.setBounds(65, 392, 60, 22);
    vcllblDelaySec.setBounds(130, 394, 40, 20);
    vclcbxHoldMsg.setBounds(10, 418, 160, 22);
    vclcbxHoldMsg.setChecked(true);
    vclChkSpaceStar.setBounds(10, 440, 160, 22);
    cbResetPort.setBounds(10, 462, 160, 22);
    vclcbxVirtualDut.setBounds(10, 484, 160, 22);
    // Hidden, and placed in the Virtual DUT box's spot.
    vclCKUSEview.setBounds(10, 484, 160, 22);
    vclCKUSEview.setVisible(false);
    vclCKUSEview.setChecked(true);
    vclEdtScanCnt.setBounds(10, 508, 40, 22);
    vclEdtScanCnt.setVisible(false);
    vcllblPortCnt1.setBounds(10, 510, 60, 20);
    vcllblPortCnt2.setBounds(70, 510, 25, 20);
    vcllblShowMode.setBounds(100, 510, 70, 24);
    vcllblShowMode.setFontBold(true);
    // Under the buttons. Red text reads neither on the MP blue nor on the QC green: the label is a red
    // strip whose text takes the colour that reads on it.
    vclDriverStatus.setBounds(10, 156, 160, 20);
    vclDriverStatus.setColor(gwf::clRed);
    vclDriverStatus.setAlignment(gwf::Label::Align::Center);
    vclDriverStatus.setVerticalCenter(true);
    // Panel 0 also receives the write-failure texts of ShowWriteFailure.
    vclStateBar.setBounds(0, 630, 990, 20);
    vclStateBar.setPanelText(0, "Info");
    vclStateBar.setPanelText(1, "Gangwright station");
}

void TvclMainForm::BindHandlers()
{
    using C = gwf::Component;
    // `on` turns a member function into a component handler bound to this window.
    auto on = [this](void (TvclMainForm::*handler)(C*)) { return [this, handler](C* s) { (this->*handler)(s); }; };

    OnShow = on(&TvclMainForm::FormShow);
    OnResize = on(&TvclMainForm::FormResize);
    OnCloseQuery = [this](C* s, bool& canClose) { FormClose(s, canClose); };
    // Space acts only while the Space Start box is checked. It is then marked handled and goes the
    // hot-key way with kSpaceHotKeyId.
    OnKeyDown = [this](C*, std::string_view key, bool& handled) {
        if (key != "Space" || !vclChkSpaceStar.checked())
            return;
        handled = true;
        OnWMHotKey(kSpaceHotKeyId);
    };

    const std::pair<gwf::MenuItem*, void (TvclMainForm::*)(C*)> menus[] = {
        {&vclMenuItemCombine, &TvclMainForm::vclMenuItemCombineClick},
        {&vclMItemSequenceMapping, &TvclMainForm::vclMItemSequenceMappingClick},
        {&vclMItemDetectDevice, &TvclMainForm::vclMItemDetectDeviceClick},
        {&vclMItemEEPROMMapping, &TvclMainForm::vclMItemEEPROMMappingClick},
        {&vclMItemAutoDetectMapping, &TvclMainForm::vclMItemAutoDetectMappingClick},
        {&vclMItemSPDetect, &TvclMainForm::vclMItemSPDetectClick},
        {&vclMItemSerialPort, &TvclMainForm::vclMItemSerialPortClick},
        {&vclMItemTCPIP, &TvclMainForm::vclMItemTCPIPClick},
        {&vclInfUpdate, &TvclMainForm::vclInfUpdateClick},
        {&vclInstallDriver, &TvclMainForm::vclBtnDrvInstClick},
        {&vclUnInstallDriver, &TvclMainForm::vclBtnDrvUnInstClick},
        {&vclAutoUnInstallDriver, &TvclMainForm::vclAutoUnInstallDriverClick},
        {&vclLanguageENG, &TvclMainForm::vclLanguageENGClick},
        {&vclLanguageCT, &TvclMainForm::vclLanguageCTClick},
        {&vclLanguageCS, &TvclMainForm::vclLanguageCSClick},
        {&vclDutLayoutType1, &TvclMainForm::vclDutLayoutType1Click},
        {&vclDutLayoutType2, &TvclMainForm::vclDutLayoutType2Click},
        {&vclDutLayoutType3, &TvclMainForm::vclDutLayoutType3Click},
        {&vclAutoScanDevOn, &TvclMainForm::vclAutoScanDevOnClick},
        {&vclAutoScanDevOFF, &TvclMainForm::vclAutoScanDevOFFClick},
        {&vclErrCodeList, &TvclMainForm::vclErrCodeListClick},
        {&vclMPReport, &TvclMainForm::vclMPReportClick},
        {&vclMenuItDebugTool, &TvclMainForm::vclMenuItDebugToolClick},
        {&vclExit, &TvclMainForm::vclExitClick},
    };
    // Every menu item in the table gets its handler the same way; Install Driver shares
    // vclBtnDrvInstClick with the button.
    for (const auto& [item, handler] : menus)
        item->OnClick = on(handler);

    vclBtnStart.OnClick = on(&TvclMainForm::vclBtnStartClick);
    vclBtnScan.OnClick = on(&TvclMainForm::vclBtnScanClick);
    vclBtnSetup.OnClick = on(&TvclMainForm::vclBtnSetupClick);
    vclBtnStop.OnClick = on(&TvclMainForm::vclBtnStopClick);
    vclBtnDrvInst.OnClick = on(&TvclMainForm::vclBtnDrvInstClick);
    vclbtnReset.OnClick = on(&TvclMainForm::vclbtnResetClick);
    vclChkSpaceStar.OnClick = on(&TvclMainForm::vclChkSpaceStarClick);
    vclcbxVirtualDut.OnClick = on(&TvclMainForm::vclcbxVirtualDutClick);
    vcledtDelayTime.OnKeyPress = [this](C* s, char& key) { vcledtDelayTimeKeyPress(s, key); };
    vcledtDelayTime.OnChange = on(&TvclMainForm::vcledtDelayTimeChange);

    vclBtnSetupHotKey.OnExecute = on(&TvclMainForm::vclBtnSetupHotKeyExecute);
    vclBtnScanHotKey.OnExecute = on(&TvclMainForm::vclBtnScanHotKeyExecute);

    vclTimerTestingStatus.OnTimer = on(&TvclMainForm::vclTimerTestingStatusTimer);
    vclStartRuningTime.OnTimer = on(&TvclMainForm::vclStartRuningTimeTimer);
    DeviceChangeTimer.OnTimer = on(&TvclMainForm::DeviceChangeTimerTimer);
    vclChangeDevTimer.OnTimer = on(&TvclMainForm::vclChangeDevTimerTimer);
    // Polls until the station is idle, then stops itself and closes.
    SignalCloseTimer.OnTimer = [this](C*) {
        if (StationBusy()) {
            // What the operator changes meanwhile is kept too.
            KeepConfigurationForTheTimeLimit();
            // Ports inside a long step see the stop only after it: the robot is answered before the
            // process's time runs out.
            if (g_Running && app_->clock().nowMs() - signalAtMs_ >= kSignalReplyAfterMs && !b1RunReplySent)
                SendRunReply([](const std::string& error) {
                    if (error.empty())
                        WriteDebugInfo("Run reply sent at the signal's close: the ports still running count as stopped");
                });
            return;
        }
        // Disabled first, so the close runs once.
        SignalCloseTimer.setEnabled(false);
        CloseConfirmed();
    };
}

void TvclMainForm::PostToWindow(std::function<void()> call)
{
    // Only a weak copy travels with the call, so a queued call neither keeps the window alive nor
    // runs after alive_ is dropped.
    std::weak_ptr<int> alive = aliveWeak_;
    app_->post([alive = std::move(alive), call = std::move(call)] {
        if (alive.lock())
            gwf::runHandler(call);
    });
}

void TvclMainForm::ShowWriteFailure(const std::string& text)
{
    // Controls change only on the GUI thread; other threads post the text.
    if (app_->isGuiThread())
        vclStateBar.setPanelText(0, text);
    else
        PostToWindow([this, text] { vclStateBar.setPanelText(0, text); });
}

void TvclMainForm::SubscribeDeviceChanges()
{
    changeSource_ = gw::io::usbTopologySource();
    // Without a topology source, the window gets no device-change notices.
    if (!changeSource_)
        return;
    changeSubscription_ = changeSource_->subscribe([this](const gw::io::UsbDeviceChange& change) {
        // Notices are posted, so OnWMDeviceChange runs on the GUI thread whatever thread delivered
        // them.
        PostToWindow([this, change] { OnWMDeviceChange(change); });
    });
}
