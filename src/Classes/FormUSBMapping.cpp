/*
 * Port mapping editor: it scans the USB host controllers into a tree and lets the operator bind
 * tree nodes to numbered port buttons, whose captions and m_PortMapping entries make up the map
 * saved to an INI file. In Manual mode the operator drags nodes onto buttons. In AutoDetect mode a
 * first scan with the devices removed records what is present, and each later scan, started when
 * the form is activated, drops each new device onto the next button in turn. OK returns to Idle,
 * Save writes the map and closes, and m_Saved makes closing ask about unsaved changes.
 */
#include "FormUSBMapping.h"

#include "Trace.h"
#include "VendorCommands.h"

#include "platform/os/StationFolder.h"

using namespace gw::forms;

namespace {

const char* const kKivmar = "USB Kivmar";
const char* const kIniFilter = "Ini files (*.ini)|*.ini";

enum : int { IMAGE_HUB = 0, IMAGE_DEVICE = 2, IMAGE_EMPTY = 4 };

// The node text of a tree item without its brackets: between the first character and the first "]".
std::string NodeOfItem(const std::string& text) {
    // Returns the text between the leading character and the first "]", e.g. "[1-2]-HUB" gives
    // "1-2"; a "]" at index 0 or no "]" gives an empty string.
    const size_t close = text.find(']');
    if (text.empty() || close == std::string::npos || close < 1) return {};
    return text.substr(1, close - 1);
}

} // namespace

TvclFormUSBMapping::TvclFormUSBMapping(std::shared_ptr<gw::io::UsbTopologySource> source)
    : Form("vclFormUSBMapping", "Port Mapping"),
      vclTVUSBInfo(this, "vclTVUSBInfo"),
      vclUSBPortMapping(this, "vclUSBPortMapping", "Port Mapping"),
      vclMemoSettingInfo(this, "vclMemoSettingInfo"),
      vclBtnAutoDetect(this, "vclBtnAutoDetect", "Auto Detect"),
      vclBtnManual(this, "vclBtnManual", "Manual"),
      vclBtnOK(this, "vclBtnOK", "OK"),
      vclBtnReset(this, "vclBtnReset", "Reset"),
      vclBtnSacn(this, "vclBtnSacn", "Scan"),
      vclBtnSave(this, "vclBtnSave", "Save"),
      vclBtnExport(this, "vclBtnExport", "Export"),
      vclBtnInport(this, "vclBtnInport", "Import"),
      vclCBDetial(this, "vclCBDetial", "Detial"),
      vclSaveDialog(this, "vclSaveDialog"),
      vclOpenDialog(this, "vclOpenDialog"),
      m_Source(std::move(source)) {
    setClientSize(1071, 592);
    setSizeable(false);
    vclUSBPortMapping.setBounds(10, 8, 665, 145);
    vclTVUSBInfo.setBounds(10, 200, 665, 384);
    vclTVUSBInfo.setReadOnly(true);
    vclTVUSBInfo.setIndent(28);
    vclMemoSettingInfo.setBounds(690, 8, 371, 576);
    vclMemoSettingInfo.setScrollBars(true);
    const std::array<Button*, 8> buttons = {&vclBtnAutoDetect, &vclBtnManual, &vclBtnOK,    &vclBtnReset,
                                            &vclBtnSacn,       &vclBtnSave,   &vclBtnExport, &vclBtnInport};
    // One row of 75-pixel buttons, 83 pixels apart: button i sits at x = 10 + 83 * i, so the
    // eighth is at 591.
    for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setBounds(10 + static_cast<int>(i) * 83, 160, 75, 30);
    vclCBDetial.setBounds(690, 560, 97, 17);
    vclCBDetial.setVisible(false);
    vclOpenDialog.setFilter(kIniFilter);
    vclSaveDialog.setFilter(kIniFilter);

    OnShow = [this](Component* s) { FormShow(s); };
    OnResize = [this](Component* s) { FormResize(s); };
    OnClose = [this](Component* s, CloseAction& a) { FormClose(s, a); };
    // Activating the form rescans, which is how AutoDetect sees a newly plugged device once the
    // operator returns to the form.
    OnActivate = [this](Component* s) { vclBtnSacnClick(s); };
    vclBtnAutoDetect.OnClick = [this](Component* s) { vclBtnAutoDetectClick(s); };
    vclBtnManual.OnClick = [this](Component* s) { vclBtnManualClick(s); };
    vclBtnOK.OnClick = [this](Component* s) { vclBtnOKClick(s); };
    vclBtnReset.OnClick = [this](Component* s) { vclBtnResetClick(s); };
    vclBtnSacn.OnClick = [this](Component* s) { vclBtnSacnClick(s); };
    vclBtnSave.OnClick = [this](Component* s) { vclBtnSaveClick(s); };
    vclBtnExport.OnClick = [this](Component* s) { vclBtnExportClick(s); };
    vclBtnInport.OnClick = [this](Component* s) { vclBtnInportClick(s); };
    // FormCreate builds the port buttons that m_PortButtons points to, before any handler can
    // reach them.
    FormCreate(this);
    FormResize(this);
}

