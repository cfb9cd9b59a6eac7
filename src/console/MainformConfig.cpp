// The station configuration: Configuration.ini, the serial-number settings and the settings summary.
#include "Mainform.h"

#include "ConfigurationSnapshot.h"
#include "SettingsPassword.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "parameters/counter/SerialRecordCheck.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

// Replaced by LoadConfiguration with SerialPort/TestDut, whose default is also 16; the value is
// cast to uint8_t, so a stored value above 255 wraps.
std::uint8_t g_TestDut = 16;

namespace {

// Section names shared by Configuration.ini and the serial-number file; kManufactureSetting holds
// the BeginSN/EndSN/SNMask keys.
constexpr const char* kConfiguration = "Configuration";
constexpr const char* kManufactureSetting = "ManufactureSetting";
// Opens the main window's caption, which UpdateSettingInfo builds as this text followed by " - ["
// and the settings file's path and "]".
constexpr const char* kVersionText = "UFD_Kivmar_V003T011_00";
// The background of the summary in MP mode: the active window caption's system colour.
constexpr gwf::Color kActiveCaptionColor = 0x99B4D1u;

// A regular file this process can open for reading.
bool IsReadableFile(const fs::path& path)
{
    // A path IsExistingFile rejects is never opened; otherwise the outcome of the open decides,
    // and the stream closes when it leaves scope.
    if (!IsExistingFile(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

// The start-up message for a configured serial-number file that is kept although it cannot be used.
void ReportKeptSNFile(const std::string& path, const std::string& title)
{
    // The problem text is appended straight after the quoted path, so the fallback needs its
    // leading space to read correctly.
    std::string problem = SettingsFileProblem(path);
    if (problem.empty())
        problem = " cannot be read";
    const std::string text = "The serial-number file \"" + path + "\"" + problem +
                             ".\nIt stays configured and no new file is made, so serial numbers do not start again "
                             "from the beginning. Mend it or choose another file in Setup.";
    WriteDebugInfo(text.c_str());
    gwf::messageBox(text, title);
}

// The eight captions of the "Setting Info" labels, per language.
const char* const kSettingInfoCaptions[3][8] = {
    {"Mode : ", "Flash : ", "Disk Size : ", "Erase Mode : ", "Format : ", "R/W : ", "VID / PID : ",
     "Vendor / Product : "},
    {"模式 : ", "快閃記憶體 : ", "磁碟容量 : ", "清除模式 : ", "格式化 : ", "讀/寫 : ", "VID / PID : ",
     "供應商 / 產品 : "},
    {"模式 : ", "快闪记忆体 : ", "容量 : ", "清除模式 : ", "格式化 : ", "读/写 : ", "VID / PID : ",
     "供应商/产品 : "},
};
// Indexed by the same 0..2 language index as the rows of kSettingInfoCaptions; UpdateSettingInfo
// maps any other language to 0 before it indexes these.
const char* const kMPWord[3] = {"MP", "量產", "量产"};
const char* const kQCWord[3] = {"QC", "品保", "品保"};
const char* const kOpenShortMode[3] = {"Mode : Open Short Test", "模式 : 開/短路測試", "模式 : 开/短路测试"};

// Adds to the current caption, so repeated calls build up text unless the caption was reset first,
// as UpdateSettingInfo does with kSettingInfoCaptions.
void Append(gwf::Label& label, const std::string& text) { label.setCaption(label.caption() + text); }

// The settings file's name without its extension (the first occurrence of the extension text goes).
std::string SettingsNameWithoutExtension(const std::string& path)
{
    // Example: "C:\st\a.ini.x.ini" gives the name "a.ini.x.ini"; the last dot gives ".ini", whose
    // first occurrence is at position 1, so the result is "a.x.ini". A name such as ".ini" whose
    // only dot is first comes back unchanged.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    const std::string extension = name.substr(dot);
    name.erase(name.find(extension), extension.size());
    return name;
}

} // namespace

// ---------------- serial-number file ----------------

bool WriteDefaultSNFile(const std::string& path)
{
    // A missing file is not created here; LoadSNSettings makes an empty file before it calls this.
    if (!IsExistingFile(path))
        return false;
    // A writer of a counter file: under the counter's lock sequence, and a key another station wrote
    // into the file since it was made stays.
    return g_CurrentSN.Write(path, {}, [&] {
        // Loaded inside the write callback, so what it reads is the file as it stands under the
        // counter's lock.
        gw::ini::IniDocument sn;
        if (!sn.load(path, StationCodePage()))
            return false;
        // The defaults are 24 characters each: a start of all '0', an end of all 'F' and a mask of
        // all '#'.
        sn.WriteString(kManufactureSetting, "BeginSN", std::string(24, '0'));
        sn.WriteString(kManufactureSetting, "EndSN", std::string(24, 'F'));
        sn.WriteString(kManufactureSetting, "SNMask", std::string(24, '#'));
        // Values already on disk overwrite the defaults key by key, so only the keys the file
        // lacks take the defaults.
        return sn.UpdateFile([](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
            for (const char* key : {"BeginSN", "EndSN", "SNMask"})
                if (onDisk.ValueExists(kManufactureSetting, key))
                    ours.WriteString(kManufactureSetting, key, onDisk.ReadString(kManufactureSetting, key, ""));
        });
    });
}

// Returns false only when Configuration.ini is missing; every other path returns true, even when
// the serial-number file could not be made, which is only logged.
bool TvclMainForm::LoadSNSettings(const std::string& path)
{
    if (!IsExistingFile(path))
        return false;
    gw::ini::IniFile config(path);
    // Any nonzero stored value becomes 1.
    g_ExternalSN = config.ReadInteger(kConfiguration, "ExternalSN", 0) != 0 ? 1 : 0;
    // Stored relative to the station folder when it lies inside it, so a copied station keeps its own.
    SetSNFilePath(StationFilePath(config.ReadString(kConfiguration, "SNPath", "")).string());
    // A non-empty CONFIG/SNPath in the MP settings file overrides the path from Configuration.ini.
    if (IsExistingFile(MPSettingIniPath())) {
        const std::string plant = gw::ini::IniFile(MPSettingIniPath(), StationCodePage()).ReadString("CONFIG", "SNPath", "");
        if (!plant.empty())
            SetSNFilePath(StationFilePath(plant).string());
    }
    if (IsReadableFile(SNFilePath()))
        return true;

    std::error_code ec;
    fs::path chosen;
    // Only an empty path leads to the default QRSN file; a configured path that cannot be read has
    // already been kept and reported.
    if (SNFilePath().empty()) {
        const fs::path folder = gw::os::stationFolder() / "Configuration Files" / "QRSN";
        // The error code absorbs a failure here; it surfaces later as a file that cannot be read
        // or made.
        fs::create_directories(folder, ec);
        chosen = folder / "QRSN.ini";
    } else {
        // A file that cannot be read, a folder, or a file whose folder is missing: replacing it with a
        // fresh range would hand out serial numbers again.
        ReportKeptSNFile(SNFilePath(), app_->title());
        return true;
    }
    SetSNFilePath(chosen.string());
    // The default path is written back before the file exists, so the next start finds it
    // configured.
    config.WriteString(kConfiguration, "SNPath", StationRelativePath(SNFilePath()));
    if (IsReadableFile(chosen))
        return true;
    // Something named QRSN.ini that exists but cannot be read, such as a folder, is reported and
    // left alone rather than replaced.
    if (fs::exists(chosen, ec)) {
        ReportKeptSNFile(SNFilePath(), app_->title());
        return true;
    }
    // Append mode creates an empty file without truncating anything, which WriteDefaultSNFile
    // needs because it refuses a missing file.
    std::ofstream(chosen, std::ios::binary | std::ios::app).close();
    if (!WriteDefaultSNFile(SNFilePath()))
        WriteDebugInfo(("Serial-number file " + SNFilePath() + " could not be created").c_str());
    else if (const std::optional<std::string> again = CounterFileMadeAgain(SNFilePath())) {
        // Made again where this station's last draws came from: the draws of other stations are not known.
        WriteDebugInfo(again->c_str());
        gwf::messageBox(*again, app_->title());
    }
    return true;
}

// ---------------- Configuration.ini ----------------

gwf::CheckBox* TvclMainForm::RestartHubBox() const { return vclFormTCPIP ? &vclFormTCPIP->vclCbxReset_Hub : nullptr; }

// Brackets the load in the scanning UI state; the mapping is read from the hub file only when the
// USB-mapping window exists, and then copied into PortMap before the scan is scheduled.
void TvclMainForm::LoadTreeViewMapping()
{
    SetUIState(uiScanning);
    if (vclFormUSBMapping) {
        vclFormUSBMapping->LoadPortMapping(HubIniPath().string());
        PortMap = vclFormUSBMapping->PortMapping();
    }
    portScan.ScanDueAtTick();
    FollowScanState();
    OnWMUser(1);
    SetUIState(uiScanFinished);
}

// Each known mode ticks its menu item and sets PortMappingMode, then applies it: 16 loads the tree
// mapping directly, while 32, 64 and the default run their menu item's click handler.
void TvclMainForm::ApplyStoredPortMappingMode(std::uint8_t mode)
{
    switch (mode) {
    case 16:
        vclMItemDetectDevice.setChecked(true);
        PortMappingMode = 16;
        LoadTreeViewMapping();
        break;
    case 32:
        vclMItemAutoDetectMapping.setChecked(true);
        PortMappingMode = 32;
        vclMItemAutoDetectMappingClick(&vclMItemAutoDetectMapping);
        break;
    case 64:
        vclMItemEEPROMMapping.setChecked(true);
        PortMappingMode = 64;
        vclMItemEEPROMMappingClick(&vclMItemEEPROMMapping);
        break;
    default:
        // 0, and any value that names no mode.
        vclMItemSequenceMapping.setChecked(true);
        PortMappingMode = 0;
        vclMItemSequenceMappingClick(&vclMItemSequenceMapping);
        break;
    }
}

bool TvclMainForm::LoadConfiguration(const std::string& path)
{
    if (!IsExistingFile(path))
        return false;
    gw::ini::IniFile config(path);
    // The cast wraps: a stored 272 becomes 16 and selects device-detect mapping.
    const auto mode = static_cast<std::uint8_t>(config.ReadInteger(kConfiguration, "PortMappingMode", 0));

    // Ticking "Restart Hub" runs its handler, which resets the hubs before the port map is loaded.
    if (gwf::CheckBox* box = RestartHubBox())
        box->setChecked(config.ReadInteger(kConfiguration, "ReStartHub", box->checked()) != 0);
    // Runs after the restart-hub box is set, so any hub reset from its handler comes before the
    // mapping mode is applied.
    ApplyStoredPortMappingMode(mode);

    SPDetectFlag = config.ReadInteger(kConfiguration, "SPDetect", 0) != 0 ? 1 : 0;

    // A value outside 0..2 runs no language handler but stays in g_Language.
    g_Language = static_cast<std::uint8_t>(config.ReadInteger(kConfiguration, "Language", 0));
    switch (g_Language) {
    case 0: vclLanguageENGClick(&vclLanguageENG); break;
    case 1: vclLanguageCTClick(&vclLanguageCT); break;
    case 2: vclLanguageCSClick(&vclLanguageCS); break;
    default: break;
    }

    // Any value other than 1 or 2 runs the type-1 handler.
    DutLayout = static_cast<std::uint8_t>(config.ReadInteger(kConfiguration, "DutLayout", 0));
    switch (DutLayout) {
    case 1: vclDutLayoutType2Click(&vclDutLayoutType2); break;
    case 2: vclDutLayoutType3Click(&vclDutLayoutType3); break;
    default: vclDutLayoutType1Click(&vclDutLayoutType1); break;
    }

    if (vclFormTCPIP)
        vclFormTCPIP->vcledtPort.setText(g_TCPIPPortText);

    // Not read from the file here; whatever g_AutoMachineMode already holds picks the link.
    switch (g_AutoMachineMode) {
    case 1: vclMItemSerialPortClick(&vclMItemSerialPort); break;
    case 2: vclMItemTCPIPClick(&vclMItemTCPIP); break;
    default: SetAutoMachineRadio(0); break;
    }

    const std::string pw = config.ReadString(kConfiguration, "PW", "");
    // A missing PW key passes nullptr, so an absent password is told apart from an empty one.
    g_SettingsPassword = SettingsPasswordFromStored(config.ValueExists(kConfiguration, "PW") ? &pw : nullptr);

    // A missing key means messages are held.
    vclcbxHoldMsg.setChecked(config.ReadInteger(kConfiguration, "HoldMessage", 1) != 0);
    CmpareMPVer = static_cast<std::uint8_t>(config.ReadInteger(kConfiguration, "CmpareMPVer", 0));
    g_TestDut = static_cast<std::uint8_t>(config.ReadInteger("SerialPort", "TestDut", 16));
    vcledtDelayTime.setText(std::to_string(config.ReadInteger("SerialPort", "DelayTime", 0)));
    // Clamped before the cast: 5 becomes 10, and 60 becomes 40.
    WatchDogTime = static_cast<std::uint8_t>(std::clamp(config.ReadInteger("TCPIP", "WatchDogTime", 10), 10, 40));

    const bool install = config.ReadInteger("Driver", "Install", 1) != 0;
    vclInstallDriver.setChecked(install);
    vclUnInstallDriver.setChecked(!install);
    vclAutoUnInstallDriver.setChecked(config.ReadInteger("Driver", "AutoUninstall", 1) != 0);
    // On Windows 7 the stored driver choices are overridden whatever the file says.
    if (g_IsWindows7.load()) {
        vclInstallDriver.setChecked(false);
        vclUnInstallDriver.setChecked(true);
        vclAutoUnInstallDriver.setChecked(false);
    }

    if (config.ReadInteger("AutoScanDev", "AutoScanDevMode", 0) != 0)
        vclAutoScanDevOnClick(&vclAutoScanDevOn);
    else
        vclAutoScanDevOFFClick(&vclAutoScanDevOFF);
    // Set only after the whole read succeeded; CloseConfirmed and KeepConfigurationForTheTimeLimit
    // write nothing until it is set.
    configurationRead_ = true;
    return true;
}

// Not a pure read: a password not yet in hash form is converted in g_SettingsPassword itself, and
// PasswordHash is filled only when the result is a hash.
stConfigurationValues TvclMainForm::ConfigurationValues()
{
    stConfigurationValues v;
    v.PortMappingMode = PortMappingMode;
    v.SPDetect = SPDetectFlag;
    v.Language = g_Language;
    v.DutLayout = DutLayout;
    // Only ever the hash: a password still held in clear text (an older file's) is hashed now.
    if (!IsSettingsPasswordHash(g_SettingsPassword))
        g_SettingsPassword = SettingsPasswordFromStored(&g_SettingsPassword);
    if (IsSettingsPasswordHash(g_SettingsPassword))
        v.PasswordHash = g_SettingsPassword;
    v.HoldMessage = vclcbxHoldMsg.checked();
    // Without the TCP/IP window, ReStartHub keeps the struct's default.
    if (const gwf::CheckBox* box = RestartHubBox())
        v.ReStartHub = box->checked();
    // Text that does not parse as an integer, such as "abc", falls back to g_DelayTime.
    v.DelayTime = gw::ini::parseInteger(vcledtDelayTime.text()).value_or(g_DelayTime);
    v.Install = vclInstallDriver.checked();
    v.AutoUninstall = vclAutoUnInstallDriver.checked();
    v.AutoScanDevMode = g_AutoScanDevice;
    return v;
}

// The error out-parameter comes from the snapshot's Write; CloseConfirmed passes it to
// NotWrittenText.
bool TvclMainForm::SaveConfiguration(const std::string& path, int* error)
{
    return ConfigurationSnapshot::Station().Write(path, ConfigurationValues(), error);
}

int ReadMaxDelayTime()
{
    // Read from the file on each call, with 240 when the key is missing.
    return gw::ini::IniFile(ConfigurationIniPath()).ReadInteger("TCPIP", "MaxDelayTime", 240);
}

// ---------------- the "Setting Info" summary ----------------

void TvclMainForm::UpdateSettingInfo(int language)
{
    if (!vclFormParameter)
        return;
    TvclFormParameter& p = *vclFormParameter;
    gwf::Label* const labels[8] = {&vclLblModeSettingInfo,  &vclLblFlashSettingInfo, &vclLblDiskSizeSettingInfo,
                                   &vclLblEraseModeSettingInfo, &vclLblFormatSettingInfo, &vclLblRWSettingInfo,
                                   &vclLblVIDPIDSettingInfo, &vclLblVenProdSettingInfo};
    // With an English interface every caption is English whatever the argument is; with g_Language
    // 1 and language 2 the set is 2. Outside 0..2 the captions are not reset, so later appends add
    // to the old text.
    const int set = g_Language == 0 ? 0 : language;
    if (set >= 0 && set <= 2)
        for (int i = 0; i < 8; ++i)
            labels[i]->setCaption(kSettingInfoCaptions[set][i]);
    // A language outside 0..2 uses the words at index 0.
    const int words = language >= 0 && language <= 2 ? language : 0;

    const std::string iniPath = p.vclIniFilePathEdit.text();
    vcllblShowINI.setCaption(SettingsNameWithoutExtension(iniPath));
    const std::string caption = std::string(kVersionText) + " - [" + iniPath + "]";
    const std::string format = p.vclFormatCheckBox.checked() ? p.vclCbFormatType.text() : "Disable";

    // MP and QC are checked independently; when both are ticked both words are appended, and QC
    // runs second, so its colour and mode caption win.
    if (p.vclcbxMP.checked()) {
        Append(vclLblModeSettingInfo, kMPWord[words]);
        vclPanelBG.setColor(kActiveCaptionColor);
        vcllblShowMode.setCaption("MP MODE");
    }
    if (p.vclcbxQC.checked()) {
        Append(vclLblModeSettingInfo, kQCWord[words]);
        vclPanelBG.setColor(gwf::clGreen);
        vcllblShowMode.setCaption("QC MODE");
        Append(vclLblFlashSettingInfo, p.vclCbFlashList.text());
        Append(vclLblDiskSizeSettingInfo, p.vcledtCheckCapacityMB.text() + " MB");
        Append(vclLblVIDPIDSettingInfo, p.vclEdtQCVID.text() + " / " + p.vclEdtQCPID.text());
        Append(vclLblVenProdSettingInfo, p.vclEdtQCVendor.text() + " / " + p.vclEdtQCProductor.text());
        Append(vclLblFormatSettingInfo, format);
        Append(vclLblRWSettingInfo, p.vclChkRWQCompare.checked()
                                        ? std::to_string(p.vclTKRWPercentage.position()) + " %"
                                        : std::string("Disable"));
    } else if (p.vclCBOpenShortTest.checked()) {
        // The open/short mode replaces the mode caption and returns early, so the debug tool's
        // visibility is not updated in this case.
        vclLblModeSettingInfo.setCaption(kOpenShortMode[words]);
        Append(vclLblFlashSettingInfo, p.vclCbFlashList.text());
        setCaption(caption);
        return;
    } else {
        Append(vclLblFlashSettingInfo, p.vclCbFlashList.text());
        // A partition size is shown only when both partition boxes are ticked.
        if (p.vclcbxPartition.checked() && p.vclcbxPartition1.checked()) {
            Append(vclLblDiskSizeSettingInfo, "Partition -- (" + p.vclEdPartition1Percentage.text() + "%) " +
                                                  p.vclEdtPartition1DiskSize.text() + " MB");
        } else {
            // The three size choices are tested separately, so each one that is checked adds its
            // text.
            if (p.vclRbtnDefault.checked())
                Append(vclLblDiskSizeSettingInfo,
                       p.vclRbtnDefault.caption() + "," + p.vclRlblSize0.caption() + " MB");
            if (p.vclRbtnPercentage.checked())
                Append(vclLblDiskSizeSettingInfo, p.vclEdCardSizePercent.text() + p.vclPercentageLabel.caption() +
                                                      "," + p.vclRlblSize0.caption() + " MB");
            if (p.vclbtDiskSize.checked())
                Append(vclLblDiskSizeSettingInfo, p.vclEdDiskSize.text() + " MB");
        }
        Append(vclLblEraseModeSettingInfo, p.vclCbErase.text());
        // Shown as "Disable" unless read/write compare is on; the size radio then chooses between
        // MB and percent.
        std::string rw = "Disable";
        if (p.vclReadWriteCompareCheckBox.checked())
            rw = p.vclRbtnRWCmpSize.checked() ? p.vclReadWriteCompareEdit.text() + " MB"
                                               : p.vclEdtRWCmpPercent.text() + " %";
        Append(vclLblRWSettingInfo, rw);
        Append(vclLblFormatSettingInfo, format);
        Append(vclLblVIDPIDSettingInfo, p.vclVIDEdit.text() + " / " + p.vclPIDEdit.text());
        Append(vclLblVenProdSettingInfo, p.vclVendorStringEdit.text() + " / " + p.vclProductStringEdit.text());
    }
    setCaption(caption);
    // The debug tool menu item shows only in MP mode.
    vclMenuItDebugTool.setVisible(p.vclcbxMP.checked());
}
