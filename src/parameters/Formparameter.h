// The parameter window: the operator's editor of the production recipe. It owns the working and the
// applied parameter set (ParameterRecords) and the controls every other part of the recipe reads.
#pragma once

#include "FormparameterFlash.h"
#include "ParameterHooks.h"
#include "ParameterRecords.h"
#include "ParameterServices.h"
#include "ParameterWindowRules.h"
#include "RunSnapshot.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace gwf = gw::forms;
namespace gw::ini {
class IniDocument;
}

// Settings changed in the window and not yet saved / settings saved; always opposite where set.
extern std::uint8_t g_ParameterChanged;
extern std::uint8_t g_ParameterSaved;

class TvclFormParameter : public gwf::Form, public ParameterRecords, public ParameterFlashPart {
public:
    // mainForm: the main window, which receives the window's requests (may be null).
    explicit TvclFormParameter(gwf::Form* mainForm = nullptr);
    ~TvclFormParameter() override;

    // The console's services: the settings password dialog and the Auto Machine menu.
    void SetPasswordService(SettingsPasswordService* service) { passwordService_ = service; }
    void SetAutoMachineMenu(AutoMachineMenu* menu) { autoMachineMenu_ = menu; }
    gwf::Form* MainForm() const { return mainForm_; }

    // ---- creation and layout ----
    void FormCreate();
    void FormResize(gwf::Component* sender);
    void SetEditLimits();
    void ArrangeModeGroups();
    // Puts the Special RD Option group beside the mode groups the window shows.
    void PlaceSpecialRDOption();

    // ---- mode boxes and group boxes ----
    void vclcbxMPClick(gwf::Component* sender);
    void vclcbxQCClick(gwf::Component* sender);
    void vclcbxPartitionClick(gwf::Component* sender);
    void vclReadWriteCompareCheckBoxClick(gwf::Component* sender);
    void vclFormatCheckBoxClick(gwf::Component* sender);
    void vclLEDCheckBoxClick(gwf::Component* sender);

    // ---- combos that write the working set ----
    void vclCbEraseChange(gwf::Component* sender);
    void vclCbFormatTypeChange(gwf::Component* sender);
    void vclCbDiskTypeChange(gwf::Component* sender);
    void vclCbLEDIdleChange(gwf::Component* sender);
    void vclCbLEDReadChange(gwf::Component* sender);
    void vclCbLEDWriteChange(gwf::Component* sender);

    // ---- single-field rules ----
    void ApplyVIDRule();
    void vclVIDEditExit(gwf::Component* sender);
    void vclVendorStringEditExit(gwf::Component* sender);
    void vclProductStringEditExit(gwf::Component* sender);
    double GetRWPercentage();
    void vclEdtRWCmpPercentExit(gwf::Component* sender);
    void SetRWPercentage();

    // ---- key filters and numeric edits ----
    static char FilterHexKey(char key);
    static char FilterDecimalKey(char key);
    static char FilterDecimalPointKey(char key);
    // Rewrites a numeric edit's text in canonical form; text that is no number is reported and kept.
    void NormalizeNumberEdit(gwf::Edit& edit);

    // ---- settings lock and auto machine ----
    void vclBtnEditClick(gwf::Component* sender);
    void vclRdGAutoMachineClick(gwf::Component* sender);

    // ---- QC group, UPGrade and RD pages ----
    void UpdateQCEditStates();
    static void SetControlBold(gwf::Component& control, bool bold);
    void btSrcPathClick(gwf::Component* sender);
    void vclTKRWPercentageChange(gwf::Component* sender);
    void vclcbxRDClick(gwf::Component* sender);
    void ApplyRDPreset(const RDPreset& preset);
    void vclRDEraseBlockCheckBoxClick(gwf::Component* sender);
    void vclRDUpdateSCodeCheckBoxClick(gwf::Component* sender);

    // ---- page-leave handlers: leaving the Manufacture page composes ----
    void vclTabSHMPHide(gwf::Component*) { BuildMPFlow(); }
    void vclTabSHPatitionHide(gwf::Component*) {}
    void vclTabSHQCHide(gwf::Component*) {}
    void vclTabSHRDHide(gwf::Component*) {}

    // The selected flash part's default disk-size percentage: kept as a number in the records and as
    // text in the Default button's caption, after the language's own text.
    void SetDefaultPercentage(double percent, const std::string& text);

    // The window values a run takes along, with the applied set.
    stRunSnapshot TakeRunSnapshot() const;

    // ---- collecting, composing and applying (ParameterCollect.cpp, FlowCompose.cpp) ----
    // Collects the window into the working set; false only when a CD-ROM image does not fit.
    bool GetParameterFromUI();
    // Applies the working set and fills the run snapshot, only when the set is valid (status 1);
    // returns whether it applied. Like the loader, a call from another thread runs on the GUI thread.
    bool CopyParameter();
    void BuildMPFlow();
    // The auto-machine composer; a call from another thread runs on the GUI thread and is waited for.
    void BuildMPFlowRemote();
    // What the next run takes: the last applied set with its window values and part data.
    stRunSnapshot stRunApplied;