TvclFormUSBMapping::~TvclFormUSBMapping() = default;

void TvclFormUSBMapping::FormCreate(Component*) {
    vclCBDetial.setChecked(false);
    ResetModeState();
    // An 8-column, 2-row grid: with the 665 x 145 panel, w = 73 and h = 52, so button i goes to x
    // = (i % 8) * 78 + 15, y = (i / 8) * 57 + 25; button 9 lands at 93, 82.
    const int w = vclUSBPortMapping.width() / 8 - 10;
    const int h = vclUSBPortMapping.height() / 2 - 20;
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i) {
        // The tag is the button's index, which the click and drop handlers read back through
        // sender->tag().
        Button& b = vclUSBPortMapping.create<Button>("BtnUSBMapping" + std::to_string(i + 1), BarePortCaption(i));
        b.setTag(i);
        Font f = b.font();
        f.size = 10;
        f.bold = true;
        b.setFont(f);
        b.setBounds((i % 8) * (w + 5) + 15, (i / 8) * (h + 5) + 25, w, h);
        b.OnClick = [this](Component* s) { BtnUSBMappingClick(s); };
        b.OnDragOver = [this](Component* s, Component* src, int x, int y, bool& a) { BtnUSBMappingDragOver(s, src, x, y, a); };
        b.OnDragDrop = [this](Component* s, Component* src, int x, int y) { BtnUSBMappingDragDrop(s, src, x, y); };
        m_PortButtons[i] = &b;
    }
}

// Back to Idle with the detected-node list emptied; called on creation and on each show.
void TvclFormUSBMapping::ResetModeState() {
    m_Saved = true;
    m_MappingMode = TMappingMode::Idle;
    vclBtnManual.setEnabled(true);
    vclBtnAutoDetect.setEnabled(true);
    vclBtnOK.setEnabled(false);
    vclTVUSBInfo.setDragEnabled(false);
    vclBtnReset.setEnabled(true);
    vclBtnSacn.setEnabled(true);
    vclBtnSave.setEnabled(true);
    m_DetectedNodes.clear();
    m_InitialPass = false;
}

void TvclFormUSBMapping::BarePortCaptions() {
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i)
        if (m_PortButtons[i]) m_PortButtons[i]->setCaption(BarePortCaption(i));
}

void TvclFormUSBMapping::FormShow(Component*) {
    ResetModeState();
    ScanTopology();
}

void TvclFormUSBMapping::FormResize(Component*) {
    // Without the detail box the memo is hidden and the form shrinks to the port panel plus 20
    // pixels (685); the width is set only when it differs.
    if (vclCBDetial.checked()) {
        vclMemoSettingInfo.setVisible(true);
    } else {
        vclMemoSettingInfo.setVisible(false);
        if (width() != vclUSBPortMapping.width() + 20) setWidth(vclUSBPortMapping.width() + 20);
    }
}

void TvclFormUSBMapping::FormClose(Component*, CloseAction&) {
    // m_Closing makes CloseEditor return early, so a save started from here does not close the
    // form a second time.
    m_Closing = true;
    if (!m_Saved &&
        MyMessageBox("Port Mapping has not been Saved.\nPress Yes to Save&Exit ,\nPress No to Exit ", kKivmar,
                     mbYes | mbNo) == mrYes)
        vclBtnSaveClick(&vclBtnSave);
    m_Saved = true;
    m_Closing = false;
    // Dropping the topology makes later drops do nothing until the next scan.
    m_pHCD.reset();
}

