// Device scan and identification, the port-mapping modes and the device-change handling.
#include "Mainform.h"

#include "FormUFDDut.h"
#include "OperatorGuidance.h"
#include "StationStartup.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/PortMappingModes.h"
#include "Classes/Trace.h"
#include "parameters/FlashPartSelect.h"
#include "parameters/FormparameterFlash.h"
#include "parameters/SettingsFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gwf = gw::forms;

bool b1InsertDev = false;
bool b1RestartPort = false;
bool b1RunMP = false;

namespace {

constexpr int kCodeStateSCode = 3, kCodeStateBCode = 4, kCodeStateNoAnswer = 5,
              kCodeStateOtherProject = 6;
constexpr std::uint8_t kCardInformation = 2, kDeviceInformation = 3;
// Message codes of a device change, as the trace shows them.
constexpr unsigned kDeviceArrival = 0x8000, kDeviceRemoveComplete = 0x8004;

bool IsOpen(UFDHandle h) { return gw::io::isOpenHandle(h); }

// The captions of the controls the window's guidance names, as the window shows them now.
GuidanceNames NamesShown(const TvclMainForm& f)
{
    std::string ports = f.vcllblPortCnt1.caption();
    ports.erase(ports.find_last_not_of(' ') + 1);   // the count follows it after a blank
    // The port-mapping editor's buttons, none while it does not exist.
    const TvclFormUSBMapping* editor = f.vclFormUSBMapping.get();
    const auto editorButton = [editor](gwf::Button TvclFormUSBMapping::*button) {
        return editor ? (editor->*button).caption() : std::string();
    };
    return {.portsLabel = ports,
            .start = f.vclBtnStart.caption(),
            .scan = f.vclBtnScan.caption(),
            .setup = f.vclBtnSetup.caption(),
            .mappingMenu = f.vclDevice.caption(),
            .sequence = f.vclMItemSequenceMapping.caption(),
            .treeView = f.vclMItemDetectDevice.caption(),
            .eeprom = f.vclMItemEEPROMMapping.caption(),
            .autoDetectHub = f.vclMItemAutoDetectMapping.caption(),
            .manual = editorButton(&TvclFormUSBMapping::vclBtnManual),
            .autoDetect = editorButton(&TvclFormUSBMapping::vclBtnAutoDetect),
            .ok = editorButton(&TvclFormUSBMapping::vclBtnOK),
            .save = editorButton(&TvclFormUSBMapping::vclBtnSave),
            .exportMap = editorButton(&TvclFormUSBMapping::vclBtnExport)};
}

bool SameHubPort(const stUSBPortMapping& a, const stUSBPortMapping& b)
{
    return !a.PortNode.empty() && a.PortNode == b.PortNode && a.HUBName == b.HUBName;
}

// The last scan found a drive at the hub port of `mapped` (`found`) and the USB tree no longer shows
// that drive (its instance ID) there: while the editor showed, it was pulled or moved, and the paths
// found then may lead to another drive by now.
bool FoundDriveGone(int port, const stUSBPortMapping& mapped, const stUSBPortMapping& found)
{
    if (found.DeviceInstanceID.empty())
        return false;
    stUSBPortMapping now = mapped;
    return !GetPortDeviceInfo(now.HUBName, now.PortNode, port, now.ProductID, now.VendorID, now.InterfacePath,
                              now.DeviceInstanceID, now.VolumePath) ||
           now.DeviceInstanceID != found.DeviceInstanceID;
}

bool AnyPortMapped(const USBPortMappingTable& map)
{
    return std::any_of(map.begin(), map.end(), [](const stUSBPortMapping& e) { return !e.PortNode.empty(); });
}

// The card-information form of a flash ID: bytes 147 to 152 of the record; empty when bytes 147 to
// 149 are all zero (no ID stored).
std::string CardInfoFlashID(const std::uint8_t* record)
{
    if (record[147] == 0 && record[148] == 0 && record[149] == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", record[147], record[148], record[149],
                  record[150], record[151], record[152]);
    return text;
}

} // namespace

void TvclMainForm::vclMItemSPDetectClick(gwf::Component*) {}

// ---------------- device changes and the two timers ----------------

bool TvclMainForm::TcpLinkListening() const
{
    return vclFormTCPIP && vclFormTCPIP->Listening();
}

void TvclMainForm::OnWMDeviceChange(const gw::io::UsbDeviceChange& change)
{
    if (!g_AutoScanDevice)
        return;
    char trace[32];
    std::snprintf(trace, sizeof trace, "Msg.WParam: 0x%x",
                  change.kind == gw::io::UsbDeviceChange::Kind::Arrival ? kDeviceArrival : kDeviceRemoveComplete);
    SendTrace(trace);
    if (g_Running)
        return;
    // During a scan the change makes one more scan due after it.
    if (!portScan.ChangeArrived())
        return;
    if (vclFormUSBMapping && vclFormUSBMapping->visible()) {
        // The editor's tree follows the change instead of a scan; a volume's path serves its
        // automatic assignment.
        vclFormUSBMapping->ScanTopology(!g_UseVendorDriver && change.isVolume ? change.volumePath : std::string());
        return;
    }
    if (!vclMItemSerialPort.checked() && !vclMItemTCPIP.checked() && !TcpLinkListening()) {
        SetUIState(uiScanning);
        ScanDevices();
        SetUIState(uiScanFinished);
        return;
    }
    portScan.ScanDueAfterCountdown(WatchDogTime);
    FollowScanState();
    // A start held for the countdown says how long it waits now.
    if (StartHeld())
        ExplainNoDrive();
}