    // ---- settings INI and settings files (SettingsIni.cpp, SettingsFiles.cpp) ----
    // Saves the window's recipe into `path`; with `from`, into a copy of that file (Save as), written
    // once to `path` or not at all.
    bool SaveParameterIni(const std::string& path, const std::string& from = {});
    bool LoadParameterIni(const std::string& path, int updatePath);
    // Why the start-up loaded no settings file (none once a settings file is loaded, and while one
    // is): the refused file, its cause as the end of a sentence that starts with the file's name,
    // whether the file is there to be mended, and whether it is another file that is to be loaded
    // in its place. The console says it in the window's language.
    struct SettingsRefusalFacts {
        std::string path, cause;
        bool mendable = false, another = false;
        bool operator==(const SettingsRefusalFacts&) const = default;
    };
    std::optional<SettingsRefusalFacts> RefusedSettings() const;
    // While no settings file is loaded: makes the start-up's choice again, with what the files hold
    // now (a mended file loads), saying why in the debug log, not in a box. True when it loaded one.
    bool ReadRefusedSettingsAgain();
    // Set while a recipe that came over a robot link loads: its CodePath names a bank of
    // "Configuration Files/Cfile" by file name only, never a path elsewhere.
    bool b1RecipeFromLink = false;
    bool SaveSNSettings(const std::string& path);
    // What the last save of the settings could not write, or wrote otherwise than the window shows
    // (one line each); the Save buttons show it after their own text.
    std::vector<std::string> saveNotes_;
    // `head` with the notes of the last save under it.
    std::string SaveMessage(const std::string& head) const;
    // The settings INI `path` is there and as this window last loaded or saved it (a save of the
    // working set would otherwise re-create a removed file or overwrite edits made on disk).
    bool SettingsFileAsLeft(const std::string& path) const;
    struct FileStamp {
        std::string path;
        std::string text;
    };
    static std::optional<FileStamp> SettingsFileStamp(const std::string& path);
    std::optional<FileStamp> settingsLeft_;
    bool LoadSNRange(const std::string& path);
    // The serial keys the edits show were read from the counter file, its BeginSN as `begin` (Begin
    // Serial shows where the draws go on from it): applying them writes nothing, and End Serial and the
    // mask count as the operator's again only once he edits them.
    void NoteSerialKeysRead(const std::string& begin);
    // The Begin Serial an apply or a save hands the counter: the operator's, or, while the edit shows
    // the value the draws of the file read go on from, the file's own BeginSN as read, so that only a
    // draw moves it.
    std::string BeginSerialToWrite() const;
    // Why Begin Serial is above End Serial when the values the station has drawn are the cause: the
    // file's own range as read holds no value a draw can give. nullopt otherwise.
    std::optional<std::string> RangeUsedUpByRecord() const;
    std::string serialBeginRead_;
    std::string serialBeginShown_;
    // While the window itself sets the serial keys (the type, length and mask handlers, loads, draws)
    // a change is no edit of the operator's; only his edits of End Serial and the mask are saved into
    // a serial-number file.
    int serialKeysFromCode_ = 0;
    bool endSerialEdited_ = false;
    // Begin and End Serial are the counter file's as read (the operator edited neither since): a range
    // the counter passed is shown as it is, never replaced by a default one that a save would write.
    bool serialRangeAsRead_ = false;
    bool serialMaskEdited_ = false;
    struct SerialKeysFromCode {
        explicit SerialKeysFromCode(TvclFormParameter& form) : f(form) { ++f.serialKeysFromCode_; }
        ~SerialKeysFromCode() { --f.serialKeysFromCode_; }
        SerialKeysFromCode(const SerialKeysFromCode&) = delete;
        SerialKeysFromCode& operator=(const SerialKeysFromCode&) = delete;
        TvclFormParameter& f;
    };
    void WriteIniPathToDefaultIni(const std::string& path);
    // The settings INI chosen at start-up (creation steps of the settings files).
    void LoadStartupSettings();
    // The choice of the settings INI that the start-up makes; `quiet`: its refusals go to the debug
    // log only.
    void ChooseSettingsFile(bool quiet);
    void vclBtnLoadClick(gwf::Component* sender);
    void vclBtnSaveClick(gwf::Component* sender);
    void vclBtnSaveasClick(gwf::Component* sender);
    void vclBtnExitClick(gwf::Component* sender);

    // ---- serial-number group (FormparameterSerial.cpp) ----
    void vclCbSNSettingChange(gwf::Component* sender);
    void vclCbxSNLenChange(gwf::Component* sender);
    void vclSerialMaskEditChange(gwf::Component* sender);
    void SNPathBtnClick(gwf::Component* sender);
    int PrevSNType = 0;
    // Begin Serial (and a mask the draw rewrote) shows the counter's value `current` of `counterFile`
    // only while the window names that file as the counter (SN Path while ExternalSN is set, else the
    // settings file): a window that names another shows that other file's.
    void ShowCounterValue(const std::string& counterFile, const std::string& current, const std::string& mask = {});

    // ---- image builder starters (Formdir.cpp) ----
    void vclBtnPartition1BuildIMGClick(gwf::Component* sender);
    void vclcbxPartition1IMGPreloadClick(gwf::Component* sender);
    void vclcbxPartition2IMGPreloadClick(gwf::Component* sender);
    void btIMGPathClick(gwf::Component* sender);

    // Flash-part, capacity, partition and console routines the routines above call.
    ParameterPartHooks partHooks;

    // ---------------- components ----------------
    gwf::Label vclIniFilePathLabel{this, "vclIniFilePathLabel", "Path : "};
    gwf::Edit vclIniFilePathEdit{this, "vclIniFilePathEdit"};
    gwf::Button vclBtnLoad{this, "vclBtnLoad", "Load ini"};
    gwf::CheckBox vclCBDataOutput{this, "vclCBDataOutput", "Output data"};
    gwf::Edit vclIniFileNameEdit{this, "vclIniFileNameEdit"};

    gwf::PageControl vclPageCTLParameter{this, "vclPageCTLParameter"};
    gwf::TabSheet vclTabSHMP{&vclPageCTLParameter, "vclTabSHMP", "Manufacture"};
    gwf::TabSheet vclTabSHPatition{&vclPageCTLParameter, "vclTabSHPatition", "Partition"};
    gwf::TabSheet vclTabSHQC{&vclPageCTLParameter, "vclTabSHQC", "QC Mode"};
    gwf::TabSheet vclTabSHRD{&vclPageCTLParameter, "vclTabSHRD", "RD Mode"};
    gwf::TabSheet vclTabSHUP{&vclPageCTLParameter, "vclTabSHUP", "UPGrade"};

