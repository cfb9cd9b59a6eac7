// The main window's menus, hot keys, the Delay edit and the control states.
#include "Mainform.h"

#include "FormSerialPort.h"
#include "FormTCPIP.h"

#include "parameters/SettingsFiles.h"

#include <limits>

namespace gwf = gw::forms;

// Each state enables or disables a set of controls and then applies the Start and Setup flags. The
// serial group and Load Code button may be null when their windows do not exist; the lambda skips
// null entries.
void TvclMainForm::SetUIState(int state)
{
    gwf::Component* serialGroup = vclFormSerialPort ? vclFormSerialPort->findComponent("vclgbxSerialPort") : nullptr;
    gwf::Component* loadCode = vclFormParameter ? &vclFormParameter->vclBtnLoadCode : nullptr;
    auto set = [](std::initializer_list<gwf::Component*> controls, bool on) {
        for (gwf::Component* c : controls)
            if (c)
                c->setEnabled(on);
    };
    switch (state) {
    case uiRunning:
        set({&vclBtnScan, &vclbtnReset, serialGroup, loadCode}, false);
        // Setup is blocked during a run, while Start's flag is left as it was.
        setupAllowed_ = false;
        // Stop shows in Start's place while a run is active, so a hung run can always be ended.
        ShowStop(true);
        break;
    case uiIdle:
        set({&vclBtnScan, &vclbtnReset, serialGroup, loadCode}, true);
        setupAllowed_ = true;
        ShowStop(false);
        break;
    case uiScanning:
        set({&vclBtnScan, &vclDevice, &vcledtDelayTime}, false);
        // Scanning blocks Start and Setup too, and leaves Reset and the serial group as they were.
        startAllowed_ = false;
        setupAllowed_ = false;
        break;
    case uiScanFinished:
        set({serialGroup, &vclBtnScan, &vclDevice, &vclbtnReset, loadCode, &vcledtDelayTime}, true);
        startAllowed_ = true;
        setupAllowed_ = true;
        ShowStop(false);
        break;
    default:
        return;
    }
    ShowStartAndSetupEnabled();
    // The greyed-by-scan hint is withdrawn in every state except scanning.
    if (state != uiScanning)
        HintWhyGreyedByScan(false);
}

// ---- Setup ----

void TvclMainForm::vclBtnSetupClick(gwf::Component*)
{
    // A start under way (held for a scan, waiting for its ports, or running) draws from what the
    // window holds: the window does not open beneath it.
    if (!vclFormParameter || StartUnderWay())
        return;
    TvclFormParameter& p = *vclFormParameter;
    // The window opens on its first page with the page control and save buttons disabled.
    p.vclPageCTLParameter.setEnabled(false);
    p.vclBtnSave.setEnabled(false);
    p.vclBtnSaveas.setEnabled(false);
    p.vclPageCTLParameter.setActivePageIndex(0);
    p.showModal();
    UpdateSettingInfo(g_Language);
    // After the window closes, each port with a read flash ID is shown again. It gets state 2 if
    // its ID equals the expected one or QC is ticked, and state 3 otherwise. Ports with no flash
    // ID are left alone.
    for (int port = 0; port < 16; ++port) {
        const std::string& flashId = GridInfo[static_cast<std::size_t>(port)].strFlashID;
        if (flashId.empty())
            continue;
        const bool ready = flashId == p.strFlashIDText || p.vclcbxQC.checked();
        SetPortDisplay(port, ready ? 2 : 3);
    }
    // A settings file loaded while none was (or a refused one mended): the ports are identified with it.
    IdentifyWithSettingsInUse();
}

// Hot keys go through click(), so they meet the same guards as a mouse click.
void TvclMainForm::vclBtnSetupHotKeyExecute(gwf::Component*) { vclBtnSetup.click(); }
void TvclMainForm::vclBtnScanHotKeyExecute(gwf::Component*) { vclBtnScan.click(); }

void TvclMainForm::vclExitClick(gwf::Component*) { close(); }