void TvclMainForm::FollowScanState()
{
    DeviceChangeTimer.setEnabled(portScan.DueFrom() == PortScanState::Due::Tick);
    vclChangeDevTimer.setEnabled(portScan.DueFrom() == PortScanState::Due::Countdown);
}

void TvclMainForm::DeviceChangeTimerTimer(gwf::Component*)
{
    // A run defers the scan that is due to its end, never drops it.
    const PortScanState::TickOutcome outcome = portScan.Tick(g_Running != 0);
    FollowScanState();
    if (outcome != PortScanState::TickOutcome::Scan)
        return;
    ScanDevices();
    SetUIState(uiScanFinished);
}

void TvclMainForm::vclChangeDevTimerTimer(gwf::Component*)
{
    const PortScanState::TickOutcome outcome = portScan.CountdownTick(g_Running != 0);
    FollowScanState();
    if (outcome != PortScanState::TickOutcome::Scan)
        return;
    ScanDevices();
    SetUIState(uiScanFinished);
}

void TvclMainForm::vclBtnScanClick(gwf::Component*)
{
    if (g_Running || portScan.Scanning())
        return;
    if (!IdentifyWithSettingsInUse())
        RescanAllPorts();
}

void TvclMainForm::RescanAllPorts()
{
    SetUIState(uiScanning);
    HintWhyGreyedByScan(true);
    b1BulkClear = true;
    for (int port = 0; port < 16; ++port)
        SetPortDisplay(port, Cleared);
    if (vclFormUSBMapping)
        PortMap = vclFormUSBMapping->PortMapping();
    ResetPortInfo();
    portScan.ScanDueAtTick();
    FollowScanState();
    b1BulkClear = false;
}

void TvclMainForm::HintWhyGreyedByScan(bool greyed)
{
    gwf::Button* const buttons[] = {&vclBtnStart, &vclBtnScan, &vclBtnSetup};
    if (!greyed) {
        if (hintsBeforeScan_)
            for (std::size_t i = 0; i < std::size(buttons); ++i)
                buttons[i]->setHint((*hintsBeforeScan_)[i]);
        hintsBeforeScan_.reset();
        return;
    }
    if (!hintsBeforeScan_) {
        hintsBeforeScan_.emplace();
        for (std::size_t i = 0; i < std::size(buttons); ++i)
            (*hintsBeforeScan_)[i] = buttons[i]->hint();
    }
    const std::string why = ScanningHint(g_Language, NamesShown(*this));
    for (gwf::Button* button : buttons)
        button->setHint(why);
}

// ---------------- scan and identification ----------------

void TvclMainForm::ScanDevices()
{
    // A signal's close waits for no scan.
    if (signalClose_)
        return;
    if (!portScan.ScanBegins())
        return;
    if (vclFormUSBMapping)
        PortMap = vclFormUSBMapping->PortMapping();
    s32_DeviceCnt = IdentifyDevices();
    ShowPortCount();
    OnWMUser(1);
    // The hub restart's passes are part of the scan: a start waits for them too.
    if (!signalClose_)
        RestartHubsOnceDrivesAreGone();
    // A device change during the scan, whoever started it, makes one more scan due.
    portScan.ScanEnds();
    FollowScanState();
    if (!signalClose_) {
        if (!AnyPortMapped(PortMap))
            ExplainNoDrive();
        else
            WithdrawNoDriveExplanation();
    }
    RunStartHeldByScan();
}

void TvclMainForm::RestartHubsOnceDrivesAreGone()
{
    // The TCP/IP auto machine restarts the hubs once its drives are all gone after a run.
    if (s32_DeviceCnt > 0 && TcpLinkListening()) {
        b1InsertDev = true;
        SendTrace("b1InsertDev: true");
    }
    if (!b1InsertDev || s32_DeviceCnt != 0)
        return;
    const int passes = std::max(0, std::atoi(vclEdtScanCnt.text().c_str()));
    for (int pass = 0; pass < passes; ++pass) {
        SendTrace("TestCnt: " + std::to_string(pass));
        s32_DeviceCnt = IdentifyDevices();
        if (s32_DeviceCnt > 0) {
            SendTrace("break");
            break;
        }
        SendTrace("s32_Cnt: " + std::to_string(s32_DeviceCnt));
    }
    ShowPortCount();
    // Drives found by the extra passes are not thrown off the bus by a restart.
    if (s32_DeviceCnt > 0)
        return;
    b1RestartPort = true;
    SendTrace("b1RestartPort: true");
    SendTrace(std::string("RunMP: ") + (b1RunMP ? "1" : "0"));
    const gwf::CheckBox* restartBox = RestartHubBox();
    if (b1RestartPort == b1InsertDev && restartBox && restartBox->checked() && vclMItemTCPIP.checked() && b1RunMP) {
        SendTrace("Entry ReStartHub");
        setup_->RunHubRestart();
        b1InsertDev = b1RestartPort = b1RunMP = false;
    } else {
        b1RestartPort = false;
    }
}