    gwf::GroupBox vclGroupBox_btn{this, "vclGroupBox_btn"};
    gwf::Button vclBtnSave{&vclGroupBox_btn, "vclBtnSave", "Save"};
    gwf::Button vclBtnSaveas{&vclGroupBox_btn, "vclBtnSaveas", "Save as"};
    gwf::Button vclBtnExit{&vclGroupBox_btn, "vclBtnExit", "Exit"};
    gwf::Button vclBtnEdit{&vclGroupBox_btn, "vclBtnEdit", "Edit"};

    gwf::OpenDialog vclOpenDialog{this, "vclOpenDialog"};
    gwf::SaveDialog vclSaveDialog{this, "vclSaveDialog"};
    gwf::OpenDialog vclIMGOpenDialog{this, "vclIMGOpenDialog"};

    // ---- Manufacture page ----
    gwf::CheckBox vclcbxMP{&vclTabSHMP, "vclcbxMP", "MP Flow"};
    gwf::CheckBox vclCBOpenShortTest{&vclTabSHMP, "vclCBOpenShortTest", "Open Short Test"};
    gwf::GroupBox vclgbxMP{&vclTabSHMP, "vclgbxMP", "MP Mode"};

    gwf::GroupBox vclDeviceSettingGroupBox{&vclgbxMP, "vclDeviceSettingGroupBox", "USB"};
    gwf::Label vclVIDLabel{&vclDeviceSettingGroupBox, "vclVIDLabel", "VID"};
    gwf::Edit vclVIDEdit{&vclDeviceSettingGroupBox, "vclVIDEdit", "0000"};
    gwf::Label vclPIDLabel{&vclDeviceSettingGroupBox, "vclPIDLabel", "PID"};
    gwf::Edit vclPIDEdit{&vclDeviceSettingGroupBox, "vclPIDEdit", "FFFF"};
    gwf::Label vclbcdDeviceLabel{&vclDeviceSettingGroupBox, "vclbcdDeviceLabel", "bcd Dev."};
    gwf::Edit vclbcdDeviceEdit{&vclDeviceSettingGroupBox, "vclbcdDeviceEdit"};
    gwf::Label vclVendorSrtingLabel{&vclDeviceSettingGroupBox, "vclVendorSrtingLabel", "Vendor String:"};
    gwf::Edit vclVendorStringEdit{&vclDeviceSettingGroupBox, "vclVendorStringEdit", "Quorin"};
    gwf::Label vclProductStringLabel{&vclDeviceSettingGroupBox, "vclProductStringLabel", "Product Srting:"};
    gwf::Edit vclProductStringEdit{&vclDeviceSettingGroupBox, "vclProductStringEdit", "USB Flash Disk"};
    gwf::Label vclInqVendorSrtingLabel{&vclDeviceSettingGroupBox, "vclInqVendorSrtingLabel", "Inquiry Vendor"};
    gwf::Edit vclInqVendorStringEdit{&vclDeviceSettingGroupBox, "vclInqVendorStringEdit", "Quorin"};
    gwf::Label vclInqProductStringLabel{&vclDeviceSettingGroupBox, "vclInqProductStringLabel", "Inquiry Product"};
    gwf::Edit vclInqProductStringEdit{&vclDeviceSettingGroupBox, "vclInqProductStringEdit", "USB Flash Disk"};

    gwf::GroupBox vclReadWriteCompareGroupBox{&vclgbxMP, "vclReadWriteCompareGroupBox", "Read Write Compare"};
    gwf::CheckBox vclReadWriteCompareCheckBox{&vclReadWriteCompareGroupBox, "vclReadWriteCompareCheckBox", "R/W Compare"};
    gwf::RadioButton vclRbtnRWCmpSize{&vclReadWriteCompareGroupBox, "vclRbtnRWCmpSize"};
    gwf::Edit vclReadWriteCompareEdit{&vclReadWriteCompareGroupBox, "vclReadWriteCompareEdit", "10"};
    gwf::Label vclRWCompareMBLabel{&vclReadWriteCompareGroupBox, "vclRWCompareMBLabel", "MB"};
    gwf::RadioButton vclRbtnRWCmpPercent{&vclReadWriteCompareGroupBox, "vclRbtnRWCmpPercent"};
    gwf::Edit vclEdtRWCmpPercent{&vclReadWriteCompareGroupBox, "vclEdtRWCmpPercent", "1"};
    gwf::Label vclRWComparePercentLabel{&vclReadWriteCompareGroupBox, "vclRWComparePercentLabel", "%"};
    gwf::CheckBox vclFullRWCheckBox{&vclReadWriteCompareGroupBox, "vclFullRWCheckBox", "Full R/W Test"};

    gwf::GroupBox vclFATFormatGroupBox{&vclgbxMP, "vclFATFormatGroupBox", "FAT Format"};
    gwf::CheckBox vclFormatCheckBox{&vclFATFormatGroupBox, "vclFormatCheckBox", "Format"};
    gwf::ComboBox vclCbFormatType{&vclFATFormatGroupBox, "vclCbFormatType"};
    gwf::Label vcllblFormatLabel{&vclFATFormatGroupBox, "vcllblFormatLabel", "Label:"};
    gwf::Edit vcledtFormatLabel{&vclFATFormatGroupBox, "vcledtFormatLabel", "QR6140EN"};
    gwf::CheckBox vclcbxMBR{&vclFATFormatGroupBox, "vclcbxMBR", "MBR"};