void TvclFormUSBMapping::CloseEditor() {
    if (m_Closing) return;
    if (isModal()) setModalResult(mrOk);
    close();
}

int TvclFormUSBMapping::MyMessageBox(const std::string& text, const std::string& caption, unsigned buttons) {
    return messageBox(text, caption, buttons, MsgType::None);
}

// ---- topology

void TvclFormUSBMapping::ScanTopology(const std::string&) {
    vclTVUSBInfo.clear();
    // Each scan starts from a new HCD; an injected source is used before the global one, and
    // without any source the tree is built without GetUSBDeviceInfo.
    m_pHCD = NewHCDDevice();
    std::shared_ptr<gw::io::UsbTopologySource> source = m_Source ? m_Source : gw::io::usbTopologySource();
    if (source) GetUSBDeviceInfo(*m_pHCD, *source);
    BuildUSBTree(*m_pHCD);
}

std::string TvclFormUSBMapping::IdentifyDrive(const PORT_STATUS& entry) {
    // Returns the node's state text: the "Quorin" text only when the drive answers the
    // code-information command with the project code at bytes 16 to 20.
    static const std::string quorin = "Is USB exists -Quorin", other = "Is USB exists";
    const std::string volume = entry.DriverLetter;
    std::shared_ptr<gw::io::UsbTopologySource> source = m_Source ? m_Source : gw::io::usbTopologySource();
    // Only a USB mass-storage device on this port is ever opened; the operator's own disks never are.
    if (volume.empty() || !source || !IsUsbMassStorageVolume(*source, volume)) return other;
    // An identification callback, when set, decides without opening the device.
    if (m_Identify) return m_Identify(volume) ? quorin : other;
    gw::io::HandleTable& table = *m_UFDFunction.Environment().handles;
    stDriveHandles h;
    OpenDevice(volume, h, false, table);
    if (!gw::io::isOpenHandle(h.hVolume)) return other;
    uint8_t info[32] = {};
    const bool ok = m_UFDFunction.GetCodeInfo(info, h.hVolume, h.hPipeIn, h.hPipeOut);
    const bool refused = !ok && m_UFDFunction.FirmwareRefusedVendorCommands();
    // The handles are closed before either result is reported.
    CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, false, table);
    if (refused) {
        WriteDebugInfo(("[" + entry.Str_Node + "] " + kFirmwareRefusedText).c_str());
        return kFirmwareRefusedState;
    }
    return ok && std::string(reinterpret_cast<const char*>(info + 16), 5) == UFDVendor::kProjectCode ? quorin : other;
}