UFDEnvironment TvclMainForm::ScanEnvironment()
{
    UFDEnvironment env;
    env.sleeper = sleeper_;
    gwf::Application* app = app_;
    env.pumpMessages = [app] { app->processMessages(); };
    return env;
}

void TvclMainForm::UnmapPort(int port)
{
    ClearPort(port);
    // "Hold Message" keeps the result of a drive taken off its port; a port taken out of the map, or
    // whose drive another port shows now, has none to keep.
    TvclFormUFDDut* panel = DutPanel[static_cast<std::size_t>(port)];
    if (panel && !panel->b1Running && !g_Closing) {
        panel->vclpnlUFDDut.setColor(gwf::clBtnFace);
        panel->vclpnlUFDDut.setCaption({});
    }
}

void TvclMainForm::ClearPort(int port)
{
    SetPortDisplay(port, Cleared);
    b1PortDetected[static_cast<std::size_t>(port)] = false;
    strIdentifiedInstanceID[static_cast<std::size_t>(port)].clear();
    stMainGridInfo& info = GridInfo[static_cast<std::size_t>(port)];
    info.strCapacity.clear();
    info.strVidPid.clear();
    info.strSerial.clear();
    info.strFlashID.clear();
}

void TvclMainForm::FailPort(int port, const char* text)
{
    ClearPort(port);
    vclSGDevInfo.setCell(kStatusCol, port + 1, text);
    if (TvclFormUFDDut* panel = DutPanel[static_cast<std::size_t>(port)]) {
        panel->vclpnlUFDDut.setColor(gwf::clRed);
        panel->vclpnlUFDDut.setCaption(text);
    }
}

int TvclMainForm::IdentifyDevices()
{
    app_->delayMs(100);
    app_->processMessages();
    MainUFDFunction.SetEnvironment(ScanEnvironment());
    MainUFDFunction.SetAFMI(vclFormParameter ? vclFormParameter->pAFMIRecord : nullptr);
    gw::console::StopAtStartupStepForTest("scan");
    identifiedRefusal_ = vclFormParameter ? vclFormParameter->RefusedSettings() : std::nullopt;
    if (identifiedRefusal_)
        WriteDebugInfo(("The ports are scanned without a settings file: " + SettingsRefusalShown().whole).c_str());
    int count = 0;
    for (int port = 0; port < 16 && !signalClose_; ++port) {
        IdentifyPort(port, count);
        portScan.PortScanned(port, b1PortDetected[static_cast<std::size_t>(port)]);
    }
    return count;
}