    gwf::GroupBox GroupBox3{&vclgbxMP, "GroupBox3", "Disk Type"};
    gwf::ComboBox vclCbDiskType{&GroupBox3, "vclCbDiskType"};

    gwf::GroupBox vclGbFlashPartNumber{&vclgbxMP, "vclGbFlashPartNumber", "Flash Part Number "};
    gwf::ComboBox vclCbFlashList{&vclGbFlashPartNumber, "vclCbFlashList", "Select Flash"};
    gwf::Button vclBtnLoadCode{&vclGbFlashPartNumber, "vclBtnLoadCode", "..."};
    gwf::Label vcllblCodePath{&vclGbFlashPartNumber, "vcllblCodePath", "Code Path : "};
    gwf::Edit vcledtCodePath{&vclGbFlashPartNumber, "vcledtCodePath"};
    gwf::Button vclBtnScanFlash{&vclGbFlashPartNumber, "vclBtnScanFlash", "Scan"};

    gwf::GroupBox vclGbCardSizePercent{&vclgbxMP, "vclGbCardSizePercent", "Disk Size Verification "};
    gwf::RadioButton vclRbtnDefault{&vclGbCardSizePercent, "vclRbtnDefault", "Default --- (92.3%)"};
    gwf::RadioButton vclRbtnPercentage{&vclGbCardSizePercent, "vclRbtnPercentage", "Percentage"};
    gwf::Edit vclEdCardSizePercent{&vclGbCardSizePercent, "vclEdCardSizePercent", "96"};
    gwf::UpDown vclUpDnCardSizePercent{&vclGbCardSizePercent, "vclUpDnCardSizePercent"};
    gwf::Label vclPercentageLabel{&vclGbCardSizePercent, "vclPercentageLabel", "%"};
    gwf::RadioButton vclbtDiskSize{&vclGbCardSizePercent, "vclbtDiskSize", "Disk Size"};
    gwf::Edit vclEdDiskSize{&vclGbCardSizePercent, "vclEdDiskSize", "0"};
    gwf::Button vclCheckFMTSize{&vclGbCardSizePercent, "vclCheckFMTSize", "Check"};
    gwf::Label Label2{&vclGbCardSizePercent, "Label2", "MB"};
    gwf::Label vclRlblSize0{&vclGbCardSizePercent, "vclRlblSize0"};
    gwf::Label vclRlblSize1{&vclGbCardSizePercent, "vclRlblSize1", "MB"};
    gwf::Label vclLbSize2{&vclGbCardSizePercent, "vclLbSize2"};

    gwf::GroupBox vclEraseGroupBox{&vclgbxMP, "vclEraseGroupBox", "Erase Mode"};
    gwf::ComboBox vclCbErase{&vclEraseGroupBox, "vclCbErase"};

    gwf::GroupBox vclGbCardSerialNum{&vclgbxMP, "vclGbCardSerialNum", "SN"};
    gwf::Label vclSNSettingLabel{&vclGbCardSerialNum, "vclSNSettingLabel", "SN Type:"};
    gwf::ComboBox vclCbSNSetting{&vclGbCardSerialNum, "vclCbSNSetting"};
    gwf::ComboBox vclCbxSNLen{&vclGbCardSerialNum, "vclCbxSNLen"};
    gwf::Label vclBeginSerialLabel{&vclGbCardSerialNum, "vclBeginSerialLabel", "Begin Serial:"};
    gwf::Edit vclBeginSerialEdit{&vclGbCardSerialNum, "vclBeginSerialEdit", std::string(24, '0')};
    gwf::Label vclEndSerialLabel{&vclGbCardSerialNum, "vclEndSerialLabel", "End Serial:"};
    gwf::Edit vclEndSerialEdit{&vclGbCardSerialNum, "vclEndSerialEdit", std::string(24, 'F')};
    gwf::Label vclSerialMaskLabel{&vclGbCardSerialNum, "vclSerialMaskLabel", "Serial Mask:"};
    gwf::Edit vclSerialMaskEdit{&vclGbCardSerialNum, "vclSerialMaskEdit", std::string(24, '#')};
    gwf::Label SNPathLabel{&vclGbCardSerialNum, "SNPathLabel", "SN Path:"};
    gwf::Edit SNPathEdit{&vclGbCardSerialNum, "SNPathEdit"};
    gwf::Button SNPathBtn{&vclGbCardSerialNum, "SNPathBtn", "..."};

    gwf::GroupBox vclGbLEDSetting{&vclgbxMP, "vclGbLEDSetting", "LED Setting"};
    gwf::CheckBox vclLEDCheckBox{&vclGbLEDSetting, "vclLEDCheckBox", "LED Enable"};
    gwf::Label vcllblLEDIdle1{&vclGbLEDSetting, "vcllblLEDIdle1", "Idle : "};
    gwf::ComboBox vclCbLEDIdle{&vclGbLEDSetting, "vclCbLEDIdle", "Off"};
    gwf::Label vcllblLEDRead1{&vclGbLEDSetting, "vcllblLEDRead1", "Read : "};
    gwf::ComboBox vclCbLEDRead{&vclGbLEDSetting, "vclCbLEDRead", "4 Hz"};
    gwf::Label vcllblLEDWrite1{&vclGbLEDSetting, "vcllblLEDWrite1", "Write : "};
    gwf::ComboBox vclCbLEDWrite{&vclGbLEDSetting, "vclCbLEDWrite", "4 Hz"};

    gwf::RadioGroup vclRdGAutoMachine{&vclgbxMP, "vclRdGAutoMachine", "Auto Machine"};
    gwf::CheckBox vclCBBlkEraseCnt{&vclgbxMP, "vclCBBlkEraseCnt", "BlkEraseCount"};