void TvclFormUSBMapping::BuildUSBTree(const HCD_DEVICE& hcd) {
    // Tree updates are batched between beginUpdate and endUpdate.
    vclTVUSBInfo.beginUpdate();
    for (int n = 0; n < hcd.TotalHCD; ++n) {
        const HUB20_Device& hub = hcd.hubs[n];
        TreeNode* top = vclTVUSBInfo.addChild(nullptr, "HCD-" + std::to_string(n + 1));
        // The node that holds the ports of each depth: the root hub, then the latest hub seen.
        std::vector<TreeNode*> owner{top};
        SendTrace("s32_PortNum: " + std::to_string(hub.TotalPort));
        for (int i = 0; i < hub.TotalPort; ++i) {
            const PORT_STATUS& entry = hub.Port[i];
            const std::string text = "[" + entry.Str_Node + "]";
            std::string state;
            int image;
            if (entry.IsHubExists) {
                state = "HUB";
                image = IMAGE_HUB;
            } else if (entry.IsExists) {
                state = IdentifyDrive(entry);
                image = IMAGE_DEVICE;
                // Only the first AutoDetect scan fills this list, with the devices present before
                // any is plugged.
                if (m_InitialPass) m_DetectedNodes.push_back(text);
            } else {
                state = "No USB Device";
                image = IMAGE_EMPTY;
            }
            // A depth beyond any hub seen is clamped to the deepest owner.
            const size_t depth = std::min<size_t>(entry.HUBCount, owner.size() - 1);
            TreeNode* node = vclTVUSBInfo.addChild(owner[depth], text + "-" + state);
            node->setImageIndex(image);
            node->setSelectedIndex(image);
            if (entry.IsHubExists) {
                // Drops the owners of an earlier, deeper branch before this hub becomes the owner
                // one level down.
                owner.resize(depth + 1);
                owner.push_back(node);
            }
            // AutoDetect maps a present device only when it was not in the first scan and no
            // button shows it yet; selecting it and calling the drop handler does what a manual
            // drop on the next button would.
            if (m_MappingMode == TMappingMode::AutoDetect && m_NextAutoPort < USB_PORT_MAPPING_COUNT &&
                entry.IsExists && !m_InitialPass &&
                std::find(m_DetectedNodes.begin(), m_DetectedNodes.end(), text) == m_DetectedNodes.end()) {
                bool shown = false;
                for (int b = 0; b < USB_PORT_MAPPING_COUNT; ++b) shown = shown || ShowsNode(b, entry.Str_Node);
                if (!shown) {
                    SendTrace("Drop effect");
                    SendTrace("Str_DetectedNode: " + text);
                    vclTVUSBInfo.setSelected(node);
                    BtnUSBMappingDragDrop(m_PortButtons[m_NextAutoPort], &vclTVUSBInfo, 0, 0);
                    m_NextAutoPort += 1;
                }
            }
        }
    }
    vclTVUSBInfo.fullExpand();
    vclTVUSBInfo.endUpdate();
}

// ---- the port buttons

bool TvclFormUSBMapping::ShowsNode(int button, const std::string& node) const {
    // A prefix test on the caption; the closing bracket keeps "[1-1]" from matching "[1-10]".
    return m_PortButtons[button]->caption().rfind("[" + node + "]", 0) == 0;
}

void TvclFormUSBMapping::MapButton(int t, const std::string& node, const PORT_STATUS& entry) {
    m_PortMapping[t].PortNode = "[" + node + "]";
    m_PortMapping[t].HUBName = entry.ConnectedHubName;
    m_PortButtons[t]->setCaption(DroppedPortCaption(t, node));
}

void TvclFormUSBMapping::BtnUSBMappingDragOver(Component*, Component* source, int, int, bool& accept) {
    // Drops are accepted only from a tree view.
    accept = source && source->kind() == Kind::TreeView;
}

void TvclFormUSBMapping::BtnUSBMappingDragDrop(Component* sender, Component* source, int, int) {
    // Ignores drops without a scanned topology or from anything but this form's tree.
    if (!sender || !m_pHCD || source != &vclTVUSBInfo) return;
    const int t = static_cast<int>(sender->tag());
    if (t < 0 || t >= USB_PORT_MAPPING_COUNT) return;
    const HCD_DEVICE& hcd = *m_pHCD;
    for (TreeNode* item : vclTVUSBInfo.selections()) {
        const std::string x = NodeOfItem(item->text());
        if (x.empty()) continue;
        for (int n = 0; n < hcd.TotalHCD; ++n) {
            const HUB20_Device& hub = hcd.hubs[n];
            for (int i = 0; i < hub.TotalPort; ++i) {
                const PORT_STATUS& entry = hub.Port[i];
                if (entry.Str_Node != x) continue;
                if (entry.IsHubExists) {
                    // The hub's own ports follow it, one level deeper, before the walk climbs back.
                    int k = t;
                    for (int j = i + 1; j < hub.TotalPort && hub.Port[j].HUBCount > entry.HUBCount; ++j) {
                        const PORT_STATUS& port = hub.Port[j];
                        if (port.HUBCount != entry.HUBCount + 1) continue;
                        for (int b = 0; b < USB_PORT_MAPPING_COUNT; ++b) {
                            if (!ShowsNode(b, port.Str_Node)) continue;
                            m_PortButtons[b]->setCaption(BarePortCaption(b));
                            m_PortMapping[b].ClearStrings();
                        }
                        if (k < USB_PORT_MAPPING_COUNT) {
                            m_PortMapping[k].PortNode = "[" + port.Str_Node + "]";
                            m_PortMapping[k].HUBName = port.ConnectedHubName;
                            m_PortButtons[k]->setCaption("[" + port.Str_Node + "]");
                            k += 1;
                        }
                    }
                    continue;
                }
                // A device already shown elsewhere is moved only if the operator agrees. In
                // AutoDetect a refusal takes back the step the caller adds after this drop, so the
                // next new device tries the same button.
                int shownBy = -1;
                for (int b = 0; b < USB_PORT_MAPPING_COUNT && shownBy < 0; ++b)
                    if (ShowsNode(b, x)) shownBy = b;
                if (shownBy < 0) {
                    MapButton(t, x, entry);
                } else if (MyMessageBox("Port Mapping has Defined", kKivmar, mbYes | mbNo) == mrYes) {
                    m_PortButtons[shownBy]->setCaption(BarePortCaption(shownBy));
                    MapButton(t, x, entry);
                } else if (m_MappingMode == TMappingMode::AutoDetect) {
                    m_NextAutoPort -= 1;
                }
            }
        }
    }
}