void TvclMainForm::IdentifyPort(int& p, int& count)
{
    TvclFormParameter* param = vclFormParameter.get();
    const bool qc = param && param->vclcbxQC.checked();
    const bool vendor = g_UseVendorDriver != 0;
    UFDFunction& f = MainUFDFunction;
    auto requery = [&](int port) {
        stUSBPortMapping& e = PortMap[static_cast<std::size_t>(port)];
        return GetPortDeviceInfo(e.HUBName, e.PortNode, port, e.ProductID, e.VendorID, e.InterfacePath,
                                 e.DeviceInstanceID, e.VolumePath);
    };
    stDriveHandles h;
    auto close = [&] { CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, vendor); };
    std::uint8_t codeInfo[32] = {};
    int state = kCodeStateNoAnswer;
    for (int cdromRetries = 0;; ++cdromRetries) {
        const std::size_t i = static_cast<std::size_t>(p);
        if (PortMap[i].PortNode.empty()) {
            UnmapPort(p);
            return;
        }
        if (!requery(p)) {
            ClearPort(p);
            return;
        }
        if (b1PortDetected[i]) {
            // The drive identified here before is still attached: counted and left as it is. Another
            // drive (another instance ID) put on the port between two scans is identified afresh.
            if (PortMap[i].DeviceInstanceID == strIdentifiedInstanceID[i]) {
                ++count;
                return;
            }
            b1PortDetected[i] = false;
        }
        ClearGridInfo(GridInfo[i]);
        h = stDriveHandles{};
        OpenDevice(vendor ? PortMap[i].InterfacePath : PortMap[i].VolumePath, h, vendor);
        if (!IsOpen(h.hVolume) && !IsOpen(h.hPipeIn)) {
            close();
            ClearPort(p);
            app_->delayMs(1000);
            return;
        }
        const std::string storType = GetUSBStorType(p);
        f.SetUSBStorType(storType);
        SendTrace(storType);
        if (storType == "CDROM" && !qc) {
            // A drive showing its CD-ROM function goes back to its boot code and is looked at again.
            f.ResetToBCode(kCodeStateBCode, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
            close();
            if (cdromRetries < 3)
                continue;
            ClearPort(p);
            return;
        }
        state = f.GetCodeState(codeInfo, h.hVolume, h.hPipeIn, h.hPipeOut);
        break;
    }
    if (state == kCodeStateNoAnswer) {
        ClearPort(p);
        close();
        return;
    }
    if (state == kCodeStateOtherProject) {
        close();
        FailPort(p, "E0D CTL type is not support");
        return;
    }
    // Without a settings file there is no firmware to compare with: the port says why, not that the
    // drive's versions are wrong.
    if (const std::string refused = SettingsRefusalShown().brief; !refused.empty()) {
        close();
        FailPort(p, refused.c_str());
        return;
    }
    stCodeInfo info;
    std::memcpy(&info, codeInfo, sizeof info);
    if (!MatchControllerID(info)) {
        close();
        FailPort(p, "E0E sCode/mCode Version Error!");
        return;
    }
    if (vclMItemSequenceMapping.checked()) {
        // Drives fill the lowest free production ports in the order they are found.
        int k = 0;
        while (k < 16 && b1PortDetected[static_cast<std::size_t>(k)])
            ++k;
        if (k < p) {
            std::swap(PortMap[static_cast<std::size_t>(k)], PortMap[static_cast<std::size_t>(p)]);
            if (param)
                std::swap(param->stPortMapping[static_cast<std::size_t>(k)], param->stPortMapping[static_cast<std::size_t>(p)]);
            if (vclFormUSBMapping)
                vclFormUSBMapping->SwapPorts(k, p);
            // The panel the drive leaves would show it twice. What it holds came from the drive on
            // this hub port, identified or run there; a run may have given the drive another identity
            // (VID, PID, serial number) since.
            const TvclFormUFDDut* left = DutPanel[static_cast<std::size_t>(p)];
            const stUSBPortMapping& moved = PortMap[static_cast<std::size_t>(k)];
            if (left && (SameHubPort(left->stPortMapping, moved) ||
                         (!moved.DeviceInstanceID.empty() && left->stPortMapping.DeviceInstanceID == moved.DeviceInstanceID)))
                UnmapPort(p);
            p = k;
            ClearGridInfo(GridInfo[static_cast<std::size_t>(p)]);
            requery(p);
        }
    }
    const std::size_t i = static_cast<std::size_t>(p);
    stUSBPortMapping& entry = PortMap[i];
    stMainGridInfo& grid = GridInfo[i];
    ntfsMark_[i] = false;
    if (state == kCodeStateSCode) {
        grid.strCapacity = std::to_string(f.GetDiskCapacityMB(false, param && param->stParameterWork.u8MBR,
                                                              h.hVolume, h.hPipeIn, h.hPipeOut));
        {
            UFDCommand cmd(param ? param->pAFMIRecord : nullptr, ScanEnvironment());
            std::uint8_t sector[512] = {};
            if (cmd.ScsiReadSector(sector, 0, 1, h.hVolume, h.hPipeIn, h.hPipeOut))
                ntfsMark_[i] = std::memcmp(sector + 3, "NTFS", 4) == 0;
        }
        if (!qc) {
            bool switched = false;
            for (int attempt = 0; attempt < 4 && !switched; ++attempt) {
                if (attempt > 0)
                    app_->delayMs(1000);
                switched = f.SwitchCodeState(kCodeStateBCode, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
            }
            if (!switched) {
                ClearPort(p);
                close();
                return;
            }
        }
    }
    ParseVidPid(entry.DeviceInstanceID, grid);

    bool flashOk = false;
    const bool cdrom = f.USBStorType() == "CDROM";
    if (qc) {
        // QC mode reads the ID the production stored in the card information.
        const int tries = cdrom ? 4 : 1;
        const int codeState = cdrom ? state : f.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
        if (codeState == kCodeStateSCode) {
            std::uint8_t record[512];
            for (int attempt = 0; attempt < tries; ++attempt) {
                if (cdrom)
                    app_->delayMs(2000);
                if (ReadDeviceCode(h.hVolume, h.hPipeIn, h.hPipeOut, record, sizeof record, kCardInformation)) {
                    grid.strFlashID = CardInfoFlashID(record);
                    if (!grid.strFlashID.empty())
                        break;
                }
            }
        }
        flashOk = true;
    } else if (param && param->u8MCodeLoaded) {
        if (!cdrom)
            SendTrace("load mCode");
        // A code path with "D" eleven places after the controller's name asks for no download.
        const std::string& path = param->vcledtCodePath.text();
        const std::size_t name = path.find("74051C00");
        const std::size_t mark = name == std::string::npos ? 10 : name + 11;
        const bool skip = mark < path.size() && path[mark] == 'D';
        const bool downloaded =
            skip || f.DownloadCode(DOWNLOAD_FROM_MEMORY, param->pMCodeImage, param->u32MCodeSize, "0", h.hVolume,
                                   h.hPipeIn, h.hPipeOut);
        if (downloaded) {
            flashOk = ShowFlashID(h.hVolume, h.hPipeIn, h.hPipeOut, grid);
            if (!cdrom && ntfsMark_[i])
                f.RebootToSCode(h.hVolume, h.hPipeIn, h.hPipeOut);
            // The first drive of a Sequence station chooses the flash part.
            if (vclMItemSequenceMapping.checked() && p == 0)
                flashOk = SelectFlashPartOfDrive(h.hVolume, h.hPipeIn, h.hPipeOut, grid);
        }
    }

    SetGridRow(p, grid);
    b1PortDetected[i] = true;
    strIdentifiedInstanceID[i] = entry.DeviceInstanceID;
    char line[64];
    std::snprintf(line, sizeof line, "TCPIP UpgreadeUFDDut Device:%d Status:%d", p, 1);
    WriteDebugInfo(this, line);
    if (qc)
        SetPortDisplay(p, Ready);
    else if (flashOk)
        SetPortDisplay(p, ReadFlashCECnt() == u16ScanCECnt ? Ready : CECountFail);
    else
        SetPortDisplay(p, FlashIdFail);
    close();
    if (TvclFormUFDDut* panel = DutPanel[i])
        panel->stPortMapping = entry;
    ++count;
}

bool TvclMainForm::ShowFlashID(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, stMainGridInfo& info)
{
    const std::string expected = vclFormParameter ? vclFormParameter->strFlashIDText : std::string();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            app_->delayMs(10);
        std::uint8_t slots[64] = {};
        if (!MainUFDFunction.GetFlashID(slots, 0, 6, hVolume, hIn, hOut))
            continue;
        info.strFlashID = FlashIDText(slots);
        u16ScanCECnt = static_cast<std::uint16_t>(CountChipEnables(slots));
        if (info.strFlashID == expected)
            return true;
    }
    if (info.strFlashID.empty())
        info.strFlashID = "No Flash ID.";
    return false;
}

