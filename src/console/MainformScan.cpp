// Device scan and identification, the port-mapping modes and the device-change handling.
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/PortMappingModes.h"
#include "parameters/FormparameterFlash.h"

#include <array>

namespace gwf = gw::forms;

void TvclMainForm::vclBtnScanClick(gwf::Component*) {}
void TvclMainForm::OnWMDeviceChange(const gw::io::UsbDeviceChange&) {}
void TvclMainForm::DeviceChangeTimerTimer(gwf::Component*) {}
void TvclMainForm::vclChangeDevTimerTimer(gwf::Component*) {}
void TvclMainForm::vclMItemSPDetectClick(gwf::Component*) {}

void TvclMainForm::ResetPortInfo()
{
    b1PortDetected.fill(false);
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

int CountChipEnables(const std::uint8_t (&table)[64])
{
    int count = 1;
    for (int slot = 1; slot < 8; ++slot) {
        bool same = true;
        for (int i = 0; i < 8; ++i)
            same = same && table[slot * 8 + i] == table[i];
        if (!same)
            break;
        ++count;
    }
    return count;
}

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

void TvclMainForm::FinishMappingChange(bool clearPorts)
{
    if (clearPorts) {
        for (int port = 0; port < 16; ++port)
            SetPortDisplay(port, Cleared);
        app_->processMessages();
    }
    ResetPortInfo();
    DeviceChangeTimer.setEnabled(true);
    vclChangeDevTimer.setEnabled(false);
}

void TvclMainForm::SelectSequenceMapping(std::uint8_t mode, gwf::MenuItem& item)
{
    PortMappingMode = mode;
    item.setChecked(true);
    SetUIState(uiScanning);
    for (stUSBPortMapping& entry : PortMap)
        entry = stUSBPortMapping{};
    LoadSequenceMapping(SequenceIniPath().string());
    if (vclFormUSBMapping)
        ApplyPortMappingMode(*vclFormUSBMapping, TPortMappingMode::Sequence, {&PortMap});
    OnWMUser(1);
    FinishMappingChange(true);
    SetUIState(uiScanFinished);
}

void TvclMainForm::vclMItemSequenceMappingClick(gwf::Component*) { SelectSequenceMapping(0, vclMItemSequenceMapping); }

void TvclMainForm::vclMItemAutoDetectMappingClick(gwf::Component*)
{
    SelectSequenceMapping(32, vclMItemAutoDetectMapping);
}

void TvclMainForm::SelectFileMapping(std::uint8_t mode, gwf::MenuItem& item, TPortMappingMode source)
{
    PortMappingMode = mode;
    item.setChecked(true);
    SetUIState(uiScanning);
    if (vclFormUSBMapping)
        ApplyPortMappingMode(*vclFormUSBMapping, source, {&PortMap});
    // The operator just saw the tree-view map in the editor: its ports are not cleared.
    const bool treeView = source == TPortMappingMode::TreeView;
    FinishMappingChange(!treeView);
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