// ---- Auto Machine ----

void TvclMainForm::SetAutoMachineRadio(int index)
{
    if (!vclFormParameter)
        return;
    // The radio group's handler drives this menu back; the menu already has its state.
    syncingRadio_ = true;
    // While the flag is set, the radio group's handler calling back into SetSerialPortChecked,
    // SetTCPIPChecked, SerialPortClick or TCPIPClick does nothing, which prevents a loop.
    gwf::runHandler([&] { vclFormParameter->vclRdGAutoMachine.setItemIndex(index); });
    syncingRadio_ = false;
}

void TvclMainForm::ToggleAutoMachineItem(gwf::MenuItem& item, gwf::MenuItem& other, int radioIndex)
{
    // Ticking one link unticks the other and selects radio 1 (serial) or 2 (TCP/IP). Unticking
    // both selects radio 0.
    item.setChecked(!item.checked());
    if (item.checked()) {
        other.setChecked(false);
        SetAutoMachineRadio(radioIndex);
    }
    if (!vclMItemSerialPort.checked() && !vclMItemTCPIP.checked())
        SetAutoMachineRadio(0);
    ShowAutoMachinePanels();
}

void TvclMainForm::vclMItemSerialPortClick(gwf::Component*)
{
    ToggleAutoMachineItem(vclMItemSerialPort, vclMItemTCPIP, 1);
}

void TvclMainForm::vclMItemTCPIPClick(gwf::Component*) { ToggleAutoMachineItem(vclMItemTCPIP, vclMItemSerialPort, 2); }

bool TvclMainForm::ConnectAutoMachineLink()
{
    // Serial is connected first when both are ticked. The result is false when no ticked link has
    // its window.
    if (vclMItemSerialPort.checked() && vclFormSerialPort) {
        vclFormSerialPort->vclbtnConnect.click();
        return true;
    }
    if (vclMItemTCPIP.checked() && vclFormTCPIP) {
        vclFormTCPIP->vclbtnConnect.click();
        return true;
    }
    return false;
}

void TvclMainForm::ShowAutoMachinePanels()
{
    // The mode is reset to 0 unless both links are ticked, then set to 1 for serial and 2 for
    // TCP/IP. With both ticked the result is 2, because TCP/IP is checked last.
    if (!vclMItemSerialPort.checked() || !vclMItemTCPIP.checked())
        g_AutoMachineMode = 0;
    auto showLink = [](gwf::Form* panel, const char* group, bool on) {
        if (!panel)
            return;
        if (gwf::Component* g = panel->findComponent(group))
            g->setVisible(on);
        panel->setVisible(on);
    };
    const bool serial = vclMItemSerialPort.checked();
    showLink(vclFormSerialPort, "vclgbxSerialPort", serial);
    if (vclFormSerialPort)
        vclFormSerialPort->vclSerialPortMemo.setVisible(serial);
    // The Delay edit exists only with the serial link.
    vcllblDelayTime.setVisible(serial);
    vcledtDelayTime.setVisible(serial);
    if (serial)
        g_AutoMachineMode = 1;
    const bool tcp = vclMItemTCPIP.checked();
    if (tcp) {
        g_AutoMachineMode = 2;
        if (vclFormTCPIP)
            vclFormTCPIP->setBounds(0, LinkPanelTop(197), vclFormTCPIP->width(), vclFormTCPIP->height());
    }
    showLink(vclFormTCPIP, "vclgbxTCPIP", tcp);
    LayoutRightPanel();
}

void TvclMainForm::ShowStop(bool on)
{
    vclBtnStop.setVisible(on);
    vclBtnStart.setVisible(!on);
}

void TvclMainForm::SetSerialPortChecked(bool checked)
{
    if (!syncingRadio_)
        vclMItemSerialPort.setChecked(checked);
}

void TvclMainForm::SetTCPIPChecked(bool checked)
{
    if (!syncingRadio_)
        vclMItemTCPIP.setChecked(checked);
}