bool TvclMainForm::ReadDeviceCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::uint8_t* buffer,
                                  std::uint32_t length, std::uint8_t selector)
{
    std::fill(buffer, buffer + length, 0);
    UFDCommand cmd(vclFormParameter ? vclFormParameter->pAFMIRecord : nullptr, ScanEnvironment());
    return cmd.ReadSysData(buffer, length, selector, hVolume, hIn, hOut);
}

void TvclMainForm::ResetPortInfo()
{
    portScan.AllPortsForgotten();
    b1PortDetected.fill(false);
    for (std::string& id : strIdentifiedInstanceID)
        id.clear();
    for (stMainGridInfo& info : GridInfo) {
        info.strCapacity.clear();
        info.strVidPid.clear();
        info.strSerial.clear();
        info.strFlashID.clear();
    }
}

void ParseVidPid(const std::string& instanceId, stMainGridInfo& info)
{
    // The text from a place on (empty when the ID is shorter, or the mark is missing).
    auto from = [&](std::size_t mark, std::size_t offset, std::size_t count) {
        return mark == std::string::npos || mark + offset > instanceId.size() ? std::string()
                                                                              : instanceId.substr(mark + offset, count);
    };
    const std::size_t vid = instanceId.find("\\VID");
    const std::size_t pid = instanceId.find("&PID");
    info.strVidPid = from(vid, 5, 4) + "/" + from(pid, 5, 4);
    info.strSerial = from(pid, 10, std::string::npos);
}

int CountChipEnables(const std::uint8_t (&table)[64]) { return CountSameIDSlots(table); }

bool TvclMainForm::MatchControllerID(stCodeInfo info) const
{
    constexpr std::size_t kVersionBlock = 4064;
    if (!vclFormParameter || !vclFormParameter->pMCodeImage || vclFormParameter->u32MCodeSize < kVersionBlock + 8)
        return false;
    const std::uint8_t* mcode = vclFormParameter->pMCodeImage + kVersionBlock;
    const std::uint8_t* drive = info.szCodeName;
    return drive[6] == g_SCodeCodeInfo[6] && drive[7] == g_SCodeCodeInfo[7] && drive[6] == mcode[6] &&
           drive[7] == mcode[7];
}

// ---------------- port-mapping modes ----------------

bool TvclMainForm::LoadSequenceMapping(const std::string& path)
{
    const std::shared_ptr<gw::io::UsbTopologySource> source = gw::io::usbTopologySource();
    if (!source)
        return false;
    const std::unique_ptr<HCD_DEVICE> tree = NewHCDDevice();
    GetUSBDeviceInfo(*tree, *source);
    const bool autoDetect = PortMappingMode == 32;
    int assigned = 0;
    for (int h = 0; h < tree->TotalHCD && assigned < USB_PORT_MAPPING_COUNT; ++h) {
        const HUB20_Device& root = tree->hubs[h];
        // AutoDetectHUB: the ports of 4-port hubs, four at a time per hub seen.
        int hubs = 0, taken = 0;
        for (int i = 0; i < root.TotalPort && assigned < USB_PORT_MAPPING_COUNT; ++i) {
            const PORT_STATUS& port = root.Port[i];
            bool assign = !port.IsHubExists;
            if (autoDetect) {
                if (port.IsHubExists && port.ChildPortCount == 4) {
                    ++hubs;
                    continue;
                }
                assign = (root.IsHub20 && hubs >= 1) || (root.IsHub30 && hubs == 1);
            }
            if (!assign)
                continue;
            stUSBPortMapping& entry = PortMap[static_cast<std::size_t>(assigned++)];
            entry.PortNode = "[" + port.Str_Node + "]";
            entry.HUBName = port.ConnectedHubName;
            if (autoDetect && ++taken == 4) {
                taken = 0;
                --hubs;
            }
        }
    }
    std::array<bool, USB_PORT_MAPPING_COUNT> mapped{};
    for (int i = 0; i < assigned; ++i)
        mapped[static_cast<std::size_t>(i)] = true;
    WritePortMappingFile(path, PortMap, mapped);
    return true;
}