    // Special RD Option (hidden by the console); its temporary flash-record grid joins RD Option1.
    gwf::GroupBox vclGbSepcialRDOption{&vclTabSHMP, "vclGbSepcialRDOption", "Special RD Option"};
    gwf::GroupBox vclGbRDFlow{&vclGbSepcialRDOption, "vclGbRDFlow", "RD Flow"};
    gwf::CheckBox vclRDEraseBlockCheckBox{&vclGbRDFlow, "vclRDEraseBlockCheckBox",
                                          "Enable / Disable erase all blocks of the device"};
    gwf::CheckBox vclRDUpdateSCodeCheckBox{&vclGbRDFlow, "vclRDUpdateSCodeCheckBox", "Update sCode"};
    gwf::GroupBox vclGbRDOP1{&vclGbSepcialRDOption, "vclGbRDOP1", "RD Option1"};

    // ---- Partition page ----
    gwf::Label vclLabelTotalMBSize1{&vclTabSHPatition, "vclLabelTotalMBSize1", "Total Size (MB) : "};
    gwf::Label vclLabelTotalMBSize2{&vclTabSHPatition, "vclLabelTotalMBSize2"};
    gwf::CheckBox vclcbxPartition{&vclTabSHPatition, "vclcbxPartition", "Partition Enable"};
    gwf::GroupBox vclgbxPartition{&vclTabSHPatition, "vclgbxPartition", "Partition"};