void TvclFormUSBMapping::BtnUSBMappingClick(Component* sender) {
    // Only the caption is reset, but SavePortMapping treats a bare caption as unmapped, so the
    // button is not saved as mapped.
    const int i = static_cast<int>(sender->tag());
    if (i >= 0 && i < USB_PORT_MAPPING_COUNT) m_PortButtons[i]->setCaption(BarePortCaption(i));
}

// ---- modes

void TvclFormUSBMapping::vclBtnResetClick(Component*) {
    // Clears the captions and restarts AutoDetect at the first button.
    m_NextAutoPort = 0;
    BarePortCaptions();
}

void TvclFormUSBMapping::vclBtnManualClick(Component*) {
    // Drag is enabled; Reset, Scan and Save stay disabled until OK.
    m_Saved = false;
    m_NextAutoPort = 0;
    BarePortCaptions();
    m_MappingMode = TMappingMode::Manual;
    vclTVUSBInfo.setDragEnabled(true);
    vclBtnManual.setEnabled(false);
    vclBtnAutoDetect.setEnabled(true);
    vclBtnOK.setEnabled(true);
    vclBtnReset.setEnabled(false);
    vclBtnSacn.setEnabled(false);
    vclBtnSave.setEnabled(false);
}

void TvclFormUSBMapping::vclBtnAutoDetectClick(Component*) {
    // The first scan runs with m_InitialPass set, so it records the present devices and maps none;
    // clearing the flag afterwards lets later scans map new ones.
    MyMessageBox("Please remove all devices and then click \"YES\"", "Remove Device", mbYes);
    m_Saved = false;
    m_NextAutoPort = 0;
    BarePortCaptions();
    m_MappingMode = TMappingMode::AutoDetect;
    vclTVUSBInfo.setDragEnabled(false);
    vclBtnAutoDetect.setEnabled(false);
    vclBtnManual.setEnabled(true);
    vclBtnOK.setEnabled(true);
    vclBtnReset.setEnabled(false);
    vclBtnSacn.setEnabled(false);
    vclBtnSave.setEnabled(false);
    m_DetectedNodes.clear();
    m_InitialPass = true;
    ScanTopology();
    m_InitialPass = false;
}

void TvclFormUSBMapping::vclBtnOKClick(Component*) {
    // m_Saved is not touched, so closing after OK still asks to save.
    m_MappingMode = TMappingMode::Idle;
    vclBtnManual.setEnabled(true);
    vclBtnAutoDetect.setEnabled(true);
    vclTVUSBInfo.setDragEnabled(false);
    vclBtnReset.setEnabled(true);
    vclBtnSacn.setEnabled(true);
    vclBtnSave.setEnabled(true);
}

void TvclFormUSBMapping::vclBtnSacnClick(Component*) { ScanTopology(); }

// ---- files

std::string TvclFormUSBMapping::RefusedMapText(const std::string& file) {
    // Reads the file into a scratch table; empty when no hub port is named twice, otherwise the
    // file name, the duplicate text and a closing sentence.
    USBPortMappingTable read;
    ReadPortMappingFile(file, read);
    const std::string twice = DuplicateHubPortText(read);
    return twice.empty() ? twice : file + ": " + twice + "\nThe port map is not used.";
}