void TvclMainForm::FinishMappingChange(bool clearPorts, const USBPortMappingTable& before)
{
    // A cleared port's drive is forgotten until the scan finds it again, maybe on another port, so its
    // panel holds nothing of it; nor does the panel of a port whose drive the window shows no longer
    // leads to that drive.
    for (std::size_t port = 0; port < PortMap.size(); ++port) {
        stUSBPortMapping& now = PortMap[port];
        const stUSBPortMapping& was = before[port];
        if (clearPorts || !SameHubPort(now, was) || FoundDriveGone(static_cast<int>(port), now, was)) {
            UnmapPort(static_cast<int>(port));
            continue;
        }
        // A port still mapped to the same hub port, holding the drive the last scan found there, keeps
        // its panel and paths until the scan has gone through it (a Start before the scan is held for it).
        now.VolumePath = was.VolumePath;
        now.DeviceInstanceID = was.DeviceInstanceID;
        now.InterfacePath = was.InterfacePath;
        now.VendorID = was.VendorID;
        now.ProductID = was.ProductID;
    }
    if (clearPorts)
        app_->processMessages();
    ResetPortInfo();
    // Until the scan, the ports counted are those still showing their drive.
    s32_DeviceCnt = static_cast<std::int32_t>(std::count_if(DutPanel.begin(), DutPanel.end(), [](TvclFormUFDDut* panel) {
        return panel && panel->vclgbxUFDDut.enabled();
    }));
    ShowPortCount();
    portScan.ScanDueAtTick();
    FollowScanState();
    WriteDebugInfo(("Port mapping mode " + std::to_string(PortMappingMode) + ": the ports are scanned again").c_str());
    if (!AnyPortMapped(PortMap))
        ExplainNoDrive();
    else
        WithdrawNoDriveExplanation();
}

void TvclMainForm::SelectSequenceMapping(std::uint8_t mode, gwf::MenuItem& item)
{
    const USBPortMappingTable before = PortMap;
    PortMappingMode = mode;
    item.setChecked(true);
    SetUIState(uiScanning);
    for (stUSBPortMapping& entry : PortMap)
        entry = stUSBPortMapping{};
    LoadSequenceMapping(SequenceIniPath().string());
    if (vclFormUSBMapping)
        ApplyPortMappingMode(*vclFormUSBMapping, TPortMappingMode::Sequence, {&PortMap});
    OnWMUser(1);
    FinishMappingChange(true, before);
    SetUIState(uiScanFinished);
}

void TvclMainForm::vclMItemSequenceMappingClick(gwf::Component*) { SelectSequenceMapping(0, vclMItemSequenceMapping); }

std::string TvclMainForm::WarnRobotLinkOnSequenceMapping()
{
    if (PortMappingMode != 0)
        return {};
    const std::string text = "Warning: Sequence mapping fills the rows in the order drives are found, so a drive that "
                             "fails to open moves every later drive to another row. A robot station uses a fixed map "
                             "(2.TreeView, HUB.ini).";
    // The status bar's line holds the short form (whole on a 1024-pixel screen), its tool tip and the
    // logs the whole text.
    vclStateBar.setPanelText(0,
                             "Warning: Sequence mapping moves drives between rows; a robot station needs a fixed "
                             "map (2.TreeView, HUB.ini).",
                             text);
    WriteDebugInfo(text.c_str());
    return text;
}

void TvclMainForm::ShowStatus(const std::string& text, const std::string& whole)
{
    const std::string& logged = whole.empty() ? text : whole;
    // A text that stays shown (a rescan finding the same) is logged once.
    if (vclStateBar.panelText(0) != text || vclStateBar.panelHint(0) != whole)
        WriteDebugInfo(logged.c_str());
    vclStateBar.setPanelText(0, text, whole);
}

void TvclMainForm::ShowPortHint(const std::string& text)
{
    vcllblPortHint.setCaption(text);
    vcllblPortHint.setVisible(!text.empty());
    for (TvclFormUFDDut* panel : DutPanel)
        if (panel)
            panel->setVisible(text.empty());
}

bool TvclMainForm::AnyPortReady() const
{
    return std::any_of(DutPanel.begin(), DutPanel.end(), [](const TvclFormUFDDut* panel) {
        return panel && panel->vclgbxUFDDut.enabled() && !panel->b1Running.load(std::memory_order_acquire);
    });
}

std::string TvclMainForm::ExplainNoDrive()
{
    if (s32_DeviceCnt > 0 && AnyPortReady() && !portScan.Scanning() && !StartHeld())
        return {};
    const GuidanceNames names = NamesShown(*this);
    GuidanceText text;
    explainedScanComing_ = false;
    const bool mapped = AnyPortMapped(PortMap);
    const GuidanceText refused = SettingsRefusalShown();
    if (mapped && !refused.whole.empty() && !ScanComing()) {
        // No drive can be ready without a settings file: that is what to mend. The status bar names it
        // by its name, the whole path in its tool tip and the debug log.
        explainedNoPort_ = false;
        explainedText_ = refused.brief;
        ShowStatus(explainedText_, refused.whole);
        ShowPortHint({});
        return refused.whole;
    }
    if (mapped) {
        // Drives plugged in show once the scan that a mapping change, Scan or a device change asked for
        // has run; a held start says that it waits for it, and for how long after the last device
        // change when the auto machine's countdown runs it.
        explainedScanComing_ = ScanComing();
        const bool countdown = portScan.DueFrom() == PortScanState::Due::Countdown;
        text.whole = !explainedScanComing_ ? NoDriveReadyText(g_Language, names)
                     : StartHeld()
                         ? StartHeldText(g_Language, names, portScan.HeldOrigin() == PortScanState::Origin::Robot,
                                         countdown ? WatchDogTime : 0)
                         : ScanComingText(g_Language, names);
    } else
        text = NoPortMappedText(g_Language, PortMappingMode,
                                (PortMappingMode == 64 ? EEPROMIniPath() : HubIniPath()).string(), names);
    explainedNoPort_ = !text.brief.empty();
    explainedText_ = explainedNoPort_ ? text.brief : text.whole;
    ShowStatus(explainedText_, explainedNoPort_ ? text.whole : std::string());
    ShowPortHint(explainedNoPort_ ? text.whole : std::string());
    return text.whole;
}