    gwf::Panel vclPnlPartition1{&vclgbxPartition, "vclPnlPartition1"};
    gwf::CheckBox vclcbxPartition1{&vclPnlPartition1, "vclcbxPartition1", "Partition1"};
    gwf::GroupBox vclgbxPartition1{&vclPnlPartition1, "vclgbxPartition1"};
    gwf::Label vcllblPartition1Format{&vclgbxPartition1, "vcllblPartition1Format", "File System"};
    gwf::ComboBox vclCbPartition1FormatType{&vclgbxPartition1, "vclCbPartition1FormatType"};
    gwf::Label vcllblPartition1Volume{&vclgbxPartition1, "vcllblPartition1Volume", "Volume Label"};
    gwf::Edit vclEdtPartition1Volume{&vclgbxPartition1, "vclEdtPartition1Volume"};
    gwf::Label vcllblPartition1DiskSize{&vclgbxPartition1, "vcllblPartition1DiskSize", "Disk Size"};
    gwf::Edit vclEdtPartition1DiskSize{&vclgbxPartition1, "vclEdtPartition1DiskSize", "0"};
    gwf::Label vcllblPartition1MB{&vclgbxPartition1, "vcllblPartition1MB", "MB"};
    gwf::Edit vclEdPartition1Percentage{&vclgbxPartition1, "vclEdPartition1Percentage", "93"};
    gwf::UpDown vclUDPartition1Percentage{&vclgbxPartition1, "vclUDPartition1Percentage"};
    gwf::CheckBox vclcbxPartition1ReadOnly{&vclgbxPartition1, "vclcbxPartition1ReadOnly", "Read Only"};
    gwf::CheckBox vclcbxPartition1CDROM{&vclgbxPartition1, "vclcbxPartition1CDROM", "CD-ROM"};
    gwf::CheckBox vclcbxPartition1MBR{&vclgbxPartition1, "vclcbxPartition1MBR", "MBR"};
    gwf::Label vcllblPartition1ISOPath{&vclgbxPartition1, "vcllblPartition1ISOPath", "ISO Path"};
    gwf::Edit vclEdtPartition1ISOPath{&vclgbxPartition1, "vclEdtPartition1ISOPath"};
    gwf::Button vclBtnPartition1ISOPath{&vclgbxPartition1, "vclBtnPartition1ISOPath", "PATH"};
    gwf::Button vclBtnPartition1BuildISO{&vclgbxPartition1, "vclBtnPartition1BuildISO", "BuildISO"};
    gwf::Label vcllblPartition1ISOSize{&vclgbxPartition1, "vcllblPartition1ISOSize", "P1Size"};
    gwf::CheckBox vclcbxPartition1FilePreload{&vclgbxPartition1, "vclcbxPartition1FilePreload", "File Preload"};
    gwf::Label vcllblPartition1PreloadPath{&vclgbxPartition1, "vcllblPartition1PreloadPath", "Preload Path"};
    gwf::Edit vclEdtPartition1Preload{&vclgbxPartition1, "vclEdtPartition1Preload"};
    gwf::Button vclBtnPartition1PreloadPath{&vclgbxPartition1, "vclBtnPartition1PreloadPath", "PATH"};
    gwf::Label vcllblPartition1PreloadSize{&vclgbxPartition1, "vcllblPartition1PreloadSize", "P1Size"};
    gwf::CheckBox vclcbxPartition1IMGPreload{&vclgbxPartition1, "vclcbxPartition1IMGPreload", "IMG Preload"};
    gwf::Label vcllblPartition1IMGPath{&vclgbxPartition1, "vcllblPartition1IMGPath", "IMG Path"};
    gwf::Edit vclEdtPartition1IMGPreload{&vclgbxPartition1, "vclEdtPartition1IMGPreload"};
    gwf::Button vclBtnPartition1BuildIMG{&vclgbxPartition1, "vclBtnPartition1BuildIMG", "BuildIMG"};
    gwf::Panel vclPnlPartition2{&vclgbxPartition, "vclPnlPartition2"};
    gwf::CheckBox vclcbxPartition2{&vclPnlPartition2, "vclcbxPartition2", "Partition2"};
    gwf::GroupBox vclgbxPartition2{&vclPnlPartition2, "vclgbxPartition2"};
    gwf::Label vcllblPartition2Format{&vclgbxPartition2, "vcllblPartition2Format", "File System"};
    gwf::ComboBox vclCbPartition2FormatType{&vclgbxPartition2, "vclCbPartition2FormatType"};
    gwf::Label vcllblPartition2Volume{&vclgbxPartition2, "vcllblPartition2Volume", "Volume Label"};
    gwf::Edit vclEdtPartition2Volume{&vclgbxPartition2, "vclEdtPartition2Volume"};
    gwf::Label vcllblPartition2DiskSize{&vclgbxPartition2, "vcllblPartition2DiskSize", "Disk Size"};
    gwf::Edit vclEdtPartition2DiskSize{&vclgbxPartition2, "vclEdtPartition2DiskSize", "0"};
    gwf::Label vcllblPartition2MB{&vclgbxPartition2, "vcllblPartition2MB", "MB"};
    gwf::Edit vclEdP2Percentage{&vclgbxPartition2, "vclEdP2Percentage", "93"};
    gwf::UpDown vclUDP2Percentage{&vclgbxPartition2, "vclUDP2Percentage"};
    gwf::CheckBox vclcbxPartition2ReadOnly{&vclgbxPartition2, "vclcbxPartition2ReadOnly", "Read Only"};
    gwf::CheckBox vclcbxPartition2CDROM{&vclgbxPartition2, "vclcbxPartition2CDROM", "CD-ROM"};
    gwf::CheckBox vclcbxPartition2MBR{&vclgbxPartition2, "vclcbxPartition2MBR", "MBR"};
    gwf::Label vcllblPartition2ISOPath{&vclgbxPartition2, "vcllblPartition2ISOPath", "ISO Path"};
    gwf::Edit vclEdtPartition2ISOPath{&vclgbxPartition2, "vclEdtPartition2ISOPath"};
    gwf::Button vclBtnPartition2ISOPath{&vclgbxPartition2, "vclBtnPartition2ISOPath", "PATH"};
    gwf::Button vclBtnPartition2BuildISO{&vclgbxPartition2, "vclBtnPartition2BuildISO", "BuildISO"};
    gwf::Label vcllblPartition2ISOSize{&vclgbxPartition2, "vcllblPartition2ISOSize", "P2Size"};
    gwf::CheckBox vclcbxPartition2FilePreload{&vclgbxPartition2, "vclcbxPartition2FilePreload", "File Preload"};
    gwf::Label vcllblPartition2PreloadPath{&vclgbxPartition2, "vcllblPartition2PreloadPath", "Preload Path"};
    gwf::Edit vclEdtPartition2Preload{&vclgbxPartition2, "vclEdtPartition2Preload"};
    gwf::Button vclBtnPartition2PreloadPath{&vclgbxPartition2, "vclBtnPartition2PreloadPath", "PATH"};
    gwf::Label vcllblPartition2PreloadSize{&vclgbxPartition2, "vcllblPartition2PreloadSize", "P2Size"};
    gwf::CheckBox vclcbxPartition2IMGPreload{&vclgbxPartition2, "vclcbxPartition2IMGPreload", "IMG Preload"};
    gwf::Label vcllblPartition2IMGPath{&vclgbxPartition2, "vcllblPartition2IMGPath", "IMG Path"};
    gwf::Edit vclEdtPartition2IMGPreload{&vclgbxPartition2, "vclEdtPartition2IMGPreload"};
    gwf::Panel vclPnlSecurity{&vclgbxPartition, "vclPnlSecurity"};
    gwf::CheckBox vclcbxSecurity{&vclPnlSecurity, "vclcbxSecurity", "Security"};
    gwf::GroupBox vclgbxSecurity{&vclPnlSecurity, "vclgbxSecurity"};
    gwf::Label vcllblSecurityFormat{&vclgbxSecurity, "vcllblSecurityFormat", "File System"};
    gwf::ComboBox vclCbSecurityFormatType{&vclgbxSecurity, "vclCbSecurityFormatType"};
    gwf::Label vcllblSecurityVolume{&vclgbxSecurity, "vcllblSecurityVolume", "Volume Label"};
    gwf::Edit vclEdtSecurityVolume{&vclgbxSecurity, "vclEdtSecurityVolume"};
    gwf::Label vcllblSecurityPSW{&vclgbxSecurity, "vcllblSecurityPSW", "Pass Word"};
    gwf::Edit vclEdtlSecurityPSW{&vclgbxSecurity, "vclEdtlSecurityPSW"};
    gwf::Label vcllblSecurityDiskSize{&vclgbxSecurity, "vcllblSecurityDiskSize", "Disk Size"};
    gwf::Edit vclEdtSecurityDiskSize{&vclgbxSecurity, "vclEdtSecurityDiskSize", "0"};
    gwf::Label vcllblSecurityMB{&vclgbxSecurity, "vcllblSecurityMB", "MB"};