bool TvclFormUSBMapping::LoadPortMapping(const std::string& file) {
    // A map that names one hub port twice maps nothing: no drive is produced twice, no row reports a
    // drive it never touched.
    const std::string refused = RefusedMapText(file);
    // A refused map passes an empty name instead of the file; the captions then follow whatever
    // m_PortMapping holds.
    ReadPortMappingFile(refused.empty() ? file : std::string(), m_PortMapping);
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i)
        m_PortButtons[i]->setCaption(LoadedPortCaption(i, m_PortMapping[i].PortNode));
    if (refused.empty()) return true;
    WriteDebugInfo(refused.c_str());
    messageBox(refused, app().title());
    return false;
}

void TvclFormUSBMapping::SwapPorts(int a, int b) {
    // Both indexes must be in range; the two entries swap and both captions are rebuilt.
    if (a < 0 || b < 0 || a >= USB_PORT_MAPPING_COUNT || b >= USB_PORT_MAPPING_COUNT) return;
    std::swap(m_PortMapping[a], m_PortMapping[b]);
    for (int i : {a, b}) m_PortButtons[i]->setCaption(LoadedPortCaption(i, m_PortMapping[i].PortNode));
}

bool TvclFormUSBMapping::SavePortMapping(const std::string& file) {
    std::array<bool, USB_PORT_MAPPING_COUNT> mapped{};
    // A button counts as mapped when its caption differs from its bare caption.
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i) mapped[i] = m_PortButtons[i]->caption() != BarePortCaption(i);
    // Cleared so SaveFailText reports only this save's error.
    m_SaveError.clear();
    return WritePortMappingFile(file, m_PortMapping, mapped, &m_SaveError);
}

std::string TvclFormUSBMapping::SaveFailText() const {
    return m_SaveError.empty() ? "Save File Fail!!" : "Save File Fail!!\n" + m_SaveError;
}

void TvclFormUSBMapping::SaveAndClose(const std::string& file) {
    // Success marks the map saved and closes; failure leaves it unsaved and keeps the form open.
    if (SavePortMapping(file)) {
        messageBox("Save File OK!!", app().title());
        m_Saved = true;
        CloseEditor();
    } else {
        m_Saved = false;
        messageBox(SaveFailText(), app().title());
    }
}

void TvclFormUSBMapping::vclBtnSaveClick(Component*) { SaveAndClose(HubIniPath().string()); }

void TvclFormUSBMapping::vclBtnExportClick(Component*) {
    vclSaveDialog.setFilter(kIniFilter);
    // A cancelled dialog counts as a failed save.
    if (!vclSaveDialog.execute()) {
        m_Saved = false;
        messageBox("Save File Fail!!", app().title());
        return;
    }
    SaveAndClose(ExportFileName(vclSaveDialog.fileName()));
}

void TvclFormUSBMapping::vclBtnInportClick(Component*) {
    vclOpenDialog.setFilter(kIniFilter);
    vclOpenDialog.setInitialDir((gw::os::stationFolder() / "Configuration Files").string());
    if (!vclOpenDialog.execute()) {
        messageBox("Load File Fail!!", app().title());
        return;
    }
    // A refused map changes neither the editor's map nor the file in use.
    if (const std::string refused = RefusedMapText(vclOpenDialog.fileName()); !refused.empty()) {
        messageBox(refused, app().title());
        return;
    }
    LoadPortMapping(vclOpenDialog.fileName());
    // Written where Save and the console's tree-view mode read it.
    if (!SavePortMapping(HubIniPath().string())) messageBox(SaveFailText(), app().title());
}

void TvclFormUSBMapping::ApplyLanguage(const std::string& languageFile) {
    // Applies the "PortMapping" section of a language file to the named components; each pair
    // gives a component and its default caption.
    applyLanguage(*this, languageFile, "PortMapping",
                  {{"vclBtnAutoDetect", "Auto Detect"},
                   {"vclBtnManual", "Manual"},
                   {"vclBtnOK", "OK"},
                   {"vclBtnReset", "Reset"},
                   {"vclBtnSacn", "Scan"},
                   {"vclBtnSave", "Save"},
                   {"vclUSBPortMapping", "Port Mapping"}});
}