GuidanceText TvclMainForm::SettingsRefusalShown() const
{
    const auto refused = vclFormParameter ? vclFormParameter->RefusedSettings() : std::nullopt;
    if (!refused)
        return {};
    return SettingsRefusedText(g_Language, refused->path, refused->cause, refused->mendable, refused->another,
                               NamesShown(*this));
}

bool TvclMainForm::IdentifyWithSettingsInUse()
{
    if (!vclFormParameter || g_Running || portScan.Scanning())
        return false;
    vclFormParameter->ReadRefusedSettingsAgain();
    if (vclFormParameter->RefusedSettings() == identifiedRefusal_)
        return false;
    WriteDebugInfo(vclFormParameter->RefusedSettings() ? "The settings file refused has another cause now: the ports are scanned again"
                                                      : "A settings file is loaded now: the ports are scanned again");
    RescanAllPorts();
    return true;
}

bool TvclMainForm::RefuseStartWithoutSettings()
{
    GuidanceText text = SettingsRefusalShown();
    if (text.whole.empty() && vclFormParameter && vclFormParameter->vclIniFilePathEdit.text().empty())
        text.whole = text.brief = NoSettingsFileInUseText(g_Language, NamesShown(*this));
    if (text.whole.empty())
        return false;
    WriteDebugInfo(("Start refused: " + text.whole).c_str());
    vclStateBar.setPanelText(0, text.brief, text.whole == text.brief ? std::string() : text.whole);
    SetUIState(uiIdle);
    SetUIState(uiScanFinished);
    return true;
}

void TvclMainForm::WithdrawNoDriveExplanation()
{
    const bool mapped = AnyPortMapped(PortMap);
    if (mapped)
        ShowPortHint({});
    if (explainedText_.empty() || vclStateBar.panelText(0) != explainedText_)
        return;
    // The scan it spoke of has run and found none.
    if (explainedScanComing_ && mapped && s32_DeviceCnt == 0 && !ScanComing()) {
        ExplainNoDrive();
        return;
    }
    if ((explainedNoPort_ && mapped) || s32_DeviceCnt > 0) {
        vclStateBar.setPanelText(0, {});
        explainedText_.clear();
    }
}

void TvclMainForm::vclMItemAutoDetectMappingClick(gwf::Component*)
{
    SelectSequenceMapping(32, vclMItemAutoDetectMapping);
}

void TvclMainForm::SelectFileMapping(std::uint8_t mode, gwf::MenuItem& item, TPortMappingMode source)
{
    const USBPortMappingTable before = PortMap;
    PortMappingMode = mode;
    item.setChecked(true);
    SetUIState(uiScanning);
    if (vclFormUSBMapping)
        ApplyPortMappingMode(*vclFormUSBMapping, source, {&PortMap});
    // The operator just saw the tree-view map in the editor: its ports are not cleared.
    const bool treeView = source == TPortMappingMode::TreeView;
    FinishMappingChange(!treeView, before);
    if (treeView)
        OnWMUser(1);
    SetUIState(uiScanFinished);
}

void TvclMainForm::vclMItemDetectDeviceClick(gwf::Component*)
{
    SelectFileMapping(16, vclMItemDetectDevice, TPortMappingMode::TreeView);
}

void TvclMainForm::vclMItemEEPROMMappingClick(gwf::Component*)
{
    SelectFileMapping(64, vclMItemEEPROMMapping, TPortMappingMode::EEPROM);
}

bool TvclMainForm::SelectFlashPartOfDrive(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, stMainGridInfo& info)
{
    if (!vclFormParameter)
        return false;
    TvclFormParameter& param = *vclFormParameter;
    std::string id;
    param.ReadFlashID(hVolume, hIn, hOut, id);
    param.MatchFlashID(id);
    param.vclCbFlashList.setText({});
    if (!param.vclCbFlashList.items().empty())
        param.vclCbFlashList.setItemIndex(0);
    param.ValidateAllParameter();
    // Only over the file the window loaded: one removed from RCM, or edited on disk since, stays so.
    const std::string settings = param.vclIniFilePathEdit.text();
    if (param.SettingsFileAsLeft(settings)) {
        // No box in the middle of a scan: what was not written, and why, goes on the status bar.
        if (!param.SaveParameterIni(settings) && !param.saveNotes_.empty())
            vclStateBar.setPanelText(0, param.saveNotes_.back());
    } else
        WriteDebugInfo(("Settings file " + settings + " is gone or was changed on disk: not saved by the scan").c_str());
    param.CopyParameter();
    const bool flashOk = ShowFlashID(hVolume, hIn, hOut, info);
    UpdateSettingInfo(g_Language);
    return flashOk;
}

// ---------------- per-port values and the USB Disk Info viewer ----------------