    // ---- QC Mode page: QC Enable and the QC group move to the Manufacture page at creation ----
    gwf::CheckBox vclcbxQC{&vclTabSHQC, "vclcbxQC", "QC Enable"};
    gwf::GroupBox vclgbxQC{&vclTabSHQC, "vclgbxQC", "QC Mode"};
    gwf::CheckBox vclcbxCheckVID{&vclgbxQC, "vclcbxCheckVID", "Check VID"};
    gwf::Edit vclEdtQCVID{&vclgbxQC, "vclEdtQCVID"};
    gwf::CheckBox vclcbxCheckPID{&vclgbxQC, "vclcbxCheckPID", "Check PID"};
    gwf::Edit vclEdtQCPID{&vclgbxQC, "vclEdtQCPID"};
    gwf::CheckBox vclcbxCheckVendorStr{&vclgbxQC, "vclcbxCheckVendorStr", "Check Vendor Str."};
    gwf::Edit vclEdtQCVendor{&vclgbxQC, "vclEdtQCVendor"};
    gwf::CheckBox vclcbxCheckProuctStr{&vclgbxQC, "vclcbxCheckProuctStr", "Check Product Str."};
    gwf::Edit vclEdtQCProductor{&vclgbxQC, "vclEdtQCProductor"};
    gwf::CheckBox vclcbxCheckInqVendorStr{&vclgbxQC, "vclcbxCheckInqVendorStr", "Check Inquiry Vendor Str."};
    gwf::Edit vclEdtQCInqVendor{&vclgbxQC, "vclEdtQCInqVendor"};
    gwf::CheckBox vclcbxCheckInqProuctStr{&vclgbxQC, "vclcbxCheckInqProuctStr", "Check Inquiry Product Str."};
    gwf::Edit vclEdtQCInqProductor{&vclgbxQC, "vclEdtQCInqProductor"};
    gwf::CheckBox vclcbxCheckCodeVer{&vclgbxQC, "vclcbxCheckCodeVer", "Check Code Ver."};
    gwf::CheckBox vclcbxCheckDiskFormat{&vclgbxQC, "vclcbxCheckDiskFormat", "Check Disk Format"};
    gwf::CheckBox vclcbxCheckDiskLabel{&vclgbxQC, "vclcbxCheckDiskLabel", "Check Disk Label"};
    gwf::Edit vclEdtQCFMTLabel{&vclgbxQC, "vclEdtQCFMTLabel"};
    gwf::CheckBox vclcbxCheckCapacity{&vclgbxQC, "vclcbxCheckCapacity", "Check Disk Capacity"};
    gwf::Edit vcledtCheckCapacityMB{&vclgbxQC, "vcledtCheckCapacityMB", "0"};
    gwf::Label Label4{&vclgbxQC, "Label4", "MB"};
    gwf::CheckBox vclcbxCheckUsedSize{&vclgbxQC, "vclcbxCheckUsedSize", "Check Used Size (Not NTFS)"};
    gwf::Edit vcledtCheckUsedKB{&vclgbxQC, "vcledtCheckUsedKB", "0"};
    gwf::Label vclChkUseKBLab{&vclgbxQC, "vclChkUseKBLab", "KB"};
    gwf::CheckBox vclChkUseMB{&vclgbxQC, "vclChkUseMB", "Check Used Size (NTFS)"};
    gwf::Edit vcledtChkMB{&vclgbxQC, "vcledtChkMB", "0"};
    gwf::Label vclLabChkMB{&vclgbxQC, "vclLabChkMB", "MB"};
    gwf::CheckBox vclcbxChkFWBinVer{&vclgbxQC, "vclcbxChkFWBinVer", "Check FW Version"};
    gwf::CheckBox chkCompareFile{&vclgbxQC, "chkCompareFile", "Check File"};
    gwf::Label SourcePathLabel{&vclgbxQC, "SourcePathLabel", "Source Path:"};
    gwf::Edit edSrcPath{&vclgbxQC, "edSrcPath"};
    gwf::Button btSrcPath{&vclgbxQC, "btSrcPath", "Path..."};
    gwf::CheckBox chkCompareIMGFile{&vclgbxQC, "chkCompareIMGFile", "Check IMG File"};
    gwf::Label SourceIMGPathLabel{&vclgbxQC, "SourceIMGPathLabel", "IMG Path:"};
    gwf::Edit edIMGPath{&vclgbxQC, "edIMGPath"};
    gwf::Button btIMGPath{&vclgbxQC, "btIMGPath", "Load IMG"};
    gwf::CheckBox vclChkRWQCompare{&vclgbxQC, "vclChkRWQCompare", "RW Compare"};
    gwf::TrackBar vclTKRWPercentage{&vclgbxQC, "vclTKRWPercentage"};
    gwf::Label vclQCRWLabel{&vclgbxQC, "vclQCRWLabel"};

    // ---- RD Mode page (hidden) ----
    gwf::CheckBox vclcbxRD{&vclTabSHRD, "vclcbxRD", "RD Eable"};
    gwf::GroupBox vclgbxRD{&vclTabSHRD, "vclgbxRD", "RD Mode"};
    gwf::CheckBox vclcbxbCodeRegg{&vclgbxRD, "vclcbxbCodeRegg", "bCode Regression"};
    gwf::CheckBox vclcbxFunctionTest{&vclgbxRD, "vclcbxFunctionTest", "Function Test"};
    gwf::GroupBox GroupBox2{&vclgbxRD, "GroupBox2"};
    gwf::GroupBox vclgbxbCodeRegg{&vclgbxRD, "vclgbxbCodeRegg"};
    // Rows 0 to 4 of system code, safe information and system block.
    std::array<gwf::CheckBox*, 5> vclcbxsCode{};
    std::array<gwf::Edit*, 5> vcledtRDNTsCode{};
    std::array<gwf::Edit*, 5> vcledtsCode_Ignore{};
    std::array<gwf::CheckBox*, 5> vclcbxSafeInfo{};
    std::array<gwf::Edit*, 5> vcledtRDNTSafeInfo{};
    std::array<gwf::Edit*, 5> vcledtSafeInfo_Ignore{};
    std::array<gwf::CheckBox*, 5> vclcbxModifySysBlk{};
    std::array<gwf::ComboBox*, 5> vclcbxAddrSysBlk{};
    gwf::GroupBox vclgbxLargeNum{&vclgbxRD, "vclgbxLargeNum", "Large Number Error Case"};
    gwf::RadioButton vclrbtnLN_Case1{&vclgbxLargeNum, "vclrbtnLN_Case1", "1. (All 0xFF)"};
    gwf::RadioButton vclrbtnLN_Case2{&vclgbxLargeNum, "vclrbtnLN_Case2", "2.Flag (251~0)"};
    // vcledtLNFlag1 .. vcledtLNFlag8 at index 0 .. 7.
    std::array<gwf::Edit*, 8> vcledtLNFlag{};
    gwf::CheckBox vclcbxLN_ErrCase{&vclgbxRD, "vclcbxLN_ErrCase", "Large Number Case"};
    gwf::GroupBox GroupBox1{&vclgbxRD, "GroupBox1", "Regression Setting"};
    // RadioButton1 .. RadioButton13 at index 0 .. 12.
    std::array<gwf::RadioButton*, 13> RadioButton{};
    gwf::Label vcllblJumpSlcPage{&vclgbxRD, "vcllblJumpSlcPage", "Jump SLC Page (Dec)"};
    gwf::Edit vcledtJumpSlcPage{&vclgbxRD, "vcledtJumpSlcPage", "0"};