void TvclMainForm::SerialPortClick()
{
    if (!syncingRadio_)
        vclMItemSerialPortClick(&vclMItemSerialPort);
}

void TvclMainForm::TCPIPClick()
{
    if (!syncingRadio_)
        vclMItemTCPIPClick(&vclMItemTCPIP);
}

// ---- Driver ----

void TvclMainForm::SetDriverInfWindowFactory(DriverInfWindowFactory factory)
{
    makeDriverInfWindow_ = std::move(factory);
    // Inf Update is enabled only while a factory is set.
    vclInfUpdate.setEnabled(static_cast<bool>(makeDriverInfWindow_));
}

void TvclMainForm::vclInfUpdateClick(gwf::Component*)
{
    if (!makeDriverInfWindow_)
        return;
    std::unique_ptr<gwf::Form> window = makeDriverInfWindow_(*this);
    if (!window)
        return;
    // vclFormTethwind points at the window only while it is modal, so a language change made
    // meanwhile translates it. It is null again afterwards.
    vclFormTethwind = window.get();
    window->setBounds(250, 200, window->width(), window->height());
    window->showModal();
    vclFormTethwind = nullptr;
}

void TvclMainForm::vclAutoUnInstallDriverClick(gwf::Component*)
{
    vclAutoUnInstallDriver.setChecked(!vclAutoUnInstallDriver.checked());
}

// ---- Auto Scan Device ----

void TvclMainForm::vclAutoScanDevOnClick(gwf::Component*)
{
    vclAutoScanDevOn.setChecked(true);
    // Choosing On also starts a scan straight away.
    if (vclAutoScanDevOn.checked()) {
        g_AutoScanDevice = 1;
        vclBtnScanClick(&vclBtnScan);
    }
}

void TvclMainForm::vclAutoScanDevOFFClick(gwf::Component*)
{
    vclAutoScanDevOFF.setChecked(true);
    if (vclAutoScanDevOFF.checked())
        g_AutoScanDevice = 0;
}

// ---- Space start ----

void TvclMainForm::vclChkSpaceStarClick(gwf::Component*)
{
    // No system-wide key: the window's key preview sees Space while the window is active.
    if (vclChkSpaceStar.checked())
        vclBtnStart.setFocus();
}

void TvclMainForm::OnWMHotKey(int id)
{
    // The hot key does nothing while Start is disabled.
    if (id == kSpaceHotKeyId && vclBtnStart.enabled())
        vclBtnStart.click();
}

// ---- Delay edit ----

char TvclMainForm::FilterDigitKey(char key)
{
    // Digits and backspace (8) pass through; any other key becomes 0 and is dropped.
    return (key >= '0' && key <= '9') || key == 8 ? key : 0;
}

void TvclMainForm::vcledtDelayTimeKeyPress(gwf::Component*, char& key)
{
    // Enter moves focus to the next control instead of reaching the edit.
    if (key == 13) {
        key = 0;
        selectNext();
        return;
    }
    key = FilterDigitKey(key);
}

void TvclMainForm::vcledtDelayTimeChange(gwf::Component*)
{
    const std::string text = vcledtDelayTime.text();
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            // Not a number (pasted letters): refused, the edit and the delay keep their values.
            vcledtDelayTime.setText(lastDelayText_);
            return;
        }
        // The value is capped at 65535 at every step, so "70000" becomes 65535. The text is then
        // rewritten in canonical form: "007" shows as "7", and an empty edit gives 0 and shows
        // "0".
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'),
                                        std::numeric_limits<std::uint16_t>::max());
    }
    g_DelayTime = static_cast<std::uint16_t>(value);
    lastDelayText_ = std::to_string(value);
    if (text != lastDelayText_)
        vcledtDelayTime.setText(lastDelayText_);
}

// ---- Help ----

void TvclMainForm::vclMenuItDebugToolClick(gwf::Component*)
{
    // A new debug tool window is made on each click and shown modally.
    vclFormDebugTool = MakeDebugTool();
    vclFormDebugTool->showModal();
}