stRunSnapshot TvclMainForm::PortRunSnapshot(int port) const
{
    stRunSnapshot s = vclFormParameter ? vclFormParameter->stRunApplied : stRunSnapshot{};
    const TvclFormUFDDut* panel = port >= 0 && port < 16 ? DutPanel[static_cast<std::size_t>(port)] : nullptr;
    s.u32UserSize = panel ? panel->u32UpgradeUserSize : 0;
    return s;
}

namespace {

// A text field of a record: `length` bytes from `at`, ending early at a zero byte.
std::string RecordText(const std::uint8_t* record, std::size_t at, std::size_t length, std::size_t step = 1)
{
    std::string text;
    for (std::size_t n = 0; n < length; ++n) {
        const char c = static_cast<char>(record[at + n * step]);
        if (c == '\0')
            break;
        text += c;
    }
    return text;
}

} // namespace

void TvclMainForm::ShowUSBDiskInfo(TvclFormUFDDut& panel)
{
    const int port = panel.tag();
    if (port < 0 || port > 15 || !vclFormMPLogs)
        return;
    gwf::Memo& memo = vclFormMPLogs->vclMemoLogsData;
    // A drive the viewer cannot read: the window says why and what to do, never shows an empty list
    // or the last drive's.
    const auto cannotShow = [&](const std::string& why) {
        memo.clear();
        memo.addLine("USB Disk Info : ");
        memo.addLine("Port " + std::to_string(port + 1) + ": " + why);
    };
    const stUSBPortMapping& entry = PortMap[static_cast<std::size_t>(port)];
    const bool vendor = g_UseVendorDriver != 0;
    const std::string& path = vendor ? entry.InterfacePath : entry.VolumePath;
    if (path.empty()) {
        cannotShow("no drive is identified on this port. Scan, then double-click the port again.");
        return;
    }
    stDriveHandles h;
    OpenDevice(path, h, vendor);
    const bool opened = vendor ? IsOpen(h.hPipeIn) && IsOpen(h.hPipeOut) : IsOpen(h.hVolume);
    if (!opened) {
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, vendor);
        cannotShow("the drive " + path + " does not open. Scan, then double-click the port again.");
        return;
    }
    UFDFunction f(ScanEnvironment());
    if (const int state = f.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut); state != kCodeStateSCode) {
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, vendor);
        if (state == kCodeStateBCode || state == CODE_STATE_MCODE)
            cannotShow("the drive runs its boot code, not its firmware, so it holds no records to show: it is not "
                       "produced yet, or a scan outside QC mode switched it to its boot code. Produce it in MP mode, "
                       "or plug it in again and Scan in QC mode.");
        else
            cannotShow("the drive does not answer as a drive of this station (code state " + std::to_string(state) +
                       ").");
        return;
    }
    std::uint8_t ci[1024], di[1024];
    ReadDeviceCode(h.hVolume, h.hPipeIn, h.hPipeOut, ci, sizeof ci, kCardInformation);
    ReadDeviceCode(h.hVolume, h.hPipeIn, h.hPipeOut, di, sizeof di, kDeviceInformation);

    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X / %04X", di[8] | (di[9] << 8), di[10] | (di[11] << 8));
    const std::string vidPid = buf;
    std::string flashId;
    for (int n = 147; n <= 154; ++n) {
        std::snprintf(buf, sizeof buf, n == 147 ? "%02X" : " %02X", ci[n]);
        flashId += buf;
    }
    std::string serial = RecordText(ci, 155, 32);
    if (vclFormParameter && vclFormParameter->vclCbSNSetting.text() == "Default") {
        const std::size_t first = serial.find_first_not_of('0');
        if (first != std::string::npos)
            serial.erase(0, first);
    }
    const std::uint32_t cardSize = static_cast<std::uint32_t>(ci[195] | (ci[196] << 8) | (ci[197] << 16)) |
                                   (static_cast<std::uint32_t>(ci[198]) << 24);
    const std::pair<const char*, std::string> lines[] = {
        {"USB Disk Info : ", ""},
        {"       Kivmar Version : ", RecordText(ci, 328, 50)},
        {"            VID / PID : ", vidPid},
        {"       Inquiry Vendor : ", RecordText(di, 288, 8)},
        {"      Inquiry Product : ", RecordText(di, 296, 16)},
        {"               Vendor : ", RecordText(di, 66, 30, 2)},
        {"              Product : ", RecordText(di, 128, 30, 2)},
        {"         Manufacturer : ", RecordText(ci, 378, 5)},
        {"      ManufactureDate : ", RecordText(ci, 1, 24)},
        {"         ControllerID : ", RecordText(ci, 25, 16)},
        {"      FirmwareVersion : ", RecordText(ci, 41, 17)},
        {"          AFMIVersion : ", RecordText(ci, 58, 16)},
        {"         mCodeVersion : ", RecordText(ci, 74, 16)},
        {"         sCodeVersion : ", RecordText(ci, 90, 16)},
        {"             ChipType : ", std::to_string(ci[106])},
        {"             CardType : ", RecordText(ci, 107, 8)},
        {"     TestFunctionType : ", RecordText(ci, 115, 16)},
        {"            FlashName : ", RecordText(ci, 131, 16)},
        {"              FlashID : ", flashId},
        {"  ProductSerialNumber : ", serial},
        {"             CardSize : ", std::to_string(cardSize) + " MB"},
    };
    memo.clear();
    for (const auto& [label, value] : lines)
        memo.addLine(label + value);
    CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, vendor);
}