    // ---- UPGrade page (hidden) ----
    gwf::GroupBox vclDeviceGradeGroupBox{&vclTabSHUP, "vclDeviceGradeGroupBox", "Device VID/PID"};
    gwf::CheckBox vclChkUPDataVID{&vclDeviceGradeGroupBox, "vclChkUPDataVID", "Update VID/PID"};
    gwf::GroupBox vclGobDescrip{&vclTabSHUP, "vclGobDescrip", "String Descriptor"};
    gwf::CheckBox vclChkUpVendor{&vclGobDescrip, "vclChkUpVendor", "Update Vendor /Product String"};
    gwf::GroupBox vclCbxInquiryData{&vclTabSHUP, "vclCbxInquiryData", "Inquiry Data Info"};
    gwf::CheckBox vclChkUpInquiry{&vclCbxInquiryData, "vclChkUpInquiry", "Update Inquiry Info"};
    gwf::GroupBox vclGbxSN{&vclTabSHUP, "vclGbxSN", "SN"};
    gwf::CheckBox vclCbxUpSN{&vclGbxSN, "vclCbxUpSN", "Update SN"};
    gwf::GroupBox vclGbFATLab{&vclTabSHUP, "vclGbFATLab", "FAT Label"};
    gwf::CheckBox vclCbxFatLabel{&vclGbFATLab, "vclCbxFatLabel", "Update FAT Label"};
    gwf::GroupBox vclGbLEDSet{&vclTabSHUP, "vclGbLEDSet", "LED Setting"};
    gwf::CheckBox vclCbxUpLEDSet{&vclGbLEDSet, "vclCbxUpLEDSet", "Update LED Setting"};
    gwf::GroupBox vclGbCheckSize{&vclTabSHUP, "vclGbCheckSize", "CheckSize"};
    gwf::CheckBox vclSizeCheckBox{&vclGbCheckSize, "vclSizeCheckBox", "Check Size"};
    gwf::ComboBox vclCbSize{&vclGbCheckSize, "vclCbSize", "128 MB"};
    gwf::Label vcllblCheckSize{&vclGbCheckSize, "vcllblCheckSize", "%"};
    gwf::Edit vclEdtCheckSizePercent{&vclGbCheckSize, "vclEdtCheckSizePercent", "90"};
    gwf::CheckBox vclChkScanFlash{&vclTabSHUP, "vclChkScanFlash", "Scan Flash"};

private:
    void BuildDesign();
    void BuildRDRows();
    void BuildUpgradeLabels();
    void PlaceControls();
    void BindHandlers();
    void BindKeyFilters();
    void BindSettingsHandlers();
    // The begin-serial and mask edits follow every draw of the station's counter; the window's end
    // stops that.
    void WatchSerialDraws();
    void StopWatchingSerialDraws();
    std::shared_ptr<int> drawsAlive_ = std::make_shared<int>(0);
    bool ComposeFlow(bool remote);
    // A reason the set is not valid: shown at once, or, while the loader collects, kept for its
    // one message.
    void ReportSetProblem(const std::string& text);
    std::vector<std::string>* loaderNotes_ = nullptr;
    // The start-up fell back to "Default.ini" because the recipe Default.ini names could not be
    // loaded: loads and saves of the fallback leave Default.ini's link to that recipe alone until the
    // operator chooses a recipe (Load, Save as) or another recipe is loaded.
    bool keepDefaultIniLink_ = false;
    // No settings file is loaded: the file refused, its cause and what to do.
    std::optional<SettingsRefusalFacts> refused_;
    void RefuseSettings(const std::string& path, const std::string& cause, bool another);
    bool CheckCollectNumbers();
    void LoadPartitionAndQCSections(const gw::ini::IniDocument& ini, const std::string& p1Percent,
                                    const std::string& p2Percent, const std::function<int(const std::string&)>& tenths);
    void StartIMGUnpack(int channel, int mode, gwf::CheckBox* imgBox, gwf::Edit& imgPath);
    // Enables or disables a group of controls.
    static void SetEnabled(std::initializer_list<gwf::Component*> controls, bool on);
    // Key press of the filter family: Enter moves the focus on, then the filter decides.
    void FilterKeyPress(char& key, char (*filter)(char), bool enterMovesOn);
    // Stores the combo's item index into field, or 0 with the fallback text.
    void StoreComboIndex(gwf::ComboBox& combo, std::uint32_t& field, std::string_view fallback);
    void LEDComboChange(gwf::ComboBox& combo);

    gwf::Form* mainForm_;
    SettingsPasswordService* passwordService_ = nullptr;
    AutoMachineMenu* autoMachineMenu_ = nullptr;
};

// Sets the window's captions from section "Parameter" of a language file; missing keys take the
// English captions. A missing file changes nothing.
void ApplyLanguageParameter(TvclFormParameter& form, const std::filesystem::path& languageFile);
