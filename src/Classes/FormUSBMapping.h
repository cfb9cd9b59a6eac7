// The "Port Mapping" window: the USB topology as a tree, the 16 production port buttons, and the
// mapping file operations.
#pragma once
#include "GetUSBDevice.h"
#include "USBPortMapping.h"
#include "UFDFunction.h"

#include "platform/forms/Forms.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TvclFormUSBMapping : public gw::forms::Form {
public:
    enum class TMappingMode { Idle, Manual, AutoDetect };

    // Tells whether the drive at a volume path runs this station's controller project. The default
    // opens the volume, reads the code information with the embedded UFDFunction and closes it.
    using IdentifyFn = std::function<bool(const std::string& volumePath)>;

    // `source`: the topology source (the station's when null).
    explicit TvclFormUSBMapping(std::shared_ptr<gw::io::UsbTopologySource> source = nullptr);
    ~TvclFormUSBMapping() override;

    void SetIdentify(IdentifyFn identify) { m_Identify = std::move(identify); }
    // The embedded device operations object that reads a drive's code information.
    UFDFunction& DriveFunction() { return m_UFDFunction; }

    // Rebuilds the snapshot and the tree (the argument, the volume of a device change, is not used).
    void ScanTopology(const std::string& volume = {});
    void BuildUSBTree(const HCD_DEVICE& hcd);

    // False (and a message naming the file and both ports; the table then maps nothing) when the file
    // maps two production ports to one hub port.
    bool LoadPortMapping(const std::string& file);
    // False when the file could not be written or two mapped ports name one hub port.
    bool SavePortMapping(const std::string& file);
    void ApplyLanguage(const std::string& languageFile);
    int MyMessageBox(const std::string& text, const std::string& caption, unsigned buttons);

    // The mapping table, copied by value by the console.
    const USBPortMappingTable& PortMapping() const { return m_PortMapping; }
    // Exchanges two production ports' entries and their buttons' captions.
    void SwapPorts(int a, int b);
    gw::forms::Button* PortButton(int i) const { return m_PortButtons[i]; }
    bool Saved() const { return m_Saved; }
    TMappingMode MappingMode() const { return m_MappingMode; }
    int NextAutoPort() const { return m_NextAutoPort; }
    const HCD_DEVICE* Snapshot() const { return m_pHCD.get(); }

    // Event handlers.
    void FormCreate(gw::forms::Component* sender);
    void FormShow(gw::forms::Component* sender);
    void FormResize(gw::forms::Component* sender);
    void FormClose(gw::forms::Component* sender, gw::forms::CloseAction& action);
    void BtnUSBMappingClick(gw::forms::Component* sender);
    void BtnUSBMappingDragOver(gw::forms::Component* sender, gw::forms::Component* source, int x, int y, bool& accept);
    void BtnUSBMappingDragDrop(gw::forms::Component* sender, gw::forms::Component* source, int x, int y);
    void vclBtnAutoDetectClick(gw::forms::Component* sender);
    void vclBtnManualClick(gw::forms::Component* sender);
    void vclBtnOKClick(gw::forms::Component* sender);
    void vclBtnResetClick(gw::forms::Component* sender);
    void vclBtnSacnClick(gw::forms::Component* sender);
    void vclBtnSaveClick(gw::forms::Component* sender);
    void vclBtnExportClick(gw::forms::Component* sender);
    void vclBtnInportClick(gw::forms::Component* sender);

    gw::forms::TreeView vclTVUSBInfo;
    gw::forms::GroupBox vclUSBPortMapping;
    gw::forms::Memo vclMemoSettingInfo;
    gw::forms::Button vclBtnAutoDetect;
    gw::forms::Button vclBtnManual;
    gw::forms::Button vclBtnOK;
    gw::forms::Button vclBtnReset;
    gw::forms::Button vclBtnSacn;
    gw::forms::Button vclBtnSave;
    gw::forms::Button vclBtnExport;
    gw::forms::Button vclBtnInport;
    gw::forms::CheckBox vclCBDetial;
    gw::forms::SaveDialog vclSaveDialog;
    gw::forms::OpenDialog vclOpenDialog;

private:
    void ResetModeState();
    void BarePortCaptions();
    bool ShowsNode(int button, const std::string& node) const;
    void MapButton(int t, const std::string& node, const PORT_STATUS& entry);
    // The tree's state text of a present drive: "Is USB exists -Quorin" for this station's
    // controller project, kFirmwareRefusedState when its firmware refused the vendor commands,
    // else "Is USB exists".
    std::string IdentifyDrive(const PORT_STATUS& entry);
    void CloseEditor();
    // What refuses a mapping file: two production ports on one hub port (the file and both ports
    // named); empty when the file can be used.
    static std::string RefusedMapText(const std::string& file);
    // "Save File Fail!!", with the reason when the map itself was refused.
    std::string SaveFailText() const;
    // Saves to `file`, reports, and closes the editor when the file was written.
    void SaveAndClose(const std::string& file);

    std::shared_ptr<gw::io::UsbTopologySource> m_Source;
    std::array<gw::forms::Button*, USB_PORT_MAPPING_COUNT> m_PortButtons{};
    std::unique_ptr<HCD_DEVICE> m_pHCD;
    USBPortMappingTable m_PortMapping;
    int m_NextAutoPort = 0;
    TMappingMode m_MappingMode = TMappingMode::Idle;
    bool m_Saved = true;
    bool m_InitialPass = false;
    bool m_Closing = false;
    std::string m_SaveError;
    std::vector<std::string> m_DetectedNodes;
    UFDFunction m_UFDFunction;
    IdentifyFn m_Identify;
};
